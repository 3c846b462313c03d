/*
 * Turns a UTF-8 byte string into a count of terminal columns in one pass. DisplayWidth keeps the
 * position and lends it to Decode, which moves it past one character or one bad byte; the decoded
 * character is then looked up in two range tables to choose 0, 2 or 1. Each step advances by at
 * least one byte, so the loop ends on any input.
 */
#include "host/text_width.h"

#include <cstdint>

namespace host {
namespace {

struct Range {
    char32_t first;
    char32_t last;
};

constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

constexpr Range kZero[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

template <std::size_t N>
bool In(const Range (&ranges)[N], char32_t c) {
    for (const Range& range : ranges) {
        if (c >= range.first && c <= range.last) return true;
    }
    return false;
}

// Decodes the sequence at `text[*at]`, advancing `*at`; false (advancing
// one byte) when it is not well formed.
bool Decode(std::string_view text, std::size_t* at, char32_t* out) {
    const auto lead = static_cast<unsigned char>(text[*at]);
    std::size_t length = 0;
    char32_t c = 0;
    // Smallest value that needs this sequence length. A lower result is an overlong form, refused
    // after decoding: C0 80 gives 0, below 0x80.
    char32_t least = 0;
    if (lead < 0x80) {
        *out = lead;
        ++*at;
        return true;
    }
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07, least = 0x10000;
    } else {
        ++*at;
        return false;
    }
    // Tested before the continuation bytes are read, so a cut-off sequence never reads past the
    // end. E4 B8 alone fails here, then B8 fails as a lead byte: width 2.
    if (*at + length > text.size()) {
        ++*at;
        return false;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[*at + i]);
        if ((next & 0xC0) != 0x80) {
            ++*at;
            return false;
        }
        // E4 B8 AD gives 4, then 0x138, then 0x4E2D, which is in kWide.
        c = (c << 6) | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++*at;
        return false;
    }
    *at += length;
    *out = c;
    return true;
}

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t c = 0;
        if (!Decode(text, &at, &c)) {
            ++width;
        } else if (In(kZero, c)) {
            // nothing
        } else {
            width += In(kWide, c) ? 2 : 1;
        }
    }
    return width;
}

}  // namespace host
