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
#ifndef TOOLS_TIBER_HOST_STEPS_H
#define TOOLS_TIBER_HOST_STEPS_H

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "refhost/host_config.h"
#include "refhost/ledger.h"

namespace tiberhost {

// A management function as given: by number, or by name.
struct FunctionRef {
  std::optional<int32_t> number;
  std::string name;  // when there is no number
  std::string ToString() const;
};

// A plain decimal number is a number; anything else a name.
FunctionRef ParseFunctionRef(const std::string& text);

struct Step {
  enum class Kind { kPost, kMgr, kNote };
  Kind kind = Kind::kNote;
  int line = 0;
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

// Reads and checks every step of `in` before any runs: syntax, shape, and
// the names against `config`. Throws refhost::Error "<source>:<line>: ...".
std::vector<Step> ReadSteps(std::istream& in, const std::string& source,
                            const refhost::HostConfig& config);

}  // namespace tiberhost

#endif
