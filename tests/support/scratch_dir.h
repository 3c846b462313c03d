// A scratch directory of one test: made empty when the test begins, under
// the test framework's temporary directory and named after the test and the
// process, so that tests running at the same time (ctest -j, or the same
// test in two builds) never share a file; removed with what it holds when
// the test ends, also after a failed ASSERT.
#ifndef TESTS_SUPPORT_SCRATCH_DIR_H
#define TESTS_SUPPORT_SCRATCH_DIR_H

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tiber_test {

class ScratchDir {
public:
    ScratchDir() {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test != nullptr ? std::string(test->test_suite_name()) + "." + test->name() : "scratch";
        for (char& c : name) {
            if (c == '/' || c == '\\') c = '_';  // parameterised tests are named "Suite/Case/0"
        }
#if defined(_WIN32)
        name += "-" + std::to_string(_getpid());
#else
        name += "-" + std::to_string(getpid());
#endif
        m_path = std::filesystem::path(testing::TempDir()) / name;
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // The directory, without a separator at the end.
    std::string path() const {
        return m_path.string();
    }
    // The path of `name` inside the directory.
    std::string File(const std::string& name) const {
        return (m_path / name).string();
    }
    // Writes `text` to `name` as bytes, making the directories it names,
    // and answers its path.
    std::string Write(const std::string& name, const std::string& text) const {
        const std::filesystem::path file = m_path / name;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file.string();
    }

private:
    std::filesystem::path m_path;
};

}  // namespace tiber_test

#endif
