// The step reader of `tiber-host run`: any bytes, read as lines.
//
// Every line either reads as a step or is refused with a refhost::Error
// whose text is one line, no longer than a location, the reader's own words
// and two quotes cut at refhost::kQuoteLimit; a line nested deeper than
// kMaxDepth is always refused. Neither the parser nor a message built from
// the value may recurse without bound (a stack overflow is a crash here).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/harness.h"
#include "host/config.h"
#include "refhost/error.h"
#include "refhost/host_config.h"
#include "tools/tiber-host/steps.h"

namespace {

constexpr char kHost[] = R"(<host>
  <common><AppInfo AppName="a" AppID="1" SvrName="s" SvrID="1"/></common>
  <endpoint name="gateway"/>
  <endpoint name="backend"/>
  <module name="rewriter" library="vqs_chg_errinfo" entry="ChgErrInfo"/>
  <pipe service="rewriter" father="gateway" child="backend"/>
</host>)";

// The longest message the reader makes: its words, a location and two
// quotes at their limit.
constexpr std::size_t kLongestMessage = 600;

const refhost::HostConfig& Config() {
    static const refhost::HostConfig config =
        refhost::HostConfig::Parse(host::ConfigDocument::FromString(kHost, "host.xml"));
    return config;
}

// Whether `text` opens more than kMaxDepth brackets inside each other
// outside strings, worked out apart from the reader.
bool TooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') inString = true;
        if (c == '[' || c == '{') {
            if (++depth > tiberhost::kMaxDepth) return true;
        }
        if ((c == ']' || c == '}') && depth > 0) --depth;
    }
    return false;
}

void ReadLine(std::string_view line, int64_t number) {
    if (tiberhost::IsSkipped(line)) return;
    try {
        tiberhost::ReadStep(line, "steps.jsonl", number, Config());
        FUZZ_REQUIRE(!TooDeep(line), "a line nested too deep was read as a step");
    } catch (const refhost::Error& error) {
        const std::string message = error.what();
        FUZZ_REQUIRE(message.find('\n') == std::string::npos, "a message of two lines: " + fuzz::Shown(message));
        FUZZ_REQUIRE(message.size() <= kLongestMessage,
                     "a message of " + std::to_string(message.size()) + " bytes: " + fuzz::Shown(message));
        FUZZ_REQUIRE(message.rfind("steps.jsonl:" + std::to_string(number) + ": ", 0) == 0,
                     "a message without its place: " + fuzz::Shown(message));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    int64_t number = 0;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view line = input.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ReadLine(line, ++number);
        start = end + 1;
    }
    return 0;
}
