// The module floor: a library of its own whose service makes exactly the
// host calls of one rewriting relay (those of host_calls.cpp) from inside
// its PostMsg, entered like the module's through the virtual PostMsg, and
// keeps the destination's result as the module must (a refused message is
// released). It finds no route and looks up no text: what it costs beyond
// host_calls.cpp's floor is the cost of being a module at all, the least a
// relay can cost from inside a library.
//
// Not shipped; bench/relay_rig.cpp opens it. One export, BenchModuleFloor:
// a new service posting to `destination` and writing `text` (both kept, not
// owned); the service's Release destroys it.
//
// Pitfall: as for host_calls.cpp, nothing here may see an implementation
// of the host's interfaces, or the calls are no longer the calls a module
// makes.
#include <cstdint>

#include "bench/message_items.h"
#include "tiber/tiber.h"

#if defined(_WIN32)
#define BENCH_FLOOR_EXPORT extern "C" __declspec(dllexport)
#else
#define BENCH_FLOOR_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace bench {
namespace {

class ModuleFloor final : public IMessageService {
public:
    ModuleFloor(IMessageService* destination, const char* text) : m_destination(destination), m_text(text) {}

    int32_t QueryInterface(const char*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override {
        delete this;
        return 0;
    }
    int32_t PostMsg(IEsbMessage* message, IMessageService*) override {
        const char* name = message->GetItem(kTagDestination)->GetString(kDestinationIndex);
        if (name == nullptr) return 0;
        if (message->GetItem(kTagCode)->GetInt(0) == kRewriteCode && message->IsExist(kTagErrorNumber) != 0) {
            if (message->GetItem(kTagErrorNumber)->GetInt(0) != 0)
                message->GetItem(kTagErrorText)->SetString(m_text, 0);
        }
        if (m_destination->PostMsg(message, this) != 0) message->Release();
        return 0;
    }
    int32_t SetFather(IMessageService*) override { return 0; }
    int32_t SetChild(IMessageService*) override { return 0; }
    int32_t JoinNeighbours() override { return 0; }
    const char* GetServiceName() override { return "module floor"; }
    void SetServiceName(const char*) override {}
    int32_t GetStatus() override { return 0; }
    int32_t ReservedHookA() override { return 0; }
    int32_t ReservedHookB() override { return 0; }

private:
    IMessageService* const m_destination;
    const char* const m_text;
};

}  // namespace
}  // namespace bench

BENCH_FLOOR_EXPORT IMessageService* BenchModuleFloor(IMessageService* destination, const char* text) {
    return new bench::ModuleFloor(destination, text);
}
