// The columns a UTF-8 text takes on a terminal: wide and zero-width
// characters, and bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <cstddef>

#include "host/text_width.h"

namespace {

TEST(DisplayWidth, CountsColumnsOfUtf8) {
    struct Case {
        const char* text;
        std::size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"caf\xC3\xA9", 4},                           // U+00E9, two bytes
        {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 6},  // three CJK ideographs
        {"\xEF\xBC\xA1", 2},                          // U+FF21, fullwidth A
        {"\xED\x95\x9C", 2},                          // U+D55C, a Hangul syllable
        {"\xF0\x9F\x98\x80", 2},                      // U+1F600, a pictograph
        {"\xF0\xA0\x80\x80", 2},                      // U+20000, CJK extension B
        {"e\xCC\x81", 1},                             // a combining accent
        {"a\xE2\x80\x8B"
         "b",
         2},                  // U+200B, zero-width space
        {"\xE2\x82\xAC", 1},  // U+20AC, narrow
        {"a\tb", 2},          // a control character shows nothing
        {"\xFF\xFE", 2},      // not UTF-8: a column a byte
        {"\xE6\x97", 2},      // a sequence cut short
        {"\xC0\xAF", 2},      // an overlong form
        {"\xED\xA0\x80", 3},  // a surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host::DisplayWidth(c.text), c.width) << '"' << c.text << '"';
    }
}

}  // namespace
