// TestService: a service on CMessageServiceImpl for tests of the base.
//
// It keeps the base PostMsg and pool, records every message a worker hands
// to OnMessage and releases it there, and opens the base's private state
// that tests need to look at through read-only accessors (the base's one
// friend for tests, CMessageServiceImplTestAccess).
//
// Threads: OnMessage may run on several workers at once; the record is kept
// under a mutex. Hooks are set before OnStart and only read afterwards.
#ifndef TESTS_SUPPORT_TEST_SERVICE_H
#define TESTS_SUPPORT_TEST_SERVICE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "Class/service_impl.h"

namespace tiber_test {
class TestService;
}  // namespace tiber_test

// The base's state as tests see it, mixed into TestService. Its members
// reach the base's private members as a friend; they only read, except the
// preset of the worker count, which a constructor makes.
class CMessageServiceImplTestAccess {
public:
    bool HasPool() const { return Base().m_lpQueues != nullptr; }
    IMsgQueue* Queue(int32_t index) const { return Base().m_lpQueues ? Base().m_lpQueues[index] : nullptr; }
    const TIBER2::THREAD_HANDLE* ThreadHandles() const { return Base().m_lpThreadHandles.get(); }
    bool StopRequested() const { return Base().m_bStop.load() != 0; }
    IConfigObject* CoPub() const { return Base().m_lpCoPub; }
    void* ConfigService() const { return Base().m_lpConfigSvr; }
    IMsgFactory* MsgFactory() const { return Base().m_lpMsgFactory; }
    void* LogService() const { return Base().m_lpLogSvr; }
    void* PackService() const { return Base().m_lpPackSvr; }
    void* SecurityService() const { return Base().m_lpSecuritySvr; }
    IMessageService* Father() const { return Base().m_lpFather; }
    IMessageService* Child() const { return Base().m_lpChild; }
    const char* AppName() const { return Base().m_szAppName; }
    const char* AppTag() const { return Base().m_szAppTag; }

protected:
    // The worker count before OnInit (0: from "thread_num").
    void PresetWorkers(int32_t count) { Base().m_nThreadCount = count; }

private:
    // The TestService this is part of, as its base.
    const CMessageServiceImpl& Base() const;
    CMessageServiceImpl& Base();
};

namespace tiber_test {

constexpr const char kTestServiceId[] = "test.service";

class TestService : public CMessageServiceImpl, public CMessageServiceImplTestAccess {
public:
    struct Delivery {
        IEsbMessage* message;  // for identity only: released by now
        IMessageService* sender;
        int32_t worker;
    };
    // Runs on the worker before the message is released.
    using MessageHook = std::function<void(IEsbMessage* message, IMessageService* sender, int32_t worker)>;
    // Runs first thing in the destructor, while the derived part is whole.
    using DestructionHook = std::function<void(TestService& service)>;

    // `presetWorkers` is the worker count before OnInit (0: from "thread_num").
    explicit TestService(int32_t presetWorkers = 0) {
        PresetWorkers(presetWorkers);
        SetServiceId(kTestServiceId);
    }

    ~TestService() override {
        if (m_onDestroy) m_onDestroy(*this);
    }

    int32_t OnMessage(IEsbMessage* message, IMessageService* sender, int32_t worker) override {
        m_active.fetch_add(1);
        if (m_onMessage) m_onMessage(message, sender, worker);
        message->Release();
        {
            std::lock_guard<std::mutex> lock(m_recordMutex);
            m_deliveries.push_back(Delivery{message, sender, worker});
        }
        m_recorded.notify_all();
        m_active.fetch_sub(1);
        return 0;
    }

    void SetMessageHook(MessageHook hook) { m_onMessage = std::move(hook); }
    void SetDestructionHook(DestructionHook hook) { m_onDestroy = std::move(hook); }

    std::vector<Delivery> Deliveries() const {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return m_deliveries;
    }
    std::size_t DeliveryCount() const {
        std::lock_guard<std::mutex> lock(m_recordMutex);
        return m_deliveries.size();
    }
    // True once `count` messages have been handled; false after `limit`.
    bool WaitForDeliveries(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock<std::mutex> lock(m_recordMutex);
        return m_recorded.wait_for(lock, limit, [&] { return m_deliveries.size() >= count; });
    }
    // Workers inside OnMessage now.
    int ActiveHandlers() const { return m_active.load(); }

    // The facets, as the host obtains them.
    IIoC* IoC() {
        void* out = nullptr;
        QueryInterface(tiber::kIdIoC, &out);
        return static_cast<IIoC*>(out);
    }
    IManager* Manager() {
        void* out = nullptr;
        QueryInterface(tiber::kIdManager, &out);
        return static_cast<IManager*>(out);
    }

    // What the base gives derived services, opened to tests; the rest of
    // the state comes from CMessageServiceImplTestAccess.
    using CMessageServiceImpl::Config;
    using CMessageServiceImpl::WorkerCount;
    bool Initialised() const { return IsInitialised(); }

private:
    MessageHook m_onMessage;
    DestructionHook m_onDestroy;
    mutable std::mutex m_recordMutex;
    mutable std::condition_variable m_recorded;
    std::vector<Delivery> m_deliveries;
    std::atomic<int> m_active{0};
};

}  // namespace tiber_test

inline const CMessageServiceImpl& CMessageServiceImplTestAccess::Base() const {
    return static_cast<const tiber_test::TestService&>(*this);
}
inline CMessageServiceImpl& CMessageServiceImplTestAccess::Base() {
    return static_cast<tiber_test::TestService&>(*this);
}

#endif
