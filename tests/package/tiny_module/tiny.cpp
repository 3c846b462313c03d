// The smallest useful module: one service on the base, relaying nothing,
// with one management function of its own (number 2, after the base's two).
// It builds against the installed SDK (see CMakeLists.txt beside it) and
// loads in tiber-host as <module library="vqs_tiny" entry="Tiny"/> or with
// path="...".
#include <new>

#include "tiber/Class/service_impl.h"
#include "tiber/export.h"
#include "tiber/ids.h"
#include "tiber/module.h"

namespace {

// The service identifier: the record's name, and what a service of this
// module answers QueryInterface with itself for.
constexpr char kName[] = "tiny";

class CTiny : public CMessageServiceImpl {
public:
    // Management functions are registered by the constructor only, numbered
    // in call order after the base's mf_GetFuncList (0) and GetMsgsInQ (1).
    CTiny() { RegisterFunction(&Hello, "mf_Hello"); }

    int32_t OnInit() override {
        // No worker pool: this service queues nothing (a service that
        // relays on the posting thread overrides PostMsg instead).
        RunWithoutPool();
        return CMessageServiceImpl::OnInit();
    }

private:
    // Answers one column and one row: the service's name. 0: the function
    // ran; what it did is in the answer.
    static int32_t Hello(CMessageServiceImpl* service, IMgrRequest*, IMgrAnswer* answer) {
        answer->AddField("greeting", 'S', kAnswerColumnWidth, kAnswerColumnScale);
        answer->AddString(service->GetServiceName());
        return 0;
    }
};

}  // namespace

// The four entry points, C names, nothing else exported: TIBER_MODULE_API
// marks them, and tiber_add_module(... NAME Tiny ...) exports these four
// and nothing else. A host finds GetTinyInfo by name and reaches the other
// three through the record.
extern "C" {
TIBER_MODULE_API int32_t GetTinyInfo(int32_t index, ModuleInfo* record);
TIBER_MODULE_API int32_t GetTinyInit(IKnown* service, void* arg);
TIBER_MODULE_API IKnown* GetTinyInstance();
TIBER_MODULE_API const char* GetTinyDependSvr(void* arg);

// Entry 0 is the only one: 1 when written (or when `record` is null), 0 for
// any other index.
int32_t GetTinyInfo(int32_t index, ModuleInfo* record) {
    if (index != 0) return 0;
    if (record == nullptr) return 1;
    record->name = kName;
    record->version = 1;
    record->init = &GetTinyInit;
    record->instance = &GetTinyInstance;
    record->depend = &GetTinyDependSvr;
    record->buildStamp = __DATE__ " " __TIME__;
    return 1;
}

// 0 initialised, 1 failed; also 1 for a null service or an object that is
// not one of this module's (only those answer kName with themselves).
int32_t GetTinyInit(IKnown* service, void*) {
    if (service == nullptr) return 1;
    void* self = nullptr;
    if (service->QueryInterface(kName, &self) != 1 || self != static_cast<void*>(service)) return 1;
    return static_cast<CTiny*>(static_cast<IMessageService*>(service))->OnInit();
}

// A new service, or null when memory ran out; the host ends it with Release().
IKnown* GetTinyInstance() {
    CTiny* service = new (std::nothrow) CTiny();
    if (service != nullptr) service->SetServiceId(kName);
    return service;
}

// The one host service the base needs: the message factory.
const char* GetTinyDependSvr(void*) {
    return tiber::kDepMsgFactory;
}
}
