// The parts of tiber-host below its command line: the step reader (nesting
// bounded, input quoted in bounded pieces), the step file (a file read
// twice, a stream once and as it comes, in bounded memory) and the progress
// line.
#include <chrono>
#include <cstdio>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "host/config.h"
#include "refhost/config_check.h"
#include "refhost/error.h"
#include "refhost/host_config.h"
#include "tools/tiber-host/progress.h"
#include "tools/tiber-host/step_file.h"
#include "tools/tiber-host/steps.h"

namespace {

using tiberhost::ReadStep;
using tiberhost::Step;

const refhost::HostConfig& Config() {
  static const refhost::HostConfig config = refhost::HostConfig::Parse(host::ConfigDocument::FromString(
      "<host><common><AppInfo/></common><endpoint name=\"gateway\"/>"
      "<module name=\"rewriter\" library=\"m\" entry=\"E\"/></host>",
      "host.xml"));
  return config;
}

// The message ReadStep refuses `line` with, or "" when it reads a step.
std::string Refusal(const std::string& line) {
  try {
    ReadStep(line, "s.jsonl", 4, Config());
    return "";
  } catch (const refhost::Error& error) {
    return error.what();
  }
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A deep line crashed the run: the error path serialised it back, which
// recursed once per level until the stack ran out.
TEST(StepReader, RefusesNestingBeyondTheLimitBeforeParsing) {
  struct Case {
    const char* name;
    std::string line;
    std::string refusal;  // "" when the line is a step
  };
  const std::string post = R"({"post": "rewriter", "from": "gateway", )";
  const Case cases[] = {
      {"nine arrays", "[[[[[[[[[]]]]]]]]]", "s.jsonl:4: JSON nested more than 8 levels deep at column 9 (a step needs 3)"},
      {"100000 arrays", Repeat("[", 100000) + Repeat("]", 100000), "at column 9 (a step needs 3)"},
      {"deep objects in items", post + R"("items": )" + Repeat(R"({"1": )", 100000) + "1" + Repeat("}", 100000) + "}",
       "more than 8 levels deep at column 92"},
      {"unclosed", Repeat("{", 100000), "at column 9"},
      {"eight levels reach the step's checks", post + R"("items": {"1": {"0": [[[[[1]]]]]}}})",
       "s.jsonl:4: item 1 index 0: a value is a 32-bit integer or a text, not [[[[[1]]]]]"},
      {"brackets in a text", R"({"note": "[[[[[[[[[[[[{{{{{{{{{{"})", ""},
      {"an escaped quote does not end the text", R"({"note": "\"[[[[[[[[[[[[\\"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal = Refusal(c.line);
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
  }
}

// A 10 MiB key or text used to be copied whole into the message (the
// command-line cases use 10 MiB; 1 MiB keeps this quick).
TEST(StepReader, QuotesInputCutAndOnOneLine) {
  const std::string big(1 << 20, 'k');
  const std::string cut = "'" + std::string(refhost::kQuoteLimit, 'k') + "...' (1048576 bytes)";
  struct Case {
    const char* name;
    std::string line;
    std::string refusal;
  };
  const std::string post = R"({"post": "rewriter", "from": "gateway", )";
  const Case cases[] = {
      {"a key", post + "\"" + big + "\": 1}", "no key " + cut + " (it takes: post, from, items)"},
      {"a service name", R"({"post": ")" + big + R"(", "from": "gateway"})", "no endpoint or module service called " + cut},
      {"a tag", post + R"("items": {")" + big + R"(": {}}})", "item tag " + cut + " is not a 32-bit decimal number"},
      {"a value", post + R"("items": {"1": {"0": [")" + big + R"("]}}})",
       "not [\"" + std::string(refhost::kQuoteLimit - 2, 'k') + "... (1048580 bytes)"},
      {"an unterminated text", R"({"note": ")" + big,
       "at '\"" + std::string(refhost::kQuoteLimit - 1, 'k') + "...' (1048577 bytes)"},
      {"what the parser expected stays", R"({"note" x})", "column 9: invalid literal at '\"note\" x'; expected ':'"},
      {"a text holding the parser's words", R"({"note": ")" + std::string(100, 'u') + "'; expected " + big,
       "at '\"" + std::string(refhost::kQuoteLimit - 1, 'u') + "...' (1048689 bytes)"},
      {"a control character", post + R"("a\nb": 1})", "no key 'a\\x0ab'"},
      {"a number too large", R"({"note": 1e99999})", "s.jsonl:4: malformed JSON: number overflow parsing '1e99999'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal = Refusal(c.line);
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal.substr(0, 300);
    EXPECT_LT(refusal.size(), 300u);
    EXPECT_EQ(refusal.find('\n'), std::string::npos);
  }
}

// The reader builds the step as the parser goes and stops at the first
// fault: nothing of a line is kept that the step does not hold.
TEST(StepReader, RefusesWhatAStepCannotHoldAtTheFirstFault) {
  const std::string post = R"({"post": "rewriter", "from": "gateway", )";
  std::string manyItems = post + R"("items": {)";
  for (std::size_t tag = 0; tag <= tiberhost::kMaxEntries; ++tag) manyItems += (tag ? "," : "") + ("\"" + std::to_string(tag) + "\": {}");
  manyItems += "}}";
  struct Case {
    const char* name;
    std::string line;
    std::string refusal;
  };
  const Case cases[] = {
      {"more items than a step holds", manyItems, "a step holds at most 65536 items, values and parameters in all"},
      {"an array of empty objects", "[{}, {}, {}]", "s.jsonl:4: a step is a JSON object, not [{}, {}, {}]"},
      {"a key twice", R"({"note": "a", "note": "b"})", "the key 'note' is given twice"},
      {"a tag twice", post + R"("items": {"3": {}, "3": {"0": 1}}})", "item 3 is given twice"},
      {"an index twice", post + R"("items": {"3": {"0": 1, "0": 2}}})", "item 3 index 0 is given twice"},
      {"a parameter twice", R"({"mgr": "rewriter", "function": 3, "params": {"errno": "1", "errno": "2"}})",
       "parameter 'errno' is given twice"},
      {"a key of another kind after the kind", R"({"note": "a", "items": {}})",
       "a note step has no key 'items' (it takes: note)"},
      {"a key of no kind before the kind", R"({"zz": [{}, {}], "note": "a"})",
       "s.jsonl:4: a step has no key 'zz' (a post step takes post, from, items; a mgr step mgr, function, params; "
       "a note step note)"},
      {"a key of another kind before the kind", R"({"items": {}, "note": "a"})",
       "a note step has no key 'items' (it takes: note)"},
      {"an object where a name belongs", R"({"post": {"a": 1}, "from": "gateway"})", "'post' must be a non-empty text"},
      {"an object as a value", post + R"("items": {"1": {"0": {"x": [1]}}}})",
       "item 1 index 0: a value is a 32-bit integer or a text, not {\"x\": [1]}"},
      {"two kinds", R"({"note": "a", "post": "rewriter"})", "a step has exactly one of \"post\", \"mgr\" and \"note\""},
      {"garbage", "\\x", "s.jsonl:4: malformed JSON: column 1: invalid literal at '\\'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string refusal = Refusal(c.line);
    EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal.substr(0, 300);
  }
  // Up to the bound, a step holds it all.
  std::string full = post + R"("items": {"1": {)";
  for (std::size_t index = 0; index + 1 < tiberhost::kMaxEntries; ++index) full += (index ? "," : "") + ("\"" + std::to_string(index) + "\": 1");
  full += "}}}";
  const Step step = ReadStep(full, "s.jsonl", 1, Config());
  EXPECT_EQ(step.items.at(1).size(), tiberhost::kMaxEntries - 1);
}

TEST(Quoted, CutsAtACharacterBoundary) {
  // 79 bytes, then a two-byte character across the limit.
  const std::string text = std::string(79, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(refhost::Quoted(text), "'" + std::string(79, 'a') + "...' (85 bytes)");
  EXPECT_EQ(refhost::Quoted(std::string(80, 'b')), "'" + std::string(80, 'b') + "'");
  EXPECT_EQ(refhost::Quoted("x\x7fy", '"'), "\"x\\x7fy\"");
  EXPECT_EQ(refhost::Excerpt(std::string(81, 'c')), std::string(80, 'c') + "... (81 bytes)");
}

#if defined(_WIN32)
int MakePipe(int ends[2]) { return _pipe(ends, 4096, _O_BINARY); }
long SeekTo(std::FILE* file, long offset) { return _lseek(_fileno(file), offset, SEEK_SET); }
int WriteTo(int fd, const std::string& text) { return _write(fd, text.data(), static_cast<unsigned>(text.size())); }
void CloseFile(int fd) { _close(fd); }
int FileNumber(std::FILE* file) { return _fileno(file); }
#else
int MakePipe(int ends[2]) { return pipe(ends); }
long SeekTo(std::FILE* file, long offset) { return static_cast<long>(lseek(fileno(file), offset, SEEK_SET)); }
int WriteTo(int fd, const std::string& text) { return static_cast<int>(write(fd, text.data(), text.size())); }
void CloseFile(int fd) { close(fd); }
int FileNumber(std::FILE* file) { return fileno(file); }
#endif

// A file of the lines `text`, removed at the end.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    std::FILE* file = std::fopen(path_.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_ = ::testing::TempDir() + "tiber_host_steps.jsonl";
};

std::vector<std::string> ReadAll(tiberhost::StepFile& steps) {
  std::vector<std::string> lines;
  std::string text;
  int64_t line = 0;
  while (steps.Next(text, &line)) lines.push_back(std::to_string(line) + ":" + text);
  return lines;
}

TEST(StepFile, ReadsTheSameLinesAgainAfterRewind) {
  const TempFile file("one\r\n\ntwo\n" + std::string(100000, 'x') + "\nlast without end");
  tiberhost::StepFile steps(file.path());
  EXPECT_EQ(steps.source(), file.path());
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFile file("short\n" + c.second);
    tiberhost::StepFile steps(file.path(), 0, 100);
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
                file.path() + ":2: the line is longer than 100 bytes (a step is one line of JSON)");
    }
  }
}

TEST(StepFile, NamesADirectoryAsOne) {
  const std::string directory = ::testing::TempDir();
  try {
    tiberhost::StepFile steps(directory);
    FAIL() << "no error";
  } catch (const refhost::Error& error) {
    EXPECT_EQ(std::string(error.what()), directory + ": is a directory (MESSAGES is a file of JSON lines)");
  }
}

// Later wins: a number's third entry replaces the second's text, so its
// finding names the second line and the second text, not the first.
TEST(CheckConfig, AThirdRepeatNamesTheSecondEntry) {
  const refhost::HostConfig config = refhost::HostConfig::Parse(host::ConfigDocument::FromString(
      "<host><common><AppInfo AppName=\"a\" AppID=\"1\" SvrName=\"s\" SvrID=\"1\"/></common>\n"
      "<module name=\"m\" library=\"x\" entry=\"E\"><config><transforms>\n"
      "<transform errno=\"7\" error_info=\"one\"/>\n"
      "<transform errno=\"7\" error_info=\"two\"/>\n"
      "<transform errno=\"7\" error_info=\"three\"/>\n"
      "</transforms></config></module></host>",
      "host.xml"));
  std::vector<std::string> messages;
  for (const refhost::Finding& finding : refhost::CheckConfig(config)) {
    messages.push_back(std::to_string(finding.line) + ": " + finding.message);
  }
  const std::vector<std::string> expected = {
      "4: errno 7 repeats line 3: this line's text \"two\" replaces \"one\"",
      "5: errno 7 repeats line 4: this line's text \"three\" replaces \"two\"",
  };
  EXPECT_EQ(messages, expected);
}

// A clock the test moves.
struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  tiberhost::Progress::Now Reader() {
    return [this] { return now; };
  }
};

TEST(Progress, ShowsStepsAndRateOnlyAfterAWhileAndErasesItself) {
  using std::chrono::milliseconds;
  FakeClock clock;
  std::ostringstream out;
  tiberhost::Progress progress(out, true, clock.Reader());
  progress.Checked(10, 10, 100);
  clock.now += milliseconds(2900);
  progress.Played(1, 1000);
  EXPECT_EQ(out.str(), "") << "nothing during the first seconds";

  clock.now += milliseconds(1100);  // 4 s in, 1.1 s into playing
  progress.Played(550, 1000);
  EXPECT_EQ(out.str(), "\rtiber-host: played 550 of 1000 steps, 500 steps/s\x1b[K");
  out.str("");
  clock.now += milliseconds(100);
  progress.Played(600, 1000);
  EXPECT_EQ(out.str(), "") << "rewritten at most every half second";
  clock.now += milliseconds(500);
  progress.Played(900, 1000);
  EXPECT_EQ(out.str(), "\rtiber-host: played 900 of 1000 steps, 529 steps/s\x1b[K");
  out.str("");
  progress.Done();
  EXPECT_EQ(out.str(), "\r\x1b[K");
  out.str("");
  progress.Done();
  EXPECT_EQ(out.str(), "");
}

// The progress line and the output share a terminal: output that followed
// the line without erasing it read "...steps/s\x1b[Kline 209744: post".
TEST(Progress, OutputBesideItErasesTheLineFirst) {
  FakeClock clock;
  std::ostringstream terminal;
  tiberhost::Progress progress(terminal, true, clock.Reader());
  tiberhost::ClearsProgress buffer(progress, terminal.rdbuf());
  std::ostream out(&buffer);
  clock.now += std::chrono::seconds(5);
  progress.Played(7, 0);
  out << "line 8: post" << std::flush;
  out << "\n" << std::flush;
  EXPECT_EQ(terminal.str(), "\rtiber-host: played 7 steps\x1b[K\r\x1b[Kline 8: post\n");
}

TEST(Progress, TellsTheCheckPassByLinesAndShare) {
  FakeClock clock;
  std::ostringstream out;
  tiberhost::Progress progress(out, true, clock.Reader());
  clock.now += std::chrono::seconds(5);
  progress.Checked(2100000, 250, 1000);
  EXPECT_EQ(out.str(), "\rtiber-host: checked 2100000 lines, 25% of the script\x1b[K");
}

TEST(Progress, DisabledShowsNothing) {
  FakeClock clock;
  std::ostringstream out;
  tiberhost::Progress progress(out, false, clock.Reader());
  clock.now += std::chrono::seconds(60);
  progress.Checked(1, 1, 2);
  progress.Played(1, 2);
  progress.Done();
  EXPECT_EQ(out.str(), "");
}

}  // namespace
