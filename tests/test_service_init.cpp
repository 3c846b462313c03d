// OnInit of the service base: the identity from the common configuration,
// its diagnostics, the number of workers and the settings of their queues.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/capture.h"
#include "support/mocks.h"
#include "support/results.h"
#include "support/service_rig.h"
#include "support/test_service.h"

namespace {

using testing::_;
using testing::AnyNumber;
using testing::InSequence;
using testing::NiceMock;
using testing::Return;
using testing::StrEq;
using testing::StrictMock;
using tiber_test::MockConfigObject;
using tiber_test::MockMsgFactory;
using tiber_test::MockMsgQueue;
using tiber_test::PubConfig;
using tiber_test::TestService;

// A null text gives a null document rather than an empty one, so a table row can express a
// configuration that was not handed in at all.
std::unique_ptr<host::ConfigDocument> Xml(const char* text) {
    return text != nullptr ? host::ConfigDocument::FromString(text) : nullptr;
}

// Carries the absence on: a null document gives a null root. The pointer is borrowed, so callers
// keep the document in a local that outlives the service.
IConfigObject* RootOf(const std::unique_ptr<host::ConfigDocument>& doc) {
    return doc ? doc->Root() : nullptr;
}

// A mock factory over real queues, so that calls can be counted.
class CountingFactory {
public:
    // The defaults forward to the real factory, so an EXPECT_CALL with Times but no action still
    // hands out a real queue. The lambdas capture this, so the object must stay where it was
    // built.
    CountingFactory() {
        ON_CALL(mock, CreateQueue()).WillByDefault([this] { return real.CreateQueue(); });
        ON_CALL(mock, DestroyQueue(_)).WillByDefault([this](IMsgQueue* q) { return real.DestroyQueue(q); });
    }
    host::MsgFactory real;
    NiceMock<MockMsgFactory> mock;
};

// ---------------------------------------------------------------------------
// Diagnostics

constexpr const char kFullPub[] = R"(<pub><AppInfo AppName="App" AppID="0042" SvrName="svr" SvrID="7"/></pub>)";
constexpr const char kPlugin[] = R"(<plugin><args thread_num="1"/></plugin>)";

// The expected text is compared as a whole, so it fixes the order of the messages as well as their
// wording.
struct DiagnosticCase {
    const char* name;
    const char* pub;     // null: not handed in
    const char* plugin;  // null: not handed in
    bool factory;
    // Goes to the constructor. With 0 the count comes from "thread_num"; another value takes its
    // place, as kWorkerCases shows with 2 and -1.
    int32_t presetWorkers;
    const char* stderrText;
    int result;  // -1: either result is acceptable
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name instead of
// the raw bytes of the struct.
void PrintTo(const DiagnosticCase& c, std::ostream* os) {
    *os << c.name;
}

class CMessageServiceImplDiagnostics : public testing::TestWithParam<DiagnosticCase> {};

TEST_P(CMessageServiceImplDiagnostics, ReportsEveryMissingPieceOnStandardError) {
    const DiagnosticCase& c = GetParam();
    host::MsgFactory factory;
    auto pub = Xml(c.pub);
    auto plugin = Xml(c.plugin);
    {
        TestService service(c.presetWorkers);
        tiber_test::Provide(service, RootOf(pub), RootOf(plugin), c.factory ? &factory : nullptr);
        tiber_test::CapturedStderr capturedErr;
        const int32_t result = service.OnInit();
        EXPECT_EQ(capturedErr.Text(), c.stderrText);
        if (c.result >= 0) {
            EXPECT_EQ(result, c.result);
        }
        // Nothing is asked about the pool on success, since a negative worker count gives a
        // successful OnInit without one.
        if (result != 0) {
            EXPECT_FALSE(service.HasPool()) << "a failed OnInit leaves no pool";
        }
    }
}

#define DIAG(expr, line) "Assertion failed: " expr ", file Class/service_impl, line " #line "\n"

// The rows fix how far the checks run. Missing attributes do not stop each other: an empty AppInfo
// gives four messages. A failed identity ends OnInit before the factory is looked at, so no 484
// follows it. An absent AppInfo fails without any text, while attributes present but empty
// succeed.
const DiagnosticCase kDiagnosticCases[] = {
    {"NothingHandedIn", nullptr, nullptr, false, 0, DIAG("m_lpCoPub", 388) DIAG("m_lpConfig", 389), 1},
    {"NoCommonConfiguration", nullptr, kPlugin, true, 0, DIAG("m_lpCoPub", 388), 1},
    {"NoCommonConfigurationNorFactory", nullptr, kPlugin, false, 0, DIAG("m_lpCoPub", 388), 1},
    {"NoOwnConfiguration", kFullPub, nullptr, true, 0, DIAG("m_lpConfig", 389), -1},
    {"NoAppInfo", "<pub><Other/></pub>", kPlugin, true, 0, "", 1},
    {"AppNameAbsent", R"(<pub><AppInfo AppID="1" SvrName="s" SvrID="2"/></pub>)", kPlugin, true, 0,
     DIAG("lpValue", 404), 1},
    {"AppIdAbsent", R"(<pub><AppInfo AppName="a" SvrName="s" SvrID="2"/></pub>)", kPlugin, true, 0, DIAG("lpID", 405),
     1},
    {"SvrNameAbsent", R"(<pub><AppInfo AppName="a" AppID="1" SvrID="2"/></pub>)", kPlugin, true, 0,
     DIAG("lpValue", 430), 1},
    {"SvrIdAbsent", R"(<pub><AppInfo AppName="a" AppID="1" SvrName="s"/></pub>)", kPlugin, true, 0, DIAG("lpID", 431),
     1},
    {"AppIdAndSvrNameAbsent", R"(<pub><AppInfo AppName="a" SvrID="2"/></pub>)", kPlugin, true, 0,
     DIAG("lpID", 405) DIAG("lpValue", 430), 1},
    {"AllFourAbsent", "<pub><AppInfo/></pub>", kPlugin, true, 0,
     DIAG("lpValue", 404) DIAG("lpID", 405) DIAG("lpValue", 430) DIAG("lpID", 431), 1},
    {"IdentityFailsBeforeFactoryIsChecked", R"(<pub><AppInfo AppName="a" SvrName="s" SvrID="2"/></pub>)", kPlugin,
     false, 0, DIAG("lpID", 405), 1},
    {"NoFactory", kFullPub, kPlugin, false, 0, DIAG("m_lpMsgFactory", 484), 1},
    {"NoFactoryWhenNoPoolIsWanted", kFullPub, R"(<plugin><args thread_num="-3"/></plugin>)", false, 0,
     DIAG("m_lpMsgFactory", 484), 1},
    {"NoFactoryWithPresetNoPool", kFullPub, kPlugin, false, -1, DIAG("m_lpMsgFactory", 484), 1},
    {"PresetNoPoolStillNeedsIdentity", R"(<pub><AppInfo AppName="a" AppID="1" SvrName="s"/></pub>)", kPlugin, true, -1,
     DIAG("lpID", 431), 1},
    {"EmptyValuesArePresent", R"(<pub><AppInfo AppName="" AppID="" SvrName="" SvrID=""/></pub>)", kPlugin, true, 0, "",
     0},
    {"Complete", kFullPub, kPlugin, true, 0, "", 0},
};

#undef DIAG

// The row's name becomes part of the test name, so names must be unique in the table and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Configurations, CMessageServiceImplDiagnostics, testing::ValuesIn(kDiagnosticCases),
                         [](const testing::TestParamInfo<DiagnosticCase>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------
// Identity

TEST(CMessageServiceImplInit, ApplicationTagIsNameHashAndFirstFourOfId) {
    // 26 capitals and 14 small letters make 40 characters. The name is cut to 32, ending in
    // "abcdef", and the tag adds "#ABCD", which makes 37.
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    // The id is cut to four characters but not padded: "123456" gives "#1234" and "12" gives
    // "#12". An empty name still leaves the hash in front.
    const struct {
        std::string name, id, keptName, tag;
    } cases[] = {
        {"App", "0042", "App", "App#0042"},
        {"App", "12", "App", "App#12"},
        {"App", "123456", "App", "App#1234"},
        {forty, "ABCDEF", forty.substr(0, 32), forty.substr(0, 32) + "#ABCD"},
        {"", "9", "", "#9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("AppName \"" + c.name + "\", AppID \"" + c.id + "\"");
        host::MsgFactory factory;
        auto pub = PubConfig(c.name, c.id);
        auto plugin = Xml(kPlugin);
        TestService service;
        tiber_test::Provide(service, pub->Root(), plugin->Root(), &factory);
        ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
        EXPECT_EQ(std::string(service.AppName()), c.keptName);
        EXPECT_EQ(std::string(service.AppTag()), c.tag);
    }
}

// The name is kept although the missing AppID makes OnInit fail, and the tag is not half built
// from the name alone.
TEST(CMessageServiceImplInit, MissingIdLeavesTagEmptyButKeepsName) {
    host::MsgFactory factory;
    auto pub = Xml(R"(<pub><AppInfo AppName="App" SvrName="s" SvrID="2"/></pub>)");
    auto plugin = Xml(kPlugin);
    TestService service;
    tiber_test::Provide(service, pub->Root(), plugin->Root(), &factory);
    tiber_test::CapturedStderr capturedErr;
    EXPECT_THAT(service.OnInit(), tiber_test::InitFailed());
    capturedErr.Text();
    EXPECT_STREQ(service.AppName(), "App");
    EXPECT_STREQ(service.AppTag(), "");
}

// ---------------------------------------------------------------------------
// Number of workers

struct WorkerCase {
    const char* name;
    int32_t preset;
    const char* plugin;
    // Also the number of queues that must be created and handed back; 0 means no pool.
    int32_t workers;
    int32_t result = 0;           // of OnInit
    const char* stderrText = "";  // what OnInit writes there
};

void PrintTo(const WorkerCase& c, std::ostream* os) {
    *os << "preset " << c.preset << ", " << c.plugin;
}

class CMessageServiceImplWorkers : public testing::TestWithParam<WorkerCase> {};

TEST_P(CMessageServiceImplWorkers, MakesOneQueuePerWorker) {
    const WorkerCase& c = GetParam();
    CountingFactory factory;
    // Set before the service exists, because gMock needs expectations in place before the calls.
    // For a count of 0 this is Times(0), so even a single queue made for a refused or unwanted
    // pool fails the test.
    EXPECT_CALL(factory.mock, CreateQueue()).Times(c.workers);
    EXPECT_CALL(factory.mock, DestroyQueue(_)).Times(c.workers);
    auto pub = PubConfig();
    auto plugin = Xml(c.plugin);
    {
        // The inner block ends the service's life before the live queues are counted below; until
        // then it may still hold them.
        TestService service(c.preset);
        tiber_test::Provide(service, pub->Root(), plugin->Root(), &factory.mock);
        tiber_test::CapturedStderr capturedErr;
        // A "thread_num" of 1024 passes and makes 1024 queues; 1025 answers 1, names the number on
        // standard error and leaves the count at 0. The text 99999999999 does not fit and is held
        // at 2147483647 before it is refused.
        EXPECT_EQ(service.OnInit(), c.result);
        EXPECT_EQ(capturedErr.Text(), c.stderrText);
        EXPECT_EQ(service.WorkerCount(), c.workers);
        EXPECT_EQ(service.HasPool(), c.workers > 0);
    }
    EXPECT_EQ(factory.real.liveCount(), 0) << "every queue is handed back";
}

// What each "thread_num" text and preset count give is test_worker_count's;
// these are the base's part: where it reads the text, the queues it makes
// for the count, and what it writes when the count is refused.
const WorkerCase kWorkerCases[] = {
    {"NoArgs", 0, "<plugin/>", 1},
    {"ArgsWithoutThreadNum", 0, R"(<plugin><args max_waiting_messages="3"/></plugin>)", 1},
    {"Three", 0, R"(<plugin><args thread_num="3"/></plugin>)", 3},
    {"TheMostAPoolMayHave", 0, R"(<plugin><args thread_num="1024"/></plugin>)", 1024},
    {"OneMoreThanAPoolMayHave", 0, R"(<plugin><args thread_num="1025"/></plugin>)", 0, 1,
     "svc: thread_num 1025 is more than the 1024 workers a pool may have\n"},
    // Reported as the count it was read as.
    {"FarMoreThanAPoolMayHave", 0, R"(<plugin><args thread_num="99999999999"/></plugin>)", 0, 1,
     "svc: thread_num 2147483647 is more than the 1024 workers a pool may have\n"},
    {"Negative", 0, R"(<plugin><args thread_num="-3"/></plugin>)", 0},
    {"PresetCountWins", 2, R"(<plugin><args thread_num="5"/></plugin>)", 2},
    {"PresetNoPoolWins", -1, R"(<plugin><args thread_num="5"/></plugin>)", 0},
    {"PresetNoPoolWithoutArgs", -1, "<plugin/>", 0},
};

INSTANTIATE_TEST_SUITE_P(Configurations, CMessageServiceImplWorkers, testing::ValuesIn(kWorkerCases),
                         [](const testing::TestParamInfo<WorkerCase>& c) { return std::string(c.param.name); });

TEST(CMessageServiceImplInit, PresetWorkerCountLeavesThreadNumUnread) {
    for (int32_t preset : {2, -1}) {
        SCOPED_TRACE("preset " + std::to_string(preset));
        CountingFactory factory;
        auto pub = PubConfig();
        // Mocks replace the parsed document here, because the test is about which attributes are
        // read. A GetChild for another name answers null by gMock's default.
        NiceMock<MockConfigObject> plugin;
        NiceMock<MockConfigObject> args;
        ON_CALL(plugin, GetChild(StrEq("args"))).WillByDefault(Return(&args));
        // gMock tries the newest matching expectation first, so this broad one must come before
        // the ban on "thread_num". In the other order it would take that call too, and the test
        // would pass whatever was read.
        EXPECT_CALL(args, GetAttr(_)).Times(AnyNumber());
        EXPECT_CALL(args, GetAttr(StrEq("thread_num"))).Times(0);
        TestService service(preset);
        tiber_test::Provide(service, pub->Root(), &plugin, &factory.mock);
        EXPECT_THAT(service.OnInit(), tiber_test::InitSucceeded());
    }
}

// ---------------------------------------------------------------------------
// Queue settings

struct QueueCase {
    const char* name;
    const char* plugin;
    int workers;
    int32_t delay;
    int32_t waiting;
};

void PrintTo(const QueueCase& c, std::ostream* os) {
    *os << c.plugin;
}

class CMessageServiceImplQueues : public testing::TestWithParam<QueueCase> {};

TEST_P(CMessageServiceImplQueues, EachQueueGetsDelayThenWaitingLimit) {
    const QueueCase& c = GetParam();
    // Strict: a call on the factory or a queue other than those listed fails the test.
    StrictMock<MockMsgFactory> factory;
    // Each mock is held by pointer because mock objects cannot be moved; growing the vector moves
    // the pointers and leaves the addresses in the expectations valid.
    std::vector<std::unique_ptr<StrictMock<MockMsgQueue>>> queues;
    for (int i = 0; i < c.workers; ++i) queues.push_back(std::make_unique<StrictMock<MockMsgQueue>>());
    {
        // Every expectation made in this block joins one sequence, which still holds after the
        // block ends. A queue must receive both settings before the next one is created.
        InSequence order;
        for (auto& queue : queues) {
            EXPECT_CALL(factory, CreateQueue()).WillOnce(Return(queue.get()));
            EXPECT_CALL(*queue, SetMaxDelay(c.delay)).WillOnce(Return(0));
            EXPECT_CALL(*queue, SetMaxWaiting(c.waiting)).WillOnce(Return(0));
        }
        // Queues go back in the order they were made. BothOnEveryQueue thus expects nine calls for
        // three queues, then three DestroyQueue calls.
        for (auto& queue : queues) EXPECT_CALL(factory, DestroyQueue(queue.get())).WillOnce(Return(0));
    }
    auto pub = PubConfig();
    auto plugin = Xml(c.plugin);
    // Declared after the factory and the queues, so it is destroyed first and its DestroyQueue
    // calls still reach living mocks.
    TestService service;
    tiber_test::Provide(service, pub->Root(), plugin->Root(), &factory);
    EXPECT_THAT(service.OnInit(), tiber_test::InitSucceeded());
}

// Both setters are called even when nothing is configured, with 0. A negative number or a text
// without digits also gives 0, so "-5" and "soon" end the same way, and 99999999999 is held at
// INT32_MAX.
const QueueCase kQueueCases[] = {
    {"NoArgs", "<plugin/>", 1, 0, 0},
    {"NeitherSetting", R"(<plugin><args thread_num="2"/></plugin>)", 2, 0, 0},
    {"NegativeWaitingLimit", R"(<plugin><args max_waiting_messages="-5"/></plugin>)", 1, 0, 0},
    {"Delay", R"(<plugin><args max_delay_times="250"/></plugin>)", 1, 250, 0},
    {"NegativeDelay", R"(<plugin><args max_delay_times="-1"/></plugin>)", 1, 0, 0},
    {"DelayWithoutDigits", R"(<plugin><args max_delay_times="soon"/></plugin>)", 1, 0, 0},
    {"HugeWaitingLimit", R"(<plugin><args max_waiting_messages="99999999999"/></plugin>)", 1, 0, INT32_MAX},
    {"BothOnEveryQueue", R"(<plugin><args thread_num="3" max_waiting_messages="100" max_delay_times="30"/></plugin>)",
     3, 30, 100},
};

INSTANTIATE_TEST_SUITE_P(Configurations, CMessageServiceImplQueues, testing::ValuesIn(kQueueCases),
                         [](const testing::TestParamInfo<QueueCase>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------
// Failure and retry

TEST(CMessageServiceImplInit, FailedInitCanBeRetriedOnceTheFactoryIsThere) {
    CountingFactory factory;
    // Counts over both attempts: the first has no factory to ask, so all three calls belong to the
    // retry.
    EXPECT_CALL(factory.mock, CreateQueue()).Times(3);
    auto pub = PubConfig();
    auto plugin = Xml(R"(<plugin><args thread_num="3"/></plugin>)");
    auto other = Xml(R"(<plugin><args thread_num="5"/></plugin>)");
    TestService service;
    tiber_test::Provide(service, pub->Root(), plugin->Root(), nullptr);
    tiber_test::CapturedStderr capturedErr;
    EXPECT_THAT(service.OnInit(), tiber_test::InitFailed());
    capturedErr.Text();
    EXPECT_FALSE(service.HasPool());
    EXPECT_EQ(service.WorkerCount(), 3) << "the count read is kept";

    // The retry starts from the count read, not from a new "thread_num".
    service.IoC()->SetConfigObject(tiber::kConfigPlugin, other->Root());
    service.IoC()->SetDependService(tiber::kDepMsgFactory, &factory.mock);
    // Reading "thread_num" again would give 5 here and break both the count of 3 and the limit on
    // CreateQueue.
    EXPECT_THAT(service.OnInit(), tiber_test::InitSucceeded());
    EXPECT_EQ(service.WorkerCount(), 3);
    EXPECT_TRUE(service.HasPool());
}

TEST(CMessageServiceImplInit, FactoryWithoutQueuesLeavesNoPool) {
    // Strict: a factory call other than the three listed fails the test.
    StrictMock<MockMsgFactory> factory;
    NiceMock<MockMsgQueue> first;
    {
        InSequence order;
        EXPECT_CALL(factory, CreateQueue()).WillOnce(Return(&first));
        EXPECT_CALL(factory, CreateQueue()).WillOnce(Return(nullptr));
        // The one queue already made must go back, and no third CreateQueue may follow the null
        // answer.
        EXPECT_CALL(factory, DestroyQueue(&first)).WillOnce(Return(0));
    }
    auto pub = PubConfig();
    auto plugin = Xml(R"(<plugin><args thread_num="3"/></plugin>)");
    TestService service;
    tiber_test::Provide(service, pub->Root(), plugin->Root(), &factory);
    EXPECT_THAT(service.OnInit(), tiber_test::InitFailed());
    EXPECT_FALSE(service.HasPool());
    NiceMock<tiber_test::MockEsbMessage> message;
    // With no pool to take the message, a post has to be refused with a nonzero answer.
    EXPECT_NE(service.PostMsg(&message, nullptr), 0);
}

}  // namespace
