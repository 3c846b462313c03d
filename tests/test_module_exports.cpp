// The module's binary surface as a host meets it: the four exports, the
// module record, the service factory and init entry point, the facets, and
// the registry of management functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "host/dynlib.h"
#include "host/endpoint.h"
#include "support/mocks.h"
#include "support/module_fixture.h"
#include "support/results.h"

namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgPointee;
using ::testing::StrictMock;
using tiber_test::ModuleService;
using tiber_test::Reply;

constexpr unsigned char kFill = 0x5A;

// The library opened by a host of its own, with only the platform loader.
class ModuleExports : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_library.open(TIBER_MODULE_PATH)) << m_library.error();
        m_info = m_library.function<TiberInfoFn>("GetChgErrInfoInfo");
        ASSERT_NE(m_info, nullptr) << m_library.error();
    }

    // A record as the host hands it in: every byte set to kFill.
    struct RawRecord {
        alignas(8) unsigned char bytes[48];
        RawRecord() { std::memset(bytes, kFill, sizeof bytes); }
        ModuleInfo* record() { return reinterpret_cast<ModuleInfo*>(bytes); }
        template <typename T>
        T At(std::size_t offset) const {
            T value;
            std::memcpy(&value, bytes + offset, sizeof value);
            return value;
        }
        bool Untouched(std::size_t from, std::size_t to) const {
            for (std::size_t i = from; i < to; ++i) {
                if (bytes[i] != kFill) return false;
            }
            return true;
        }
    };

    host::DynamicLibrary m_library;
    TiberInfoFn m_info = nullptr;
};

TEST_F(ModuleExports, RecordZeroFillsTheSixFieldsAtTheirOffsets) {
    RawRecord raw;
    ASSERT_EQ(m_info(0, raw.record()), 1);

    const char* name = raw.At<const char*>(0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "chgerrinfo");
    EXPECT_EQ(raw.At<int32_t>(8), 20141028);
    EXPECT_TRUE(raw.Untouched(12, 16)) << "the four bytes after the version are the host's";
    EXPECT_EQ(raw.At<void*>(16), m_library.symbol("GetChgErrInfoInit"));
    EXPECT_EQ(raw.At<void*>(24), m_library.symbol("GetChgErrInfoInstance"));
    EXPECT_EQ(raw.At<void*>(32), m_library.symbol("GetChgErrInfoDependSvr"));
    EXPECT_NE(raw.At<void*>(16), nullptr);

    const char* stamp = raw.At<const char*>(40);
    ASSERT_NE(stamp, nullptr);
    const std::regex format(
        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4} "
        "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]");
    EXPECT_TRUE(std::regex_match(stamp, format)) << '"' << stamp << '"';
}

TEST_F(ModuleExports, RecordOtherThanZeroIsRefusedAndLeftAlone) {
    for (int32_t index : {1, -1, 2, INT32_MAX, INT32_MIN}) {
        SCOPED_TRACE(index);
        RawRecord raw;
        EXPECT_EQ(m_info(index, raw.record()), 0);
        EXPECT_TRUE(raw.Untouched(0, sizeof raw.bytes));
        EXPECT_EQ(m_info(index, nullptr), 0);
    }
}

TEST_F(ModuleExports, RecordZeroWithoutARecordAnswersOne) { EXPECT_EQ(m_info(0, nullptr), 1); }

TEST_F(ModuleExports, DependencyIsTheMessageFactoryForAnyArgument) {
    const auto depend = m_library.function<TiberDependFn>("GetChgErrInfoDependSvr");
    ASSERT_NE(depend, nullptr);
    int local = 0;
    const char* first = depend(nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "com.quarnel.tiber.esbmessagefactory");
    for (void* arg : {static_cast<void*>(&local), reinterpret_cast<void*>(~uintptr_t{0}), static_cast<void*>(&first)}) {
        EXPECT_EQ(depend(arg), first);
    }
}

// ---------------------------------------------------------------------------
// The factory and the init entry point

TEST(ModuleInstance, TwoInstancesShareNothing) {
    host::Endpoint father("F");
    host::Endpoint child("C");
    host::ReleaseLog log;
    ModuleService a;
    ModuleService b;
    ASSERT_NE(a.known(), nullptr);
    ASSERT_NE(b.known(), nullptr);
    ASSERT_NE(a.known(), b.known());
    ASSERT_EQ(a.Start(tiber_test::TransformsXml({{"7", "seven"}})), 0);
    ASSERT_EQ(b.Start(), 0);

    for (ModuleService* service : {&a, &b}) {
        void* out = nullptr;
        EXPECT_THAT(service->known()->QueryInterface(tiber_test::kServiceId, &out), tiber_test::Found());
        EXPECT_EQ(out, service->known());
    }

    a.Wire(&father, &child);
    a.Post(tiber_test::RelayMessage(&log, "nobody", 0, std::nullopt), &father);
    EXPECT_EQ(a.Add("8", "eight"), "successful");

    EXPECT_EQ(b.Table(), std::vector<tiber_test::TableRow>{});
    EXPECT_EQ(b.Pipes(), std::vector<tiber_test::PipeRow>{});
    EXPECT_EQ(b.Counters(), std::make_pair(0, 0));
    EXPECT_EQ(a.Table().size(), 2u);
    EXPECT_EQ(a.Pipes().size(), 1u);
    EXPECT_EQ(a.Counters(), std::make_pair(0, 1));
}

TEST(ModuleInit, NullServiceIsAFailedInit) { EXPECT_EQ(tiber_test::Record().init(nullptr, nullptr), 1); }

TEST(ModuleInit, ObjectThatIsNotThisModulesServiceIsAFailedInit) {
    // It answers the identifier with some other object.
    // Strict: an AddRef or Release of either object fails the test.
    StrictMock<tiber_test::MockKnown> impostor;
    int other = 0;
    EXPECT_CALL(impostor, QueryInterface(::testing::StrEq("chgerrinfo"), _))
        .WillRepeatedly(DoAll(SetArgPointee<1>(static_cast<void*>(&other)), Return(1)));
    EXPECT_EQ(tiber_test::Record().init(&impostor, nullptr), 1);

    // It does not know the identifier.
    StrictMock<tiber_test::MockKnown> stranger;
    EXPECT_CALL(stranger, QueryInterface(_, _)).WillRepeatedly(DoAll(SetArgPointee<1>(nullptr), Return(0)));
    EXPECT_EQ(tiber_test::Record().init(&stranger, nullptr), 1);

    // Another host object.
    host::Endpoint endpoint("chgerrinfo");
    EXPECT_EQ(tiber_test::Record().init(&endpoint, nullptr), 1);

    // A facet of a real service leads to the service, not to itself; the
    // service behind it stays uninitialised and can still be set up.
    ModuleService service;
    service.UsePlugin(tiber_test::TransformsXml({{"1", "one"}}));
    service.UsePub(tiber_test::kPubXml);
    service.UseFactory();
    EXPECT_EQ(tiber_test::Record().init(service.ioc(), nullptr), 1);
    EXPECT_EQ(tiber_test::Record().init(service.manager(), nullptr), 1);
    EXPECT_EQ(service.Table(), std::vector<tiber_test::TableRow>{});
    EXPECT_EQ(service.Init(), 0);
    EXPECT_EQ(service.Table(), (std::vector<tiber_test::TableRow>{{1, "one"}}));
}

// ---------------------------------------------------------------------------
// Facets

TEST(ModuleFacets, EachObjectAnswersItsOwnIdentifiers) {
    ModuleService service;
    ASSERT_NE(service.service(), nullptr);
    ASSERT_NE(service.ioc(), nullptr);
    ASSERT_NE(service.manager(), nullptr);
    IKnown* self = service.known();
    IKnown* ioc = service.ioc();
    IKnown* manager = service.manager();
    EXPECT_EQ(static_cast<void*>(service.service()), static_cast<void*>(self));
    EXPECT_NE(static_cast<void*>(ioc), static_cast<void*>(self));
    EXPECT_NE(static_cast<void*>(manager), static_cast<void*>(ioc));

    struct Case {
        IKnown* asked;
        const char* id;
        void* expected;  // null: not found
    };
    const Case cases[] = {
        {self, "com.quarnel.tiber.messageservice", self},
        {self, "chgerrinfo", self},
        {self, "com.quarnel.tiber.IoC", ioc},
        {self, "com.quarnel.tiber.Manager", manager},
        {ioc, "chgerrinfo", self},
        {ioc, "com.quarnel.tiber.IoC", ioc},
        {ioc, "com.quarnel.tiber.Manager", nullptr},
        {ioc, "com.quarnel.tiber.messageservice", nullptr},
        {manager, "chgerrinfo", self},
        {manager, "com.quarnel.tiber.Manager", manager},
        {manager, "com.quarnel.tiber.IoC", nullptr},
        {manager, "com.quarnel.tiber.messageservice", nullptr},
        {self, "CHGERRINFO", nullptr},
        {self, "chgerrinfo ", nullptr},
        {self, "com.quarnel.tiber.ioc", nullptr},
        {self, "", nullptr},
        {self, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id != nullptr ? c.id : "(null)");
        void* out = &out;
        EXPECT_EQ(c.asked->QueryInterface(c.id, &out), c.expected != nullptr ? 1 : 0);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ModuleFacets, ReleasingAFacetLeavesTheServiceUsable) {
    ModuleService service;
    ASSERT_EQ(service.Start(), 0);
    EXPECT_EQ(service.ioc()->Release(), 1);
    EXPECT_EQ(service.manager()->Release(), 1);
    EXPECT_EQ(service.known()->AddRef(), 1);
    EXPECT_EQ(service.Add("3", "three"), "successful");
    EXPECT_EQ(service.Table(), (std::vector<tiber_test::TableRow>{{3, "three"}}));
}

TEST(ModuleFacets, ConfigurationNodesAreReferencedOnceAndNeverReleased) {
    auto pub = host::ConfigDocument::FromString(tiber_test::kPubXml);
    auto plugin = host::ConfigDocument::FromString("<plugin/>");
    auto ignored = host::ConfigDocument::FromString("<other/>");
    {
        ModuleService service;
        EXPECT_THAT(service.ioc()->SetConfigObject("pub", pub->Root()), tiber_test::FacetDone());
        EXPECT_THAT(service.ioc()->SetConfigObject("plugin", plugin->Root()), tiber_test::FacetDone());
        EXPECT_THAT(service.ioc()->SetConfigObject("Plugin", ignored->Root()), tiber_test::FacetDone());
        service.UseFactory();
        ASSERT_EQ(service.Init(), 0);
    }
    EXPECT_EQ(pub->Root()->addRefCount(), 1);
    EXPECT_EQ(plugin->Root()->addRefCount(), 1);
    EXPECT_EQ(ignored->Root()->addRefCount(), 0);
    EXPECT_EQ(pub->Root()->releaseCount() + plugin->Root()->releaseCount(), 0);
}

TEST(ModuleFacets, ControlAnswersOneForEveryCode) {
    ModuleService service;
    ASSERT_EQ(service.Start(), 0);
    for (int32_t code : {1, 2, 3, 4, 0, 5, -1}) {
        EXPECT_EQ(service.manager()->Control(code, 0, 0), 1) << code;
    }
    EXPECT_EQ(service.Add("1", "still answers"), "successful");
}

// ---------------------------------------------------------------------------
// The registry

TEST(ModuleRegistry, ListsSevenFunctionsInNumberOrder) {
    ModuleService service;
    ASSERT_EQ(service.Start(), 0);
    const Reply reply = service.Request(tiber_test::kFuncList);
    EXPECT_EQ(reply.result, 0);
    ASSERT_EQ(reply.answer.columns().size(), 2u);
    EXPECT_EQ(reply.answer.columns()[0].name, "function_id");
    EXPECT_EQ(reply.answer.columns()[1].name, "function_name");
    const char* const names[] = {"mf_GetFuncList",         "GetMsgsInQ",        "mf_GetTransformTable",
                                 "mf_AddTransformItem",    "mf_RemoveTransformItem", "mf_GetMonitorInfo",
                                 "mf_GetAllPipes"};
    ASSERT_EQ(reply.answer.rowCount(), 7u) << reply.answer;
    for (std::size_t row = 0; row < 7; ++row) {
        const host::AnswerValue* number = reply.answer.At(row, std::size_t{0});
        const host::AnswerValue* name = reply.answer.At(row, std::size_t{1});
        ASSERT_TRUE(number != nullptr && name != nullptr);
        EXPECT_EQ(number->kind, host::AnswerValue::Kind::kInt);
        EXPECT_EQ(number->number, static_cast<int32_t>(row));
        EXPECT_EQ(name->text, names[row]);
    }
}

TEST(ModuleRegistry, UnknownNumbersAndMissingTablesAnswerMinusOne) {
    ModuleService service;
    ASSERT_EQ(service.Start(), 0);
    for (int32_t number : {7, -1, 100, INT32_MIN}) {
        SCOPED_TRACE(number);
        const Reply reply = service.Request(number);
        EXPECT_EQ(reply.result, -1);
        EXPECT_TRUE(reply.answer.columns().empty());
        EXPECT_TRUE(reply.answer.values().empty());
    }
    host::MgrRequest request;
    request.SetInt("function_id", tiber_test::kFuncList);
    host::MgrAnswer answer;
    EXPECT_EQ(service.manager()->ProcessRequest(nullptr, &answer), -1);
    EXPECT_EQ(service.manager()->ProcessRequest(&request, nullptr), -1);
    EXPECT_TRUE(answer.columns().empty());
}

TEST(ModuleRegistry, QueueReportHasItsColumnsAndNoRows) {
    ModuleService service;
    ASSERT_EQ(service.Start(), 0);
    const Reply reply = service.Request(tiber_test::kMsgsInQ);
    EXPECT_EQ(reply.result, 0);
    ASSERT_EQ(reply.answer.columns().size(), 3u);
    EXPECT_EQ(reply.answer.columns()[0].name, "MsgInQ");
    EXPECT_EQ(reply.answer.columns()[1].name, "MaxMsgInQ");
    EXPECT_EQ(reply.answer.columns()[2].name, "DealedMsgs");
    EXPECT_TRUE(reply.answer.values().empty());
}

}  // namespace
