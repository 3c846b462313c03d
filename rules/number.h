// Decimal numbers from configuration and management texts.
#ifndef TIBER_RULES_NUMBER_H
#define TIBER_RULES_NUMBER_H

#include <cstdint>

namespace tiber {

// Reads `text` as a signed decimal number the way strtol with base 10 does:
// leading white space (blank, \t, \n, \v, \f, \r) is skipped, one '+' or '-'
// may follow, then digits up to the first other character. No digits (or a
// null text) gives 0; a value outside the int32 range gives INT32_MAX or
// INT32_MIN. Independent of the locale; never fails.
int32_t ParseInt32(const char* text) noexcept;

// True when `text` is exactly an optional '-' and 1 or more digits whose value
// fits in int32 (what a person would call a plain decimal number).
bool IsPlainInt32(const char* text) noexcept;

}  // namespace tiber

#endif
