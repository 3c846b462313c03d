// Management requests and answers.
#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

#include "host/manager.h"

namespace {

using host::AnswerValue;
using host::MgrAnswer;
using host::MgrRequest;

// Names are matched with their case, and an unknown or null name answers a null pointer rather
// than an empty text.
TEST(MgrRequest, TextParametersByName) {
    MgrRequest request{{"errno", "100"}, {"errorinfo", "disk full"}};
    IMgrRequest& asHost = request;
    EXPECT_STREQ(asHost.GetString("errorinfo"), "disk full");
    EXPECT_EQ(asHost.GetString("Errorinfo"), nullptr);
    EXPECT_EQ(asHost.GetString(nullptr), nullptr);

    request.Set("errorinfo", "replaced");
    EXPECT_STREQ(asHost.GetString("errorinfo"), "replaced");
    // Erase tells whether there was something to remove: true the first time, false the second.
    EXPECT_TRUE(request.Erase("errorinfo"));
    EXPECT_FALSE(request.Erase("errorinfo"));
    EXPECT_EQ(asHost.GetString("errorinfo"), nullptr);
}

struct IntCase {
    const char* text;  // null: parameter absent
    int32_t expected;
};

// A parameter's number is read by the shared number rule (its own table is
// where the rule is owned): an absent parameter reads 0, and a text too big
// for 32 bits is clamped, not cut to its low bits.
class MgrRequestInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(MgrRequestInt, ParsedLikeStrtolClampedAndZeroWhenAbsent) {
    MgrRequest request;
    if (GetParam().text != nullptr) request.Set("function_id", GetParam().text);
    IMgrRequest& asHost = request;
    EXPECT_EQ(asHost.GetInt("function_id"), GetParam().expected);
}

// 4294967296 is 2 to the 32nd, whose low 32 bits are 0, so cutting would read 0 where clamping
// reads INT32_MAX. 7z gives the digits before the letter; z7 starts with none and gives 0.
INSTANTIATE_TEST_SUITE_P(Texts, MgrRequestInt,
                         ::testing::Values(IntCase{nullptr, 0}, IntCase{"3", 3}, IntCase{" -12", -12}, IntCase{"7z", 7},
                                           IntCase{"z7", 0}, IntCase{"4294967296", INT32_MAX},
                                           IntCase{"-4294967296", INT32_MIN}));

TEST(MgrRequest, SetIntStoresDecimalText) {
    MgrRequest request;
    request.SetInt("function_id", -5);
    EXPECT_STREQ(request.GetString("function_id"), "-5");
    EXPECT_EQ(request.GetInt("function_id"), -5);
}

// Values carry no row number: they fill the two columns from left to right, so these five make the
// rows (100, bad thing), (7, x) and (12345).
MgrAnswer SampleAnswer() {
    MgrAnswer answer;
    IMgrAnswer& asHost = answer;
    asHost.AddField("errno", 'I', 255, 4);
    asHost.AddField("errorinfo", 'S', 255, 4);
    asHost.AddInt(100);
    asHost.AddString("bad thing");
    asHost.AddInt(7);
    asHost.AddString("x");
    asHost.AddInt(12345);  // a partial last row
    return answer;
}

TEST(MgrAnswer, KeepsColumnsAndTaggedValuesInOrder) {
    const MgrAnswer answer = SampleAnswer();
    ASSERT_EQ(answer.columns().size(), 2u);
    EXPECT_EQ(answer.columns()[0].name, "errno");
    EXPECT_EQ(answer.columns()[0].type, 'I');
    EXPECT_EQ(answer.columns()[1].width, 255);
    EXPECT_EQ(answer.columns()[1].scale, 4);

    ASSERT_EQ(answer.values().size(), 5u);
    EXPECT_EQ(answer.values()[0].kind, AnswerValue::Kind::kInt);
    EXPECT_EQ(answer.values()[0].number, 100);
    EXPECT_EQ(answer.values()[1].kind, AnswerValue::Kind::kText);
    EXPECT_EQ(answer.values()[1].text, "bad thing");
    // Five values over two columns round up to three rows, since the partial row counts.
    EXPECT_EQ(answer.rowCount(), 3u);

    // At answers a null pointer for a cell that was not filled, a column past the last and an
    // unknown name, so a result must be checked before it is read.
    ASSERT_NE(answer.At(1, "errorinfo"), nullptr);
    EXPECT_EQ(answer.At(1, "errorinfo")->text, "x");
    ASSERT_NE(answer.At(2, 0), nullptr);
    EXPECT_EQ(answer.At(2, 0)->number, 12345);
    EXPECT_EQ(answer.At(2, 1), nullptr);
    EXPECT_EQ(answer.At(0, 2), nullptr);
    EXPECT_EQ(answer.At(0, "nothing"), nullptr);
}

TEST(MgrAnswer, PrintsAnAlignedTableWithThePartialRow) {
    std::ostringstream out;
    SampleAnswer().Print(out);
    // Column widths come from the longest heading or cell, not from the declared 255: 5 for errno
    // and 12345, 9 for errorinfo and bad thing. Numbers align right, texts left, and no blanks
    // trail a line.
    EXPECT_EQ(out.str(),
              "errno  errorinfo\n"
              "-----  ---------\n"
              "  100  bad thing\n"
              "    7  x\n"
              "12345\n");
}

// The column is declared 'S', yet 5 is set to the right because AddInt appended it. The null text
// takes up a cell and prints as an empty line.
TEST(MgrAnswer, ValuesAlignByHowTheyWereAppended) {
    MgrAnswer answer;
    answer.AddField("n", 'S', 0, 0);
    answer.AddInt(5);
    answer.AddString("abc");
    answer.AddString(nullptr);
    std::ostringstream out;
    out << answer;
    EXPECT_EQ(out.str(), "n\n---\n  5\nabc\n\n");
}

// Tables were aligned by bytes: a text with multi-byte characters pushed
// the next column left of where the other rows had it.
TEST(MgrAnswer, AlignsByDisplayWidthNotBytes) {
    MgrAnswer answer;
    answer.AddField("name", 'S', 0, 0);
    answer.AddField("n", 'I', 0, 0);
    // The widest name, plain, takes 5 columns, and two blanks part the columns. The last name
    // takes 3 columns in 6 bytes, so it gets 2 blanks of padding and 2 of gap.
    for (const char* name : {"plain", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "e\xCC\x81t\xC3\xA9"}) {
        answer.AddString(name);
        answer.AddInt(7);
    }
    std::ostringstream out;
    answer.Print(out);
    EXPECT_EQ(out.str(),
              "name   n\n"
              "-----  -\n"
              "plain  7\n"
              "caf\xC3\xA9   7\n"               // 4 columns, 5 bytes
              "\xE6\x97\xA5\xE6\x9C\xAC   7\n"  // two wide characters: 4 columns, 6 bytes
              "e\xCC\x81t\xC3\xA9    7\n");     // a combining accent takes none
}

TEST(MgrAnswer, WithoutColumnsSaysSo) {
    MgrAnswer answer;
    std::ostringstream empty;
    answer.Print(empty);
    EXPECT_EQ(empty.str(), "(no columns)\n");

    answer.AddInt(1);
    answer.AddString("a");
    // Rows are counted by columns, so with none the count is 0, though both values are kept and
    // Print reports how many.
    EXPECT_EQ(answer.rowCount(), 0u);
    std::ostringstream loose;
    answer.Print(loose);
    EXPECT_EQ(loose.str(), "(no columns) 2 value(s) appended\n");
}

}  // namespace
