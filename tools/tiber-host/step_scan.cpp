#include "tools/tiber-host/step_scan.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "refhost/error.h"
#include "tools/tiber-host/steps.h"

namespace tiberhost {

using refhost::Excerpt;
using refhost::Quoted;

namespace {

// Walks `text` from `from`, past JSON strings (and the escapes in them), and
// calls `bracket(opens)` at each bracket or brace outside a string; answers
// the index where a call first answered true, or text.size().
template <typename Bracket>
std::size_t FindBracket(std::string_view text, std::size_t from, Bracket&& bracket) {
    bool inString = false;
    for (std::size_t i = from; i < text.size(); ++i) {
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
            if (bracket(true)) return i;
        } else if (c == ']' || c == '}') {
            if (bracket(false)) return i;
        }
    }
    return text.size();
}

}  // namespace

std::size_t TooDeepAt(std::string_view text) {
    int depth = 0;
    const std::size_t at = FindBracket(text, 0, [&depth](bool opens) {
        if (opens) return ++depth > kMaxDepth;
        if (depth > 0) --depth;
        return false;
    });
    return at < text.size() ? at + 1 : 0;
}

std::string TooDeepFault(std::size_t column) {
    return "JSON nested more than " + std::to_string(kMaxDepth) + " levels deep at column " + std::to_string(column) +
           " (a step needs 3)";
}

std::string_view Written(std::string_view text, std::size_t at) {
    int depth = 0;
    const std::size_t end = FindBracket(text, at, [&depth](bool opens) {
        if (opens) {
            ++depth;
            return false;
        }
        return --depth == 0;
    });
    return end < text.size() ? text.substr(at, end + 1 - at) : text.substr(at);
}

std::string DescribeParseError(std::string text) {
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

}  // namespace tiberhost
