// TIBER2::CReadWriteLock: readers share it, each thread's reads are counted
// apart from other threads', and a nested read gets in past a waiting writer.
// Exclusion of writers from readers and from each other, under load, is
// test_rwlock_stress.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "t_os/t_os.h"

namespace {

// Only a guard against hangs: no correct run comes near it.
constexpr long kGenerousMs = 20000;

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
                if (cond.wait_for(guard, std::chrono::milliseconds(kGenerousMs), [&] { return inside == kReaders; })) {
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
        // The writer has raised its flag and sleeps until this thread's
        // read ends: a new reader would now be turned away.
        TIBER2::ThreadBlock& self = TIBER2::ThisThreadBlock();
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!lock.WriterAsleepOn(self) && !writerIn.load() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(lock.WriterAsleepOn(self)) << "the writer never waited for the read under way";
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

}  // namespace
