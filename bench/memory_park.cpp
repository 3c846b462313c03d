// Heap held back while a host call parks inside the module beside changes
// at the highest rate, and what is left once it returns.
//
//   memory_park [--park relay|listing|both] [--seconds 5] [--after 2000] [--writers 1]
//               [--entries 1000] [--text-bytes 64]
//
// relay: a relay's call-back (item 3's GetInt) parks; listing: the host's
// AddString parks in "mf_GetTransformTable". Meanwhile --writers threads
// replace texts of a table of --entries numbers as fast as they can for
// --seconds; then the park ends, the writers stop, and one thread makes
// --after more changes. Prints the heap in use (the C library's count of
// allocated bytes) before the park, at its highest during the park, and
// after the further changes, and what the service still waits to free.
// Nothing here checks a figure. Linux (glibc) only.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "chg_errinfo/chg_errinfo.h"
#include "chg_errinfo/chg_errinfo_mgr.h"

namespace {

using Clock = std::chrono::steady_clock;
using chgerrinfo::CChgErrInfo;

struct Options {
    std::string park = "both";
    double seconds = 5.0;
    int after = 2000;
    int writers = 1;
    int entries = 1000;
    int textBytes = 64;
};

[[noreturn]] void Usage(const char* why) {
    std::fprintf(stderr, "memory_park: %s\n", why);
    std::fprintf(stderr,
                 "usage: memory_park [--park relay|listing|both] [--seconds S] [--after N] [--writers N] "
                 "[--entries N] [--text-bytes N]\n");
    std::exit(2);
}

Options Parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) Usage("a flag without its value");
        const char* value = argv[++i];
        if (flag == "--park") {
            options.park = value;
            if (options.park != "relay" && options.park != "listing" && options.park != "both") Usage("--park");
        } else if (flag == "--seconds") {
            options.seconds = std::atof(value);
        } else if (flag == "--after") {
            options.after = std::atoi(value);
        } else if (flag == "--writers") {
            options.writers = std::atoi(value);
        } else if (flag == "--entries") {
            options.entries = std::atoi(value);
        } else if (flag == "--text-bytes") {
            options.textBytes = std::atoi(value);
        } else {
            Usage("unknown flag");
        }
    }
    if (options.seconds < 0 || options.after < 0 || options.writers < 1 || options.entries < 1 ||
        options.textBytes < 1) {
        Usage("a value out of range");
    }
    return options;
}

double HeapMiB() {
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// A host call that waits inside the module until released.
class Park {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    // Until the parked call is inside; false after 30 s.
    bool Inside() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_inside; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_inside = false;
    bool m_released = false;
};

// An answer whose first AddString parks.
class ParkingAnswer final : public IMgrAnswer {
public:
    explicit ParkingAnswer(Park& park) : m_park(park) {}
    int32_t AddField(const char*, char, int32_t, int32_t) override { return 0; }
    int32_t AddString(const char*) override {
        if (!m_parked) {
            m_parked = true;
            m_park.Wait();
        }
        return 0;
    }
    int32_t AddInt(int32_t) override { return 0; }

private:
    Park& m_park;
    bool m_parked = false;
};

void Run(const Options& options, const std::string& kind) {
    CChgErrInfo* service = new CChgErrInfo();
    bench::BenchSink father("F");
    bench::BenchSink child("A");
    service->SetChild(&child);
    service->SetFather(&father);
    const std::string text(static_cast<std::size_t>(options.textBytes), 't');
    for (int n = 0; n < options.entries; ++n) service->SetErrorText(n, text.c_str());
    // Warm-up: the allocator's arenas and the retire list at their usual size.
    for (int i = 0; i < 20000; ++i) service->SetErrorText(i % options.entries, text.c_str());
    const double before = HeapMiB();

    Park park;
    bench::CodeHookMessage message([&park] { park.Wait(); }, "A");
    ParkingAnswer answer(park);
    std::thread parked([&] {
        if (kind == "relay") {
            service->PostMsg(&message, &father);
        } else {
            chgerrinfo::MfGetTransformTable(service, nullptr, &answer);
        }
    });
    if (!park.Inside()) {
        std::fprintf(stderr, "memory_park: the host call did not park within 30 s\n");
        std::exit(1);
    }

    std::atomic<bool> stop{false};
    std::atomic<long> changes{0};
    std::atomic<double> peak{before};
    std::vector<std::thread> writers;
    for (int w = 0; w < options.writers; ++w) {
        writers.emplace_back([&, w] {
            long made = 0;
            std::uint32_t next = static_cast<std::uint32_t>(w) * 7919u;
            while (!stop.load(std::memory_order_relaxed)) {
                next = next * 1664525u + 1013904223u;
                service->SetErrorText(static_cast<int32_t>(next % static_cast<std::uint32_t>(options.entries)),
                                      text.c_str());
                if (++made % 20000 == 0 && w == 0) {
                    const double now = HeapMiB();
                    if (now > peak.load()) peak.store(now);
                }
            }
            changes.fetch_add(made);
        });
    }
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_until(start + std::chrono::duration<double>(options.seconds));
    const double parkEnd = HeapMiB();
    park.Release();
    parked.join();
    stop.store(true);
    for (std::thread& writer : writers) writer.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double atStop = HeapMiB();
    const std::size_t waitingAtStop = service->RetiredBytes();

    for (int i = 0; i < options.after; ++i) service->SetErrorText(i % options.entries, text.c_str());
    const double after = HeapMiB();
    std::printf(
        "%-8s %.1f s park, %ld changes (%.2f M/s, %d writers): heap in use before %.1f MiB, highest %.1f MiB, "
        "at the park's end %.1f, when the writers stopped %.1f (%.1f MiB waiting), after %d more changes %.1f MiB "
        "(%+.1f MiB against before; %.2f MiB waiting)\n",
        kind.c_str(), options.seconds, changes.load(), static_cast<double>(changes.load()) / elapsed / 1e6,
        options.writers, before, std::max(peak.load(), parkEnd), parkEnd, atStop,
        static_cast<double>(waitingAtStop) / (1024.0 * 1024.0), options.after, after, after - before,
        static_cast<double>(service->RetiredBytes()) / (1024.0 * 1024.0));
    service->JoinNeighbours();
    service->Release();
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    if (options.park != "listing") Run(options, "relay");
    if (options.park != "relay") Run(options, "listing");
    return 0;
}
