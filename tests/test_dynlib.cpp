// A dynamic library: opened by path, its exports found by name, and its
// ownership moved.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>

#include "host/dynlib.h"

namespace {

using host::DynamicLibrary;

// A library every test machine has, and one of its exports.
#ifdef _WIN32
const char kSystemLibrary[] = "kernel32.dll";
#else
const char kSystemLibrary[] = "libc.so.6";
#endif
const char kMissingPath[] = "/nonexistent/dir/no_such_module.so";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(DynamicLibrary, MissingLibraryNamesThePath) {
    DynamicLibrary library;
    EXPECT_FALSE(library.Open(kMissingPath));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_TRUE(Contains(library.error(), kMissingPath)) << library.error();
    EXPECT_EQ(library.Symbol("anything"), nullptr);
}

TEST(DynamicLibrary, FindsExportsAndNamesMissingOnes) {
    DynamicLibrary library;
    ASSERT_TRUE(library.Open(kSystemLibrary)) << library.error();
    EXPECT_TRUE(library.error().empty());
#ifndef _WIN32
    using Strlen = std::size_t (*)(const char*);
    const Strlen length = library.Function<Strlen>("strlen");
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
#endif
    EXPECT_EQ(library.Symbol("no_such_export_here"), nullptr);
    EXPECT_TRUE(Contains(library.error(), "no_such_export_here")) << library.error();
}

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
