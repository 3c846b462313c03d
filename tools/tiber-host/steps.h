// The steps of `tiber-host run`: one JSON object per line.
//
//   {"post": "rewriter", "from": "gateway", "items": {"100": {"2": "backend"}, "3": {"0": 1}}}
//   {"mgr": "rewriter", "function": "mf_AddTransformItem", "params": {"errno": "7", "errorinfo": "x"}}
//   {"note": "a heading for the output"}
//
// Items map tags to values by index; a JSON integer is an int value, a JSON
// string a text value, and {} an item without values. A function is a
// number or a name. Parameters are texts (a JSON integer is taken as its
// decimal text). Blank lines and lines whose first non-blank character is
// '#' are skipped.
//
// A step needs three levels of nesting (post, items, values); a line nested
// deeper than kMaxDepth is refused before it is parsed, so no input can make
// the parser or a message built from the value recurse without bound.
//
// What a line costs is bounded by what it is: the line is read by a
// callback parser that builds the step as it goes and stops at the first
// fault, so no document of the whole line is ever made (a document of a
// line of empty objects costs some 35 times the line). A step holds at most
// kMaxEntries items, values and parameters; a key given twice at any level
// is refused, since which of the two counts would be a guess.
#ifndef TOOLS_TIBER_HOST_STEPS_H
#define TOOLS_TIBER_HOST_STEPS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "refhost/host_config.h"
#include "refhost/ledger.h"

namespace tiberhost {

// Arrays and objects a line may open inside each other.
constexpr int kMaxDepth = 8;
// Items, values and parameters a step may hold, all counted together.
constexpr std::size_t kMaxEntries = 65536;

// A management function as given: by number, or by name.
struct FunctionRef {
    std::optional<int32_t> number;
    std::string name;  // when there is no number
};

// A plain decimal number is a number; anything else a name.
FunctionRef ParseFunctionRef(const std::string& text);

struct Step {
    enum class Kind { kPost, kMgr, kNote };
    Kind kind = Kind::kNote;
    int64_t line = 0;
    // kPost
    std::string from;
    std::string to;
    refhost::Items items;
    // kMgr
    std::string service;
    FunctionRef function;
    std::vector<std::pair<std::string, std::string>> params;
    // kNote
    std::string text;
};

// Whether a line holds no step (blank, or a '#' comment).
bool IsSkipped(std::string_view text);

// Reads and checks the step on line `line` of `source`: syntax, nesting,
// shape, and the names of services and endpoints against `config` (function
// names need the running services; the caller resolves them). Throws
// refhost::Error "<source>:<line>: ...", quoting at most
// refhost::kQuoteLimit bytes of the input.
Step ReadStep(std::string_view text, const std::string& source, int64_t line, const refhost::HostConfig& config);

}  // namespace tiberhost

#endif
