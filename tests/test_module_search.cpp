// Where tiber-host looks for a module given by library name: the places the
// user names first, in order and none twice, then those beside the
// program's own file. (Run from PATH, through a link and as a copy, as
// users run it: cli/check_module_search.cmake.)
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "tools/tiber-host/module_search.h"

namespace {

namespace fs = std::filesystem;

using tiberhost::ModuleSearch;

std::string Shown(const fs::path& path) {
    return fs::path(path).make_preferred().string();
}

TEST(ModuleSearch, TakesTheUsersPlacesFirstInOrderAndNoneTwice) {
    const tiber_test::ScratchDir scratch;
    const std::string a = scratch.File("a");
    const std::string b = scratch.File("b");
    const refhost::LibrarySearch search = ModuleSearch({a, b, a + "/", b + "/./"}, a.c_str(), {});
#if defined(_WIN32)
    EXPECT_EQ(search.suffix, ".dll");
#else
    EXPECT_EQ(search.suffix, ".so");
#endif
    ASSERT_GE(search.directories.size(), 2u);
    EXPECT_EQ(search.directories[0], Shown(a));
    EXPECT_EQ(search.directories[1], Shown(b));
    for (std::size_t i = 2; i < search.directories.size(); ++i) {
        EXPECT_NE(search.directories[i], Shown(a)) << "a place is looked in once";
        EXPECT_NE(search.directories[i], Shown(b)) << "a place is looked in once";
    }
    // Without the program's directory only the install prefix's is left
    // (none on Windows).
    EXPECT_LE(search.directories.size(), 3u);
}

TEST(ModuleSearch, AnEmptyEnvironmentIsNoPlaceAndTheProgramsDirectoryComesAfterTheUsers) {
    const tiber_test::ScratchDir scratch;
    const std::string given = scratch.File("given");
    const std::string environment = scratch.File("environment");
    const fs::path program = scratch.File("bin");
    const refhost::LibrarySearch without = ModuleSearch({given}, "", program);
    const refhost::LibrarySearch with = ModuleSearch({given}, environment.c_str(), program);
    ASSERT_GE(with.directories.size(), 3u);
    EXPECT_EQ(with.directories[0], Shown(given));
    EXPECT_EQ(with.directories[1], Shown(environment));
    EXPECT_EQ(with.directories.size(), without.directories.size() + 1) << "an empty $TIBER_MODULE_DIR adds nothing";
    // The installed layout's directory, relative to the program's; a build
    // tree's is looked in only where it exists, and it does not here.
    const std::string beside = with.directories[2];
    EXPECT_EQ(beside.rfind(Shown(program.parent_path()), 0), 0u) << beside;
    EXPECT_EQ(without.directories[1], beside);
}

TEST(ProgramDirectory, IsTheDirectoryOfThisProgramsFile) {
    const fs::path directory = tiberhost::ProgramDirectory();
    ASSERT_FALSE(directory.empty());
#if defined(_WIN32)
    EXPECT_TRUE(fs::is_regular_file(directory / "test_module_search.exe")) << directory;
#else
    EXPECT_TRUE(fs::is_regular_file(directory / "test_module_search")) << directory;
#endif
}

}  // namespace
