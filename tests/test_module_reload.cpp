// A host that reloads the module forever (on every configuration change):
// each cycle loads the library, relays through a new service from the
// loading thread and from a second thread that then ends, and unloads the
// library again. Whatever the library takes from the process it must give
// back at unload, or a long-lived host runs out of it: a thread-local index
// (Windows has 1088 per process, and the next one a fresh TlsAlloc returns
// rises by one per leaked index), a thread-specific key (glibc has 1024),
// heap blocks, resident memory.
//
// Each resource is read after every cycle and compared with its reading
// after the first few; the test stops at the first cycle where one has
// moved beyond a small allowance, naming it. TIBER_RELOAD_CYCLES sets the
// number of cycles (more than the index limit by default).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "host/module_loader.h"
#include "support/heap_blocks.h"
#include "support/module_fixture.h"
#include "support/rewriter_rig.h"

namespace {

constexpr int kDefaultCycles = 1500;
// Cycles before the readings that the others are held to: the first ones
// settle the host's own caches (the loader's, the heap's, the test's).
constexpr int kSettlingCycles = 5;
constexpr unsigned kThreadDeadlineMs = 60000;

int Cycles() {
    const char* text = std::getenv("TIBER_RELOAD_CYCLES");
    const int cycles = text != nullptr ? std::atoi(text) : 0;
    return cycles > kSettlingCycles ? cycles : kDefaultCycles;
}

// One thing read from the process, and how far it may move from its reading
// after the settling cycles.
struct Gauge {
    const char* name;
    std::function<long()> read;
    long allowance;
};

#if defined(_WIN32)

// The index a new TlsAlloc gets: the lowest free one, so it rises by one for
// every index that a library took and never gave back.
long FreshTlsIndex() {
    const DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    return index == TLS_OUT_OF_INDEXES ? -1 : static_cast<long>(index);
}

std::vector<Gauge> Gauges() {
    return {{"the index of a fresh TlsAlloc", FreshTlsIndex, 0}, {"busy heap blocks", tiber_test::BusyHeapBlocks, 8}};
}

// Runs `body` on a new system thread and waits for the thread to end; false
// when it did not end by the deadline (it is left running).
bool RunOnThreadThatEnds(const std::function<void()>& body) {
    const auto start = [](void* argument) -> DWORD {
        (*static_cast<const std::function<void()>*>(argument))();
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, 0, start, const_cast<std::function<void()>*>(&body), 0, nullptr);
    if (thread == nullptr) return false;
    const bool ended = WaitForSingleObject(thread, kThreadDeadlineMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

#else

// The key a new pthread_key_create gets: the lowest free one, as the index
// above.
long FreshThreadKey() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return -1;
    pthread_key_delete(key);
    return static_cast<long>(key);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TIBER_RELOAD_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TIBER_RELOAD_SANITIZED 1
#endif

#if !defined(TIBER_RELOAD_SANITIZED)
// Resident memory in KiB.
long ResidentKiB() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
#endif

std::vector<Gauge> Gauges() {
    std::vector<Gauge> gauges{{"the key of a fresh pthread_key_create", FreshThreadKey, 0}};
#if !defined(TIBER_RELOAD_SANITIZED)
    // A sanitizer's runtime holds freed memory back (ASan's quarantine) and
    // keeps state of its own per load, so there the resident size says
    // nothing of the library; its leak check at exit looks at the heap.
    gauges.push_back({"resident KiB", ResidentKiB, 2048});
#endif
    return gauges;
}

bool RunOnThreadThatEnds(const std::function<void()>& body) {
    struct Meeting {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    auto meeting = std::make_shared<Meeting>();
    std::thread thread([meeting, &body] {
        body();
        std::lock_guard<std::mutex> lock(meeting->mutex);
        meeting->done = true;
        meeting->ended.notify_all();
    });
    std::unique_lock<std::mutex> lock(meeting->mutex);
    if (!meeting->ended.wait_for(lock, std::chrono::milliseconds(kThreadDeadlineMs), [&] { return meeting->done; })) {
        thread.detach();
        return false;
    }
    lock.unlock();
    thread.join();
    return true;
}

#endif

TEST(Reload, LoadRelayOnTwoThreadsUnloadGivesBackWhatItTook) {
    const int cycles = Cycles();
    const std::vector<Gauge> gauges = Gauges();
    std::vector<long> settled(gauges.size(), 0);
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        auto module = std::make_unique<host::LoadedModule>();
        ASSERT_TRUE(module->Open(TIBER_MODULE_PATH, tiber_test::kModuleEntry)) << module->error();
        {
            tiber_test::RewriterRig rig(*module);
            rig.RelayOne();
            if (!RunOnThreadThatEnds([&rig] { rig.RelayOne(); })) {
                // The thread may still be in the library: keep it loaded.
                module.release();
                FAIL() << "cycle " << cycle << ": the relaying thread did not end within " << kThreadDeadlineMs
                       << " ms";
            }
            ASSERT_EQ(rig.Rewritten(), 2) << "cycle " << cycle;
        }
        module.reset();

        for (std::size_t i = 0; i < gauges.size(); ++i) {
            const long now = gauges[i].read();
            if (cycle == kSettlingCycles) settled[i] = now;
            if (cycle <= kSettlingCycles) continue;
            ASSERT_LE(now - settled[i], gauges[i].allowance)
                << gauges[i].name << ": " << settled[i] << " after cycle " << kSettlingCycles << ", " << now
                << " after cycle " << cycle;
        }
    }
    std::string readings;
    for (std::size_t i = 0; i < gauges.size(); ++i) {
        readings += std::string(", ") + gauges[i].name + " " + std::to_string(settled[i]) + " -> " +
                    std::to_string(gauges[i].read());
    }
    std::printf("reload: %d cycles%s\n", cycles, readings.c_str());
}

}  // namespace
