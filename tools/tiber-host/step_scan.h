// A step's line as text, before and beside the parser: the nesting
// pre-scan that refuses a line too deep to parse, the value quoted as
// written, and the parser's own fault text made fit to show.
#ifndef TOOLS_TIBER_HOST_STEP_SCAN_H
#define TOOLS_TIBER_HOST_STEP_SCAN_H

#include <cstddef>
#include <string>
#include <string_view>

namespace tiberhost {

// The column (from 1) where `text` opens its (kMaxDepth + 1)th array or
// object inside the others, or 0. Brackets inside strings do not count; a
// malformed line is left to the parser.
std::size_t TooDeepAt(std::string_view text);

// The fault of a line that TooDeepAt refuses at `column`.
std::string TooDeepFault(std::size_t column);

// The array or object that opens at `at` in `text`, as written: up to its
// closing bracket, or to the end of a line that never closes it.
std::string_view Written(std::string_view text, std::size_t at);

// The parser's fault text (`what` of its exception) without the library's
// prefix and its line (always 1 here), and with the token it quotes ("last
// read: '...'", which can be a whole unterminated string) cut like any
// quoted input.
std::string DescribeParseError(std::string text);

}  // namespace tiberhost

#endif
