// Host-side set-up for tests of services on CMessageServiceImpl: the two
// configuration documents, a message factory with real queues, a record of
// released messages, and the host's order of hand-over before OnInit.
#ifndef TESTS_SUPPORT_SERVICE_RIG_H
#define TESTS_SUPPORT_SERVICE_RIG_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/config.h"
#include "host/message.h"
#include "host/queue.h"
#include "support/capture.h"
#include "support/test_service.h"

namespace tiber_test {

// The host's release log that also keeps the traces of every message at
// its release, by message id. Must outlive every message made with it.
class TraceLog final : public host::ReleaseLog {
public:
    TraceLog() {
        SetInspector([this](host::Message& message, int) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_traces.emplace(message.id(), message.traces());
        });
    }
    // The traces the message had when first released; empty when it was not.
    std::vector<std::string> TracesOf(uint64_t id) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_traces.find(id);
        return it == m_traces.end() ? std::vector<std::string>{} : it->second;
    }
    // How often the message was released (0 or 1 in a correct program).
    std::size_t ReleasesOf(uint64_t id) const { return CountOf(id); }
    std::size_t Count() const { return count(); }

private:
    mutable std::mutex m_mutex;
    std::map<uint64_t, std::vector<std::string>> m_traces;
};

// The common configuration ("pub") with a complete identity.
inline std::unique_ptr<host::ConfigDocument> PubConfig(const std::string& appName = "App",
                                                       const std::string& appId = "0042") {
    return host::ConfigDocument::FromString("<pub><AppInfo AppName=\"" + appName + "\" AppID=\"" + appId +
                                            "\" SvrName=\"svr\" SvrID=\"7\"/></pub>");
}

// The module's own configuration ("plugin") whose "args" section carries
// `argsAttributes`, e.g. R"(thread_num="3")".
inline std::unique_ptr<host::ConfigDocument> PluginConfig(const std::string& argsAttributes) {
    return host::ConfigDocument::FromString("<plugin><args " + argsAttributes + "/></plugin>");
}

// What the host does before OnInit: configuration and factory through the
// IoC facet, then the name.
inline void Provide(TestService& service, IConfigObject* pub, IConfigObject* plugin, IMsgFactory* factory,
                    const char* name = "svc") {
    IIoC* ioc = service.IoC();
    if (pub != nullptr) ioc->SetConfigObject(tiber::kConfigPub, pub);
    if (plugin != nullptr) ioc->SetConfigObject(tiber::kConfigPlugin, plugin);
    if (factory != nullptr) ioc->SetDependService(tiber::kDepMsgFactory, factory);
    service.SetServiceName(name);
}

// Ends a heap service the way the host does.
struct ServiceReleaser {
    void operator()(TestService* service) const {
        if (service != nullptr) service->Release();
    }
};
using ServicePtr = std::unique_ptr<TestService, ServiceReleaser>;

// A service on real host queues. Members are destroyed in reverse order:
// the service first (it hands its queues back to the factory), then the
// factory (releasing what is left), then the log.
struct PoolRig {
    TraceLog log;
    host::MsgFactory factory;
    std::unique_ptr<host::ConfigDocument> pub = PubConfig();
    std::unique_ptr<host::ConfigDocument> plugin;
    ServicePtr service;

    // A named service configured for `workers` workers; OnInit not yet run.
    explicit PoolRig(int32_t workers, const char* name = "svc")
        : plugin(PluginConfig("thread_num=\"" + std::to_string(workers) + "\"")), service(new TestService()) {
        Provide(*service, pub->Root(), plugin->Root(), &factory, name);
    }

    host::Message* NewMessage() { return host::Message::Create(&log); }
};

// A service that asks for `workers` workers and yet has no pool, for one of
// the reasons a host can bring about: OnInit never ran, the derived class
// preset "no pool" (-1), OnInit failed (no message factory), or the
// configuration asked for a negative count (then `workers` is not used).
// OnInit's diagnostics, if any, are swallowed.
enum class NoPoolReason { kNeverInitialised, kPresetNoPool, kInitFailed, kNegativeThreadNum };
constexpr NoPoolReason kNoPoolReasons[] = {NoPoolReason::kNeverInitialised, NoPoolReason::kPresetNoPool,
                                           NoPoolReason::kInitFailed, NoPoolReason::kNegativeThreadNum};

struct PoollessRig {
    host::MsgFactory factory;
    std::unique_ptr<host::ConfigDocument> pub = PubConfig();
    std::unique_ptr<host::ConfigDocument> plugin;
    TestService service;

    PoollessRig(NoPoolReason reason, int32_t workers)
        : plugin(PluginConfig("thread_num=\"" +
                              (reason == NoPoolReason::kNegativeThreadNum ? "-3" : std::to_string(workers)) + "\"")),
          service(reason == NoPoolReason::kPresetNoPool ? -1 : 0) {
        Provide(service, pub->Root(), plugin->Root(), reason == NoPoolReason::kInitFailed ? nullptr : &factory);
        tiber_test::CapturedStderr capturedErr;
        if (reason != NoPoolReason::kNeverInitialised) service.OnInit();
        capturedErr.Text();
    }
};

}  // namespace tiber_test

#endif
