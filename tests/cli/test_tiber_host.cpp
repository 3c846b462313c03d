// The parts of tiber-host below its command line: the step reader (nesting
// bounded, input quoted in bounded pieces), the step file (read twice in
// bounded memory, standard input from a copy) and the progress line.
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/config.h"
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
       "last read: '\"" + std::string(refhost::kQuoteLimit - 1, 'k') + "...' (1048577 bytes)"},
      {"what the parser expected stays", R"({"note" x})", "last read: '\"note\" x'; expected ':'"},
      {"a text holding the parser's words", R"({"note": ")" + std::string(100, 'u') + "'; expected " + big,
       "last read: '\"" + std::string(refhost::kQuoteLimit - 1, 'u') + "...' (1048689 bytes)"},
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

TEST(Quoted, CutsAtACharacterBoundary) {
  // 79 bytes, then a two-byte character across the limit.
  const std::string text = std::string(79, 'a') + "\xC3\xA9" + "tail";
  EXPECT_EQ(refhost::Quoted(text), "'" + std::string(79, 'a') + "...' (85 bytes)");
  EXPECT_EQ(refhost::Quoted(std::string(80, 'b')), "'" + std::string(80, 'b') + "'");
  EXPECT_EQ(refhost::Quoted("x\x7fy", '"'), "\"x\\x7fy\"");
  EXPECT_EQ(refhost::Excerpt(std::string(81, 'c')), std::string(80, 'c') + "... (81 bytes)");
}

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
  const std::vector<std::string> expected = {"1:one", "2:", "3:two", "4:" + std::string(100000, 'x'),
                                             "5:last without end"};
  EXPECT_EQ(ReadAll(steps), expected);
  EXPECT_EQ(steps.bytesRead(), steps.size());
  steps.Rewind();
  EXPECT_EQ(ReadAll(steps), expected);
}

// Standard input cannot be read twice: the second reading must come from
// the copy made during the first, even when the input changed since.
TEST(StepFile, StandardInputIsReadAgainFromItsCopy) {
  std::FILE* input = std::tmpfile();
  ASSERT_NE(input, nullptr);
  const std::string original = "{\"note\": \"a\"}\n# comment\n{\"note\": \"b\"}\n";
  std::fwrite(original.data(), 1, original.size(), input);
  std::rewind(input);
  {
    tiberhost::StepFile steps("-", input);
    EXPECT_EQ(steps.source(), "<stdin>");
    const std::vector<std::string> expected = {"1:{\"note\": \"a\"}", "2:# comment", "3:{\"note\": \"b\"}"};
    EXPECT_EQ(ReadAll(steps), expected);
    std::rewind(input);
    std::fputs("changed\n", input);
    std::rewind(input);
    steps.Rewind();
    EXPECT_EQ(ReadAll(steps), expected);
  }
  std::fclose(input);
}

TEST(StepFile, EmptyStandardInputHasNoLinesEitherTime) {
  std::FILE* input = std::tmpfile();
  ASSERT_NE(input, nullptr);
  tiberhost::StepFile steps("", input);
  EXPECT_TRUE(ReadAll(steps).empty());
  steps.Rewind();
  EXPECT_TRUE(ReadAll(steps).empty());
  std::fclose(input);
}

TEST(StepFile, RefusesALineOverTheLimitWithItsPlace) {
  const TempFile file("short\n" + std::string(200, 'x') + "\n");
  tiberhost::StepFile steps(file.path(), stdin, 100);
  std::string text;
  int64_t line = 0;
  ASSERT_TRUE(steps.Next(text, &line));
  try {
    steps.Next(text, &line);
    FAIL() << "no error";
  } catch (const refhost::Error& error) {
    EXPECT_EQ(std::string(error.what()),
              file.path() + ":2: the line is longer than 100 bytes (a step is one line of JSON)");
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
