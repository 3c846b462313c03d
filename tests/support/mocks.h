// GoogleMock doubles of every host interface in include/tiber.
//
// Each mock implements one interface and nothing else, so a test can put
// expectations on exactly the calls a service makes. Wrap them in
// testing::StrictMock where any unexpected call is a fault, or in
// testing::NiceMock where only a few calls matter.
#ifndef TESTS_SUPPORT_MOCKS_H
#define TESTS_SUPPORT_MOCKS_H

#include <gmock/gmock.h>

#include <cstdint>

#include "tiber/tiber.h"

namespace tiber_test {

// Each class turns the calls of one host interface into GoogleMock calls, and a test joins the
// mocks by having one return or take another, such as a message whose GetItem returns an item
// mock. Expectations must be set before the calls they cover and are checked when the mock is
// destroyed. A call with no action set returns 0 or null and writes to no out parameter. Nothing
// is counted by AddRef or freed by Release, so the test owns the mocks.
class MockKnown : public IKnown {
public:
    MOCK_METHOD(int32_t, QueryInterface, (const char* id, void** out), (override));
    MOCK_METHOD(int32_t, AddRef, (), (override));
    MOCK_METHOD(int32_t, Release, (), (override));
};

class MockEsbItem : public IEsbItem {
public:
    MOCK_METHOD(const char*, GetString, (int32_t index), (override));
    MOCK_METHOD(int32_t, GetInt, (int32_t index), (override));
    // The text comes first and the index second, so positional matchers must follow that order.
    MOCK_METHOD(int32_t, SetString, (const char* text, int32_t index), (override));
};

class MockEsbMessage : public IEsbMessage {
public:
    MOCK_METHOD(int32_t, QueryInterface, (const char* id, void** out), (override));
    MOCK_METHOD(int32_t, AddRef, (), (override));
    MOCK_METHOD(int32_t, Release, (), (override));
    // Null until a test sets an action. To stand for a destination name as RelayMessage stores it,
    // GetItem(100) has to return an item whose GetString(2) gives the name.
    MOCK_METHOD(IEsbItem*, GetItem, (int32_t tag), (override));
    MOCK_METHOD(int32_t, IsExist, (int32_t tag), (override));
    MOCK_METHOD(int32_t, AddTrace, (const char* text), (override));
};

class MockConfigObject : public IConfigObject {
public:
    MOCK_METHOD(int32_t, QueryInterface, (const char* id, void** out), (override));
    MOCK_METHOD(int32_t, AddRef, (), (override));
    MOCK_METHOD(int32_t, Release, (), (override));
    // A plain literal given as the expected name is compared by address; testing::StrEq compares
    // the characters.
    MOCK_METHOD(IConfigObject*, GetChild, (const char* name), (override));
    MOCK_METHOD(const char*, GetAttr, (const char* name), (override));
    MOCK_METHOD(IConfigObject*, FirstChild, (), (override));
    // The null returned without an action ends a walk over siblings, so a list of two nodes needs
    // the first node's NextSibling to return the second.
    MOCK_METHOD(IConfigObject*, NextSibling, (), (override));
};

class MockMsgQueue : public IMsgQueue {
public:
    // Without an action this returns null at once, whatever timeoutMs says, so a loop that polls
    // it spins instead of waiting.
    MOCK_METHOD(IEsbMessage*, Pop, (int32_t timeoutMs, IMessageService** sender), (override));
    MOCK_METHOD(int32_t, Push, (IEsbMessage * message, IMessageService* sender), (override));
    MOCK_METHOD(int32_t, GetMsgCount, (), (override));
    MOCK_METHOD(int32_t, GetMaxMsgCount, (), (override));
    MOCK_METHOD(int32_t, SetMaxWaiting, (int32_t n), (override));
    MOCK_METHOD(int32_t, SetMaxDelay, (int32_t n), (override));
    MOCK_METHOD(int32_t, GetDealedCount, (), (override));
};

class MockMsgFactory : public IMsgFactory {
public:
    MOCK_METHOD(IMsgQueue*, CreateQueue, (), (override));
    MOCK_METHOD(int32_t, DestroyQueue, (IMsgQueue * queue), (override));
};

class MockMgrRequest : public IMgrRequest {
public:
    MOCK_METHOD(const char*, GetString, (const char* name), (override));
    // An unset "function_id" reads as 0, which is the number of kFuncList and not an invalid
    // function.
    MOCK_METHOD(int32_t, GetInt, (const char* name), (override));
};

class MockMgrAnswer : public IMgrAnswer {
public:
    MOCK_METHOD(int32_t, AddField, (const char* name, char type, int32_t width, int32_t scale), (override));
    MOCK_METHOD(int32_t, AddString, (const char* text), (override));
    MOCK_METHOD(int32_t, AddInt, (int32_t value), (override));
};

class MockMessageService : public IMessageService {
public:
    MOCK_METHOD(int32_t, QueryInterface, (const char* id, void** out), (override));
    MOCK_METHOD(int32_t, AddRef, (), (override));
    MOCK_METHOD(int32_t, Release, (), (override));
    // The 0 returned without an action means "taken over" in PostCodes, yet the mock releases
    // nothing: a real message must be released by the test or its action. Return 1 to leave it
    // with the caller.
    MOCK_METHOD(int32_t, PostMsg, (IEsbMessage * message, IMessageService* sender), (override));
    MOCK_METHOD(int32_t, SetFather, (IMessageService * service), (override));
    MOCK_METHOD(int32_t, SetChild, (IMessageService * service), (override));
    MOCK_METHOD(int32_t, JoinNeighbours, (), (override));
    MOCK_METHOD(const char*, GetServiceName, (), (override));
    MOCK_METHOD(void, SetServiceName, (const char* name), (override));
    MOCK_METHOD(int32_t, GetStatus, (), (override));
    MOCK_METHOD(int32_t, ReservedHookA, (), (override));
    MOCK_METHOD(int32_t, ReservedHookB, (), (override));
};

class MockIoC : public IIoC {
public:
    MOCK_METHOD(int32_t, QueryInterface, (const char* id, void** out), (override));
    MOCK_METHOD(int32_t, AddRef, (), (override));
    MOCK_METHOD(int32_t, Release, (), (override));
    // FacetCodes knows 1 as "done", so a test that needs this answer must return 1 explicitly.
    MOCK_METHOD(int32_t, SetConfigObject, (const char* kind, IConfigObject* node), (override));
    MOCK_METHOD(int32_t, SetDependService, (const char* id, void* service), (override));
};

class MockManager : public IManager {
public:
    MOCK_METHOD(int32_t, QueryInterface, (const char* id, void** out), (override));
    MOCK_METHOD(int32_t, AddRef, (), (override));
    MOCK_METHOD(int32_t, Release, (), (override));
    // Without an action the result is 0, "run" in ManagementCodes, while the answer stays
    // untouched; return -1 to play a request that was not run.
    MOCK_METHOD(int32_t, ProcessRequest, (IMgrRequest * request, IMgrAnswer* answer), (override));
    MOCK_METHOD(int32_t, ManagerHook, (void* arg), (override));
    MOCK_METHOD(int32_t, Control, (int32_t code, int32_t arg1, int32_t arg2), (override));
};

}  // namespace tiber_test

#endif
