// TIBER2::ThisThreadBlock: each thread gets a block of its own, zero-filled
// on its first use, also while the heap refuses memory (a thread's first
// relay must not end the process), and threads that come and go keep
// finding one, each as new.
//
// This program replaces the global operator new and delete
// (support/heap_switch.h), so that the heap refuses every allocation of a
// thread that asks it to.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support/heap_switch.h"
#include "t_os/thread_block.h"

namespace {

using TIBER2::ThreadBlock;
using tiber_test::t_heapRefuses;

bool ZeroFilled(const ThreadBlock& block) {
    return block.reads == nullptr && block.readerSlot == 0 && block.epochRecord == nullptr && block.frames == nullptr;
}

// The calling thread's block, reached for the first time with the heap
// refusing memory.
ThreadBlock& FirstBlockWithoutHeap() {
    t_heapRefuses = true;
    ThreadBlock& block = TIBER2::ThisThreadBlock();
    t_heapRefuses = false;
    return block;
}

// Holds `expected` threads until all have come; false for one that waited
// past the deadline.
class Gathering {
public:
    explicit Gathering(int expected) : m_expected(expected) {}
    bool Arrive() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (++m_arrived == m_expected) m_all.notify_all();
        return m_all.wait_for(lock, std::chrono::seconds(60), [this] { return m_arrived >= m_expected; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_all;
    const int m_expected;
    int m_arrived = 0;
};

// More threads, one after another, than a library keeps blocks for in its
// own storage: each finds a block, as new, though the last thread wrote to
// it before it ended.
TEST(ThisThreadBlock, ThreadsThatComeAndGoEachFindANewBlockWithoutTheHeap) {
    constexpr int kThreads = 300;
    int zeroFilled = 0;
    for (int i = 0; i < kThreads; ++i) {
        std::thread([&zeroFilled] {
            ThreadBlock& block = FirstBlockWithoutHeap();
            if (ZeroFilled(block)) ++zeroFilled;
            block.frames = &block;  // left behind for the next owner
            EXPECT_EQ(&TIBER2::ThisThreadBlock(), &block) << "the same block for the thread's whole life";
        }).join();
    }
    EXPECT_EQ(zeroFilled, kThreads);
}

// Threads alive at once each have a block of their own: what one writes, no
// other sees.
TEST(ThisThreadBlock, ThreadsAliveAtOnceHaveBlocksOfTheirOwn) {
    constexpr int kThreads = 16;
    Gathering written(kThreads);
    std::mutex mutex;
    std::set<const ThreadBlock*> blocks;
    int kept = 0;
    int met = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ThreadBlock& block = FirstBlockWithoutHeap();
            const int mark = i;
            block.frames = &mark;
            const bool allCame = written.Arrive();
            std::lock_guard<std::mutex> lock(mutex);
            blocks.insert(&block);
            if (block.frames == &mark) ++kept;
            if (allCame) ++met;
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(met, kThreads) << "the threads did not meet within the deadline";
    EXPECT_EQ(blocks.size(), static_cast<std::size_t>(kThreads));
    EXPECT_EQ(kept, kThreads);
}

}  // namespace
