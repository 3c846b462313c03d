#include "host/quoted.h"

namespace host {
namespace {

// `text` cut to kQuoteLimit bytes, control bytes escaped; `*cut` tells
// whether anything was left out.
std::string Shown(std::string_view text, bool* cut) {
    std::size_t end = text.size();
    *cut = end > kQuoteLimit;
    if (*cut) {
        end = kQuoteLimit;
        // Back off to the start of a UTF-8 sequence (at most three bytes).
        for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(end);
    for (std::size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 0xF];
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

std::string Length(std::string_view text) {
    return " (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace

std::string Quoted(std::string_view text, char quote) {
    bool cut = false;
    const std::string shown = quote + Shown(text, &cut);
    return cut ? shown + "..." + quote + Length(text) : shown + quote;
}

std::string Excerpt(std::string_view text) {
    bool cut = false;
    const std::string shown = Shown(text, &cut);
    return cut ? shown + "..." + Length(text) : shown;
}

}  // namespace host
