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

#include "host/config.h"
#include "host/endpoint.h"
#include "host/module_loader.h"
#include "host/queue.h"
#include "host/session.h"
#include "support/module_fixture.h"

namespace {

// Busy blocks in all heaps of the process.
long BusyHeapBlocks() {
    std::vector<HANDLE> heaps(256);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    long busy = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) ++busy;
        }
        HeapUnlock(heaps[i]);
    }
    return busy;
}

// A rewriter service of `module` wired between two endpoints.
class Rig {
public:
    explicit Rig(host::LoadedModule& module) : m_session(module) {
        EXPECT_TRUE(m_session.Make()) << m_session.error();
        m_plugin = host::ConfigDocument::FromString(tiber_test::TransformsXml({{"7", "seven"}}));
        m_pub = host::ConfigDocument::FromString(tiber_test::kPubXml);
        host::Session::Setup setup;
        setup.plugin = m_plugin->Root();
        setup.pub = m_pub->Root();
        setup.factory = &m_factory;
        setup.name = "rewriter";
        EXPECT_EQ(m_session.Prepare(setup), 0);
        m_session.Start();
        m_session.Wire(&m_father, &m_child);
        m_child.SetHandler([](IEsbMessage* message, IMessageService*) { message->Release(); });
    }
    ~Rig() {
        m_session.Stop();
        m_session.Release();
    }
    void RelayOne() { m_session.service()->PostMsg(tiber_test::RelayMessage(nullptr, "A", 1, 7), &m_father); }

private:
    host::MsgFactory m_factory;
    std::unique_ptr<host::ConfigDocument> m_plugin;
    std::unique_ptr<host::ConfigDocument> m_pub;
    host::Endpoint m_father{"F"};
    host::Endpoint m_child{"A"};
    host::Session m_session;
};

void RelayOnThreads(Rig& rig, int threads) {
    for (int i = 0; i < threads; ++i) std::thread([&rig] { rig.RelayOne(); }).join();
}

TEST(ThreadLifetimes, ThreadsThatRelayAndEndLeaveNoHeapBlocks) {
    host::LoadedModule module;
    ASSERT_TRUE(module.open(TIBER_MODULE_PATH, tiber_test::kModuleEntry)) << module.error();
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

TEST(ThreadLifetimes, UnloadingFreesTheBlocksOfThreadsStillAlive) {
    constexpr int kThreads = 50;
    std::mutex mutex;
    std::condition_variable changed;
    int relayed = 0;
    bool end = false;
    std::vector<std::thread> threads;
    long before = 0;
    {
        host::LoadedModule warm;  // the loader's and the runtime's own first-use blocks
        ASSERT_TRUE(warm.open(TIBER_MODULE_PATH, tiber_test::kModuleEntry)) << warm.error();
        Rig rig(warm);
        rig.RelayOne();
    }
    before = BusyHeapBlocks();
    {
        host::LoadedModule module;
        ASSERT_TRUE(module.open(TIBER_MODULE_PATH, tiber_test::kModuleEntry)) << module.error();
        Rig rig(module);
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&] {
                rig.RelayOne();
                std::unique_lock<std::mutex> lock(mutex);
                ++relayed;
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(60), [&] { return end; });
            });
        }
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return relayed == kThreads; }));
    }
    // The library is unloaded here, with every relaying thread alive.
    const long after = BusyHeapBlocks();
    {
        std::lock_guard<std::mutex> lock(mutex);
        end = true;
        changed.notify_all();
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_LT(after - before, kThreads / 2) << "busy blocks before the load " << before << ", after the unload " << after;
}

}  // namespace
