// The host's side of the binary contract, written from the contract's
// description alone (interfaces, slot order, exports, record layout) and not from the
// project's own headers: whatever only the module and its own host agree on
// shows up as a failed check here.
//
// Compiled for the Microsoft C++ ABI (clang --target=x86_64-pc-windows-msvc):
// its vtables put one slot per virtual operation in declaration order, as the
// module's MinGW (Itanium ABI) build does for these classes, because none of
// them has a virtual destructor or an overload.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct IEsbMessage;
struct IEsbItem;
struct IConfigObject;
struct IMsgQueue;
struct IMgrRequest;
struct IMgrAnswer;

struct IKnown {
    virtual int32_t QueryInterface(const char* id, void** out) = 0;
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;
};

struct IMessageService : IKnown {
    virtual int32_t PostMsg(IEsbMessage* message, IMessageService* sender) = 0;
    virtual int32_t SetFather(IMessageService* service) = 0;
    virtual int32_t SetChild(IMessageService* service) = 0;
    virtual int32_t JoinNeighbours() = 0;
    virtual const char* GetServiceName() = 0;
    virtual void SetServiceName(const char* name) = 0;
    virtual int32_t GetStatus() = 0;
    virtual int32_t ReservedHookA() = 0;
    virtual int32_t ReservedHookB() = 0;
};

struct IIoC : IKnown {
    virtual int32_t SetConfigObject(const char* kind, IConfigObject* node) = 0;
    virtual int32_t SetDependService(const char* id, void* service) = 0;
};

struct IManager : IKnown {
    virtual int32_t ProcessRequest(IMgrRequest* request, IMgrAnswer* answer) = 0;
    virtual int32_t ManagerHook(void* arg) = 0;
    virtual int32_t Control(int32_t code, int32_t arg1, int32_t arg2) = 0;
};

struct IEsbMessage : IKnown {
    virtual IEsbItem* GetItem(int32_t tag) = 0;
    virtual int32_t IsExist(int32_t tag) = 0;
    virtual int32_t AddTrace(const char* text) = 0;
};

struct IEsbItem {
    virtual const char* GetString(int32_t index) = 0;
    virtual int32_t GetInt(int32_t index) = 0;
    virtual int32_t SetString(const char* text, int32_t index) = 0;
};

struct IConfigObject : IKnown {
    virtual IConfigObject* GetChild(const char* name) = 0;
    virtual const char* GetAttr(const char* name) = 0;
    virtual IConfigObject* FirstChild() = 0;
    virtual IConfigObject* NextSibling() = 0;
};

struct IMsgFactory {
    virtual IMsgQueue* CreateQueue() = 0;
    virtual int32_t DestroyQueue(IMsgQueue* queue) = 0;
};

struct IMsgQueue {
    virtual IEsbMessage* Pop(int32_t timeoutMs, IMessageService** sender) = 0;
    virtual int32_t Push(IEsbMessage* message, IMessageService* sender) = 0;
    virtual int32_t GetMsgCount() = 0;
    virtual int32_t GetMaxMsgCount() = 0;
    virtual int32_t SetMaxWaiting(int32_t n) = 0;
    virtual int32_t SetMaxDelay(int32_t n) = 0;
    virtual int32_t GetDealedCount() = 0;
};

struct IMgrRequest {
    virtual const char* GetString(const char* name) = 0;
    virtual int32_t GetInt(const char* name) = 0;
};

struct IMgrAnswer {
    virtual int32_t AddField(const char* name, char type, int32_t width, int32_t scale) = 0;
    virtual int32_t AddString(const char* text) = 0;
    virtual int32_t AddInt(int32_t value) = 0;
};

// The exports, C linkage.
struct ModuleInfo;
using InfoFn = int32_t (*)(int32_t index, ModuleInfo* record);
using InitFn = int32_t (*)(IKnown* service, void* arg);
using InstanceFn = IKnown* (*)();
using DependFn = const char* (*)(void* arg);

struct ModuleInfo {
    const char* name;
    int32_t version;
    uint8_t unwritten[4];
    InitFn init;
    InstanceFn instance;
    DependFn dependency;
    const char* buildStamp;
};
static_assert(offsetof(ModuleInfo, name) == 0, "name at 0");
static_assert(offsetof(ModuleInfo, version) == 8, "version at 8");
static_assert(offsetof(ModuleInfo, unwritten) == 12, "four unwritten bytes at 12");
static_assert(offsetof(ModuleInfo, init) == 16, "init at 16");
static_assert(offsetof(ModuleInfo, instance) == 24, "instance at 24");
static_assert(offsetof(ModuleInfo, dependency) == 32, "dependency at 32");
static_assert(offsetof(ModuleInfo, buildStamp) == 40, "build stamp at 40");
static_assert(sizeof(ModuleInfo) == 48, "48 bytes in all");
