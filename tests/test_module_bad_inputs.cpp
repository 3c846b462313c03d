// What a host, an operator or a configuration may hand the module that it
// should not: each case must give a clear result, crash nothing and lose no
// message. Configuration, nulls from the host, management requests, and
// messages and wiring, each as a table of cases where the cases share a
// shape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/config.h"
#include "host/endpoint.h"
#include "reliability/ledger.h"
#include "support/module_fixture.h"
#include "support/results.h"

namespace {

using reliability::Ledger;
using tiber_test::FacetDone;
using tiber_test::InitFailed;
using tiber_test::InitSucceeded;
using tiber_test::ModuleService;
using tiber_test::NotFound;
using tiber_test::NotRun;
using tiber_test::PipeRow;
using tiber_test::Succeeded;
using tiber_test::TableRow;

// Holder ids that the endpoints' handlers sign with, so the ledger can tell which of them released
// a message; a release under neither shows as Ledger::kOther.
constexpr int kFatherHolder = 1;
constexpr int kChildHolder = 2;
constexpr char kIdentity[] = R"(AppName="bus" AppID="0042" SvrName="svr" SvrID="7")";

std::string Pub(const std::string& appInfoAttributes) {
    return "<pub><AppInfo " + appInfoAttributes + "/></pub>";
}

// Stands for an attribute left out of an entry.
const std::string kAbsent = "\x01";

std::string Transforms(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string xml = "<transforms>";
    for (const auto& e : entries) {
        xml += "<e";
        if (e.first != kAbsent) xml += " errno=\"" + host::XmlAttributeValue(e.first) + "\"";
        if (e.second != kAbsent) xml += " error_info=\"" + host::XmlAttributeValue(e.second) + "\"";
        xml += "/>";
    }
    return xml + "</transforms>";
}

// ---------------------------------------------------------------------------
// Configuration

struct ConfigCase {
    const char* name;
    // Functions rather than strings, so a mebibyte of text or 100000 entries is built when its
    // case runs, not when the cases are registered.
    std::function<std::string()> pub;
    std::function<std::string()> plugin;
    int32_t init;
    std::function<std::vector<TableRow>()> table;
};

class BadConfiguration : public ::testing::TestWithParam<ConfigCase> {};

// Initialises with the case's configuration; the table must be as expected,
// no queue made, and a relayed message must get the listed text.
TEST_P(BadConfiguration, InitAnswersClearlyAndTheTableHoldsWhatWasUsable) {
    const ConfigCase& c = GetParam();
    // The ledger and the endpoints are declared ahead of the module so that they are destroyed
    // after it. Configuration and factory go in before Init; wiring and traffic come after.
    Ledger ledger;
    host::Endpoint father("father");
    host::Endpoint child("child");
    ModuleService module;
    module.UsePlugin(c.plugin());
    module.UsePub(c.pub());
    module.UseFactory();
    module.service()->SetServiceName("rewriter");
    EXPECT_EQ(module.Init(), c.init);
    const std::vector<TableRow> expected = c.table();
    const std::vector<TableRow> table = module.Table();
    ASSERT_EQ(table.size(), expected.size());
    // Compared to a bool, so a mismatch does not print up to 100000 rows.
    EXPECT_TRUE(table == expected);
    EXPECT_EQ(module.factory().createdCount(), 0) << "the rewriter made a worker queue";
    EXPECT_EQ(module.Request(tiber_test::kMsgsInQ).answer.values().size(), 0u);

    // The first, the middle and the last entry reach a relayed message whole.
    module.Wire(&father, &child);
    // Two rows give the indices 0, 1 and 1, the large table 0, 50000 and 99999. With no rows,
    // size() - 1 wraps round, so the loop is left before anything is indexed.
    for (std::size_t i : {std::size_t{0}, expected.size() / 2, expected.size() - 1}) {
        if (expected.empty()) break;
        host::Message* m = tiber_test::RelayMessage(&ledger, "child", 1, expected[i].number);
        EXPECT_THAT(module.Post(m, &father), Succeeded());
        auto inbox = child.TakeInbox();
        ASSERT_EQ(inbox.size(), 1u);
        EXPECT_TRUE(tiber_test::ErrorText(inbox[0]) == expected[i].text) << "entry " << expected[i].number;
        // This child has no handler and keeps what it is sent, so the test holds the message and
        // must end it.
        inbox[0]->Release();
    }
    EXPECT_EQ(module.Counters(), std::make_pair(0, 0));
}

// Ascending by number, although PluginOneAndMinusFive lists 1 first: the table's order does not
// follow the section's.
std::vector<TableRow> OneAndMinusFive() {
    return {{-5, "minus five"}, {1, "one"}};
}
std::string PluginOneAndMinusFive(const std::string& args) {
    return "<plugin>" + args + Transforms({{"1", "one"}, {"-5", "minus five"}}) + "</plugin>";
}

// Every 997th character is replaced by a letter that depends on its position (0 gives a, 997 gives
// j), so a text that was cut or shifted does not compare equal.
std::string BigText() {
    std::string text(1u << 20, 'x');
    for (std::size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

std::string ManyEntries() {
    std::string xml = "<plugin><transforms>";
    // Counts down from 99999 to 0, so the numbers run from 349993 to -350000 and the table has to
    // put them in order.
    for (int i = 100000; i-- > 0;) {
        xml += "<e errno=\"" + std::to_string(i * 7 - 350000) + "\" error_info=\"t" + std::to_string(i) + "\"/>";
    }
    return xml + "</transforms></plugin>";
}
// Uses the formula of ManyEntries in ascending order; the two must change together. The middle
// row, which the test relays, is number 0 with the text t50000.
std::vector<TableRow> ManyRows() {
    std::vector<TableRow> rows;
    for (int i = 0; i < 100000; ++i) rows.push_back({i * 7 - 350000, "t" + std::to_string(i)});
    return rows;
}

// Which identity values the base requires is test_service_init's, and what a
// failed base init leaves of the module is test_module_table's; which
// entries of the section count is test_transform_rule's, and what each
// "errno" text reads as is test_number's.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadConfiguration,
    ::testing::Values(
        ConfigCase{"NoArgs", [] { return Pub(kIdentity); }, [] { return PluginOneAndMinusFive(""); }, 0,
                   OneAndMinusFive},
        ConfigCase{"ThreadNumZero", [] { return Pub(kIdentity); },
                   [] { return PluginOneAndMinusFive(R"(<args thread_num="0"/>)"); }, 0, OneAndMinusFive},
        ConfigCase{"ThreadNumNegative", [] { return Pub(kIdentity); },
                   [] { return PluginOneAndMinusFive(R"(<args thread_num="-3"/>)"); }, 0, OneAndMinusFive},
        ConfigCase{"ThreadNumLetters", [] { return Pub(kIdentity); },
                   [] { return PluginOneAndMinusFive(R"(<args thread_num="many"/>)"); }, 0, OneAndMinusFive},
        ConfigCase{"ThreadNumHuge", [] { return Pub(kIdentity); },
                   [] {
                       // None of these values stops Init or keeps the section from being read.
                       return PluginOneAndMinusFive(
                           R"(<args thread_num="99999999999" max_waiting_messages="-1" max_delay_times="x"/>)");
                   },
                   0, OneAndMinusFive},
        ConfigCase{"ErrorInfoOfOneMebibyte", [] { return Pub(kIdentity); },
                   [] {
                       return "<plugin>" + Transforms({{"5", BigText()}}) + "</plugin>";
                   },
                   0,
                   [] {
                       return std::vector<TableRow>{{5, BigText()}};
                   }},
        ConfigCase{"HundredThousandEntries", [] { return Pub(kIdentity); }, ManyEntries, 0, ManyRows}),
    [](const ::testing::TestParamInfo<ConfigCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Nulls and odd values from the host

TEST(NullsFromTheHost, EveryEntryPointAnswersWithoutTouchingAnything) {
    const ModuleInfo& record = tiber_test::Record();
    EXPECT_EQ(record.init(nullptr, nullptr), 1);
    // For index 0 the function answers 1 even with no record to fill; for index 1 it answers 0 and
    // leaves the record as it was, its name still null.
    EXPECT_EQ(tiber_test::Module().library().Function<TiberInfoFn>("GetChgErrInfoInfo")(0, nullptr), 1);
    ModuleInfo other{};
    EXPECT_EQ(tiber_test::Module().library().Function<TiberInfoFn>("GetChgErrInfoInfo")(1, &other), 0);
    EXPECT_EQ(other.name, nullptr);

    Ledger ledger;
    host::Endpoint father("father");
    host::Endpoint child("child");
    ModuleService module;
    void* out = &module;
    EXPECT_THAT(module.known()->QueryInterface(nullptr, &out), NotFound());
    EXPECT_EQ(out, nullptr);
    EXPECT_THAT(module.known()->QueryInterface(tiber::kIdIoC, nullptr), NotFound());
    // Null objects are taken without complaint, under a known name and under a null one; what is
    // lacking shows only at Init.
    EXPECT_THAT(module.ioc()->SetConfigObject(tiber::kConfigPub, nullptr), FacetDone());
    EXPECT_THAT(module.ioc()->SetConfigObject(nullptr, nullptr), FacetDone());
    EXPECT_THAT(module.ioc()->SetDependService(nullptr, nullptr), FacetDone());
    EXPECT_THAT(module.ioc()->SetDependService(tiber::kDepMsgFactory, nullptr), FacetDone());
    module.service()->SetServiceName("named");
    module.service()->SetServiceName(nullptr);
    EXPECT_STREQ(module.service()->GetServiceName(), "named");
    EXPECT_THAT(module.manager()->Control(0, 0, 0), FacetDone());
    EXPECT_THAT(module.manager()->Control(-1, INT32_MAX, INT32_MIN), FacetDone());

    // No common configuration and no factory yet: init fails; with them it
    // succeeds, and a plugin node handed as null afterwards changes nothing.
    EXPECT_THAT(module.Init(), InitFailed());
    module.UsePub(tiber_test::kPubXml);
    // The common configuration alone is not enough. A failed Init can be tried again on the same
    // service once the rest is there.
    EXPECT_THAT(module.Init(), InitFailed());
    module.UsePlugin(tiber_test::TransformsXml({{"1", "one"}}));
    module.UseFactory();
    EXPECT_THAT(module.ioc()->SetConfigObject(tiber::kConfigPlugin, nullptr), FacetDone());
    EXPECT_THAT(module.Init(), InitSucceeded());
    EXPECT_TRUE((module.Table() == std::vector<TableRow>{{1, "one"}}));

    host::MgrRequest request;
    // Function 2 exists, so the refusals below are due to the null pointers alone.
    request.SetInt("function_id", 2);
    host::MgrAnswer answer;
    EXPECT_THAT(module.manager()->ProcessRequest(nullptr, &answer), NotRun());
    EXPECT_THAT(module.manager()->ProcessRequest(&request, nullptr), NotRun());
    EXPECT_THAT(module.manager()->ProcessRequest(nullptr, nullptr), NotRun());
    EXPECT_TRUE(answer.columns().empty());

    module.Wire(&father, &child);
    // A null message counts as handled: no counter moves and nothing is posted to either endpoint.
    EXPECT_THAT(module.Post(nullptr, &father), Succeeded());
    EXPECT_THAT(module.Post(nullptr, nullptr), Succeeded());
    EXPECT_EQ(module.Counters(), std::make_pair(0, 0));
    EXPECT_EQ(father.postCount() + child.postCount(), 0u);
}

// ---------------------------------------------------------------------------
// Management requests

struct MgrCase {
    const char* name;
    std::function<void(host::MgrRequest&)> request;  // fills the request, "function_id" included
    // In these cases -1 goes with a function id the module does not have, 0 with a request that
    // ran.
    int32_t result;
    // Numbers are compared as text too, so the function list reads 0, mf_GetFuncList, 1,
    // GetMsgsInQ and so on.
    std::vector<std::string> answer;               // every value appended, in order
    std::function<std::vector<TableRow>()> table;  // the table afterwards (it starts as 1 and 2147483647)
};

class BadManagement : public ::testing::TestWithParam<MgrCase> {};

TEST_P(BadManagement, TheAnswerIsClearAndTheTableAsExpected) {
    const MgrCase& c = GetParam();
    ModuleService module;
    // The entry at 2147483647 is the one a clamped errno lands on, so a case that overflows
    // changes or removes a row the test can see.
    ASSERT_EQ(module.Start(tiber_test::TransformsXml({{"1", "one"}, {"2147483647", "max"}})), 0);
    host::MgrRequest request;
    c.request(request);
    host::MgrAnswer answer;
    EXPECT_EQ(module.manager()->ProcessRequest(&request, &answer), c.result);
    std::vector<std::string> values;
    for (const host::AnswerValue& v : answer.values()) values.push_back(v.ToString());
    EXPECT_EQ(values, c.answer);
    if (c.result == -1) {
        EXPECT_TRUE(answer.columns().empty());
    }
    const std::vector<TableRow> expected = c.table();
    const std::vector<TableRow> table = module.Table();
    ASSERT_EQ(table.size(), expected.size());
    EXPECT_TRUE(table == expected);
}

std::function<void(host::MgrRequest&)> Function(int32_t id,
                                                std::vector<std::pair<std::string, std::string>> params = {}) {
    // Captures copies, because the request is filled later, when the case runs, and the arguments
    // are gone by then.
    return [id, params](host::MgrRequest& r) {
        r.SetInt("function_id", id);
        for (const auto& p : params) r.Set(p.first, p.second);
    };
}
// For ids that SetInt cannot carry because they do not fit 32 bits.
std::function<void(host::MgrRequest&)> FunctionText(const std::string& id) {
    return [id](host::MgrRequest& r) { r.Set("function_id", id); };
}
// Must match the table that the test body of BadManagement starts with.
std::vector<TableRow> Unchanged() {
    return {{1, "one"}, {INT32_MAX, "max"}};
}
const std::vector<std::string> kSuccessful = {"successful"};
const std::vector<std::string> kNothing = {};

// What each "errno" text reads as is test_number's; an errno of ten thousand
// digits stays here, to show that a parameter that long is taken whole.
// Parameters missing or empty are test_module_table's
// (ModuleTableManagement.InvalidParametersLeaveTheTableAlone); the numbers 7,
// 100, -1 and INT32_MIN of no function are test_module_registry's.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadManagement,
    ::testing::Values(
        MgrCase{"Largest", Function(INT32_MAX), -1, kNothing, Unchanged},
        MgrCase{"HugeAsText", FunctionText("99999999999"), -1, kNothing, Unchanged},
        MgrCase{"NoFunctionIdIsTheFunctionList",
                [](host::MgrRequest&) {},
                0,
                {"0", "mf_GetFuncList", "1", "GetMsgsInQ", "2", "mf_GetTransformTable", "3", "mf_AddTransformItem", "4",
                 "mf_RemoveTransformItem", "5", "mf_GetMonitorInfo", "6", "mf_GetAllPipes"},
                Unchanged},
        MgrCase{"AddWithTenThousandDigits", Function(3, {{"errno", std::string(10000, '9')}, {"errorinfo", "big"}}), 0,
                kSuccessful,
                [] {
                    // Ten thousand nines clamp to 2147483647, so the add replaces the text max
                    // instead of making a new row.
                    return std::vector<TableRow>{{1, "one"}, {INT32_MAX, "big"}};
                }},
        MgrCase{"AddOneMebibyte", Function(3, {{"errno", "-9"}, {"errorinfo", BigText()}}), 0, kSuccessful,
                [] {
                    return std::vector<TableRow>{{-9, BigText()}, {1, "one"}, {INT32_MAX, "max"}};
                }},
        MgrCase{"RemoveWithTenThousandDigits", Function(4, {{"errno", std::string(10000, '9')}}), 0, kSuccessful,
                [] {
                    // The same clamping makes the remove hit the row of 2147483647.
                    return std::vector<TableRow>{{1, "one"}};
                }}),
    [](const ::testing::TestParamInfo<MgrCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Messages and wiring

class BadTraffic : public ::testing::Test {
protected:
    // The father's handler ends each message under its own holder id. Nothing is wired yet: each
    // test makes the pipes it needs.
    void SetUp() override {
        father.SetHandler([](IEsbMessage* m, IMessageService*) {
            Ledger::As as(kFatherHolder);
            m->Release();
        });
        ASSERT_EQ(module.Start(tiber_test::TransformsXml({{"5", "five"}})), 0);
    }

    // Without a handler an endpoint keeps the message in its inbox, and Send, which expects
    // exactly one release, would fail.
    void AcceptAsChild(host::Endpoint& endpoint) {
        endpoint.SetHandler([](IEsbMessage* m, IMessageService*) {
            Ledger::As as(kChildHolder);
            m->Release();
        });
    }

    // Posts a message from `sender` naming `destination`; returns who let go
    // of it, after checking that it was exactly once, and its final item 20.
    std::pair<int, std::string> Send(IMessageService* sender, const std::string& destination, int32_t code = 1,
                                     bool withNumber = true) {
        // Number 5 is the one entry of the table, so a rewritten message ends with the text five.
        host::Message* m =
            tiber_test::RelayMessage(&ledger, destination, code, withNumber ? std::optional<int32_t>(5) : std::nullopt);
        // Taken before the post, since the message may be gone when Post returns.
        const uint64_t id = m->id();
        std::string text;
        // Reads the text at the moment of release, the last time it can be read; messages with
        // other ids are passed over.
        ledger.SetInspector([&text, id](host::Message& released, int) {
            if (released.id() == id) text = released.Text(tiber_test::kItemErrorText, 0);
        });
        EXPECT_THAT(module.Post(m, sender), Succeeded());
        // The inspector refers to the local `text`, so it must not stay set after this call.
        ledger.SetInspector(nullptr);
        // The holder is the one whose handler released the message, or kOther when neither did and
        // the module ended it itself.
        const Ledger::Fate fate = ledger.FateOf(id);
        EXPECT_EQ(fate.releases, 1) << "message to \"" << destination.substr(0, 40) << "\"";
        return {fate.holder, text};
    }

    // The order matters for destruction: the module goes first, then the endpoints, and the
    // ledger, which the messages report to, last.
    Ledger ledger;
    host::Endpoint father{"father"};
    host::Endpoint stranger{"stranger"};
    ModuleService module;
};

// Child names of many lengths and bytes, and destinations that do or do not
// name them: names are kept and compared as their first 261 bytes.
struct NameCase {
    const char* name;
    std::string child;
    std::string destination;
    bool reaches;
};

// Each byte depends only on its index and the seed, so with one seed the shorter text is the start
// of the longer. Seed 1 begins 0xC4, b, c, 0xC5, blank. The high bytes lack the byte that UTF-8
// wants after them, so these names only work if they are handled as bytes, not characters.
std::string Bytes(std::size_t length, unsigned seed) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned v = (i * 131 + seed) % 7;
        text += v == 0 ? ' ' : static_cast<char>(v < 4 ? 0xC3 + v : 'a' + (i % 26));
    }
    return text;
}
std::string Changed(std::string text, std::size_t at) {
    // The byte differs afterwards whatever it was: a Z already there becomes Y.
    text[at] = text[at] == 'Z' ? 'Y' : 'Z';
    return text;
}

class ChildNames : public BadTraffic, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ChildNames, AFatherReachesTheChildItsMessageNames) {
    const NameCase& c = GetParam();
    host::Endpoint child(c.child);
    AcceptAsChild(child);
    module.Wire(&father, &child);
    ASSERT_EQ(module.Pipes().size(), 1u);
    EXPECT_EQ(module.Pipes()[0].child, c.child.substr(0, 261));
    const int holder = Send(&father, c.destination).first;
    // When no child matches, the message does not go back to the father: the module ends it and
    // the second counter goes up by 1.
    EXPECT_EQ(holder, c.reaches ? kChildHolder : Ledger::kOther);
    EXPECT_EQ(module.Counters(), std::make_pair(0, c.reaches ? 0 : 1));
}

// The cases lie around the limit: 260 bytes do not reach a name of 261, while the first 261 reach
// a name of 262. For names of 5000 bytes, a change at index 4000 goes unseen and one at 100 does
// not.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ChildNames,
    ::testing::Values(NameCase{"Empty", "", "", true}, NameCase{"EmptyChildNamedDestination", "", "x", false},
                      NameCase{"Of261", Bytes(261, 1), Bytes(261, 1), true},
                      NameCase{"Of261ShortByOne", Bytes(261, 1), Bytes(260, 1), false},
                      NameCase{"Of262", Bytes(262, 2), Bytes(262, 2), true},
                      NameCase{"Of262NamedByItsFirst261", Bytes(262, 2), Bytes(261, 2), true},
                      NameCase{"Of5000", Bytes(5000, 3), Bytes(5000, 3), true},
                      NameCase{"Of5000DifferingPast261", Bytes(5000, 3), Changed(Bytes(5000, 3), 4000), true},
                      NameCase{"Of5000DifferingWithin261", Bytes(5000, 3), Changed(Bytes(5000, 3), 100), false},
                      NameCase{"TrailingBlank", "child", "child ", false}),
    [](const ::testing::TestParamInfo<NameCase>& p) { return std::string(p.param.name); });

// The name is compared with its case: ospf gets no pipe, OSPF does. Both messages, one from the
// unwired child and one to it, are ended by the module and counted, which makes the 2.
TEST_F(BadTraffic, AChildNamedOspfIsNeverWired) {
    host::Endpoint ospf("ospf");
    host::Endpoint capitals("OSPF");
    module.Wire(&father, &ospf);
    EXPECT_TRUE(module.Pipes().empty());
    EXPECT_EQ(Send(&ospf, "father").first, Ledger::kOther);
    EXPECT_EQ(Send(&father, "ospf").first, Ledger::kOther);
    module.Wire(&father, &capitals);
    EXPECT_TRUE((module.Pipes() == std::vector<PipeRow>{{"father", "OSPF"}}));
    EXPECT_EQ(module.Counters(), std::make_pair(0, 2));
}

// A service wired as its own father and child, with a pipe that leads into
// it: the message must still end once and PostMsg return. Run in a child
// process, since a relay that recurses without end takes the process down.
TEST_F(BadTraffic, PipesThatLeadRoundInACircleStillEndEveryMessageOnce) {
    // The threadsafe style starts the test program anew for the child process, so SetUp runs there
    // too and the child has its own module.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A failed EXPECT inside the child process does not reach the parent, so the outcome is
    // carried by the exit code and the line on stderr.
    const auto circle = [this] {
        IMessageService* self = module.service();
        // A child waits until a father is named, so these four calls make one pipe from the
        // service to itself and one from the father to the service.
        self->SetChild(self);
        self->SetFather(self);
        self->SetChild(self);
        self->SetFather(&father);
        const std::pair<int, std::string> end = Send(&father, "rewriter");
        const std::pair<int32_t, int32_t> counters = module.Counters();
        const bool once = ledger.Releases() == 1 && ledger.Messages() == 1;
        // Either ending is accepted: the father releases the message and nothing is counted, or
        // the message ends elsewhere and exactly one counter goes up by 1.
        const bool counted =
            end.first == kFatherHolder ? counters.first + counters.second == 0 : counters.first + counters.second == 1;
        std::fprintf(stderr, "ended once: %d, counted: %d, text %s\n", once, counted, end.second.c_str());
        return once && counted && end.second == "five";
    };
    // A crash is no exit with code 0, so it fails here; the text is matched against what the child
    // process wrote to stderr.
    EXPECT_EXIT(std::exit(circle() ? 0 : 1), ::testing::ExitedWithCode(0), "ended once: 1, counted: 1, text five");
}

TEST_F(BadTraffic, NullWiringAndARepeatedJoinChangeNothing) {
    host::Endpoint child("child");
    AcceptAsChild(child);
    EXPECT_THAT(module.service()->SetChild(nullptr), Succeeded());
    EXPECT_THAT(module.service()->SetFather(nullptr), Succeeded());
    EXPECT_THAT(module.service()->SetFather(&father), Succeeded());
    EXPECT_TRUE(module.Pipes().empty());
    module.service()->SetChild(&child);
    module.service()->SetFather(nullptr);  // the child stays pending
    module.service()->SetFather(&father);
    EXPECT_TRUE((module.Pipes() == std::vector<PipeRow>{{"father", "child"}}));

    // Joining makes the two neighbours know each other directly and drops the pipe, so the module
    // no longer relays between them.
    EXPECT_THAT(module.service()->JoinNeighbours(), Succeeded());
    EXPECT_EQ(father.child(), &child);
    EXPECT_EQ(child.father(), &father);
    // Counting the calls to both endpoints shows that the second join, with no pipe left, calls
    // neither.
    const std::size_t calls = father.calls().size() + child.calls().size();
    EXPECT_THAT(module.service()->JoinNeighbours(), Succeeded());
    EXPECT_EQ(father.calls().size() + child.calls().size(), calls);
    EXPECT_TRUE(module.Pipes().empty());
    // With the pipe gone the module has no child to give the message to, so it ends the message
    // itself and counts it.
    EXPECT_EQ(Send(&father, "child").first, Ledger::kOther);
    EXPECT_EQ(module.Counters(), std::make_pair(0, 1));
}

}  // namespace
