/*
 * Exposes one service to a host through C functions. The record at index 0 carries pointers to the
 * other three, which create the service, initialise it and name its dependency. Init takes an
 * object that Instance made, and exceptions from construction or OnInit end as return values
 * instead of crossing the C boundary.
 */
#include <new>
#include <type_traits>

#include "chg_errinfo/chg_errinfo.h"
#include "chg_errinfo/vqs_chg_errinfo.h"
#include "tiber/ids.h"

namespace {
// "Mmm dd yyyy hh:mm:ss", the moment this file was compiled.
constexpr char kBuildStamp[] = __DATE__ " " __TIME__;
}  // namespace

// The entry points are checked against the record's pointer types here.
static_assert(std::is_same<decltype(&GetChgErrInfoInfo), TiberInfoFn>::value, "Info signature");
static_assert(std::is_same<decltype(&GetChgErrInfoInit), TiberInitFn>::value, "Init signature");
static_assert(std::is_same<decltype(&GetChgErrInfoInstance), TiberInstanceFn>::value, "Instance signature");
static_assert(std::is_same<decltype(&GetChgErrInfoDependSvr), TiberDependFn>::value, "DependSvr signature");

extern "C" {

int32_t GetChgErrInfoInfo(int32_t index, ModuleInfo* record) {
    if (index != 0) return 0;
    // The index alone decides the result: 0 with a null record still gives 1, while index 1 gives
    // 0.
    if (record == nullptr) return 1;
    record->name = chgerrinfo::kModuleName;
    record->version = chgerrinfo::kModuleVersion;
    record->init = &GetChgErrInfoInit;
    record->instance = &GetChgErrInfoInstance;
    record->depend = &GetChgErrInfoDependSvr;
    record->buildStamp = kBuildStamp;
    return 1;
}

int32_t GetChgErrInfoInit(IKnown* service, void*) {
    if (service == nullptr) return 1;
    // Only an object of this module answers its identifier with itself.
    void* self = nullptr;
    if (service->QueryInterface(chgerrinfo::kModuleName, &self) != 1 || self != static_cast<void*>(service)) return 1;
    try {
        // The downcasts are unchecked, so they rely on the identity test above.
        return static_cast<chgerrinfo::CChgErrInfo*>(static_cast<IMessageService*>(service))->OnInit();
    } catch (...) {
        return 1;
    }
}

IKnown* GetChgErrInfoInstance() {
    chgerrinfo::CChgErrInfo* service = nullptr;
    try {
        // Each call makes a new object and keeps no pointer to it here.
        service = new chgerrinfo::CChgErrInfo();
    } catch (...) {
        return nullptr;
    }
    service->SetServiceId(chgerrinfo::kModuleName);
    return service;
}

const char* GetChgErrInfoDependSvr(void*) {
    return tiber::kDepMsgFactory;
}

}  // extern "C"
