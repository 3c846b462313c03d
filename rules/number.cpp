/*
 * Reads int32 numbers from text in two ways: ParseInt32 makes a value of whatever it is given,
 * while IsPlainInt32 only tells whether the text is strictly a number in range.
 */
#include "rules/number.h"

#include <limits>

namespace tiber {

namespace {
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace

int32_t ParseInt32(const char* text) noexcept {
    if (text == nullptr) return 0;
    const char* p = text;
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    // Accumulate the magnitude, saturating just past the int32 range so any
    // number of digits is safe.
    const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t magnitude = 0;
    for (; IsDigit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // The limit is 2147483648, one above the largest int32, so that -2147483648 stays exact.
        // The next step reaches at most 21474836489, which int64 holds easily.
        if (magnitude > limit) magnitude = limit;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

bool IsPlainInt32(const char* text) noexcept {
    if (text == nullptr) return false;
    const char* p = text;
    if (*p == '-') ++p;
    // Turns away "", "-", "+5" and " 5", though ParseInt32 reads the last two as 5.
    if (!IsDigit(*p)) return false;
    int64_t magnitude = 0;
    for (; IsDigit(*p); ++p) {
        magnitude = magnitude * 10 + (*p - '0');
        // Stops long digit runs before the magnitude could overflow; the exact range is tested at
        // the end, once the sign is applied.
        if (magnitude > int64_t{1} << 32) return false;
    }
    if (*p != '\0') return false;
    const int64_t value = (*text == '-') ? -magnitude : magnitude;
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

}  // namespace tiber
