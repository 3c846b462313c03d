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
#include "tools/tiber-host/step_keys.h"
#include "tools/tiber-host/step_scan.h"

namespace tiberhost {
namespace {

using nlohmann::json;
using refhost::Excerpt;
using refhost::Quoted;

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
        Fail("malformed JSON: " + DescribeParseError(error.what()));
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
    // Keeps a number or a text where the parser is, or refuses it there.
    bool Store(host::Value value);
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

    // The top level, as given: its keys (and so the kind), the values.
    TopKeys keys_;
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
    host::Value stored;
    stored.kind = host::Value::Kind::kInt;
    stored.number = static_cast<int32_t>(value);
    stored.text = std::to_string(stored.number);
    return Store(std::move(stored));
}

bool StepBuilder::string(std::string& value) {
    host::Value stored;
    stored.kind = host::Value::Kind::kText;
    stored.number = tiber::ParseInt32(value.c_str());
    stored.text = std::move(value);
    return Store(std::move(stored));
}

bool StepBuilder::Store(host::Value value) {
    const bool text = value.kind == host::Value::Kind::kText;
    if (levels_.empty()) {
        Fail("a step is a JSON object, not " +
             Excerpt(text ? json(value.text).dump(-1, ' ', false, json::error_handler_t::replace) : value.text));
    }
    switch (levels_.back()) {
        case Level::kTop:
            if (TopValue* slot = TopSlot()) {
                slot->present = true;
                if (text) {
                    slot->isText = true;
                    slot->text = std::move(value.text);
                } else {
                    slot->number = value.number;
                    slot->written = std::move(value.text);
                }
            }
            return true;
        case Level::kItem:
            step_.items[tag_][index_] = std::move(value);
            return true;
        case Level::kParams:
            step_.params.emplace_back(param_, std::move(value.text));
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
            const std::string fault = keys_.Add(name);
            if (!fault.empty()) Fail(fault);
            key_ = name;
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
    const std::string fault = keys_.Finish();
    if (!fault.empty()) Fail(fault);
    step_.kind = *keys_.kind();
    switch (step_.kind) {
        case Step::Kind::kPost:
            step_.to = KnownName("post");
            step_.from = KnownName("from");
            break;
        case Step::Kind::kMgr:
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
        case Step::Kind::kNote:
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
        builder.Fail(TooDeepFault(column));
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
