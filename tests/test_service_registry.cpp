// The management function registry: numbering, dispatch by "function_id",
// and the base's two functions "mf_GetFuncList" and "GetMsgsInQ".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "host/manager.h"
#include "support/mocks.h"
#include "support/results.h"
#include "support/service_rig.h"
#include "support/test_service.h"

namespace {

using testing::_;
using testing::InSequence;
using testing::NiceMock;
using testing::Return;
using testing::StrEq;
using testing::StrictMock;
using tiber_test::MockMgrAnswer;
using tiber_test::MockMgrRequest;
using tiber_test::MockMsgFactory;
using tiber_test::MockMsgQueue;
using tiber_test::TestService;

// Numbers are positions in the registry. The base's two functions come first in every service
// built here, so a derived class starts at 2.
constexpr int32_t kFuncList = 0;
constexpr int32_t kMsgsInQ = 1;

// A service that adds four functions of its own, numbered 2 to 5, each
// answering a different result and noting what it was called with.
class RegistryService : public TestService {
public:
    // The pointers are kept for comparing identities, not for use. When the call came through
    // Request() below, its request object is already gone by the time a test looks here.
    struct Call {
        CMessageServiceImpl* service = nullptr;
        IMgrRequest* request = nullptr;
        IMgrAnswer* answer = nullptr;
        int calls = 0;
    };

    // The order of these lines is what the tests below rely on. The base has taken 0 and 1 by the
    // time this body runs, so fn_zero becomes 2 and fn_minus_one becomes 5. Inserting or swapping
    // a line shifts the ids in the lookup, listing and dispatch tests.
    RegistryService() {
        RegisterFunction(&Zero, "fn_zero");
        RegisterFunction(&Seven, "fn_seven");
        RegisterFunction(&Lowest, "fn_lowest");
        RegisterFunction(&MinusOne, "fn_minus_one");
    }

    // The registry holds plain function pointers, so these are static and receive their service as
    // the first argument. The four results differ so that a dispatch to the wrong neighbour shows
    // up in the returned value alone.
    static int32_t Zero(CMessageServiceImpl* s, IMgrRequest* r, IMgrAnswer* a) { return Note(s, r, a, 0); }
    static int32_t Seven(CMessageServiceImpl* s, IMgrRequest* r, IMgrAnswer* a) { return Note(s, r, a, 7); }
    static int32_t Lowest(CMessageServiceImpl* s, IMgrRequest* r, IMgrAnswer* a) { return Note(s, r, a, INT32_MIN); }
    static int32_t MinusOne(CMessageServiceImpl* s, IMgrRequest* r, IMgrAnswer* a) { return Note(s, r, a, -1); }

    Call last;

private:
    // The downcast is valid because these functions are registered by RegistryService's own
    // constructor, so the service handed in is one. Registering them on another service type would
    // make it undefined behaviour.
    static int32_t Note(CMessageServiceImpl* s, IMgrRequest* r, IMgrAnswer* a, int32_t result) {
        auto* self = static_cast<RegistryService*>(s);
        self->last.service = s;
        self->last.request = r;
        self->last.answer = a;
        ++self->last.calls;
        return result;
    }
};

// An answer as (kind, printed value) pairs, for whole-table comparisons.
using Values = std::vector<std::pair<char, std::string>>;

// Flattens the table row after row, in the order the values were appended. The kind is kept beside
// the text, so the integer 1 and the string "1" compare as different. A kind other than kInt is
// recorded as 'S'.
Values ValuesOf(const host::MgrAnswer& answer) {
    Values values;
    for (const auto& v : answer.values()) {
        values.emplace_back(v.kind == host::AnswerValue::Kind::kInt ? 'I' : 'S', v.ToString());
    }
    return values;
}

struct Column {
    std::string name;
    char type;
    int32_t width;
    int32_t scale;
    bool operator==(const Column& o) const {
        return name == o.name && type == o.type && width == o.width && scale == o.scale;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Column. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Column& c, std::ostream* os) {
    *os << c.name << " '" << c.type << "' " << c.width << "," << c.scale;
}

std::vector<Column> ColumnsOf(const host::MgrAnswer& answer) {
    std::vector<Column> columns;
    for (const auto& c : answer.columns()) columns.push_back(Column{c.name, c.type, c.width, c.scale});
    return columns;
}

// Sends one request through the manager interface, as an outside caller would, instead of calling
// the function directly. The cast must name the type that kIdManager stands for, since a void
// pointer carries no type to check. The request lives on this stack frame and ends with the call.
int32_t Request(IMessageService& service, int32_t functionId, host::MgrAnswer& answer) {
    host::MgrRequest request;
    request.SetInt("function_id", functionId);
    void* out = nullptr;
    service.QueryInterface(tiber::kIdManager, &out);
    return static_cast<IManager*>(out)->ProcessRequest(&request, &answer);
}

// function_id is declared as 'S' although its values are appended as integers, so the column type
// and the value kind 'I' in the tests below differ on purpose of the comparison, not by mistake in
// the table.
const std::vector<Column> kFuncListColumns = {{"function_id", 'S', 255, 4}, {"function_name", 'S', 255, 4}};
const std::vector<Column> kMsgsInQColumns = {
    {"MsgInQ", 'S', 255, 4}, {"MaxMsgInQ", 'S', 255, 4}, {"DealedMsgs", 'S', 255, 4}};

// ---------------------------------------------------------------------------
// Numbering and listing

TEST(CMessageServiceImplRegistry, NumbersFollowTheOrderOfRegistration) {
    // Ids 0 and 1 are checked for presence here; which function sits behind them is settled by the
    // listing tests, which compare names.
    RegistryService service;
    EXPECT_NE(service.FindFunction(0), nullptr);
    EXPECT_NE(service.FindFunction(1), nullptr);
    EXPECT_EQ(service.FindFunction(2), &RegistryService::Zero);
    EXPECT_EQ(service.FindFunction(3), &RegistryService::Seven);
    EXPECT_EQ(service.FindFunction(4), &RegistryService::Lowest);
    EXPECT_EQ(service.FindFunction(5), &RegistryService::MinusOne);
    EXPECT_EQ(service.FindFunction(6), nullptr);
    // This is the bit pattern of -1 as an unsigned number. A lookup that turned it into a signed
    // index would reach in front of the first entry.
    EXPECT_EQ(service.FindFunction(UINT32_MAX), nullptr);

    // A second service, made while the first is still alive, shows that the registry belongs to
    // the object: the four functions added above do not appear in it.
    TestService plain;
    EXPECT_NE(plain.FindFunction(1), nullptr);
    EXPECT_EQ(plain.FindFunction(2), nullptr);
}

TEST(CMessageServiceImplRegistry, FuncListOfTheBaseHasItsTwoFunctions) {
    TestService service;
    host::MgrAnswer answer;
    EXPECT_EQ(Request(service, kFuncList, answer), 0);
    EXPECT_EQ(ColumnsOf(answer), kFuncListColumns);
    EXPECT_EQ(ValuesOf(answer), (Values{{'I', "0"}, {'S', "mf_GetFuncList"}, {'I', "1"}, {'S', "GetMsgsInQ"}}));
}

TEST(CMessageServiceImplRegistry, FuncListShowsDerivedFunctionsAfterTheBase) {
    RegistryService service;
    host::MgrAnswer answer;
    EXPECT_EQ(Request(service, kFuncList, answer), 0);
    EXPECT_EQ(ColumnsOf(answer), kFuncListColumns);
    EXPECT_EQ(ValuesOf(answer), (Values{{'I', "0"},
                                        {'S', "mf_GetFuncList"},
                                        {'I', "1"},
                                        {'S', "GetMsgsInQ"},
                                        {'I', "2"},
                                        {'S', "fn_zero"},
                                        {'I', "3"},
                                        {'S', "fn_seven"},
                                        {'I', "4"},
                                        {'S', "fn_lowest"},
                                        {'I', "5"},
                                        {'S', "fn_minus_one"}}));
    // Building the list must read the names without running the functions behind them.
    EXPECT_EQ(service.last.calls, 0);
}

// ---------------------------------------------------------------------------
// Queue report

TEST(CMessageServiceImplRegistry, MsgsInQWithoutQueuesHasColumnsOnly) {
    for (tiber_test::NoPoolReason reason : tiber_test::kNoPoolReasons) {
        SCOPED_TRACE(static_cast<int>(reason));
        tiber_test::PoollessRig rig(reason, 3);
        TestService& service = rig.service;

        // A new answer for each reason, since columns left from the previous round would spoil the
        // comparison.
        host::MgrAnswer answer;
        EXPECT_EQ(Request(service, kMsgsInQ, answer), 0);
        EXPECT_EQ(ColumnsOf(answer), kMsgsInQColumns);
        EXPECT_TRUE(answer.values().empty());
    }
}

TEST(CMessageServiceImplRegistry, MsgsInQReadsEachQueueBeforeAppendingItsRow) {
    constexpr int kWorkers = 3;
    NiceMock<MockMsgFactory> factory;
    // Strict: the queues and the answer are read only as the sequence below says; any other call fails.
    std::vector<std::unique_ptr<StrictMock<MockMsgQueue>>> queues;
    for (int i = 0; i < kWorkers; ++i) {
        queues.push_back(std::make_unique<StrictMock<MockMsgQueue>>());
        // The queues are strict mocks, so the two limits that OnInit sets on each queue must be
        // expected here or initialisation itself would fail the test.
        EXPECT_CALL(*queues.back(), SetMaxDelay(_)).WillOnce(Return(0));
        EXPECT_CALL(*queues.back(), SetMaxWaiting(_)).WillOnce(Return(0));
    }
    {
        // The sequence ties creation order to index: the first CreateQueue call gets queues[0],
        // the second queues[1]. Without it gMock would try the newest expectation first and report
        // the second call as one too many.
        InSequence order;
        for (auto& queue : queues) EXPECT_CALL(factory, CreateQueue()).WillOnce(Return(queue.get()));
    }
    auto pub = tiber_test::PubConfig();
    auto plugin = tiber_test::PluginConfig("thread_num=\"3\"");
    // Declared after the factory, the queues and the configuration, so it is destroyed before them
    // and cannot outlive what it was given.
    TestService service;
    tiber_test::Provide(service, pub->Root(), plugin->Root(), &factory);
    ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());

    StrictMock<MockMgrAnswer> answer;
    NiceMock<MockMgrRequest> request;
    ON_CALL(request, GetInt(StrEq("function_id"))).WillByDefault(Return(kMsgsInQ));
    {
        // One sequence spans the answer and all three queues. The columns come first, then three
        // reads and three appends per queue: queue 1 gives 11, 21 and 31, and these are appended
        // before queue 2 is read. Tens mark the column and units the queue, so a swapped value is
        // easy to place.
        InSequence order;
        EXPECT_CALL(answer, AddField(StrEq("MsgInQ"), 'S', 255, 4)).WillOnce(Return(0));
        EXPECT_CALL(answer, AddField(StrEq("MaxMsgInQ"), 'S', 255, 4)).WillOnce(Return(0));
        EXPECT_CALL(answer, AddField(StrEq("DealedMsgs"), 'S', 255, 4)).WillOnce(Return(0));
        for (int i = 0; i < kWorkers; ++i) {
            MockMsgQueue& q = *queues[static_cast<std::size_t>(i)];
            EXPECT_CALL(q, GetMsgCount()).WillOnce(Return(10 + i));
            EXPECT_CALL(q, GetMaxMsgCount()).WillOnce(Return(20 + i));
            EXPECT_CALL(q, GetDealedCount()).WillOnce(Return(30 + i));
            EXPECT_CALL(answer, AddInt(10 + i)).WillOnce(Return(0));
            EXPECT_CALL(answer, AddInt(20 + i)).WillOnce(Return(0));
            EXPECT_CALL(answer, AddInt(30 + i)).WillOnce(Return(0));
        }
    }
    EXPECT_EQ(service.Manager()->ProcessRequest(&request, &answer), 0);
}

TEST(CMessageServiceImplRegistry, MsgsInQReportsRealQueuesInIndexOrder) {
    tiber_test::PoolRig rig(2);
    TestService& service = *rig.service;
    ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
    // Not started: posts stay queued, 1 in queue 0 and 2 in queue 1.
    for (int k = 0; k < 3; ++k) ASSERT_EQ(service.PostMsg(rig.NewMessage(), nullptr), 0);

    host::MgrAnswer answer;
    EXPECT_EQ(Request(service, kMsgsInQ, answer), 0);
    EXPECT_EQ(ColumnsOf(answer), kMsgsInQColumns);
    // Three values make a row. Queue 0 gives 1, 1, 0 and queue 1 gives 2, 2, 0: nothing has been
    // taken out, so the maximum equals the present count and the dealt count is still zero.
    EXPECT_EQ(ValuesOf(answer), (Values{{'I', "1"}, {'I', "1"}, {'I', "0"}, {'I', "2"}, {'I', "2"}, {'I', "0"}}));
}

// ---------------------------------------------------------------------------
// Dispatch

struct UnknownCase {
    const char* name;
    // Picks the service type and with it the first unused id: 2 for the base, 6 with the four
    // added functions.
    bool derived;
    int32_t functionId;
};

void PrintTo(const UnknownCase& c, std::ostream* os) {
    *os << (c.derived ? "derived" : "base") << " service, function_id " << c.functionId;
}

// A suite name of its own, because GoogleTest does not let TEST and TEST_P share one suite.
class CMessageServiceImplUnknownFunction : public testing::TestWithParam<UnknownCase> {};

TEST_P(CMessageServiceImplUnknownFunction, AnswersMinusOneAndLeavesTheAnswerUntouched) {
    const UnknownCase& c = GetParam();
    std::unique_ptr<TestService> service(c.derived ? new RegistryService() : new TestService());
    // Strict: "leaves the answer untouched" is the mock's check; any call on it fails the test.
    StrictMock<MockMgrRequest> request;
    StrictMock<MockMgrAnswer> answer;
    EXPECT_CALL(request, GetInt(StrEq("function_id"))).WillOnce(Return(c.functionId));
    EXPECT_EQ(service->Manager()->ProcessRequest(&request, &answer), -1);
    if (c.derived) {
        // The result alone proves little, since fn_minus_one also answers -1. The call count shows
        // that no registered function ran.
        EXPECT_EQ(static_cast<RegistryService&>(*service).last.calls, 0);
    }
}

// The cases sit just past the last entry and at the far ends of the range, where a wrong bound or
// a careless sign conversion would show. Negative ids must be refused like those that are too
// large.
const UnknownCase kUnknownCases[] = {
    {"FirstFreeOfBase", false, 2},  {"FirstFreeOfDerived", true, 6}, {"Large", true, 1000},
    {"MinusOne", true, -1},         {"MinusTwo", false, -2},         {"Int32Min", true, INT32_MIN},
    {"Int32Max", false, INT32_MAX},
};

INSTANTIATE_TEST_SUITE_P(Ids, CMessageServiceImplUnknownFunction, testing::ValuesIn(kUnknownCases),
                         [](const testing::TestParamInfo<UnknownCase>& c) { return std::string(c.param.name); });

TEST(CMessageServiceImplRegistry, ProcessRequestReturnsExactlyWhatTheFunctionReturned) {
    const struct {
        int32_t functionId;
        int32_t result;
    } cases[] = {{2, 0}, {3, 7}, {4, INT32_MIN}, {5, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("function_id " + std::to_string(c.functionId));
        // A new service per case, so that the count of one call below belongs to this request.
        RegistryService service;
        NiceMock<MockMgrRequest> request;
        // Strict: the base must not write to the answer itself; any call on it fails the test.
        StrictMock<MockMgrAnswer> answer;
        EXPECT_CALL(request, GetInt(StrEq("function_id"))).WillOnce(Return(c.functionId));
        EXPECT_EQ(service.Manager()->ProcessRequest(&request, &answer), c.result);
        EXPECT_EQ(service.last.calls, 1);
        // The three pointers must arrive as they were passed, with no copy or wrapper in between.
        EXPECT_EQ(service.last.service, &service);
        EXPECT_EQ(service.last.request, &request);
        EXPECT_EQ(service.last.answer, &answer);
    }
}

// A function that fails half-way (out of memory after its first column): the
// exception stays inside the service, the request answers "not run", and
// the registry keeps answering.
class ThrowingService : public TestService {
public:
    ThrowingService() { RegisterFunction(&FailsHalfWay, "fn_fails_half_way"); }

    // The column is written before the throw so that the test can see what becomes of a partly
    // filled answer.
    static int32_t FailsHalfWay(CMessageServiceImpl*, IMgrRequest*, IMgrAnswer* answer) {
        answer->AddField("first", 'S', 1, 0);
        throw std::bad_alloc();
    }
};

TEST(CMessageServiceImplRegistry, AFunctionThatThrowsIsNotRunAndTheRegistryGoesOn) {
    ThrowingService service;
    host::MgrAnswer failed;
    EXPECT_THAT(Request(service, 2, failed), tiber_test::NotRun());
    // What the function wrote before it failed stays: the answer may hold part of a table.
    EXPECT_EQ(ColumnsOf(failed), (std::vector<Column>{{"first", 'S', 1, 0}}));

    // A separate answer, because the failed one still holds the column "first".
    host::MgrAnswer listing;
    EXPECT_THAT(Request(service, kFuncList, listing), tiber_test::Ran());
    // The function that threw keeps its number 2 and its name: a failure does not remove it from
    // the registry.
    EXPECT_EQ(ValuesOf(listing), (Values{{'I', "0"},
                                         {'S', "mf_GetFuncList"},
                                         {'I', "1"},
                                         {'S', "GetMsgsInQ"},
                                         {'I', "2"},
                                         {'S', "fn_fails_half_way"}}));
}

}  // namespace
