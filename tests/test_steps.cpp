// The step reader: a line of JSON read into a step, with nesting bounded
// before parsing, input quoted in bounded pieces, and the first fault of a
// line refused with its place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/config.h"
#include "refhost/error.h"
#include "refhost/host_config.h"
#include "tools/tiber-host/steps.h"

namespace {

using tiberhost::ReadStep;
using tiberhost::Step;

// The host whose names the lines below may use: one endpoint, "gateway", and one module service,
// "rewriter". A line naming another service is refused for that name, so a case meant to reach a
// later check has to keep to these two.
const refhost::HostConfig& Config() {
    // Static, so that the XML is parsed on the first call and the same configuration serves the
    // calls of all tests after it.
    static const refhost::HostConfig config = refhost::HostConfig::Parse(
        host::ConfigDocument::FromString("<host><common><AppInfo/></common><endpoint name=\"gateway\"/>"
                                         "<module name=\"rewriter\" library=\"m\" entry=\"E\"/></host>",
                                         "host.xml"));
    return config;
}

// The message ReadStep refuses `line` with, or "" when it reads a step.
std::string Refusal(const std::string& line) {
    // The place given, "s.jsonl" and 4, is what the cases expect back as the prefix "s.jsonl:4:".
    // The step itself is dropped. Only refhost::Error counts as a refusal: an exception of another
    // type passes through and fails the test.
    try {
        ReadStep(line, "s.jsonl", 4, Config());
        return "";
    } catch (const refhost::Error& error) {
        return error.what();
    }
}

// A count of zero or less gives the empty string.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Each level keeps what is given there as it is given: an item's value as
// an int or a text (a text's number as the module would read it), a
// parameter as a text, the function as a number or a name.
TEST(ReadStep, KeepsEachValueAtItsLevel) {
    const Step post = ReadStep(
        R"({"post": "rewriter", "from": "gateway", "items": {"3": {"0": 1, "1": "12x"}, "19": {"0": -2147483648}, )"
        R"("20": {}}})",
        "s.jsonl", 1, Config());
    EXPECT_EQ(post.kind, Step::Kind::kPost);
    EXPECT_EQ(post.to, "rewriter");
    EXPECT_EQ(post.from, "gateway");
    struct Case {
        int32_t tag;
        int32_t index;
        host::Value::Kind kind;
        int32_t number;
        const char* text;
    };
    const Case values[] = {
        {3, 0, host::Value::Kind::kInt, 1, "1"},
        {3, 1, host::Value::Kind::kText, 12, "12x"},
        {19, 0, host::Value::Kind::kInt, INT32_MIN, "-2147483648"},
    };
    for (const Case& c : values) {
        SCOPED_TRACE(std::to_string(c.tag) + "/" + std::to_string(c.index));
        const host::Value& value = post.items.at(c.tag).at(c.index);
        EXPECT_EQ(value.kind, c.kind);
        EXPECT_EQ(value.number, c.number);
        EXPECT_EQ(value.text, c.text);
    }
    EXPECT_TRUE(post.items.at(20).empty());

    const Step byNumber = ReadStep(R"({"mgr": "rewriter", "function": 3, "params": {"errno": 42, "errorinfo": "x"}})",
                                   "s.jsonl", 2, Config());
    EXPECT_EQ(byNumber.kind, Step::Kind::kMgr);
    EXPECT_EQ(byNumber.function.number, 3);
    const std::vector<std::pair<std::string, std::string>> params = {{"errno", "42"}, {"errorinfo", "x"}};
    EXPECT_EQ(byNumber.params, params);
    const Step byName = ReadStep(R"({"function": "mf_GetFuncList", "mgr": "rewriter"})", "s.jsonl", 3, Config());
    EXPECT_FALSE(byName.function.number.has_value());
    EXPECT_EQ(byName.function.name, "mf_GetFuncList");
    const Step byText = ReadStep(R"({"mgr": "rewriter", "function": "7"})", "s.jsonl", 4, Config());
    EXPECT_EQ(byText.function.number, 7);

    EXPECT_EQ(ReadStep(R"({"note": "heading"})", "s.jsonl", 5, Config()).text, "heading");
    EXPECT_EQ(Refusal(R"({"note": 5})"), "s.jsonl:4: \"note\" must be a text");
    EXPECT_EQ(Refusal(R"({"mgr": "rewriter", "function": [1]})"),
              "s.jsonl:4: \"function\" must be a number or a name, not [1]");
}

// A deep line crashed the run: the error path serialised it back, which
// recursed once per level until the stack ran out.
TEST(ReadStep, RefusesNestingBeyondTheLimitBeforeParsing) {
    struct Case {
        const char* name;
        std::string line;
        std::string refusal;  // "" when the line is a step
    };
    // The opening of a post step, left without its end: each case adds a last key and the closing
    // brace. It is 40 characters long, which the expected columns count on. In "deep objects in
    // items" the key and its colon take 9 more, so the second level opens at column 50; each
    // further level is 6 characters on, and the ninth opens at 50 + 7 * 6 = 92.
    const std::string post = R"({"post": "rewriter", "from": "gateway", )";
    const Case cases[] = {
        {"nine arrays", "[[[[[[[[[]]]]]]]]]",
         "s.jsonl:4: JSON nested more than 8 levels deep at column 9 (a step needs 3)"},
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
        // An empty expectation needs its own comparison: find("") succeeds in every string, so the
        // search below would pass even for a line wrongly refused.
        if (c.refusal.empty()) {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        }
    }
}

// A 10 MiB key or text used to be copied whole into the message (the
// command-line cases use 10 MiB; 1 MiB keeps this quick).
TEST(ReadStep, QuotesInputCutAndOnOneLine) {
    // 1 << 20 is 1048576 bytes, the size the quotes below count from. The count covers the whole
    // quoted input, not the piece shown: a value in its brackets and quotes adds 4 (1048580), an
    // unterminated text adds its opening quote (1048577).
    const std::string big(1 << 20, 'k');
    // The limit is on the input's characters shown, without the dots and the count. Where the
    // quoted piece itself begins with a bracket or a quote, these use up part of the limit, hence
    // the "- 2" and "- 1" in the cases.
    const std::string cut = "'" + std::string(refhost::kQuoteLimit, 'k') + "...' (1048576 bytes)";
    struct Case {
        const char* name;
        std::string line;
        // A part of the message, never empty, as an empty one would be found in any answer, even
        // that of a line read without error.
        std::string refusal;
    };
    const std::string post = R"({"post": "rewriter", "from": "gateway", )";
    const Case cases[] = {
        {"a key", post + "\"" + big + "\": 1}", "no key " + cut + " (it takes: post, from, items)"},
        {"a service name", R"({"post": ")" + big + R"(", "from": "gateway"})",
         "no endpoint or module service called " + cut},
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
        // Bounds the whole message, not only the quoted piece, so a second, uncut copy of the
        // input elsewhere in it fails here.
        EXPECT_LT(refusal.size(), 300u);
        // The case with a control character depends on this: its \n is a JSON escape, which the
        // parser turns into a real line break, and the message has to show it as \x0a.
        EXPECT_EQ(refusal.find('\n'), std::string::npos);
    }
}

// The reader builds the step as the parser goes and stops at the first
// fault: nothing of a line is kept that the step does not hold.
TEST(ReadStep, RefusesWhatAStepCannotHoldAtTheFirstFault) {
    const std::string post = R"({"post": "rewriter", "from": "gateway", )";
    std::string manyItems = post + R"("items": {)";
    for (std::size_t tag = 0; tag <= tiberhost::kMaxEntries; ++tag)
        manyItems += (tag ? "," : "") + ("\"" + std::to_string(tag) + "\": {}");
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
        {"an object where a name belongs", R"({"post": {"a": 1}, "from": "gateway"})",
         "'post' must be a non-empty text"},
        {"an object as a value", post + R"("items": {"1": {"0": {"x": [1]}}}})",
         "item 1 index 0: a value is a 32-bit integer or a text, not {\"x\": [1]}"},
        {"two kinds", R"({"note": "a", "post": "rewriter"})",
         "a step has exactly one of \"post\", \"mgr\" and \"note\""},
        {"garbage", "\\x", "s.jsonl:4: malformed JSON: column 1: invalid literal at '\\'"},
        {"a text alone", R"("abc")", "s.jsonl:4: a step is a JSON object, not \"abc\""},
        {"a number alone", "42", "s.jsonl:4: a step is a JSON object, not 42"},
        {"a text where an item's values belong", post + R"("items": {"3": "x"}})",
         "item 3 must be an object of values by index"},
        {"a number where an item's values belong", post + R"("items": {"3": 1}})",
         "item 3 must be an object of values by index"},
        {"no kind", R"({"from": "gateway"})", "a step has exactly one of \"post\", \"mgr\" and \"note\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = Refusal(c.line);
        EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal.substr(0, 300);
    }
    // Up to the bound, a step holds it all.
    std::string full = post + R"("items": {"1": {)";
    for (std::size_t index = 0; index + 1 < tiberhost::kMaxEntries; ++index)
        full += (index ? "," : "") + ("\"" + std::to_string(index) + "\": 1");
    full += "}}}";
    const Step step = ReadStep(full, "s.jsonl", 1, Config());
    EXPECT_EQ(step.items.at(1).size(), tiberhost::kMaxEntries - 1);
}

}  // namespace
