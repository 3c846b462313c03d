#include "tools/tiber-host/steps.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "Class/number.h"
#include "refhost/error.h"

namespace tiberhost {
namespace {

using nlohmann::json;
using refhost::Excerpt;
using refhost::Quoted;

// A JSON integer within int32.
std::optional<int32_t> AsInt32(const json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
    return static_cast<int32_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<int64_t>();
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<int32_t>(number);
  }
  return std::nullopt;
}

// The parse error without the library's prefix and its line (always 1
// here), and with the token it quotes ("last read: '...'", which can be a
// whole unterminated string) cut like any quoted input.
std::string Describe(const json::parse_error& error) {
  std::string text = error.what();
  const std::size_t bracket = text.find("] ");
  if (bracket != std::string::npos) text.erase(0, bracket + 2);
  const std::string lineOne = "parse error at line 1, ";
  if (text.compare(0, lineOne.size(), lineOne) == 0) text.erase(0, lineOne.size());
  // "...; last read: '<token>'", maybe followed by "; expected <what>", one
  // of the parser's names of a token. The token may hold anything, those
  // words included, so the end is matched against the names, never searched.
  const std::string lastRead = "; last read: '";
  const std::size_t marker = text.find(lastRead);
  if (marker != std::string::npos) {
    static const char* const kExpected[] = {
        "<uninitialized>", "true literal", "false literal", "null literal", "string literal",
        "number literal", "'['", "'{'", "']'", "'}'", "':'", "','", "<parse error>", "end of input",
        "'[', '{', or a literal", "unknown token"};
    std::string rest;
    for (const char* name : kExpected) {
      const std::string suffix = "'; expected " + std::string(name);
      if (text.size() >= marker + lastRead.size() + suffix.size() &&
          text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
        rest = suffix.substr(1);
        break;
      }
    }
    const std::size_t start = marker + lastRead.size();
    const std::size_t stop = text.size() - rest.size() - 1;
    if (text.size() > start + rest.size() && text[stop] == '\'') {
      const std::string read = text.substr(start, stop - start);
      text.erase(marker);
      text += "; last read: " + Quoted(read) + rest;
    }
  }
  // Whatever else the parser's text holds, it stays short.
  if (text.size() > 4 * refhost::kQuoteLimit) text = Excerpt(text);
  return text;
}

// The column (from 1) where `text` opens its (kMaxDepth + 1)th array or
// object inside the others, or 0. Brackets inside strings do not count; a
// malformed line is left to the parser.
std::size_t TooDeepAt(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return i + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return 0;
}

class LineReader {
 public:
  LineReader(const std::string& source, int64_t line, const refhost::HostConfig& config)
      : where_(refhost::Where(source, line) + ": "), config_(config) {}

  [[noreturn]] void Fail(const std::string& what) const { throw refhost::Error(where_ + what); }

  void OnlyKeys(const json& object, std::initializer_list<const char*> keys, const char* kind) const {
    for (const auto& entry : object.items()) {
      bool known = false;
      for (const char* key : keys) known = known || entry.key() == key;
      if (known) continue;
      std::string list;
      for (const char* key : keys) list += (list.empty() ? "" : ", ") + std::string(key);
      Fail("a " + std::string(kind) + " step has no key " + Quoted(entry.key()) + " (it takes: " + list + ")");
    }
  }

  std::string Name(const json& object, const char* key) const {
    const auto it = object.find(key);
    if (it == object.end()) Fail("missing " + Quoted(key) + " (a service or endpoint name)");
    if (!it->is_string() || it->get<std::string>().empty()) Fail(Quoted(key) + " must be a non-empty text");
    return it->get<std::string>();
  }

  // A name that the configuration declares.
  std::string KnownName(const json& object, const char* key) const {
    std::string name = Name(object, key);
    if (config_.FindEndpoint(name) == nullptr && config_.FindModule(name) == nullptr) {
      Fail(Quoted(key) + ": no endpoint or module service called " + Quoted(name) + " in " + config_.file());
    }
    return name;
  }

  int32_t Key(const std::string& text, const std::string& what) const {
    if (!tiber::IsPlainInt32(text.c_str())) Fail(what + " " + Quoted(text) + " is not a 32-bit decimal number");
    return tiber::ParseInt32(text.c_str());
  }

  refhost::Items Items(const json& object) const {
    refhost::Items items;
    const auto it = object.find("items");
    if (it == object.end()) return items;
    if (!it->is_object()) Fail("\"items\" must be an object of tags, e.g. {\"100\": {\"2\": \"backend\"}}");
    for (const auto& [tagText, values] : it->items()) {
      const int32_t tag = Key(tagText, "item tag");
      const std::string item = "item " + std::to_string(tag);
      if (!values.is_object()) Fail(item + " must be an object of values by index, e.g. {\"0\": 1}");
      auto& target = items[tag];
      for (const auto& [indexText, value] : values.items()) {
        const int32_t index = Key(indexText, item + ": index");
        const std::string where = item + " index " + std::to_string(index);
        host::Value stored;
        if (value.is_string()) {
          stored.kind = host::Value::Kind::kText;
          stored.text = value.get<std::string>();
          stored.number = tiber::ParseInt32(stored.text.c_str());
        } else if (const std::optional<int32_t> number = AsInt32(value)) {
          stored.kind = host::Value::Kind::kInt;
          stored.number = *number;
          stored.text = std::to_string(*number);
        } else {
          Fail(where + ": a value is a 32-bit integer or a text, not " + Excerpt(value.dump()));
        }
        target[index] = std::move(stored);
      }
    }
    return items;
  }

  FunctionRef Function(const json& object) const {
    const auto it = object.find("function");
    if (it == object.end()) Fail("missing \"function\" (a number, or a name such as \"mf_GetFuncList\")");
    if (const std::optional<int32_t> number = AsInt32(*it)) return FunctionRef{number, ""};
    if (!it->is_string() || it->get<std::string>().empty()) {
      Fail("\"function\" must be a number or a name, not " + Excerpt(it->dump()));
    }
    return ParseFunctionRef(it->get<std::string>());
  }

  std::vector<std::pair<std::string, std::string>> Params(const json& object) const {
    std::vector<std::pair<std::string, std::string>> params;
    const auto it = object.find("params");
    if (it == object.end()) return params;
    if (!it->is_object()) Fail("\"params\" must be an object of named texts, e.g. {\"errno\": \"42\"}");
    for (const auto& [name, value] : it->items()) {
      if (name == "function_id") Fail("parameter \"function_id\" is set from \"function\"; leave it out of \"params\"");
      if (value.is_string()) {
        params.emplace_back(name, value.get<std::string>());
      } else if (const std::optional<int32_t> number = AsInt32(value)) {
        params.emplace_back(name, std::to_string(*number));
      } else {
        Fail("parameter " + Quoted(name) + " must be a text, not " + Excerpt(value.dump()));
      }
    }
    return params;
  }

 private:
  std::string where_;
  const refhost::HostConfig& config_;
};

}  // namespace

Step ReadStep(std::string_view text, const std::string& source, int64_t line,
              const refhost::HostConfig& config) {
  const LineReader reader(source, line, config);
  if (const std::size_t column = TooDeepAt(text)) {
    reader.Fail("JSON nested more than " + std::to_string(kMaxDepth) + " levels deep at column " +
                std::to_string(column) + " (a step needs 3)");
  }
  json object;
  try {
    object = json::parse(text.data(), text.data() + text.size());
  } catch (const json::parse_error& error) {
    reader.Fail("malformed JSON: " + Describe(error));
  } catch (const json::exception& error) {
    // A number too large for a double ("number overflow parsing '...'").
    std::string what = error.what();
    const std::size_t bracket = what.find("] ");
    if (bracket != std::string::npos) what.erase(0, bracket + 2);
    reader.Fail("malformed JSON: " + Excerpt(what));
  }
  if (!object.is_object()) reader.Fail("a step is a JSON object, not " + Excerpt(object.dump()));

  Step step;
  step.line = line;
  const int kinds = static_cast<int>(object.contains("post")) + static_cast<int>(object.contains("mgr")) +
                    static_cast<int>(object.contains("note"));
  if (kinds != 1) reader.Fail("a step has exactly one of \"post\", \"mgr\" and \"note\"");
  if (object.contains("post")) {
    reader.OnlyKeys(object, {"post", "from", "items"}, "post");
    step.kind = Step::Kind::kPost;
    step.to = reader.KnownName(object, "post");
    step.from = reader.KnownName(object, "from");
    step.items = reader.Items(object);
  } else if (object.contains("mgr")) {
    reader.OnlyKeys(object, {"mgr", "function", "params"}, "mgr");
    step.kind = Step::Kind::kMgr;
    step.service = reader.KnownName(object, "mgr");
    if (config.FindModule(step.service) == nullptr) {
      reader.Fail(Quoted(step.service) + " is an endpoint; management requests go to module services");
    }
    step.function = reader.Function(object);
    step.params = reader.Params(object);
  } else {
    reader.OnlyKeys(object, {"note"}, "note");
    step.kind = Step::Kind::kNote;
    if (!object["note"].is_string()) reader.Fail("\"note\" must be a text");
    step.text = object["note"].get<std::string>();
  }
  return step;
}

bool IsSkipped(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  return first == std::string_view::npos || text[first] == '#';
}

FunctionRef ParseFunctionRef(const std::string& text) {
  if (tiber::IsPlainInt32(text.c_str())) return FunctionRef{tiber::ParseInt32(text.c_str()), ""};
  return FunctionRef{std::nullopt, text};
}

}  // namespace tiberhost
