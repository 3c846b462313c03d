// Input quoted into a one-line message: control bytes escaped, a long text
// cut at a character boundary and its length told.
#include <string>

#include <gtest/gtest.h>

#include "host/quoted.h"

namespace {

TEST(Quoted, CutsAtACharacterBoundary) {
    // 79 bytes, then a two-byte character across the limit.
    const std::string text = std::string(79, 'a') + "\xC3\xA9" + "tail";
    EXPECT_EQ(host::Quoted(text), "'" + std::string(79, 'a') + "...' (85 bytes)");
    EXPECT_EQ(host::Quoted(std::string(80, 'b')), "'" + std::string(80, 'b') + "'");
    EXPECT_EQ(host::Quoted("x\x7fy", '"'), "\"x\\x7fy\"");
    EXPECT_EQ(host::Excerpt(std::string(81, 'c')), std::string(80, 'c') + "... (81 bytes)");
}

}  // namespace
