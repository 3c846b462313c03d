// How wide a text shows in a terminal, for tables aligned by eye.
#ifndef HOST_TEXT_WIDTH_H
#define HOST_TEXT_WIDTH_H

#include <cstddef>
#include <string_view>

namespace host {

// The columns `text` (UTF-8) takes: one per character, two for the wide
// East Asian characters (CJK ideographs, kana, Hangul, fullwidth forms) and
// the pictographs shown wide, none for combining marks, zero-width spaces,
// variation selectors and control characters. A byte that does not start a
// well-formed sequence counts one, so any byte string has a width.
std::size_t DisplayWidth(std::string_view text);

}  // namespace host

#endif
