// A dynamic library: opened by path, its exports found by name, and its
// ownership moved.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "host/dynlib.h"
#include "support/libraries.h"

namespace {

using host::DynamicLibrary;
using testing::HasSubstr;
using tiber_test::kMissingPath;
using tiber_test::kSystemLibrary;

TEST(DynamicLibrary, MissingLibraryNamesThePath) {
    DynamicLibrary library;
    EXPECT_FALSE(library.Open(kMissingPath));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_THAT(library.error(), HasSubstr(kMissingPath));
    // A library that never opened can still be asked for a symbol: the lookup answers null instead
    // of failing harder.
    EXPECT_EQ(library.Symbol("anything"), nullptr);
}

TEST(DynamicLibrary, FindsExportsAndNamesMissingOnes) {
    DynamicLibrary library;
    ASSERT_TRUE(library.Open(kSystemLibrary)) << library.error();
    EXPECT_TRUE(library.error().empty());
#ifndef _WIN32
    using Strlen = std::size_t (*)(const char*);
    const Strlen length = library.Function<Strlen>("strlen");
    // Ends the test on null, because the next line calls through the pointer. That call shows the
    // address is the real function: "four" has 4 characters.
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
#endif
    EXPECT_EQ(library.Symbol("no_such_export_here"), nullptr);
    // error() was empty after the open, so the name in it comes from this failed lookup.
    EXPECT_THAT(library.error(), HasSubstr("no_such_export_here"));
}

// One open library passes from first to second by construction, then to third by assignment; its
// path travels along.
TEST(DynamicLibrary, MovesOwnership) {
    DynamicLibrary first;
    ASSERT_TRUE(first.Open(kSystemLibrary)) << first.error();
    DynamicLibrary second(std::move(first));
    EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move): moved-from state is defined
    EXPECT_TRUE(second.IsOpen());
    DynamicLibrary third;
    third = std::move(second);
    EXPECT_TRUE(third.IsOpen());
    EXPECT_EQ(third.path(), kSystemLibrary);
    third.Close();
    EXPECT_FALSE(third.IsOpen());
}

}  // namespace
