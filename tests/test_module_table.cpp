// The rewriter's transform table, as a host sees it: loaded from the
// "transforms" section at init, listed, extended and reduced through the
// management functions, and used by the relay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "host/endpoint.h"
#include "support/capture.h"
#include "support/module_fixture.h"
#include "support/results.h"

namespace {

using tiber_test::InitFailed;
using tiber_test::InitSucceeded;
using tiber_test::ModuleService;
using tiber_test::Ran;
using tiber_test::Reply;
using tiber_test::TableRow;
using Rows = std::vector<TableRow>;

// Relays one message with code 1 and `number` from a father to its child and
// answers the error text the child received.
std::string RelayedText(ModuleService& service, host::Endpoint& father, host::Endpoint& child, int32_t number) {
    // The message carries the text "original", so the answer tells the outcomes apart: a number
    // without a row comes back as "original", a number with one comes back as the row's text.
    service.Post(tiber_test::RelayMessage(nullptr, child.GetServiceName(), 1, number, "original"), &father);
    // The inbox is read straight after Post with no wait. This holds only while the relay runs on
    // the posting thread; a rewriter that queued its messages would give an empty inbox here.
    std::vector<IEsbMessage*> inbox = child.TakeInbox();
    // A count other than one becomes a text such as "<0 messages>". The caller's comparison then
    // fails with the count in view, and inbox[0] is not touched on an empty vector.
    if (inbox.size() != 1) return "<" + std::to_string(inbox.size()) + " messages>";
    // The text is copied into a string before Release, since the message must not be read once
    // this reference is given up.
    const std::string text = tiber_test::ErrorText(inbox[0]);
    inbox[0]->Release();
    return text;
}

// ---------------------------------------------------------------------------
// Loading from the configuration

// Which children count is test_transform_rule's; here, that the load
// follows that rule.
TEST(ModuleTransforms, LaterDuplicateWinsAndIncompleteChildrenAreSkipped) {
    ModuleService service;
    ASSERT_EQ(service.Start(R"(<plugin><transforms>
        <item errno="100" error_info="first"/>
        <item errno="1"/>
        <item error_info="no number"/>
        <entry errno="5" error_info="five" other="ignored"><item errno="6" error_info="nested"/></entry>
        <item errno="100" error_info="second"/>
        </transforms></plugin>)"),
              0);
    // Of the six elements two rows remain. The later 100 replaces "first", 1 has no error_info,
    // and one item has no errno. The element named entry counts like an item, but the 6 nested
    // inside it is not read.
    EXPECT_EQ(service.Table(), (Rows{{5, "five"}, {100, "second"}}));
}

// Every shape of "errno" text is test_number's; here, that the load reads
// the number by that rule.
TEST(ModuleTransforms, NumbersAreReadByTheNumberRule) {
    ModuleService service;
    ASSERT_THAT(service.Start(tiber_test::TransformsXml({{" +42abc", "text"}, {"99999999999", "clamped"}})),
                InitSucceeded());
    // For " +42abc" the leading blank is skipped, the plus sign accepted and the reading stops at
    // the letter, giving 42. 99999999999 is above 2147483647 and is held at that limit, not
    // wrapped.
    EXPECT_EQ(service.Table(), (Rows{{42, "text"}, {INT32_MAX, "clamped"}}));
}

// An error_info that is present but empty is a row, unlike a missing one, and the relay then
// replaces "original" with nothing. The add function is stricter: it refuses an empty errorinfo.
TEST(ModuleTransforms, EmptyErrorInfoIsStoredAndRelayedAsEmpty) {
    host::Endpoint father("F");
    host::Endpoint child("C");
    ModuleService service;
    ASSERT_EQ(service.Start(tiber_test::TransformsXml({{"9", ""}})), 0);
    EXPECT_EQ(service.Table(), (Rows{{9, ""}}));
    service.Wire(&father, &child);
    EXPECT_EQ(RelayedText(service, father, child, 9), "");
}

// The input is shuffled and holds both ends of the range, so a wrong comparison shows: unsigned
// order would put -5 after 2147483647, and comparing by subtraction would overflow at -2147483648.
TEST(ModuleTransforms, ListedInAscendingSignedOrder) {
    ModuleService service;
    ASSERT_EQ(
        service.Start(tiber_test::TransformsXml(
            {{"7", "seven"}, {"-5", "minus five"}, {"2147483647", "max"}, {"0", "zero"}, {"-2147483648", "min"}})),
        0);
    EXPECT_EQ(service.Table(),
              (Rows{{INT32_MIN, "min"}, {-5, "minus five"}, {0, "zero"}, {7, "seven"}, {INT32_MAX, "max"}}));
}

TEST(ModuleTransforms, WithoutASectionTheTableIsEmpty) {
    // In turn: no section, an empty one, one whose name differs in case, and one a level too deep
    // under args. The last two hold a complete item, so an empty table proves the section was not
    // taken.
    const char* const plugins[] = {
        "<plugin/>",
        "<plugin><transforms/></plugin>",
        R"(<plugin><Transforms><item errno="1" error_info="x"/></Transforms></plugin>)",
        R"(<plugin><args><transforms><item errno="1" error_info="x"/></transforms></args></plugin>)",
    };
    for (const char* plugin : plugins) {
        SCOPED_TRACE(plugin);
        ModuleService service;
        EXPECT_EQ(service.Start(plugin), 0);
        EXPECT_EQ(service.Table(), Rows{});
    }

    // No module configuration at all: reported, and still no failure.
    ModuleService bare;
    // The common configuration and the factory are handed in but UsePlugin is not called, so the
    // missing module configuration is the one thing Init can complain about.
    bare.UsePub(tiber_test::kPubXml);
    bare.UseFactory();
    // The capture has to exist before Init runs, because the report is written to stderr during
    // that call.
    tiber_test::CapturedStderr capturedErr;
    EXPECT_THAT(bare.Init(), InitSucceeded());
    EXPECT_NE(capturedErr.Text().find("m_lpConfig"), std::string::npos);
    EXPECT_EQ(bare.Table(), Rows{});
}

TEST(ModuleTransforms, WorkerCountInArgsMakesNoWorker) {
    host::Endpoint father("F");
    host::Endpoint child("C");
    ModuleService service;
    ASSERT_EQ(service.Start(R"(<plugin><args thread_num="4" max_waiting_messages="1" max_delay_times="5"/>)"
                            R"(<transforms><item errno="1" error_info="one"/></transforms></plugin>)"),
              0);
    // The arguments ask for four threads, yet the factory must not have been asked for a queue.
    EXPECT_EQ(service.factory().createdCount(), 0) << "no queue was made";
    const Reply queues = service.Request(tiber_test::kMsgsInQ);
    // The listing of queues still declares its three columns when there is nothing to list, so a
    // caller gets a well-formed empty answer and not an error.
    EXPECT_EQ(queues.answer.columns().size(), 3u);
    EXPECT_TRUE(queues.answer.values().empty());

    // Relayed on the posting thread: the child has it when PostMsg returns.
    service.Wire(&father, &child);
    EXPECT_EQ(RelayedText(service, father, child, 1), "one");
}

// Which identity values the base requires is test_service_init's; here, that
// a failed base init of each kind leaves the table unloaded and makes no
// queue.
TEST(ModuleTransforms, FailedBaseInitLeavesTheTableEmpty) {
    struct Case {
        const char* what;
        const char* pub;  // null: not handed in
        bool factory;
    };
    const Case cases[] = {
        {"no common configuration", nullptr, true},
        {"no AppInfo", "<pub/>", true},
        {"no SvrName", R"(<pub><AppInfo AppName="a" AppID="1" SvrID="2"/></pub>)", true},
        {"no message factory", tiber_test::kPubXml, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleService service;
        // Two good rows are handed in for every case, so an empty table afterwards means the load
        // was not carried out, not that there was nothing to load.
        service.UsePlugin(tiber_test::TransformsXml({{"1", "one"}, {"2", "two"}}));
        if (c.pub != nullptr) service.UsePub(c.pub);
        if (c.factory) service.UseFactory();
        tiber_test::CapturedStderr capturedErr;
        EXPECT_THAT(service.Init(), InitFailed());
        capturedErr.Text();
        EXPECT_EQ(service.Table(), Rows{});
        EXPECT_EQ(service.factory().createdCount(), 0) << "the rewriter made a worker queue";
        // Requests are made here on a service whose init failed, so the management functions must
        // be able to answer in that state too.
        EXPECT_EQ(service.Request(tiber_test::kMsgsInQ).answer.values().size(), 0u);
        EXPECT_EQ(service.Counters(), std::make_pair(0, 0));
    }
}

TEST(ModuleTransforms, InitAfterAFailureTriesAgainAndThenLoads) {
    // The same service object is used for both attempts. A failed Init must not count as done: if
    // it did, the second call would return early and the table would stay empty.
    ModuleService service;
    service.UsePlugin(tiber_test::TransformsXml({{"1", "one"}, {"2", "two"}}));
    service.UsePub(tiber_test::kPubXml);
    tiber_test::CapturedStderr capturedErr;
    EXPECT_THAT(service.Init(), InitFailed());
    EXPECT_NE(capturedErr.Text().find("m_lpMsgFactory"), std::string::npos);

    service.UseFactory();
    EXPECT_THAT(service.Init(), InitSucceeded());
    EXPECT_EQ(service.Table(), (Rows{{1, "one"}, {2, "two"}}));
}

TEST(ModuleTransforms, SecondInitAfterSuccessDoesNotReload) {
    ModuleService service;
    ASSERT_EQ(service.Start(tiber_test::TransformsXml({{"1", "one"}, {"2", "two"}})), 0);
    // Both rows are altered before the second Init so that a reload would be seen: it would bring
    // back 1 as "one" and turn 2 back into "two".
    EXPECT_EQ(service.Remove("1"), "successful");
    EXPECT_EQ(service.Add("2", "changed"), "successful");
    EXPECT_THAT(service.Init(), InitSucceeded());
    EXPECT_EQ(service.Table(), (Rows{{2, "changed"}}));
}

// ---------------------------------------------------------------------------
// Management of the table

TEST(ModuleTableManagement, AnswersDeclareTheirColumnsExactly) {
    struct Column {
        const char* name;
        char type;
    };
    struct Case {
        int32_t function;
        ModuleService::Parameters parameters;
        std::vector<Column> columns;
    };
    // Accepted and refused calls alike declare the single result column, so a caller can read the
    // outcome without knowing it beforehand.
    const Case cases[] = {
        {tiber_test::kGetTable, {}, {{"errno", 'I'}, {"errorinfo", 'S'}}},
        {tiber_test::kAddItem, {{"errno", "4"}, {"errorinfo", "four"}}, {{"result", 'S'}}},
        {tiber_test::kAddItem, {{"errno", ""}, {"errorinfo", "four"}}, {{"result", 'S'}}},
        {tiber_test::kRemoveItem, {{"errno", "4"}}, {{"result", 'S'}}},
        {tiber_test::kRemoveItem, {}, {{"result", 'S'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        ModuleService service;
        ASSERT_EQ(service.Start(), 0);
        const Reply reply = service.Request(c.function, c.parameters);
        EXPECT_THAT(reply.result, Ran());
        // This must stop the test on a mismatch, because the loop below indexes the answer's
        // columns by the expected count.
        ASSERT_EQ(reply.answer.columns().size(), c.columns.size()) << reply.answer;
        for (std::size_t i = 0; i < c.columns.size(); ++i) {
            const host::AnswerColumn& column = reply.answer.columns()[i];
            EXPECT_EQ(column.name, c.columns[i].name);
            EXPECT_EQ(column.type, c.columns[i].type);
            // The width is a declaration, not a limit on the text: AddInsertsOrReplaces stores
            // 5001 characters and reads them back whole.
            EXPECT_EQ(column.width, 255);
            EXPECT_EQ(column.scale, 4);
        }
        for (const host::AnswerValue& value : reply.answer.values()) {
            EXPECT_EQ(value.kind, host::AnswerValue::Kind::kText) << "one text row, or none";
        }
        // One expected column means an add or remove, which answers one result text. Two mean the
        // listing, and since each case starts a service with an empty table, that listing has no
        // values.
        EXPECT_EQ(reply.answer.values().size(), c.columns.size() == 1 ? 1u : 0u);
    }
}

TEST(ModuleTableManagement, ListingAppendsNumbersAsIntegersAndTextsAsTexts) {
    ModuleService service;
    ASSERT_EQ(service.Start(tiber_test::TransformsXml({{"-3", "minus three"}, {"8", "eight"}})), 0);
    const Reply reply = service.Request(tiber_test::kGetTable);
    // Values form one flat list, row after row: two rows of two columns give number, text, number,
    // text. The check must end the test on failure, as the lines below index up to 3.
    ASSERT_EQ(reply.answer.values().size(), 4u) << reply.answer;
    const auto& values = reply.answer.values();
    EXPECT_EQ(values[0].kind, host::AnswerValue::Kind::kInt);
    EXPECT_EQ(values[0].number, -3);
    EXPECT_EQ(values[1].kind, host::AnswerValue::Kind::kText);
    EXPECT_EQ(values[1].text, "minus three");
    EXPECT_EQ(values[2].kind, host::AnswerValue::Kind::kInt);
    EXPECT_EQ(values[2].number, 8);
    EXPECT_EQ(values[3].text, "eight");
}

TEST(ModuleTableManagement, AddInsertsOrReplaces) {
    ModuleService service;
    ASSERT_EQ(service.Start(), 0);
    EXPECT_EQ(service.Table(), Rows{});
    EXPECT_EQ(service.Add("7", "x"), "successful");
    // Replacing answers the same "successful" as inserting, so only the table shows that 7 still
    // has one row, now with the second text.
    EXPECT_EQ(service.Add("7", "y"), "successful");
    EXPECT_EQ(service.Table(), (Rows{{7, "y"}}));
    EXPECT_EQ(service.Add("-5", "minus"), "successful");
    EXPECT_EQ(service.Add("3", "three"), "successful");
    EXPECT_EQ(service.Table(), (Rows{{-5, "minus"}, {3, "three"}, {7, "y"}}));

    // The closing "!" after 5000 equal letters shows a cut at the end. The row is at index 1
    // because the order is -5, 3, 7.
    const std::string longText(5000, 'L');
    EXPECT_EQ(service.Add("3", longText + "!"), "successful");
    EXPECT_EQ(service.Table()[1], (TableRow{3, longText + "!"}));
}

// Every shape of "errno" text is test_number's; here, that adding and
// removing read the number by that rule.
TEST(ModuleTableManagement, NumbersAreReadByTheNumberRule) {
    ModuleService service;
    ASSERT_THAT(service.Start(), InitSucceeded());
    EXPECT_EQ(service.Add(" -7x", "text"), "successful");
    EXPECT_EQ(service.Table(), (Rows{{-7, "text"}}));
    // The number is read before the lookup, so "-7 and more" finds the row that " -7x" made,
    // though the two texts differ.
    EXPECT_EQ(service.Remove("-7 and more"), "successful");
    EXPECT_EQ(service.Table(), Rows{});
    EXPECT_EQ(service.Add("-99999999999", "clamped"), "successful");
    EXPECT_EQ(service.Table(), (Rows{{INT32_MIN, "clamped"}}));
    // -2147483649 is one below the range and is held at -2147483648, the same key that
    // -99999999999 gave, so it removes that row.
    EXPECT_EQ(service.Remove("-2147483649"), "successful");
    EXPECT_EQ(service.Table(), Rows{});
    // Present and not empty is all that is asked of the number.
    EXPECT_EQ(service.Add(" ", "blank"), "successful");
    // A text without digits reads as 0, so a single blank makes a real row, while an empty errno
    // is refused.
    EXPECT_EQ(service.Table(), (Rows{{0, "blank"}}));
}

TEST(ModuleTableManagement, InvalidParametersLeaveTheTableAlone) {
    struct Case {
        const char* what;
        int32_t function;
        ModuleService::Parameters parameters;
    };
    const Case cases[] = {
        {"add without errno", tiber_test::kAddItem, {{"errorinfo", "x"}}},
        {"add with empty errno", tiber_test::kAddItem, {{"errno", ""}, {"errorinfo", "x"}}},
        {"add without errorinfo", tiber_test::kAddItem, {{"errno", "1"}}},
        {"add with empty errorinfo", tiber_test::kAddItem, {{"errno", "1"}, {"errorinfo", ""}}},
        {"add with the configuration's spelling", tiber_test::kAddItem, {{"errno", "1"}, {"error_info", "x"}}},
        {"add with nothing", tiber_test::kAddItem, {}},
        {"remove without errno", tiber_test::kRemoveItem, {}},
        {"remove with empty errno", tiber_test::kRemoveItem, {{"errno", ""}}},
    };
    ModuleService service;
    // The table holds 0 and 1 on purpose. An empty or missing errno taken as a number would hit
    // row 0, and the adds that lack a usable text would overwrite row 1.
    ASSERT_EQ(service.Start(tiber_test::TransformsXml({{"1", "one"}, {"0", "zero"}})), 0);
    // All cases share one service, so the table must survive the whole series of refusals, not
    // just each one alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply reply = service.Request(c.function, c.parameters);
        // A refusal is still a function that ran: the call's own result reports success, and the
        // rejection stands only in the result text.
        EXPECT_THAT(reply.result, Ran());
        EXPECT_EQ(ModuleService::ResultOf(reply), "invalid parameter");
        EXPECT_EQ(service.Table(), (Rows{{0, "zero"}, {1, "one"}}));
    }
}

TEST(ModuleTableManagement, RemovingAnAbsentNumberSucceedsAndChangesNothing) {
    ModuleService service;
    ASSERT_EQ(service.Start(tiber_test::TransformsXml({{"1", "one"}, {"2", "two"}})), 0);
    EXPECT_EQ(service.Remove("99"), "successful");
    EXPECT_EQ(service.Table(), (Rows{{1, "one"}, {2, "two"}}));
    // "1abc" reads as 1, so this removes a row that exists; the later Remove("1") then meets a
    // number that is already gone.
    EXPECT_EQ(service.Remove("1abc"), "successful");
    EXPECT_EQ(service.Table(), (Rows{{2, "two"}}));
    EXPECT_EQ(service.Remove("1"), "successful");
    EXPECT_EQ(service.Table(), (Rows{{2, "two"}}));
}

TEST(ModuleTableManagement, ChangesReachTheRelay) {
    host::Endpoint father("F");
    host::Endpoint child("C");
    ModuleService service;
    ASSERT_EQ(service.Start(), 0);
    service.Wire(&father, &child);

    // With no row for 7 the message is still delivered, with its own text untouched.
    EXPECT_EQ(RelayedText(service, father, child, 7), "original");
    EXPECT_EQ(service.Add("7", "added"), "successful");
    EXPECT_EQ(RelayedText(service, father, child, 7), "added");
    // The ending "end" differs from the filler, so a text cut short on its way through the relay
    // would not compare equal.
    const std::string longText = std::string(3000, 'x') + "end";
    EXPECT_EQ(service.Add("7", longText), "successful");
    EXPECT_EQ(RelayedText(service, father, child, 7), longText);
    EXPECT_EQ(service.Remove("7"), "successful");
    // Once the row is gone the message's own text comes through again, so nothing of the
    // 3003-character text may linger from the relay before.
    EXPECT_EQ(RelayedText(service, father, child, 7), "original");
}

}  // namespace
