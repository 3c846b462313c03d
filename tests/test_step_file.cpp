// The step file: a file is read twice (a check pass, then the run), a pipe
// once and each line as it comes, and no line longer than the limit is
// held.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "refhost/error.h"
#include "support/scratch_dir.h"
#include "tools/tiber-host/step_file.h"

namespace {

#if defined(_WIN32)
int MakePipe(int ends[2]) {
    return _pipe(ends, 4096, _O_BINARY);
}
long SeekTo(std::FILE* file, long offset) {
    return _lseek(_fileno(file), offset, SEEK_SET);
}
int WriteTo(int fd, const std::string& text) {
    return _write(fd, text.data(), static_cast<unsigned>(text.size()));
}
void CloseFile(int fd) {
    _close(fd);
}
int FileNumber(std::FILE* file) {
    return _fileno(file);
}
#else
int MakePipe(int ends[2]) {
    return pipe(ends);
}
long SeekTo(std::FILE* file, long offset) {
    return static_cast<long>(lseek(fileno(file), offset, SEEK_SET));
}
int WriteTo(int fd, const std::string& text) {
    return static_cast<int>(write(fd, text.data(), text.size()));
}
void CloseFile(int fd) {
    close(fd);
}
int FileNumber(std::FILE* file) {
    return fileno(file);
}
#endif

std::vector<std::string> ReadAll(tiberhost::StepFile& steps) {
    std::vector<std::string> lines;
    std::string text;
    int64_t line = 0;
    while (steps.Next(text, &line)) lines.push_back(std::to_string(line) + ":" + text);
    return lines;
}

TEST(StepFile, ReadsTheSameLinesAgainAfterRewind) {
    const tiber_test::ScratchDir scratch;
    const std::string path =
        scratch.Write("steps.jsonl", "one\r\n\ntwo\n" + std::string(100000, 'x') + "\nlast without end");
    tiberhost::StepFile steps(path);
    EXPECT_EQ(steps.source(), path);
    EXPECT_TRUE(steps.replayable());
    const std::vector<std::string> expected = {"1:one", "2:", "3:two", "4:" + std::string(100000, 'x'),
                                               "5:last without end"};
    EXPECT_EQ(ReadAll(steps), expected);
    EXPECT_EQ(steps.bytesRead(), steps.size());
    steps.Rewind();
    EXPECT_EQ(ReadAll(steps), expected);
}

// Standard input redirected from a file is a file: read again from where
// it stood when the run began, not from the file's start.
TEST(StepFile, StandardInputFromAFileIsReadAgainFromWhereItBegan) {
    std::FILE* input = std::tmpfile();
    ASSERT_NE(input, nullptr);
    const std::string text = "before\n{\"note\": \"a\"}\n# comment\n{\"note\": \"b\"}\n";
    std::fwrite(text.data(), 1, text.size(), input);
    std::fflush(input);
    ASSERT_EQ(SeekTo(input, 7), 7);
    {
        tiberhost::StepFile steps("-", FileNumber(input));
        EXPECT_EQ(steps.source(), "<stdin>");
        EXPECT_TRUE(steps.replayable());
        const std::vector<std::string> expected = {"1:{\"note\": \"a\"}", "2:# comment", "3:{\"note\": \"b\"}"};
        EXPECT_EQ(ReadAll(steps), expected);
        EXPECT_EQ(steps.size(), text.size() - 7);
        steps.Rewind();
        EXPECT_EQ(ReadAll(steps), expected);
    }
    std::fclose(input);
}

TEST(StepFile, EmptyStandardInputHasNoLinesEitherTime) {
    std::FILE* input = std::tmpfile();
    ASSERT_NE(input, nullptr);
    tiberhost::StepFile steps("", FileNumber(input));
    EXPECT_TRUE(ReadAll(steps).empty());
    steps.Rewind();
    EXPECT_TRUE(ReadAll(steps).empty());
    std::fclose(input);
}

// A pipe (or a terminal) is read once, each line as soon as it is whole:
// a reader that waited for a full buffer, or for the end, would not see
// line 1 while the writer holds the pipe open.
TEST(StepFile, APipeGivesEachLineAsItComes) {
    int ends[2];
    ASSERT_EQ(MakePipe(ends), 0);
    tiberhost::StepFile steps("-", ends[0]);
    EXPECT_FALSE(steps.replayable());
    ASSERT_EQ(WriteTo(ends[1], "{\"note\": \"first\"}\n{\"note\": \"sec"), 31);
    std::string text;
    int64_t line = 0;
    auto first = std::async(std::launch::async, [&] { return steps.Next(text, &line); });
    const bool ready = first.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    ASSERT_EQ(WriteTo(ends[1], "ond\"}\n"), 6);
    CloseFile(ends[1]);  // ends a reader that waits for more, so the test ends either way
    ASSERT_TRUE(first.get());
    EXPECT_TRUE(ready) << "line 1 was not given before the writer closed the pipe";
    EXPECT_EQ(text, "{\"note\": \"first\"}");
    ASSERT_TRUE(steps.Next(text, &line));
    EXPECT_EQ(line, 2);
    EXPECT_EQ(text, "{\"note\": \"second\"}");
    EXPECT_FALSE(steps.Next(text, &line));
    CloseFile(ends[0]);
}

// The limit is on what a line holds, without its line end: a line of
// exactly the limit is read, one byte more is refused with its place.
TEST(StepFile, ALineMayHoldExactlyTheLimit) {
    struct Case {
        const char* name;
        std::string second;
        bool read;
    };
    const Case cases[] = {
        {"the limit", std::string(100, 'x') + "\n", true},
        {"the limit before \\r\\n", std::string(100, 'x') + "\r\n", true},
        {"the limit at the end of the file", std::string(100, 'x'), true},
        {"one more", std::string(101, 'x') + "\n", false},
        {"one more before \\r\\n", std::string(101, 'x') + "\r\n", false},
        {"one more at the end of the file", std::string(101, 'x'), false},
        {"far more", std::string(200000, 'x') + "\n", false},
    };
    const tiber_test::ScratchDir scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch.Write("steps.jsonl", "short\n" + c.second);
        tiberhost::StepFile steps(path, 0, 100);
        std::string text;
        int64_t line = 0;
        ASSERT_TRUE(steps.Next(text, &line));
        try {
            ASSERT_TRUE(steps.Next(text, &line));
            EXPECT_TRUE(c.read) << "no error";
            EXPECT_EQ(text, std::string(100, 'x'));
        } catch (const refhost::Error& error) {
            EXPECT_FALSE(c.read) << error.what();
            EXPECT_EQ(std::string(error.what()),
                      path +
                          ":2: the line is longer than 100 bytes, the cap on a step (a step is one line of JSON; "
                          "--max-step-bytes raises the cap)");
        }
    }
}

TEST(StepFile, NamesADirectoryAsOne) {
    const tiber_test::ScratchDir scratch;
    const std::string directory = scratch.path();
    try {
        tiberhost::StepFile steps(directory);
        FAIL() << "no error";
    } catch (const refhost::Error& error) {
        EXPECT_EQ(std::string(error.what()), directory + ": is a directory (MESSAGES is a file of JSON lines)");
    }
}

}  // namespace
