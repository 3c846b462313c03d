// Input quoted for one-line messages and traces.
#ifndef HOST_QUOTED_H
#define HOST_QUOTED_H

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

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

}  // namespace host

#endif
