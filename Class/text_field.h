// Fixed-width text fields (service names, pipe names, the application name).
#ifndef TIBER_CLASS_TEXT_FIELD_H
#define TIBER_CLASS_TEXT_FIELD_H

#include <cstddef>
#include <cstring>

namespace tiber {

// Fills all `size` bytes of `field` with zero, then copies at most size-1
// bytes of `text` (null copies nothing), so the field always ends with a zero
// byte and a longer text is cut. Never reads past the terminator of a
// shorter text.
inline void CopyTextField(char* field, std::size_t size, const char* text) noexcept {
    std::memset(field, 0, size);
    if (text == nullptr) return;
    for (std::size_t i = 0; i + 1 < size && text[i] != '\0'; ++i) field[i] = text[i];
}

}  // namespace tiber

#endif
