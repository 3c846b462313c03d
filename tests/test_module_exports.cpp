// The module's binary surface as a host meets it: the four exports, the
// module record, the service factory and the init entry point. The service's
// facets are test_module_facets, its management functions
// test_module_registry.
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

// The export tests look functions up by name in a library they open themselves and hand them raw
// memory, so that both the values written and the bytes left alone can be checked. The later tests
// make whole services through ModuleService, or call the init entry point directly with objects it
// must refuse. The fill byte ties the record tests together: RawRecord writes it everywhere first,
// and a byte that still holds it counts as not written.
constexpr unsigned char kFill = 0x5A;

// The library opened by a host of its own, with only the platform loader.
class ModuleExports : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can call m_info
        // without a null check of their own.
        ASSERT_TRUE(m_library.Open(TIBER_MODULE_PATH)) << m_library.error();
        m_info = m_library.Function<TiberInfoFn>("GetChgErrInfoInfo");
        ASSERT_NE(m_info, nullptr) << m_library.error();
    }

    // A record as the host hands it in: every byte set to kFill.
    struct RawRecord {
        // The last field is an 8-byte pointer at offset 40, so 40 + 8 = 48 bytes hold the whole
        // record. The alignment suits the pointers in it.
        alignas(8) unsigned char bytes[48];
        RawRecord() { std::memset(bytes, kFill, sizeof bytes); }
        ModuleInfo* record() { return reinterpret_cast<ModuleInfo*>(bytes); }
        template <typename T>
        T At(std::size_t offset) const {
            // Copying the bytes out avoids reading the buffer through a pointer of another type.
            // The offset plus the size of T must stay within 48.
            T value;
            std::memcpy(&value, bytes + offset, sizeof value);
            return value;
        }
        // The range is half open: Untouched(12, 16) looks at bytes 12 to 15. A byte overwritten
        // with the fill value itself can't be told from an untouched one.
        bool Untouched(std::size_t from, std::size_t to) const {
            for (std::size_t i = from; i < to; ++i) {
                if (bytes[i] != kFill) return false;
            }
            return true;
        }
    };

    host::DynamicLibrary m_library;
    // Points into the library held by m_library, so it may be called only while that library is
    // open.
    TiberInfoFn m_info = nullptr;
};

TEST_F(ModuleExports, RecordZeroFillsTheSixFieldsAtTheirOffsets) {
    RawRecord raw;
    ASSERT_EQ(m_info(0, raw.record()), 1);

    const char* name = raw.At<const char*>(0);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "chgerrinfo");
    EXPECT_EQ(raw.At<int32_t>(8), 20141028);
    // The 4-byte version at 8 ends at 12 and the next pointer starts at 16, which leaves bytes 12
    // to 15 as padding.
    EXPECT_TRUE(raw.Untouched(12, 16)) << "the four bytes after the version are the host's";
    EXPECT_EQ(raw.At<void*>(16), m_library.Symbol("GetChgErrInfoInit"));
    EXPECT_EQ(raw.At<void*>(24), m_library.Symbol("GetChgErrInfoInstance"));
    EXPECT_EQ(raw.At<void*>(32), m_library.Symbol("GetChgErrInfoDependSvr"));
    // Two null pointers would also compare equal above, so the init entry is checked for null as
    // well.
    EXPECT_NE(raw.At<void*>(16), nullptr);

    const char* stamp = raw.At<const char*>(40);
    ASSERT_NE(stamp, nullptr);
    // A day below 10 has a space in place of its first digit, so two spaces follow the month; from
    // 10 on there is one. The whole string has to match, so nothing may follow the seconds.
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
        // A refused index is answered with 0 even when there is no record to leave alone.
        EXPECT_EQ(m_info(index, nullptr), 0);
    }
}

TEST_F(ModuleExports, RecordZeroWithoutARecordAnswersOne) {
    // A missing record is no error here: the 1 tells that index 0 exists, not that anything was
    // written.
    EXPECT_EQ(m_info(0, nullptr), 1);
}

TEST_F(ModuleExports, DependencyIsTheMessageFactoryForAnyArgument) {
    const auto depend = m_library.Function<TiberDependFn>("GetChgErrInfoDependSvr");
    ASSERT_NE(depend, nullptr);
    int local = 0;
    const char* first = depend(nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "com.quarnel.tiber.esbmessagefactory");
    // The middle value is an address with every bit set, which would likely crash if the function
    // followed it. The comparison is of pointers, so each call has to return the very same string.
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
    // No pipe holds "nobody", so this adds one to the second counter and leaves the first at 0.
    a.Post(tiber_test::RelayMessage(&log, "nobody", 0, std::nullopt), &father);
    EXPECT_EQ(a.Add("8", "eight"), "successful");

    // b is read after all the changes to a; shared state would show here as a's two rows, one pipe
    // and counts of 0 and 1.
    EXPECT_EQ(b.Table(), std::vector<tiber_test::TableRow>{});
    EXPECT_EQ(b.Pipes(), std::vector<tiber_test::PipeRow>{});
    EXPECT_EQ(b.Counters(), std::make_pair(0, 0));
    // One row came from the configuration, for 7, and one from Add, for 8.
    EXPECT_EQ(a.Table().size(), 2u);
    EXPECT_EQ(a.Pipes().size(), 1u);
    EXPECT_EQ(a.Counters(), std::make_pair(0, 1));
}

TEST(ModuleInit, NullServiceIsAFailedInit) {
    EXPECT_THAT(tiber_test::Record().init(nullptr, nullptr), tiber_test::InitFailed());
}

TEST(ModuleInit, ObjectThatIsNotThisModulesServiceIsAFailedInit) {
    // It answers the identifier with some other object.
    // Strict: an AddRef or Release of either object fails the test.
    StrictMock<tiber_test::MockKnown> impostor;
    int other = 0;
    // The query succeeds but yields a pointer other than the impostor's own, so a successful
    // answer alone must not satisfy init.
    EXPECT_CALL(impostor, QueryInterface(::testing::StrEq("chgerrinfo"), _))
        .WillRepeatedly(DoAll(SetArgPointee<1>(static_cast<void*>(&other)), Return(1)));
    EXPECT_THAT(tiber_test::Record().init(&impostor, nullptr), tiber_test::InitFailed());

    // It does not know the identifier.
    StrictMock<tiber_test::MockKnown> stranger;
    EXPECT_CALL(stranger, QueryInterface(_, _)).WillRepeatedly(DoAll(SetArgPointee<1>(nullptr), Return(0)));
    EXPECT_THAT(tiber_test::Record().init(&stranger, nullptr), tiber_test::InitFailed());

    // Another host object.
    host::Endpoint endpoint("chgerrinfo");
    EXPECT_THAT(tiber_test::Record().init(&endpoint, nullptr), tiber_test::InitFailed());

    // A facet of a real service leads to the service, not to itself; the
    // service behind it stays uninitialised and can still be set up.
    ModuleService service;
    service.UsePlugin(tiber_test::TransformsXml({{"1", "one"}}));
    service.UsePub(tiber_test::kPubXml);
    service.UseFactory();
    EXPECT_THAT(tiber_test::Record().init(service.ioc(), nullptr), tiber_test::InitFailed());
    EXPECT_THAT(tiber_test::Record().init(service.manager(), nullptr), tiber_test::InitFailed());
    // The plugin node with the row for 1 is already set, so an empty table shows that neither
    // failed attempt loaded it.
    EXPECT_EQ(service.Table(), std::vector<tiber_test::TableRow>{});
    EXPECT_THAT(service.Init(), tiber_test::InitSucceeded());
    EXPECT_EQ(service.Table(), (std::vector<tiber_test::TableRow>{{1, "one"}}));
}

}  // namespace
