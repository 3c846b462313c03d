// The module's per-thread state on Windows, where the library keeps a heap
// block per thread that relays: host threads that come and go, and threads
// still alive when the host unloads the library, leave no block behind.
// The count is of busy blocks over every heap of the process (the C
// runtime's included), before and after.
#include <gtest/gtest.h>
#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/module_loader.h"
#include "support/heap_blocks.h"
#include "support/module_fixture.h"
#include "support/rewriter_rig.h"

namespace {

using tiber_test::BusyHeapBlocks;
using Rig = tiber_test::RewriterRig;

void RelayOnThreads(Rig& rig, int threads) {
    for (int i = 0; i < threads; ++i) std::thread([&rig] { rig.RelayOne(); }).join();
}

TEST(ThreadLifetimes, ThreadsThatRelayAndEndLeaveNoHeapBlocks) {
    host::LoadedModule module;
    ASSERT_TRUE(module.Open(TIBER_MODULE_PATH, tiber_test::kModuleEntry)) << module.error();
    {
        Rig rig(module);
        RelayOnThreads(rig, 200);  // the heaps settle
        const long before = BusyHeapBlocks();
        RelayOnThreads(rig, 2000);
        const long after = BusyHeapBlocks();
        EXPECT_LT(after - before, 100) << "2000 thread lifetimes: " << before << " busy blocks before, " << after
                                       << " after";
    }
}

constexpr int kLiveThreads = 50;

// Busy blocks that a load, a use and an unload of the library leave while
// kLiveThreads threads live through it, each relaying once through the
// library if `relay`. The threads are started, and the heaps counted,
// before the library is loaded: what the system keeps per living thread is
// in both counts.
long BlocksLeftByAnUnload(bool relay) {
    constexpr int kThreads = kLiveThreads;
    std::mutex mutex;
    std::condition_variable changed;
    int phase = 0;  // 0: wait, 1: relay once, 2: end
    int parked = 0;
    int relayed = 0;
    Rig* rig = nullptr;
    // The system's own fiber-local storage of a thread is made on the
    // thread's first FlsSetValue, and the host's on the first message a
    // thread handles: each thread makes both here, before the count, so
    // that only the library's blocks are measured.
    const DWORD ownSlot = FlsAlloc(nullptr);
    EXPECT_NE(ownSlot, FLS_OUT_OF_INDEXES);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            FlsSetValue(ownSlot, &phase);
            // The host's own per-thread state (a message's release marks
            // its thread), made before the count too.
            tiber_test::RelayMessage(nullptr, "A", 1, 7)->Release();
            std::unique_lock<std::mutex> lock(mutex);
            ++parked;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return phase != 0; });
            if (phase != 1) return;
            lock.unlock();
            if (relay) rig->RelayOne();
            lock.lock();
            ++relayed;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return phase == 2; });
        });
    }
    const auto setPhase = [&](int next) {
        std::lock_guard<std::mutex> lock(mutex);
        phase = next;
        changed.notify_all();
    };
    bool allParked = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        allParked = changed.wait_for(lock, std::chrono::seconds(60), [&] { return parked == kThreads; });
    }
    const long before = BusyHeapBlocks();
    bool allRelayed = false;
    if (allParked) {
        host::LoadedModule module;
        EXPECT_TRUE(module.Open(TIBER_MODULE_PATH, tiber_test::kModuleEntry)) << module.error();
        auto made = std::make_unique<Rig>(module);
        rig = made.get();
        setPhase(1);
        {
            std::unique_lock<std::mutex> lock(mutex);
            allRelayed = changed.wait_for(lock, std::chrono::seconds(60), [&] { return relayed == kThreads; });
        }
        made.reset();
    }
    // The library is unloaded here, with every relaying thread alive.
    const long after = BusyHeapBlocks();
    setPhase(2);
    for (std::thread& thread : threads) thread.join();
    FlsFree(ownSlot);
    EXPECT_TRUE(allParked);
    EXPECT_TRUE(allRelayed);
    return after - before;
}

// The loader itself keeps blocks per living thread for a library it loaded
// (Wine does, for the library's TLS): the same load and unload with threads
// that do not relay is the control.
TEST(ThreadLifetimes, UnloadingFreesTheBlocksOfThreadsStillAlive) {
    {
        host::LoadedModule warm;  // the loader's and the runtime's own first-use blocks
        ASSERT_TRUE(warm.Open(TIBER_MODULE_PATH, tiber_test::kModuleEntry)) << warm.error();
        Rig rig(warm);
        rig.RelayOne();
    }
    const long control = BlocksLeftByAnUnload(false);
    const long relayed = BlocksLeftByAnUnload(true);
    EXPECT_LT(relayed - control, kLiveThreads / 2)
        << kLiveThreads << " live threads: " << control << " blocks left without relays, " << relayed << " with";
}

}  // namespace
