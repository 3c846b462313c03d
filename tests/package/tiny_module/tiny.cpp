// The smallest useful module: one service on the base, one management
// function of its own (number 2, after the base's two).
#include <new>

#include "tiber/Class/service_impl.h"
#include "tiber/module.h"

#if defined(_WIN32)
#define TINY_API __declspec(dllexport)
#else
#define TINY_API __attribute__((visibility("default")))
#endif

namespace {

constexpr char kName[] = "tiny";

class CTiny : public CMessageServiceImpl {
public:
    CTiny() { RegisterFunction(&Hello, "mf_Hello"); }
    int32_t OnInit() override {
        RunWithoutPool();
        return CMessageServiceImpl::OnInit();
    }

private:
    static int32_t Hello(CMessageServiceImpl* service, IMgrRequest*, IMgrAnswer* answer) {
        answer->AddField("greeting", 'S', 255, 4);
        answer->AddString(service->GetServiceName());
        return 0;
    }
};

}  // namespace

extern "C" {
TINY_API int32_t GetTinyInfo(int32_t index, ModuleInfo* record);

static int32_t TinyInit(IKnown* service, void*) {
    return service == nullptr ? 1 : static_cast<CTiny*>(static_cast<IMessageService*>(service))->OnInit();
}
static IKnown* TinyInstance() {
    CTiny* service = new (std::nothrow) CTiny();
    if (service != nullptr) service->SetServiceId(kName);
    return service;
}
static const char* TinyDepend(void*) { return "com.quarnel.tiber.esbmessagefactory"; }

int32_t GetTinyInfo(int32_t index, ModuleInfo* record) {
    if (index != 0) return 0;
    if (record == nullptr) return 1;
    record->name = kName;
    record->version = 1;
    record->init = &TinyInit;
    record->instance = &TinyInstance;
    record->depend = &TinyDepend;
    record->buildStamp = __DATE__ " " __TIME__;
    return 1;
}
}
