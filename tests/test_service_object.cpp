// The service object and its two facets: lookup, references, name,
// configuration and dependency injection, control codes, forwarding and
// wiring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/capture.h"
#include "support/mocks.h"
#include "support/results.h"
#include "support/service_rig.h"
#include "support/test_service.h"

namespace {

using testing::Eq;
using testing::InSequence;
using testing::Return;
using testing::StrictMock;
using testing::Throw;
using tiber_test::kTestServiceId;
using tiber_test::MockConfigObject;
using tiber_test::MockEsbMessage;
using tiber_test::MockMessageService;
using tiber_test::MockMsgFactory;
using tiber_test::TestService;

// ---------------------------------------------------------------------------
// Facet lookup

enum class Object { kService, kIoC, kManager, kNone };

const char* ObjectName(Object o) {
    switch (o) {
        case Object::kService:
            return "service";
        case Object::kIoC:
            return "IoC facet";
        case Object::kManager:
            return "manager facet";
        case Object::kNone:
            return "nothing";
    }
    // Reached only by a value outside the enumerators. With no default label, compilers that warn
    // about unhandled enumerators can point at a missing case.
    return "?";
}

struct LookupCase {
    const char* name;
    Object asked;
    const char* id;
    Object answer;
};

// A null id is printed as a word, because streaming a null char pointer is undefined.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << ObjectName(c.asked) << " asked " << (c.id != nullptr ? c.id : "null") << " -> " << ObjectName(c.answer);
}

class CMessageServiceFacets : public testing::TestWithParam<LookupCase> {
protected:
    // Gives the address a lookup is expected to write. The service is converted to IMessageService
    // first, since a void pointer keeps no type: its address as that base may differ from that of
    // the whole object.
    void* Pointer(Object o) {
        switch (o) {
            case Object::kService:
                return static_cast<IMessageService*>(&service);
            case Object::kIoC:
                return ioc;
            case Object::kManager:
                return manager;
            case Object::kNone:
                return nullptr;
        }
        return nullptr;
    }
    // Gives the same objects as the base through which the lookup is called. No row asks kNone,
    // which would yield a null pointer to call through.
    IKnown* Asked(Object o) {
        switch (o) {
            case Object::kService:
                return &service;
            case Object::kIoC:
                return ioc;
            case Object::kManager:
                return manager;
            case Object::kNone:
                return nullptr;
        }
        return nullptr;
    }

    // Must stay above the two facet pointers: members are initialised in declaration order, and
    // both ask this object for their value.
    TestService service;
    IIoC* ioc = service.IoC();
    IManager* manager = service.Manager();
};

TEST_P(CMessageServiceFacets, AnswersExactlyItsOwnIdentifiers) {
    ASSERT_NE(ioc, nullptr);
    ASSERT_NE(manager, nullptr);
    const LookupCase& c = GetParam();
    int sentinel = 0;
    // Starts at a non-null address, so a miss that leaves the pointer untouched is told from one
    // that writes null.
    void* out = &sentinel;
    const int32_t found = Asked(c.asked)->QueryInterface(c.id, &out);
    EXPECT_EQ(found, c.answer == Object::kNone ? 0 : 1);
    EXPECT_EQ(out, Pointer(c.answer)) << "a miss must write null";
}

// The service answers for its own identifier, the message service and both facets. A facet answers
// for itself and leads back to the service by the service's own identifier, but not by the message
// service identifier, nor to the other facet. Matching is exact: another case, a prefix, a suffix,
// an empty or a null text is a miss.
const LookupCase kLookupCases[] = {
    {"ServiceMessageService", Object::kService, tiber::kIdMessageService, Object::kService},
    {"ServiceOwnId", Object::kService, kTestServiceId, Object::kService},
    {"ServiceIoC", Object::kService, tiber::kIdIoC, Object::kIoC},
    {"ServiceManager", Object::kService, tiber::kIdManager, Object::kManager},
    {"ServiceIoCLowerCase", Object::kService, "com.quarnel.tiber.ioc", Object::kNone},
    {"ServicePrefixOfManager", Object::kService, "com.quarnel.tiber.Manage", Object::kNone},
    {"ServiceManagerWithSuffix", Object::kService, "com.quarnel.tiber.Managers", Object::kNone},
    {"ServiceDependencyId", Object::kService, tiber::kDepLog, Object::kNone},
    {"ServiceEmpty", Object::kService, "", Object::kNone},
    {"ServiceNull", Object::kService, nullptr, Object::kNone},
    {"IoCOwnId", Object::kIoC, kTestServiceId, Object::kService},
    {"IoCIoC", Object::kIoC, tiber::kIdIoC, Object::kIoC},
    {"IoCMessageService", Object::kIoC, tiber::kIdMessageService, Object::kNone},
    {"IoCManager", Object::kIoC, tiber::kIdManager, Object::kNone},
    {"IoCNull", Object::kIoC, nullptr, Object::kNone},
    {"ManagerOwnId", Object::kManager, kTestServiceId, Object::kService},
    {"ManagerManager", Object::kManager, tiber::kIdManager, Object::kManager},
    {"ManagerMessageService", Object::kManager, tiber::kIdMessageService, Object::kNone},
    {"ManagerIoC", Object::kManager, tiber::kIdIoC, Object::kNone},
    {"ManagerLowerCase", Object::kManager, "com.quarnel.tiber.manager", Object::kNone},
    {"ManagerNull", Object::kManager, nullptr, Object::kNone},
};

INSTANTIATE_TEST_SUITE_P(Identifiers, CMessageServiceFacets, testing::ValuesIn(kLookupCases),
                         [](const testing::TestParamInfo<LookupCase>& c) { return std::string(c.param.name); });

// Uses the base class directly. Having no identifier of its own must not make the empty text a
// match, while the message service identifier still works.
TEST(CMessageServiceImpl, WithoutIdentifierAnswersOnlyTheFixedOnes) {
    CMessageServiceImpl service;
    void* out = nullptr;
    EXPECT_THAT(service.QueryInterface("", &out), tiber_test::NotFound());
    EXPECT_EQ(out, nullptr);
    EXPECT_THAT(service.QueryInterface(tiber::kIdMessageService, &out), tiber_test::Found());
    EXPECT_EQ(out, static_cast<IMessageService*>(&service));
}

// ---------------------------------------------------------------------------
// References

TEST(CMessageServiceImpl, ReferenceCallsOnFacetsLeaveTheServiceUsable) {
    TestService service;
    IIoC* ioc = service.IoC();
    IManager* manager = service.Manager();
    // The answer is 1 both times, so it cannot be read as a count of references.
    EXPECT_EQ(service.AddRef(), 1);
    EXPECT_EQ(service.AddRef(), 1);
    EXPECT_EQ(ioc->AddRef(), 1);
    // The service is a local here, so a Release on a facet must not delete it. The calls further
    // down then show that the slots, the hook and the lookup still work.
    EXPECT_EQ(ioc->Release(), 1);
    EXPECT_EQ(manager->AddRef(), 1);
    EXPECT_EQ(manager->Release(), 1);

    int factory = 0;
    EXPECT_THAT(ioc->SetDependService(tiber::kDepLog, &factory), tiber_test::FacetDone());
    EXPECT_EQ(service.LogService(), &factory);
    EXPECT_THAT(manager->ManagerHook(nullptr), tiber_test::FacetDone());
    void* out = nullptr;
    EXPECT_THAT(ioc->QueryInterface(kTestServiceId, &out), tiber_test::Found());
    EXPECT_EQ(out, static_cast<IMessageService*>(&service));
}

TEST(CMessageServiceImpl, ReleaseDestroysTheDerivedService) {
    bool destroyed = false;
    // On the heap, because Release deletes the object; the pointer must not be used after that
    // call.
    auto* service = new TestService();
    service->SetDestructionHook([&destroyed](TestService&) { destroyed = true; });
    // One Release is enough, with no AddRef before it. The hook set above reports the destruction
    // of the derived object.
    EXPECT_EQ(service->Release(), 1);
    EXPECT_TRUE(destroyed);
}

// ---------------------------------------------------------------------------
// Name

std::string Letters(std::size_t n) {
    std::string text;
    // The alphabet repeats, so index 26 gives 'a' again. Varied letters let a comparison notice a
    // piece taken from the wrong place, which a run of one letter would hide.
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

TEST(CMessageServiceImpl, NewServiceHasAnEmptyName) {
    TestService service;
    ASSERT_NE(service.GetServiceName(), nullptr);
    EXPECT_STREQ(service.GetServiceName(), "");
}

TEST(CMessageServiceImpl, NameKeepsAtMostTheFirst261Characters) {
    // The lengths lie on both sides of the limit: 260 and 261 are kept whole, 262 loses one
    // character, and 4096 is cut to the same 261.
    const struct {
        std::size_t given;
        std::size_t kept;
    } cases[] = {{1, 1}, {5, 5}, {260, 260}, {261, 261}, {262, 261}, {300, 261}, {4096, 261}};
    for (const auto& c : cases) {
        SCOPED_TRACE("name of " + std::to_string(c.given) + " characters");
        TestService service;
        const std::string name = Letters(c.given);
        service.SetServiceName(name.c_str());
        EXPECT_EQ(std::string(service.GetServiceName()), name.substr(0, c.kept));
    }
}

TEST(CMessageServiceImpl, ShorterNameReplacesLongerOneCompletely) {
    TestService service;
    service.SetServiceName(Letters(300).c_str());
    service.SetServiceName("short");
    const char* field = service.GetServiceName();
    EXPECT_STREQ(field, "short");
    // Starts at the byte after "short" and reads to the end of the field, past the terminator. A
    // string comparison stops at the terminator and would miss letters left over from the
    // 300-character name.
    for (int i = 5; i < tiber::kServiceNameSize; ++i) {
        ASSERT_EQ(field[i], '\0') << "byte " << i << " of the name field";
    }
}

TEST(CMessageServiceImpl, NullNameLeavesTheNameAsItWas) {
    TestService service;
    service.SetServiceName("kept");
    service.SetServiceName(nullptr);
    EXPECT_STREQ(service.GetServiceName(), "kept");
}

// ---------------------------------------------------------------------------
// Configuration objects

enum class Slot { kConfig, kCoPub, kNone };

struct ConfigKindCase {
    const char* name;
    const char* kind;
    Slot slot;
};

void PrintTo(const ConfigKindCase& c, std::ostream* os) {
    *os << (c.kind != nullptr ? c.kind : "null");
}

class CMessageServiceIoCConfig : public testing::TestWithParam<ConfigKindCase> {};

TEST_P(CMessageServiceIoCConfig, KeepsAndReferencesOnlyPluginAndPub) {
    const ConfigKindCase& c = GetParam();
    // Declared before the node and so destroyed after it. The service may therefore not touch a
    // kept node in its destructor, which ConfigurationIsNeverReleasedByTheService checks for
    // Release.
    TestService service;
    // Strict: the check that only AddRef is called (and only for a kept node) is the mock's.
    StrictMock<MockConfigObject> node;
    // For an unknown kind no expectation exists, so an AddRef on the dropped node fails the test
    // too.
    if (c.slot != Slot::kNone) EXPECT_CALL(node, AddRef()).WillOnce(Return(1));

    EXPECT_THAT(service.IoC()->SetConfigObject(c.kind, &node), tiber_test::FacetDone());
    EXPECT_EQ(service.Config(), c.slot == Slot::kConfig ? &node : nullptr);
    EXPECT_EQ(service.CoPub(), c.slot == Slot::kCoPub ? &node : nullptr);
}

// Kinds are compared whole and with case, so "Plugin", "plugins" and "pu" are dropped. The call
// still answers as done, and the caller learns nothing of the drop from it.
const ConfigKindCase kConfigKinds[] = {
    {"Plugin", tiber::kConfigPlugin, Slot::kConfig},
    {"Pub", tiber::kConfigPub, Slot::kCoPub},
    {"PluginCapitalised", "Plugin", Slot::kNone},
    {"PubUpperCase", "PUB", Slot::kNone},
    {"PluginWithSuffix", "plugins", Slot::kNone},
    {"PrefixOfPub", "pu", Slot::kNone},
    {"Empty", "", Slot::kNone},
    {"Null", nullptr, Slot::kNone},
};

INSTANTIATE_TEST_SUITE_P(Kinds, CMessageServiceIoCConfig, testing::ValuesIn(kConfigKinds),
                         [](const testing::TestParamInfo<ConfigKindCase>& c) { return std::string(c.param.name); });

// The parameter is the kind, so each test below runs once for the plugin slot and once for the pub
// slot.
class CMessageServiceIoCSlots : public testing::TestWithParam<const char*> {
protected:
    IConfigObject* Stored() const {
        return std::string(GetParam()) == tiber::kConfigPlugin ? service.Config() : service.CoPub();
    }
    TestService service;
};

TEST_P(CMessageServiceIoCSlots, NullNodeLeavesTheSlotAsItWas) {
    // Strict: a Release of the kept node when null comes would fail the test.
    StrictMock<MockConfigObject> node;
    // WillOnce allows exactly one AddRef, so the null call may not take a second reference on the
    // kept node.
    EXPECT_CALL(node, AddRef()).WillOnce(Return(1));
    EXPECT_THAT(service.IoC()->SetConfigObject(GetParam(), &node), tiber_test::FacetDone());
    EXPECT_THAT(service.IoC()->SetConfigObject(GetParam(), nullptr), tiber_test::FacetDone());
    EXPECT_EQ(Stored(), &node);
}

TEST_P(CMessageServiceIoCSlots, LaterNodeReplacesEarlierWithoutReleasingIt) {
    // Strict: "without releasing" is checked by the mocks; a Release on either fails the test.
    StrictMock<MockConfigObject> first;
    StrictMock<MockConfigObject> second;
    EXPECT_CALL(first, AddRef()).WillOnce(Return(1));
    EXPECT_CALL(second, AddRef()).WillOnce(Return(1));
    EXPECT_THAT(service.IoC()->SetConfigObject(GetParam(), &first), tiber_test::FacetDone());
    // After this the slot no longer points to the first node, yet the reference taken on it
    // remains.
    EXPECT_THAT(service.IoC()->SetConfigObject(GetParam(), &second), tiber_test::FacetDone());
    EXPECT_EQ(Stored(), &second);
}

INSTANTIATE_TEST_SUITE_P(Kinds, CMessageServiceIoCSlots, testing::Values(tiber::kConfigPlugin, tiber::kConfigPub),
                         [](const testing::TestParamInfo<const char*>& c) { return std::string(c.param); });

TEST(CMessageServiceIoC, ConfigurationIsNeverReleasedByTheService) {
    // Strict: the only check is the mocks'; a Release of either node fails the test.
    StrictMock<MockConfigObject> pub;
    StrictMock<MockConfigObject> plugin;
    EXPECT_CALL(pub, AddRef()).WillOnce(Return(1));
    EXPECT_CALL(plugin, AddRef()).WillOnce(Return(1));
    // On the heap so that Release can destroy it while both mocks are alive. A Release of a node
    // from the destructor would then reach a strict mock and fail the test.
    auto* service = new TestService();
    service->IoC()->SetConfigObject(tiber::kConfigPub, &pub);
    service->IoC()->SetConfigObject(tiber::kConfigPlugin, &plugin);
    service->Release();
}

// ---------------------------------------------------------------------------
// Dependency services

class DependencyService : public TestService {
public:
    // Catches what SetDependService passes on when it does not recognise the identifier.
    MOCK_METHOD(int32_t, OnDependService, (const char* id, void* service), (override));
};

class CMessageServiceIoCDependencies : public testing::TestWithParam<const char*> {
protected:
    // Every slot, by identifier, as a generic pointer.
    std::vector<std::pair<const char*, void*>> Slots() const {
        return {{tiber::kDepConfig, service.ConfigService()},
                {tiber::kDepMsgFactory, static_cast<void*>(service.MsgFactory())},
                {tiber::kDepLog, service.LogService()},
                {tiber::kDepPack, service.PackService()},
                {tiber::kDepSecurity, service.SecurityService()}};
    }
    // Strict: a known identifier that reaches OnDependService fails the test.
    StrictMock<DependencyService> service;
};

TEST_P(CMessageServiceIoCDependencies, StoresKnownServiceInItsOwnSlotOnly) {
    // Strict: any call on the stored dependency fails the test.
    StrictMock<MockMsgFactory> dependency;
    // Converted to IMsgFactory before it becomes a void pointer, because the factory slot reads it
    // back as that type. Starting from the mock's own type could give another address.
    void* given = static_cast<IMsgFactory*>(&dependency);
    EXPECT_THAT(service.IoC()->SetDependService(GetParam(), given), tiber_test::FacetDone());
    // One slot must hold the pointer and the other four stay null, which catches an identifier
    // wired to the wrong slot.
    for (const auto& slot : Slots()) {
        EXPECT_EQ(slot.second, std::string(slot.first) == GetParam() ? given : nullptr) << "slot " << slot.first;
    }
}

TEST_P(CMessageServiceIoCDependencies, LaterServiceReplacesEarlierAndNullIsKept) {
    int first = 0;
    int second = 0;
    IIoC* ioc = service.IoC();
    // Searches by content. The null after the loop would also satisfy the last check of this test,
    // but the check for second before it shows that the slot is found.
    auto stored = [this] {
        for (const auto& slot : Slots()) {
            if (std::string(slot.first) == GetParam()) return slot.second;
        }
        return static_cast<void*>(nullptr);
    };
    EXPECT_THAT(ioc->SetDependService(GetParam(), &first), tiber_test::FacetDone());
    EXPECT_THAT(ioc->SetDependService(GetParam(), &second), tiber_test::FacetDone());
    EXPECT_EQ(stored(), &second);
    // Here null overwrites the slot, unlike a null node given to SetConfigObject, which leaves the
    // earlier one in place.
    EXPECT_THAT(ioc->SetDependService(GetParam(), nullptr), tiber_test::FacetDone());
    EXPECT_EQ(stored(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Identifiers, CMessageServiceIoCDependencies,
                         testing::Values(tiber::kDepConfig, tiber::kDepMsgFactory, tiber::kDepLog, tiber::kDepPack,
                                         tiber::kDepSecurity),
                         [](const testing::TestParamInfo<const char*>& c) {
                             // Test names may not hold dots, so the common prefix is cut off.
                             // sizeof counts the terminator, 19 bytes in all, and the 1 taken away
                             // leaves the 18 characters to skip. An identifier shorter than that
                             // would make substr throw.
                             return std::string(c.param).substr(sizeof "com.quarnel.tiber." - 1);
                         });

TEST(CMessageServiceIoC, UnknownDependencyGoesToOnDependServiceWhateverItAnswers) {
    // An unrelated name, one with a capital, one ending in a digit and an empty text: none may
    // match a known identifier.
    const char* const ids[] = {"com.quarnel.tiber.other", "com.quarnel.tiber.Log", "com.quarnel.tiber.config2", ""};
    // What the hook answers is not passed on: 4 identifiers times 4 answers give 16 rounds, each
    // expecting the same result.
    const int32_t answers[] = {0, 1, 7, -1};
    for (const char* id : ids) {
        for (int32_t answer : answers) {
            SCOPED_TRACE(std::string("id \"") + id + "\", OnDependService answers " + std::to_string(answer));
            StrictMock<DependencyService> service;
            int dependency = 0;
            // On char pointers Eq compares addresses, so the hook must receive the very pointer
            // the caller gave, not a copy of the text.
            EXPECT_CALL(service, OnDependService(Eq(id), Eq(&dependency))).WillOnce(Return(answer));
            EXPECT_THAT(service.IoC()->SetDependService(id, &dependency), tiber_test::FacetDone());
            EXPECT_EQ(service.ConfigService(), nullptr);
            EXPECT_EQ(service.MsgFactory(), nullptr);
            EXPECT_EQ(service.LogService(), nullptr);
            EXPECT_EQ(service.PackService(), nullptr);
            EXPECT_EQ(service.SecurityService(), nullptr);
        }
    }
}

TEST(CMessageServiceIoC, FailingOnDependServiceDoesNotEscape) {
    StrictMock<DependencyService> service;
    // Without an argument list the expectation matches any arguments. The exception has to be
    // caught inside SetDependService, which still answers as done.
    EXPECT_CALL(service, OnDependService).WillOnce(Throw(std::runtime_error("cannot take it")));
    EXPECT_THAT(service.IoC()->SetDependService("com.quarnel.tiber.other", nullptr), tiber_test::FacetDone());
}

// ---------------------------------------------------------------------------
// Control

class ControlService : public TestService {
public:
    // Mocking the four operations keeps Control from running the real ones and shows which one a
    // code selects.
    MOCK_METHOD(void, OnStart, (), (override));
    MOCK_METHOD(int32_t, OnStop, (), (override));
    MOCK_METHOD(void, OnControlHookA, (), (override));
    MOCK_METHOD(void, OnControlHookB, (), (override));
};

enum class Operation { kStart, kStop, kHookA, kHookB, kNone };

struct ControlCase {
    const char* name;
    int32_t code;
    Operation operation;
};

void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << "code " << c.code;
}

class CMessageServiceMgrControl : public testing::TestWithParam<ControlCase> {};

TEST_P(CMessageServiceMgrControl, CallsTheOperationOfTheCodeAndAnswersOne) {
    const ControlCase& c = GetParam();
    // Strict: that no other operation runs, and none for an unknown code, is the mock's check.
    StrictMock<ControlService> service;
    switch (c.operation) {
        case Operation::kStart:
            EXPECT_CALL(service, OnStart());
            break;
        case Operation::kStop:
            // A timeout answer must not leak into the result of Control, which is expected to be
            // the same for every code.
            EXPECT_CALL(service, OnStop()).WillOnce(Return(TIBER2::kWaitTimeout));
            break;
        case Operation::kHookA:
            EXPECT_CALL(service, OnControlHookA());
            break;
        case Operation::kHookB:
            EXPECT_CALL(service, OnControlHookB());
            break;
        case Operation::kNone:
            break;
    }
    // The two further arguments are arbitrary nonzero values; the operations take no parameters,
    // so they are not passed on.
    EXPECT_THAT(service.Manager()->Control(c.code, 17, -9), tiber_test::FacetDone());
}

// Besides the four known codes come 0, 5, -1 and both ends of the int32_t range. An unknown code
// is ignored, but Control answers as if it had done something.
const ControlCase kControlCases[] = {
    {"Start", tiber::kControlStart, Operation::kStart},
    {"Stop", tiber::kControlStop, Operation::kStop},
    {"HookB", tiber::kControlHookB, Operation::kHookB},
    {"HookA", tiber::kControlHookA, Operation::kHookA},
    {"Zero", 0, Operation::kNone},
    {"Five", 5, Operation::kNone},
    {"MinusOne", -1, Operation::kNone},
    {"Int32Min", INT32_MIN, Operation::kNone},
    {"Int32Max", INT32_MAX, Operation::kNone},
};

INSTANTIATE_TEST_SUITE_P(Codes, CMessageServiceMgrControl, testing::ValuesIn(kControlCases),
                         [](const testing::TestParamInfo<ControlCase>& c) { return std::string(c.param.name); });

TEST(CMessageServiceMgr, ControlAnswersOneWhenTheOperationFails) {
    // Strict: an operation other than the two asked for fails the test.
    StrictMock<ControlService> service;
    EXPECT_CALL(service, OnStop()).WillOnce(Return(1));
    // Start throws and stop reports failure; in both cases the caller of Control sees neither the
    // exception nor the code.
    EXPECT_CALL(service, OnStart()).WillOnce(Throw(std::runtime_error("cannot start")));
    EXPECT_THAT(service.Manager()->Control(tiber::kControlStop, 0, 0), tiber_test::FacetDone());
    EXPECT_THAT(service.Manager()->Control(tiber::kControlStart, 0, 0), tiber_test::FacetDone());
}

TEST(CMessageServiceMgr, ManagerHookAnswersOneAndCallsNothing) {
    // Strict: "calls nothing" is the mock's check; any operation called fails the test.
    StrictMock<ControlService> service;
    int arg = 0;
    // The argument is ignored, so a pointer and null lead to the same answer.
    EXPECT_THAT(service.Manager()->ManagerHook(&arg), tiber_test::FacetDone());
    EXPECT_THAT(service.Manager()->ManagerHook(nullptr), tiber_test::FacetDone());
}

// ---------------------------------------------------------------------------
// Forwarding

enum class Peer { kNone, kFather, kChild, kOther };

const char* PeerName(Peer p) {
    switch (p) {
        case Peer::kNone:
            return "none";
        case Peer::kFather:
            return "father";
        case Peer::kChild:
            return "child";
        case Peer::kOther:
            return "other";
    }
    return "?";
}

struct ForwardCase {
    const char* name;
    bool withFather;
    bool withChild;
    // Here kNone means a null sender; as a target it means that no neighbour is posted to and the
    // message is refused.
    Peer sender;
    Peer target;
};

void PrintTo(const ForwardCase& c, std::ostream* os) {
    *os << (c.withFather ? "father" : "no father") << ", " << (c.withChild ? "child" : "no child") << ", from "
        << PeerName(c.sender) << " -> " << PeerName(c.target);
}

class CMessageServiceForward : public testing::TestWithParam<ForwardCase> {
protected:
    MockMessageService* Of(Peer p) {
        switch (p) {
            case Peer::kFather:
                return &father;
            case Peer::kChild:
                return &child;
            case Peer::kOther:
                return &other;
            case Peer::kNone:
                return nullptr;
        }
        return nullptr;
    }

    // Strict: a post to any neighbour but the target, or any touch of the message, fails the test.
    StrictMock<MockMessageService> father;
    StrictMock<MockMessageService> child;
    StrictMock<MockMessageService> other;
    StrictMock<MockEsbMessage> message;
    TestService service;
};

TEST_P(CMessageServiceForward, PostsToTheNeighbourTheSenderCallsFor) {
    const ForwardCase& c = GetParam();
    if (c.withFather) service.SetFather(&father);
    if (c.withChild) service.SetChild(&child);
    // Differs from the 1 of a refusal and from 0, so the test can tell that the target's own
    // answer comes back.
    constexpr int32_t kTargetAnswer = 42;
    if (c.target != Peer::kNone) {
        // The service names itself as sender, not the one it got the message from. A target that
        // follows the same rule then sees the message as coming from its neighbour.
        EXPECT_CALL(*Of(c.target), PostMsg(&message, static_cast<IMessageService*>(&service)))
            .WillOnce(Return(kTargetAnswer));
    }
    EXPECT_EQ(service.ForwardMsg(&message, Of(c.sender)), c.target != Peer::kNone ? kTargetAnswer : 1);
}

// The rows spell out one rule: a message goes on in the direction it was travelling. From the
// father it goes to the child, from the child to the father, and with no sender to the child or,
// failing that, the father. A missing target or a sender that is no neighbour gives 1.
const ForwardCase kForwardCases[] = {
    {"NoSenderGoesToChild", true, true, Peer::kNone, Peer::kChild},
    {"NoSenderWithoutChildGoesToFather", true, false, Peer::kNone, Peer::kFather},
    {"NoSenderWithOnlyChild", false, true, Peer::kNone, Peer::kChild},
    {"NoSenderWithoutNeighbours", false, false, Peer::kNone, Peer::kNone},
    {"FromFatherGoesToChild", true, true, Peer::kFather, Peer::kChild},
    {"FromFatherWithoutChild", true, false, Peer::kFather, Peer::kNone},
    {"FromChildGoesToFather", true, true, Peer::kChild, Peer::kFather},
    {"FromChildWithoutFather", false, true, Peer::kChild, Peer::kNone},
    {"FromOtherService", true, true, Peer::kOther, Peer::kNone},
    {"FromOtherWithoutNeighbours", false, false, Peer::kOther, Peer::kNone},
};

INSTANTIATE_TEST_SUITE_P(Senders, CMessageServiceForward, testing::ValuesIn(kForwardCases),
                         [](const testing::TestParamInfo<ForwardCase>& c) { return std::string(c.param.name); });

TEST(CMessageServiceImpl, ForwardFromNeighbourThatIsFatherAndChildGoesBackToIt) {
    // Strict: any call on the neighbour but the one post, or any touch of the message, fails the test.
    StrictMock<MockMessageService> both;
    StrictMock<MockEsbMessage> message;
    TestService service;
    // With one object on both sides the father rule and the child rule pick the same target, so
    // the message returns to its sender once.
    service.SetFather(&both);
    service.SetChild(&both);
    EXPECT_CALL(both, PostMsg(&message, static_cast<IMessageService*>(&service))).WillOnce(Return(0));
    EXPECT_THAT(service.ForwardMsg(&message, &both), tiber_test::TakenOver());
}

// ---------------------------------------------------------------------------
// Wiring

TEST(CMessageServiceImpl, SetFatherAndSetChildReplaceTheLinks) {
    // Strict: setting a link must not call the neighbour; any call fails the test.
    StrictMock<MockMessageService> a;
    StrictMock<MockMessageService> b;
    TestService service;
    EXPECT_THAT(service.SetFather(&a), tiber_test::Succeeded());
    EXPECT_THAT(service.SetChild(&b), tiber_test::Succeeded());
    EXPECT_EQ(service.Father(), &a);
    EXPECT_EQ(service.Child(), &b);
    // The father is now also the child, which the setters accept. Null then clears the child link,
    // unlike null given to SetConfigObject.
    EXPECT_THAT(service.SetFather(&b), tiber_test::Succeeded());
    EXPECT_THAT(service.SetChild(nullptr), tiber_test::Succeeded());
    EXPECT_EQ(service.Father(), &b);
    EXPECT_EQ(service.Child(), nullptr);
}

TEST(CMessageServiceImpl, JoinNeighboursLinksThemAroundTheService) {
    const struct {
        bool withFather;
        bool withChild;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.withFather ? "father" : "no father") + ", " + (c.withChild ? "child" : "no child"));
        // Strict: a call on a neighbour other than the one link asked for fails the test.
        StrictMock<MockMessageService> father;
        StrictMock<MockMessageService> child;
        IMessageService* f = c.withFather ? &father : nullptr;
        IMessageService* ch = c.withChild ? &child : nullptr;
        TestService service;
        service.SetFather(f);
        service.SetChild(ch);
        {
            // The father is told first. With both present it gets the child and the child gets the
            // father; with only one neighbour, that one is still called and gets null.
            InSequence order;
            if (c.withFather) EXPECT_CALL(father, SetChild(ch)).WillOnce(Return(0));
            if (c.withChild) EXPECT_CALL(child, SetFather(f)).WillOnce(Return(0));
        }
        EXPECT_THAT(service.JoinNeighbours(), tiber_test::Succeeded());
        EXPECT_EQ(service.Father(), f) << "the service keeps its own links";
        EXPECT_EQ(service.Child(), ch);
    }
}

// ---------------------------------------------------------------------------
// Status

TEST(CMessageServiceImpl, StatusAndReservedHooksAnswerZeroThroughoutLife) {
    tiber_test::PoolRig rig(2);
    TestService& service = *rig.service;
    EXPECT_EQ(service.GetStatus(), 0);
    ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
    EXPECT_EQ(service.GetStatus(), 0);
    // Covers start and stop: the text is taken below, after OnStop, and is not checked.
    tiber_test::CapturedStdout capturedOut;
    service.OnStart();
    EXPECT_EQ(service.GetStatus(), 0);
    EXPECT_THAT(service.OnStop(), tiber_test::Succeeded());
    capturedOut.Text();
    EXPECT_EQ(service.GetStatus(), 0);
    EXPECT_EQ(service.ReservedHookA(), 0);
    EXPECT_EQ(service.ReservedHookB(), 0);
}

}  // namespace
