// TIBER2::CThread and TIBER2::WaitForThreads: a thread starts once, Stop and
// the destructor wait for Run() to return, and the wait for several threads
// ends when all have ended, or at its time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "t_os/t_os.h"

namespace {

using namespace std::chrono_literals;
using TIBER2::kWaitTimeout;
using TIBER2::THREAD_HANDLE;
using TIBER2::WaitForThreads;

// Only a guard against hangs: no correct run comes near it.
constexpr long kGenerousMs = 20000;

// A one-way gate: threads wait until it is opened.
class Gate {
public:
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_cond.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_open; });
    }
    // False when the gate stayed shut for `ms` milliseconds.
    bool WaitFor(long ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = false;
};

// Runs until its gate opens (or at once without a gate), then notes that
// Run() has returned. Like every subclass whose Run() uses its members, it
// ends Run() in its own destructor, before its members go.
class GatedThread : public TIBER2::CThread {
public:
    explicit GatedThread(Gate* gate = nullptr) : m_gate(gate) {}
    ~GatedThread() override {
        if (m_gate != nullptr) m_gate->Open();
        Stop(-1);
    }
    bool Finished() const { return m_finished.load(); }

protected:
    int Run() override {
        if (m_gate != nullptr) m_gate->Wait();
        m_finished.store(true);
        return 0;
    }

private:
    Gate* m_gate;
    std::atomic<bool> m_finished{false};
};

// Loops until signalled, says so, then finishes once its gate opens: until
// then, a Stop that answers 0 did not wait for Run() to return.
class SignalledThread : public TIBER2::CThread {
public:
    SignalledThread(std::atomic<bool>& finished, Gate& sawSignal, Gate& mayFinish)
        : m_finished(finished), m_sawSignal(sawSignal), m_mayFinish(mayFinish) {}
    ~SignalledThread() override {
        m_mayFinish.Open();
        Stop(-1);
    }

protected:
    int Run() override {
        while (!IsSignalled()) std::this_thread::yield();
        m_sawSignal.Open();
        m_mayFinish.Wait();
        m_finished.store(true);
        return 0;
    }

private:
    std::atomic<bool>& m_finished;
    Gate& m_sawSignal;
    Gate& m_mayFinish;
};

// What LingeringThread reports, kept outside the object: the thread goes on
// after the derived part of its object is gone.
struct Lingering {
    Gate entered;
    std::atomic<bool> finished{false};
};
Lingering* g_lingering = nullptr;

// Has no destructor of its own, so only ~CThread can wait for it. Touches
// nothing of the derived object once Run() has been entered.
class LingeringThread : public TIBER2::CThread {
protected:
    int Run() override {
        g_lingering->entered.Open();
        while (!IsSignalled()) std::this_thread::yield();
        std::this_thread::sleep_for(20ms);
        g_lingering->finished.store(true);
        return 0;
    }
};

class ThrowingThread : public TIBER2::CThread {
protected:
    int Run() override { throw std::runtime_error("worker failed"); }
};

// ---------------------------------------------------------------------------
// CThread

TEST(CThread, HandleIsNullBeforeStartAndStableAfter) {
    Gate gate;
    GatedThread thread(&gate);
    EXPECT_EQ(thread.GetId(), nullptr);
    ASSERT_TRUE(thread.Start());
    const THREAD_HANDLE handle = thread.GetId();
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(thread.GetId(), handle);
    EXPECT_FALSE(thread.Start()) << "a thread starts once";
    gate.Open();
    EXPECT_EQ(thread.Stop(kGenerousMs), 0);
    EXPECT_TRUE(thread.Finished());
}

TEST(CThread, StopSignalsAndWaitsForRunToReturn) {
    std::atomic<bool> finished{false};
    Gate sawSignal;
    Gate mayFinish;
    SignalledThread thread(finished, sawSignal, mayFinish);
    ASSERT_TRUE(thread.Start());
    // Run() has left its loop, on the signal of this first Stop, and waits
    // at its gate: the Stop must time out.
    EXPECT_EQ(thread.Stop(30), kWaitTimeout) << "Stop returned before Run() had returned";
    EXPECT_TRUE(thread.IsSignalled());
    EXPECT_TRUE(sawSignal.WaitFor(kGenerousMs)) << "Run() never saw the signal";
    EXPECT_FALSE(finished.load());
    mayFinish.Open();
    EXPECT_EQ(thread.Stop(kGenerousMs), 0);
    EXPECT_TRUE(finished.load()) << "Stop returned 0 before Run() had returned";
}

TEST(CThread, StopOfThreadNeverStartedReturnsZero) {
    GatedThread thread;
    EXPECT_EQ(thread.Stop(0), 0);
    EXPECT_TRUE(thread.IsSignalled());
    EXPECT_EQ(thread.GetId(), nullptr);
}

TEST(CThread, StopTimesOutWhileRunGoesOn) {
    Gate gate;
    GatedThread thread(&gate);
    ASSERT_TRUE(thread.Start());
    EXPECT_EQ(thread.Stop(30), kWaitTimeout);
    EXPECT_FALSE(thread.Finished());
    gate.Open();
    EXPECT_EQ(thread.Stop(kGenerousMs), 0);
    EXPECT_TRUE(thread.Finished());
}

TEST(CThread, DestructorWaitsForRunToReturn) {
    Lingering state;
    g_lingering = &state;
    {
        LingeringThread thread;
        ASSERT_TRUE(thread.Start());
        state.entered.Wait();
        thread.Signal();
    }
    EXPECT_TRUE(state.finished.load()) << "the thread outlived its object";
    g_lingering = nullptr;
}

TEST(CThread, RunThatThrowsStillEnds) {
    ThrowingThread thread;
    ASSERT_TRUE(thread.Start());
    const THREAD_HANDLE handle = thread.GetId();
    EXPECT_EQ(WaitForThreads(&handle, 1, kGenerousMs), 0);
}

// ---------------------------------------------------------------------------
// WaitForThreads

// `count` threads of which those at the `gated` indices wait for the gate.
class ThreadSet {
public:
    ThreadSet(std::size_t count, const std::vector<std::size_t>& gated) {
        for (std::size_t i = 0; i < count; ++i) {
            bool wait = false;
            for (std::size_t g : gated) wait = wait || g == i;
            m_threads.push_back(std::make_unique<GatedThread>(wait ? &m_gate : nullptr));
        }
        for (auto& thread : m_threads) {
            EXPECT_TRUE(thread->Start());
            m_handles.push_back(thread->GetId());
        }
    }
    ~ThreadSet() { m_gate.Open(); }

    void Open() { m_gate.Open(); }
    const THREAD_HANDLE* Handles() const { return m_handles.data(); }
    std::size_t Count() const { return m_handles.size(); }

private:
    Gate m_gate;  // declared first: opened before any thread is joined
    std::vector<std::unique_ptr<GatedThread>> m_threads;
    std::vector<THREAD_HANDLE> m_handles;
};

TEST(WaitForThreads, ReturnsZeroWhenAllHaveEnded) {
    ThreadSet threads(5, {});
    EXPECT_EQ(WaitForThreads(threads.Handles(), threads.Count(), kGenerousMs), 0);
    EXPECT_EQ(WaitForThreads(threads.Handles(), threads.Count(), 0), 0) << "ended threads stay ended";
}

TEST(WaitForThreads, TimesOutWhileOneIsStillRunning) {
    ThreadSet threads(3, {1});
    EXPECT_EQ(WaitForThreads(threads.Handles(), threads.Count(), 30), kWaitTimeout);
    threads.Open();
    EXPECT_EQ(WaitForThreads(threads.Handles(), threads.Count(), kGenerousMs), 0);
}

TEST(WaitForThreads, WaitsForMoreThanSixtyFourHandles) {
    // The running thread sits past the first 64 handles.
    ThreadSet threads(100, {99});
    EXPECT_EQ(WaitForThreads(threads.Handles(), threads.Count(), 30), kWaitTimeout);
    threads.Open();
    EXPECT_EQ(WaitForThreads(threads.Handles(), threads.Count(), -1), 0);
}

TEST(WaitForThreads, NullHandlesCountAsEnded) {
    const THREAD_HANDLE none[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(WaitForThreads(none, 3, 0), 0);
    EXPECT_EQ(WaitForThreads(none, 0, 0), 0);

    ThreadSet threads(1, {0});
    const THREAD_HANDLE mixed[3] = {nullptr, threads.Handles()[0], nullptr};
    EXPECT_EQ(WaitForThreads(mixed, 3, 30), kWaitTimeout) << "a null handle does not end the wait early";
    threads.Open();
    EXPECT_EQ(WaitForThreads(mixed, 3, kGenerousMs), 0);
}

// Timeouts that put no practical limit on the wait: the wait returns 0 once
// the thread ends, however long that takes.
struct UnboundedCase {
    const char* name;
    long timeoutMs;
};

void PrintTo(const UnboundedCase& c, std::ostream* os) {
    *os << c.timeoutMs << " ms";
}

class WaitForThreadsUnbounded : public testing::TestWithParam<UnboundedCase> {};

TEST_P(WaitForThreadsUnbounded, WaitsUntilTheThreadEnds) {
    ThreadSet threads(1, {0});
    std::thread opener([&threads] {
        std::this_thread::sleep_for(100ms);
        threads.Open();
    });
    EXPECT_EQ(WaitForThreads(threads.Handles(), threads.Count(), GetParam().timeoutMs), 0);
    opener.join();
}

const UnboundedCase kUnboundedCases[] = {
    {"MinusOne", -1},
    {"MostNegative", LONG_MIN},
    {"Int32Max", INT32_MAX},
    {"LongMax", LONG_MAX},
};

INSTANTIATE_TEST_SUITE_P(Timeouts, WaitForThreadsUnbounded, testing::ValuesIn(kUnboundedCases),
                         [](const testing::TestParamInfo<UnboundedCase>& c) { return std::string(c.param.name); });

}  // namespace
