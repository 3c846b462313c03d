// The number rule (rules/number.h): how configuration and management texts
// become int32 numbers. Its users (the module's table load, the management
// parameters, the host's messages) each keep one case showing that they
// use it; every shape of text is here.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>

#include "rules/number.h"

namespace {

struct ParseCase {
    const char* name;
    std::string text;
    bool null;  // the text handed in is a null pointer instead
    int32_t expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << (c.null ? std::string("null") : testing::PrintToString(c.text.substr(0, 40))) << " -> " << c.expected;
}

class ParseInt32Test : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseInt32Test, ReadsLikeStrtolClampedToInt32) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(tiber::ParseInt32(c.null ? nullptr : c.text.c_str()), c.expected);
}

const ParseCase kParseCases[] = {
    {"Zero", "0", false, 0},
    {"Plain", "42", false, 42},
    {"Negative", "-17", false, -17},
    {"PlusSign", "+8", false, 8},
    {"NegativeZero", "-0", false, 0},
    // Leading white space of every kind is skipped.
    {"LeadingBlank", " 42", false, 42},
    {"LeadingBlanks", "   12", false, 12},
    {"EveryWhiteSpaceKind", " \t\n\v\f\r9", false, 9},
    {"BlanksBeforeSign", "  -5", false, -5},
    // Reading stops at the first character that is not a digit.
    {"TrailingLetters", "123abc", false, 123},
    {"StopsAtInnerBlank", "12 34", false, 12},
    {"StopsAtDecimalPoint", "3.9", false, 3},
    {"HexPrefixIsNotRead", "0x1A", false, 0},
    {"LeadingZeros", "0007", false, 7},
    {"ManyLeadingZeros", "0000000000000000000000001", false, 1},
    {"DigitThenTenThousandLetters", "7" + std::string(9999, 'q'), false, 7},
    // No digits at all.
    {"LettersOnly", "abc", false, 0},
    {"Empty", "", false, 0},
    {"BlanksOnly", "   ", false, 0},
    {"Null", "", true, 0},
    {"SignOnly", "-", false, 0},
    {"TwoSigns", "+-5", false, 0},
    {"BlankAfterSign", "- 5", false, 0},
    // Out of the int32 range: the nearest end of it, however far out (past
    // int64 and past uint64 too).
    {"Max", "2147483647", false, INT32_MAX},
    {"Min", "-2147483648", false, INT32_MIN},
    {"JustAboveMax", "2147483648", false, INT32_MAX},
    {"JustBelowMin", "-2147483649", false, INT32_MIN},
    {"ElevenDigits", "99999999999", false, INT32_MAX},
    {"ElevenDigitsNegative", "-99999999999", false, INT32_MIN},
    {"TwentyDigits", "12345678901234567890", false, INT32_MAX},
    {"TwentyDigitsNegative", "-12345678901234567890", false, INT32_MIN},
    {"TwentyDigitsPastUint64", "98765432109876543210", false, INT32_MAX},
    {"TwentyDigitsPastUint64Negative", "-98765432109876543210", false, INT32_MIN},
    {"TenThousandNines", std::string(10000, '9'), false, INT32_MAX},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseInt32Test, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& c) { return std::string(c.param.name); });

struct PlainCase {
    const char* name;
    const char* text;
    bool plain;
};

void PrintTo(const PlainCase& c, std::ostream* os) {
    *os << (c.text != nullptr ? testing::PrintToString(c.text) : std::string("null")) << " -> " << c.plain;
}

class IsPlainInt32Test : public testing::TestWithParam<PlainCase> {};

TEST_P(IsPlainInt32Test, AcceptsOnlyAnOptionalMinusAndDigitsInRange) {
    EXPECT_EQ(tiber::IsPlainInt32(GetParam().text), GetParam().plain);
}

const PlainCase kPlainCases[] = {
    {"Zero", "0", true},
    {"NegativeZero", "-0", true},
    {"Positive", "123", true},
    {"Negative", "-123", true},
    {"Max", "2147483647", true},
    {"Min", "-2147483648", true},
    {"ManyLeadingZeros", "000000000000000000042", true},
    {"JustAboveMax", "2147483648", false},
    {"JustBelowMin", "-2147483649", false},
    {"TwoToThe32", "4294967296", false},
    {"TwentyDigits", "99999999999999999999", false},
    {"Empty", "", false},
    {"Null", nullptr, false},
    {"MinusOnly", "-", false},
    {"PlusSign", "+5", false},
    {"TwoMinus", "--5", false},
    {"LeadingBlank", " 5", false},
    {"TrailingBlank", "5 ", false},
    {"TrailingLetter", "5a", false},
    {"LeadingLetter", "a5", false},
    {"DecimalPoint", "1.0", false},
};

INSTANTIATE_TEST_SUITE_P(Texts, IsPlainInt32Test, testing::ValuesIn(kPlainCases),
                         [](const testing::TestParamInfo<PlainCase>& c) { return std::string(c.param.name); });

}  // namespace
