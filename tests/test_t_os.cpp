// The platform layer: threads, the wait for several threads, the locks, and
// the number readers the base uses for configuration texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rules/number.h"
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

// Loops until signalled, lingers a little so that a caller that does not
// wait for Run() to return would see it unfinished, then finishes.
class SignalledThread : public TIBER2::CThread {
public:
    explicit SignalledThread(std::atomic<bool>& finished) : m_finished(finished) {}
    ~SignalledThread() override { Stop(-1); }

protected:
    int Run() override {
        while (!IsSignalled()) std::this_thread::yield();
        std::this_thread::sleep_for(20ms);
        m_finished.store(true);
        return 0;
    }

private:
    std::atomic<bool>& m_finished;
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
    SignalledThread thread(finished);
    ASSERT_TRUE(thread.Start());
    EXPECT_EQ(thread.Stop(kGenerousMs), 0);
    EXPECT_TRUE(thread.IsSignalled());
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

void PrintTo(const UnboundedCase& c, std::ostream* os) { *os << c.timeoutMs << " ms"; }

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

// ---------------------------------------------------------------------------
// CThreadMutex and CReadWriteLock

TEST(CThreadMutex, SerialisesUpdates) {
    TIBER2::CThreadMutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&mutex, &counter, t] {
            for (int i = 0; i < 20000; ++i) {
                if (t % 2 == 0) {
                    TIBER2::CMutexGuard guard(mutex);
                    ++counter;
                } else {
                    mutex.Acquire();
                    ++counter;
                    mutex.Release();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 4 * 20000);
}

TEST(CReadWriteLock, ReadersHoldItTogether) {
    // Every reader waits, inside the read side, until all are inside: a read
    // side that admitted one reader at a time would never get there.
    constexpr int kReaders = 4;
    TIBER2::CReadWriteLock lock;
    std::mutex mutex;
    std::condition_variable cond;
    int inside = 0;
    std::atomic<int> metAll{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            lock.ReadAcquire();
            {
                std::unique_lock<std::mutex> guard(mutex);
                ++inside;
                cond.notify_all();
                if (cond.wait_for(guard, std::chrono::milliseconds(kGenerousMs),
                                  [&] { return inside == kReaders; })) {
                    metAll.fetch_add(1);
                }
            }
            lock.ReadRelease();
        });
    }
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(metAll.load(), kReaders);
}

// Threads that first read together get counters of their own: up to
// kSlots of them never write the same cache line.
TEST(CReadWriteLock, ThreadsStartedTogetherGetDistinctReaderSlots) {
    constexpr unsigned kThreads = TIBER2::CReadWriteLock::kSlots;
    TIBER2::CReadWriteLock lock;
    std::mutex mutex;
    std::condition_variable allIn;
    unsigned in = 0;
    std::vector<std::uintptr_t> slots(kThreads);
    std::vector<const void*> blocks(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            TIBER2::CReadGuard guard(lock);
            TIBER2::ThreadBlock& block = TIBER2::ThisThreadBlock();
            EXPECT_EQ(&block, &TIBER2::ThisThreadBlock()) << "one block for the thread's life";
            slots[t] = TIBER2::CReadWriteLock::SlotOf(block);
            blocks[t] = &block;
            // Stay alive (and reading) until every thread has its slot.
            std::unique_lock<std::mutex> hold(mutex);
            ++in;
            allIn.notify_all();
            EXPECT_TRUE(allIn.wait_for(hold, std::chrono::seconds(20), [&] { return in == kThreads; }));
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(std::unique(slots.begin(), slots.end()), slots.end()) << "two threads share a reader counter";
    EXPECT_GE(slots.front(), 1u);
    EXPECT_LE(slots.back(), static_cast<std::uintptr_t>(TIBER2::CReadWriteLock::kSlots));
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(std::unique(blocks.begin(), blocks.end()), blocks.end()) << "two threads share a block";
}

// A thread that reads through a guard gets in again at once, also while a
// writer waits (the writer waits for the outer read, which would otherwise
// wait for the inner one: a deadlock); the writer gets in once both end.
TEST(CReadWriteLock, NestedGuardGetsInPastAWaitingWriter) {
    TIBER2::CReadWriteLock lock;
    std::atomic<bool> writerIn{false};
    std::promise<void> nestedIn;
    std::future<void> nested = nestedIn.get_future();
    std::thread writer;
    std::thread reader([&] {
        TIBER2::CReadGuard outer(lock);
        EXPECT_TRUE(lock.ReadHeldByThisThread());
        writer = std::thread([&] {
            TIBER2::CWriteGuard guard(lock);
            writerIn = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the writer waits by now
        {
            TIBER2::CReadGuard inner(lock);
            EXPECT_FALSE(writerIn.load()) << "a writer got in beside a reader";
        }
        nestedIn.set_value();
        EXPECT_FALSE(writerIn.load());
    });
    if (nested.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::printf("HANG: the nested read waited for the writer (deadlock)\n");
        std::fflush(stdout);
        std::_Exit(1);
    }
    reader.join();
    writer.join();
    EXPECT_TRUE(writerIn.load());
    EXPECT_FALSE(lock.ReadHeldByThisThread());
}

// Exclusion of writers from readers and from each other, under load, is
// test_rwlock_stress.

// ---------------------------------------------------------------------------
// Numbers from configuration texts

struct ParseCase {
    const char* name;
    const char* text;
    int32_t expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << (c.text != nullptr ? testing::PrintToString(c.text) : std::string("null")) << " -> " << c.expected;
}

class ParseInt32Test : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseInt32Test, ReadsLikeStrtolClampedToInt32) {
    EXPECT_EQ(tiber::ParseInt32(GetParam().text), GetParam().expected);
}

const ParseCase kParseCases[] = {
    {"Zero", "0", 0},
    {"Plain", "42", 42},
    {"Negative", "-17", -17},
    {"PlusSign", "+8", 8},
    {"NegativeZero", "-0", 0},
    {"LeadingBlanks", "   12", 12},
    {"EveryWhiteSpaceKind", " \t\n\v\f\r9", 9},
    {"BlanksBeforeSign", "  -5", -5},
    {"TrailingLetters", "123abc", 123},
    {"StopsAtInnerBlank", "12 34", 12},
    {"StopsAtDecimalPoint", "3.9", 3},
    {"HexPrefixIsNotRead", "0x1A", 0},
    {"LeadingZeros", "0007", 7},
    {"LettersOnly", "abc", 0},
    {"Empty", "", 0},
    {"BlanksOnly", "   ", 0},
    {"Null", nullptr, 0},
    {"SignOnly", "-", 0},
    {"TwoSigns", "+-5", 0},
    {"BlankAfterSign", "- 5", 0},
    {"Max", "2147483647", INT32_MAX},
    {"Min", "-2147483648", INT32_MIN},
    {"JustAboveMax", "2147483648", INT32_MAX},
    {"JustBelowMin", "-2147483649", INT32_MIN},
    {"TwentyDigits", "12345678901234567890", INT32_MAX},
    {"TwentyDigitsNegative", "-12345678901234567890", INT32_MIN},
    {"ManyLeadingZeros", "0000000000000000000000001", 1},
};

INSTANTIATE_TEST_SUITE_P(Texts, ParseInt32Test, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& c) { return std::string(c.param.name); });

struct PlainCase {
    const char* name;
    const char* text;
    bool plain;
};

void PrintTo(const PlainCase& c, std::ostream* os) {
    *os << (c.text != nullptr ? testing::PrintToString(c.text) : std::string("null")) << " -> " << c.plain;
}

class IsPlainInt32Test : public testing::TestWithParam<PlainCase> {};

TEST_P(IsPlainInt32Test, AcceptsOnlyAnOptionalMinusAndDigitsInRange) {
    EXPECT_EQ(tiber::IsPlainInt32(GetParam().text), GetParam().plain);
}

const PlainCase kPlainCases[] = {
    {"Zero", "0", true},
    {"NegativeZero", "-0", true},
    {"Positive", "123", true},
    {"Negative", "-123", true},
    {"Max", "2147483647", true},
    {"Min", "-2147483648", true},
    {"ManyLeadingZeros", "000000000000000000042", true},
    {"JustAboveMax", "2147483648", false},
    {"JustBelowMin", "-2147483649", false},
    {"TwoToThe32", "4294967296", false},
    {"TwentyDigits", "99999999999999999999", false},
    {"Empty", "", false},
    {"Null", nullptr, false},
    {"MinusOnly", "-", false},
    {"PlusSign", "+5", false},
    {"TwoMinus", "--5", false},
    {"LeadingBlank", " 5", false},
    {"TrailingBlank", "5 ", false},
    {"TrailingLetter", "5a", false},
    {"LeadingLetter", "a5", false},
    {"DecimalPoint", "1.0", false},
};

INSTANTIATE_TEST_SUITE_P(Texts, IsPlainInt32Test, testing::ValuesIn(kPlainCases),
                         [](const testing::TestParamInfo<PlainCase>& c) { return std::string(c.param.name); });

}  // namespace
