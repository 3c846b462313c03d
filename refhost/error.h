// Errors the reference host reports to the person who runs it.
#ifndef REFHOST_ERROR_H
#define REFHOST_ERROR_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace refhost {

// A problem with the host's input, or with a module it loads. what() is one
// line that says where ("<file>:<line>: ") and what is wrong.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// "<file>:<line>", or "<file>" when the line is unknown (0 or below).
std::string Where(const std::string& file, int64_t line);

// The most bytes of an input that a message quotes.
constexpr std::size_t kQuoteLimit = 80;

// A text quoted for messages: "name" becomes 'name'. Control bytes show as
// \xNN, so the message stays one line; a text longer than kQuoteLimit is cut
// there (never inside a UTF-8 sequence) and its length follows:
// 'aaaa...' (10485760 bytes). Input goes into a message only through this
// or Excerpt.
std::string Quoted(std::string_view text, char quote = '\'');

// The same without the quotes, for a text that brings its own (a JSON value
// as written).
std::string Excerpt(std::string_view text);

}  // namespace refhost

#endif
