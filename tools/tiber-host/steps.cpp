#include "tools/tiber-host/steps.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "refhost/error.h"
#include "rules/mgr_fields.h"
#include "rules/number.h"

namespace tiberhost {
namespace {

using nlohmann::json;
using refhost::Excerpt;
using refhost::Quoted;

// The parser's text without the library's prefix and its line (always 1
// here), and with the token it quotes ("last read: '...'", which can be a
// whole unterminated string) cut like any quoted input.
std::string Describe(std::string text) {
    const std::size_t bracket = text.find("] ");
    if (bracket != std::string::npos) text.erase(0, bracket + 2);
    const std::string lineOne = "parse error at line 1, ";
    if (text.compare(0, lineOne.size(), lineOne) == 0) text.erase(0, lineOne.size());
    // "column 3: syntax error while parsing value - invalid literal": the
    // parser's own state is no help to the reader of the message.
    const std::string syntax = "syntax error while parsing ";
    const std::size_t phrase = text.find(syntax);
    if (phrase != std::string::npos) {
        const std::size_t dash = text.find(" - ", phrase);
        if (dash != std::string::npos) text.erase(phrase, dash + 3 - phrase);
    }
    // "...; last read: '<token>'", maybe followed by "; expected <what>", one
    // of the parser's names of a token. The token may hold anything, those
    // words included, so the end is matched against the names, never searched.
    const std::string lastRead = "; last read: '";
    const std::size_t marker = text.find(lastRead);
    if (marker != std::string::npos) {
        static const char* const kExpected[] = {"<uninitialized>",
                                                "true literal",
                                                "false literal",
                                                "null literal",
                                                "string literal",
                                                "number literal",
                                                "'['",
                                                "'{'",
                                                "']'",
                                                "'}'",
                                                "':'",
                                                "','",
                                                "<parse error>",
                                                "end of input",
                                                "'[', '{', or a literal",
                                                "unknown token"};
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
            text += " at " + Quoted(read) + rest;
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

// The array or object that opens at `at` in `text`, as written: up to its
// closing bracket, or to the end of a line that never closes it.
std::string_view Written(std::string_view text, std::size_t at) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = at; i < text.size(); ++i) {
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
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0) return text.substr(at, i + 1 - at);
        }
    }
    return text.substr(at);
}

// An iterator over the line that tells how far the parser has read, so
// that a value can be quoted as written without keeping it.
class TrackedChar {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackedChar() = default;
    TrackedChar(const char* at, const char** read) : at_(at), read_(read) {}
    reference operator*() const { return *at_; }
    TrackedChar& operator++() {
        ++at_;
        if (read_ != nullptr) *read_ = at_;
        return *this;
    }
    TrackedChar operator++(int) {
        TrackedChar before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackedChar& other) const { return at_ == other.at_; }
    bool operator!=(const TrackedChar& other) const { return at_ != other.at_; }

private:
    const char* at_ = nullptr;
    const char** read_ = nullptr;
};

// One value of the step's top level as it was given.
struct TopValue {
    bool present = false;
    bool isText = false;
    std::string text;               // isText
    std::optional<int32_t> number;  // a JSON integer within int32
    std::string written;            // anything else, quoted as written
};

enum class Kind { kPost, kMgr, kNote };

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kPost:
            return "post";
        case Kind::kMgr:
            return "mgr";
        case Kind::kNote:
            return "note";
    }
    return "";
}

// The keys each kind of step takes, the first being the kind's own.
const std::vector<std::string>& KeysOf(Kind kind) {
    static const std::vector<std::string> post = {"post", "from", "items"};
    static const std::vector<std::string> mgr = {"mgr", "function", "params"};
    static const std::vector<std::string> note = {"note"};
    switch (kind) {
        case Kind::kPost:
            return post;
        case Kind::kMgr:
            return mgr;
        case Kind::kNote:
            return note;
    }
    return note;
}

bool Takes(Kind kind, const std::string& key) {
    for (const std::string& known : KeysOf(kind)) {
        if (known == key) return true;
    }
    return false;
}

std::string KeyList(Kind kind) {
    std::string list;
    for (const std::string& key : KeysOf(kind)) list += (list.empty() ? "" : ", ") + key;
    return list;
}

// Builds a Step from the parser's callbacks, refusing (with refhost::Error)
// at the first thing that is not part of a step.
class StepBuilder {
public:
    StepBuilder(std::string_view text, const std::string& source, int64_t line, const refhost::HostConfig& config)
        : text_(text), read_(text.data()), where_(refhost::Where(source, line) + ": "), config_(config) {
        step_.line = line;
    }

    const char** read() { return &read_; }

    [[noreturn]] void Fail(const std::string& what) const { throw refhost::Error(where_ + what); }

    // The parser's callbacks.
    bool null() { return Scalar("null"); }
    bool boolean(bool value) { return Scalar(value ? "true" : "false"); }
    bool number_integer(json::number_integer_t value) { return Integer(static_cast<int64_t>(value)); }
    bool number_unsigned(json::number_unsigned_t value) {
        if (value > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return Scalar(std::to_string(value));
        return Integer(static_cast<int64_t>(value));
    }
    bool number_float(json::number_float_t value, const std::string& written) {
        // What the document parser refused, refused in its words.
        if (!std::isfinite(value)) Fail("malformed JSON: number overflow parsing " + Quoted(written));
        return Scalar(written);
    }
    bool string(std::string& value);
    bool binary(json::binary_t&) { return Scalar("binary"); }
    bool start_object(std::size_t);
    bool key(std::string& name);
    bool end_object();
    bool start_array(std::size_t);
    bool end_array() { return Close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        Fail("malformed JSON: " + Describe(error.what()));
    }

    // After the parser accepted the whole line.
    Step Finish();

private:
    enum class Level { kTop, kItems, kItem, kParams, kSkipped };

    // The array or object opened by the last character read, as written.
    std::string WrittenHere() const {
        return Excerpt(Written(text_, static_cast<std::size_t>(read_ - text_.data()) - 1));
    }

    bool Integer(int64_t value);
    bool Scalar(const std::string& written);
    bool Close();
    // Opens an array (`array`) or object where a value belongs.
    bool OpenValue(bool array);
    void Count() {
        if (++entries_ > kMaxEntries) {
            Fail("a step holds at most " + std::to_string(kMaxEntries) + " items, values and parameters in all");
        }
    }
    int32_t Number(const std::string& text, const std::string& what) const {
        if (!tiber::IsPlainInt32(text.c_str())) Fail(what + " " + Quoted(text) + " is not a 32-bit decimal number");
        return tiber::ParseInt32(text.c_str());
    }
    // Where the value of the top-level key just read goes; null for a key no
    // step takes.
    TopValue* TopSlot();
    std::string Name(const char* key) const;
    std::string KnownName(const char* key) const;

    std::string_view text_;
    const char* read_;
    std::string where_;
    const refhost::HostConfig& config_;
    Step step_;

    // Where the parser is: the levels opened, and what is skipped inside an
    // unknown key's value.
    std::vector<Level> levels_;
    int skipped_ = 0;
    std::string key_;    // the top-level key whose value comes next
    int32_t tag_ = 0;    // the item being filled (kItem)
    int32_t index_ = 0;  // the index whose value comes next (kItem)
    std::string param_;  // the parameter whose value comes next (kParams)
    std::size_t entries_ = 0;

    // The top level, as given: its keys in order, the kind, the values.
    std::vector<std::string> keys_;
    std::optional<Kind> kind_;
    TopValue post_, from_, mgr_, function_, note_;
};

TopValue* StepBuilder::TopSlot() {
    if (key_ == "post") return &post_;
    if (key_ == "from") return &from_;
    if (key_ == "mgr") return &mgr_;
    if (key_ == "function") return &function_;
    if (key_ == "note") return &note_;
    return nullptr;
}

bool StepBuilder::Scalar(const std::string& written) {
    if (levels_.empty()) Fail("a step is a JSON object, not " + Excerpt(written));
    switch (levels_.back()) {
        case Level::kTop: {
            if (TopValue* slot = TopSlot()) {
                slot->present = true;
                slot->written = written;
            }
            return true;
        }
        case Level::kItems:
            Fail("item " + std::to_string(tag_) + " must be an object of values by index, e.g. {\"0\": 1}");
        case Level::kItem:
            Fail("item " + std::to_string(tag_) + " index " + std::to_string(index_) +
                 ": a value is a 32-bit integer or a text, not " + Excerpt(written));
        case Level::kParams:
            Fail("parameter " + Quoted(param_) + " must be a text, not " + Excerpt(written));
        case Level::kSkipped:
            return true;
    }
    return true;
}

bool StepBuilder::Integer(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        return Scalar(std::to_string(value));
    }
    const auto number = static_cast<int32_t>(value);
    if (levels_.empty()) return Scalar(std::to_string(number));
    switch (levels_.back()) {
        case Level::kTop:
            if (TopValue* slot = TopSlot()) {
                slot->present = true;
                slot->number = number;
                slot->written = std::to_string(number);
            }
            return true;
        case Level::kItem: {
            host::Value stored;
            stored.kind = host::Value::Kind::kInt;
            stored.number = number;
            stored.text = std::to_string(number);
            step_.items[tag_][index_] = std::move(stored);
            return true;
        }
        case Level::kParams:
            step_.params.emplace_back(param_, std::to_string(number));
            return true;
        default:
            return Scalar(std::to_string(number));
    }
}

bool StepBuilder::string(std::string& value) {
    if (levels_.empty())
        Fail("a step is a JSON object, not " +
             Excerpt(json(value).dump(-1, ' ', false, json::error_handler_t::replace)));
    switch (levels_.back()) {
        case Level::kTop:
            if (TopValue* slot = TopSlot()) {
                slot->present = true;
                slot->isText = true;
                slot->text = std::move(value);
            }
            return true;
        case Level::kItem: {
            host::Value stored;
            stored.kind = host::Value::Kind::kText;
            stored.number = tiber::ParseInt32(value.c_str());
            stored.text = std::move(value);
            step_.items[tag_][index_] = std::move(stored);
            return true;
        }
        case Level::kParams:
            step_.params.emplace_back(param_, std::move(value));
            return true;
        case Level::kItems:
            Fail("item " + std::to_string(tag_) + " must be an object of values by index, e.g. {\"0\": 1}");
        case Level::kSkipped:
            return true;
    }
    return true;
}

bool StepBuilder::OpenValue(bool array) {
    if (levels_.empty()) {
        if (array) Fail("a step is a JSON object, not " + WrittenHere());
        levels_.push_back(Level::kTop);
        return true;
    }
    switch (levels_.back()) {
        case Level::kTop:
            if (!array && key_ == "items") {
                levels_.push_back(Level::kItems);
                return true;
            }
            if (!array && key_ == "params") {
                levels_.push_back(Level::kParams);
                return true;
            }
            if (key_ == "items") Fail("\"items\" must be an object of tags, e.g. {\"100\": {\"2\": \"backend\"}}");
            if (key_ == "params") Fail("\"params\" must be an object of named texts, e.g. {\"errno\": \"42\"}");
            if (TopValue* slot = TopSlot()) {
                slot->present = true;
                slot->written = WrittenHere();
            }
            // Nothing inside is kept: it is refused once the kind is known.
            levels_.push_back(Level::kSkipped);
            skipped_ = 1;
            return true;
        case Level::kItems:
            if (array) Fail("item " + std::to_string(tag_) + " must be an object of values by index, e.g. {\"0\": 1}");
            step_.items[tag_];
            levels_.push_back(Level::kItem);
            return true;
        case Level::kItem:
            Fail("item " + std::to_string(tag_) + " index " + std::to_string(index_) +
                 ": a value is a 32-bit integer or a text, not " + WrittenHere());
        case Level::kParams:
            Fail("parameter " + Quoted(param_) + " must be a text, not " + WrittenHere());
        case Level::kSkipped:
            ++skipped_;
            return true;
    }
    return true;
}

bool StepBuilder::start_object(std::size_t) {
    return OpenValue(false);
}
bool StepBuilder::start_array(std::size_t) {
    return OpenValue(true);
}

bool StepBuilder::Close() {
    if (levels_.back() == Level::kSkipped && --skipped_ > 0) return true;
    levels_.pop_back();
    return true;
}

bool StepBuilder::end_object() {
    return Close();
}

bool StepBuilder::key(std::string& name) {
    switch (levels_.back()) {
        case Level::kTop: {
            for (const std::string& given : keys_) {
                if (given == name) Fail("the key " + Quoted(name) + " is given twice");
            }
            keys_.push_back(name);
            key_ = name;
            std::optional<Kind> kind;
            if (name == "post") kind = Kind::kPost;
            if (name == "mgr") kind = Kind::kMgr;
            if (name == "note") kind = Kind::kNote;
            if (kind && kind_) Fail("a step has exactly one of \"post\", \"mgr\" and \"note\"");
            if (kind) kind_ = kind;
            if (kind_ && !Takes(*kind_, name)) {
                Fail("a " + std::string(KindName(*kind_)) + " step has no key " + Quoted(name) +
                     " (it takes: " + KeyList(*kind_) + ")");
            }
            // Refused at once, kind or no kind: what is kept of the top level
            // stays a handful of keys however many the line holds.
            if (!Takes(Kind::kPost, name) && !Takes(Kind::kMgr, name) && !Takes(Kind::kNote, name)) {
                Fail("a step has no key " + Quoted(name) +
                     " (a post step takes post, from, items; a mgr step mgr, function, params; a note step note)");
            }
            return true;
        }
        case Level::kItems: {
            tag_ = Number(name, "item tag");
            if (step_.items.count(tag_) != 0) Fail("item " + std::to_string(tag_) + " is given twice");
            Count();
            return true;
        }
        case Level::kItem: {
            index_ = Number(name, "item " + std::to_string(tag_) + ": index");
            if (step_.items[tag_].count(index_) != 0) {
                Fail("item " + std::to_string(tag_) + " index " + std::to_string(index_) + " is given twice");
            }
            Count();
            return true;
        }
        case Level::kParams: {
            if (name == tiber::kFunctionIdField)
                Fail("parameter \"function_id\" is set from \"function\"; leave it out of \"params\"");
            for (const auto& [given, value] : step_.params) {
                if (given == name) Fail("parameter " + Quoted(name) + " is given twice");
            }
            param_ = std::move(name);
            Count();
            return true;
        }
        case Level::kSkipped:
            return true;
    }
    return true;
}

std::string StepBuilder::Name(const char* key) const {
    const TopValue& value = std::string(key) == "post" ? post_ : std::string(key) == "from" ? from_ : mgr_;
    if (!value.present) Fail("missing " + Quoted(key) + " (a service or endpoint name)");
    if (!value.isText || value.text.empty()) Fail(Quoted(key) + " must be a non-empty text");
    return value.text;
}

// A name that the configuration declares.
std::string StepBuilder::KnownName(const char* key) const {
    std::string name = Name(key);
    if (config_.FindEndpoint(name) == nullptr && config_.FindModule(name) == nullptr) {
        Fail(Quoted(key) + ": no endpoint or module service called " + Quoted(name) + " in " + config_.file());
    }
    return name;
}

Step StepBuilder::Finish() {
    if (!kind_) Fail("a step has exactly one of \"post\", \"mgr\" and \"note\"");
    // A key that came before the one that tells the kind.
    for (const std::string& key : keys_) {
        if (!Takes(*kind_, key)) {
            Fail("a " + std::string(KindName(*kind_)) + " step has no key " + Quoted(key) +
                 " (it takes: " + KeyList(*kind_) + ")");
        }
    }
    switch (*kind_) {
        case Kind::kPost:
            step_.kind = Step::Kind::kPost;
            step_.to = KnownName("post");
            step_.from = KnownName("from");
            break;
        case Kind::kMgr:
            step_.kind = Step::Kind::kMgr;
            step_.service = KnownName("mgr");
            if (config_.FindModule(step_.service) == nullptr) {
                Fail(Quoted(step_.service) + " is an endpoint; management requests go to module services");
            }
            if (!function_.present) Fail("missing \"function\" (a number, or a name such as \"mf_GetFuncList\")");
            if (function_.number) {
                step_.function = FunctionRef{function_.number, ""};
            } else if (function_.isText && !function_.text.empty()) {
                step_.function = ParseFunctionRef(function_.text);
            } else {
                Fail("\"function\" must be a number or a name, not " +
                     (function_.isText ? std::string("\"\"") : function_.written));
            }
            break;
        case Kind::kNote:
            step_.kind = Step::Kind::kNote;
            if (!note_.isText) Fail("\"note\" must be a text");
            step_.text = std::move(note_.text);
            break;
    }
    return std::move(step_);
}

}  // namespace

Step ReadStep(std::string_view text, const std::string& source, int64_t line, const refhost::HostConfig& config) {
    StepBuilder builder(text, source, line, config);
    if (const std::size_t column = TooDeepAt(text)) {
        builder.Fail("JSON nested more than " + std::to_string(kMaxDepth) + " levels deep at column " +
                     std::to_string(column) + " (a step needs 3)");
    }
    TrackedChar first(text.data(), builder.read());
    TrackedChar last(text.data() + text.size(), nullptr);
    json::sax_parse(first, last, &builder);
    return builder.Finish();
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
