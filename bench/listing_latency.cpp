// How long relays take while operators list a big table and change it.
//
//   listing_latency [--entries N] [--text-bytes B] [--relays T] [--changers C]
//                   [--seconds S] [--quiet] [--json FILE]
//
// T threads (default 4) relay through one service (father to child,
// rewritten) and time every relay; one operator thread lists the whole
// table again and again ("mf_GetTransformTable", into an answer that checks
// the rows and keeps none), and C threads (default 8) change entries as fast
// as they can, each adding and removing numbers of its own that the loaded
// table lacks (--quiet: no listing and no changes, for the relays' own
// spread on the machine as it is). A sampler reads the memory the service
// holds for reclamation (retired and not yet freed) every millisecond.
//
// The service is the shipped sources linked into this program
// (bench::TableLockKind::kInProcess), so that the sampler can ask it.
//
// Each relay's time goes into a histogram of its thread (log-spaced
// buckets, 20 a decade, from 10 ns); a relay over 1 ms is kept with the
// thread's context switches (getrusage RUSAGE_THREAD, voluntary and
// involuntary) counted since the thread's previous reading, which is at
// most 0.5 ms older than the relay's start: an involuntary switch there is
// the scheduler taking the core away (preemption); a voluntary one would be
// the relay blocking, which it has no call to do. (Linux only: on Windows
// no switch is counted.)
//
// Prints the figures; --json writes them with the histogram for
// bench/plot_performance.py. Exit status 1 when a listing's rows were not
// ascending.
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/relay_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int entries = 1000000;
    std::size_t textBytes = 0;
    int relays = 4;
    int changers = 8;
    double seconds = 3.0;
    bool quiet = false;
    std::string json;
};

bool Parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--quiet") == 0) {
            options.quiet = true;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) return false;
        if (std::strcmp(arg, "--entries") == 0) {
            options.entries = std::atoi(value);
        } else if (std::strcmp(arg, "--text-bytes") == 0) {
            options.textBytes = static_cast<std::size_t>(std::atol(value));
        } else if (std::strcmp(arg, "--relays") == 0) {
            options.relays = std::atoi(value);
        } else if (std::strcmp(arg, "--changers") == 0) {
            options.changers = std::atoi(value);
        } else if (std::strcmp(arg, "--seconds") == 0) {
            options.seconds = std::atof(value);
        } else if (std::strcmp(arg, "--json") == 0) {
            options.json = value;
        } else {
            return false;
        }
        ++i;
    }
    return options.entries > 0 && options.relays > 0 && options.changers >= 0 && options.seconds > 0;
}

// An answer that keeps no rows: it checks that the numbers ascend and
// counts them, so a listing of a million rows costs the host nothing much.
class CountingAnswer final : public IMgrAnswer {
public:
    int32_t AddField(const char*, char, int32_t, int32_t) noexcept override { return 0; }
    int32_t AddString(const char* text) noexcept override {
        if (text == nullptr) ++faults;
        return 0;
    }
    int32_t AddInt(int32_t value) noexcept override {
        if (rows > 0 && value <= last) ++faults;
        last = value;
        ++rows;
        return 0;
    }
    long rows = 0;
    long faults = 0;
    int32_t last = 0;
};

// Buckets of relay times: bucket b holds times in [10 ns * 10^(b/20),
// 10 ns * 10^((b+1)/20)); the first also holds everything below, the last
// everything above (10 ns * 10^8 = 1 s).
constexpr int kBucketsPerDecade = 20;
constexpr int kBuckets = 8 * kBucketsPerDecade;
constexpr double kFirstBucketNs = 10.0;

int BucketOf(double ns) {
    if (ns <= kFirstBucketNs) return 0;
    const int b = static_cast<int>(std::log10(ns / kFirstBucketNs) * kBucketsPerDecade);
    return std::min(b, kBuckets - 1);
}
double BucketLowNs(int b) {
    return kFirstBucketNs * std::pow(10.0, static_cast<double>(b) / kBucketsPerDecade);
}

struct Slow {
    double ms;
    long voluntary;    // context switches the thread asked for
    long involuntary;  // the core taken away
};

struct RelayStats {
    std::vector<uint64_t> buckets = std::vector<uint64_t>(kBuckets, 0);
    uint64_t relays = 0;
    double worstNs = 0;
    std::vector<Slow> slow;  // relays over 1 ms
};

struct Switches {
    long voluntary = 0;
    long involuntary = 0;
};
// Windows has no per-thread count of them: 0 and 0, so none is attributed.
Switches ThreadSwitches() {
#if defined(_WIN32)
    return Switches{};
#else
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return Switches{usage.ru_nvcsw, usage.ru_nivcsw};
#endif
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times relays through `rig` until `stop`, into `mine`; counts itself in
// `ready` once it is about to start.
void RelayLoop(bench::RelayRig& rig, const std::atomic<bool>& stop, std::atomic<int>& ready, RelayStats& mine) {
    auto message = std::make_unique<bench::BenchMessage>();
    rig.FillForChild(*message, true);
    Switches seen = ThreadSwitches();
    Clock::time_point seenAt = Clock::now();
    ++ready;
    while (!stop.load(std::memory_order_relaxed)) {
        const Clock::time_point start = Clock::now();
        rig.service()->PostMsg(message.get(), &rig.father());
        const Clock::time_point end = Clock::now();
        const double ns = std::chrono::duration<double, std::nano>(end - start).count();
        ++mine.buckets[static_cast<std::size_t>(BucketOf(ns))];
        ++mine.relays;
        mine.worstNs = std::max(mine.worstNs, ns);
        if (ns > 1e6) {
            const Switches now = ThreadSwitches();
            mine.slow.push_back(Slow{ns / 1e6, now.voluntary - seen.voluntary, now.involuntary - seen.involuntary});
            seen = now;
            seenAt = end;
        } else if (end - seenAt > std::chrono::microseconds(500)) {
            seen = ThreadSwitches();
            seenAt = Clock::now();
        }
    }
}

// Changer `c` until `stop`: negative numbers, which the loaded table has
// none of; each changer adds a number of its own and removes it again,
// over 1000 numbers. The time of each change goes into `mine`.
void ChangeLoop(bench::RelayRig& rig, const std::atomic<bool>& stop, int c, std::vector<double>& mine) {
    mine.reserve(1 << 20);
    for (int32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
        const int32_t number = -1 - 100000 * c - (i / 2) % 1000;
        const Clock::time_point start = Clock::now();
        if (i % 2 == 0) {
            rig.AddEntry(number, "changed while listing");
        } else {
            rig.RemoveEntry(number);
        }
        if (mine.size() < mine.capacity()) mine.push_back(Ms(Clock::now() - start));
    }
}

// What one run measured.
struct Results {
    double loadMs = 0;
    RelayStats relays;  // of all relay threads
    std::vector<double> listings;
    long listedRows = 0;
    long listingFaults = 0;
    std::vector<double> changes;  // of all changers
    long long retiredPeak = 0;
    long preempted = 0;  // relays over 1 ms with an involuntary switch
    long voluntary = 0;  // and with a voluntary one
};

// Runs the relays, the lister, the changers and the sampler for the time
// the options give, and gathers what each measured.
void Measure(const Options& options, bench::RelayRig& rig, Results& results) {
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::vector<RelayStats> stats(static_cast<std::size_t>(options.relays));
    std::vector<std::thread> relays;
    for (int t = 0; t < options.relays; ++t) {
        relays.emplace_back([&, t] { RelayLoop(rig, stop, ready, stats[static_cast<std::size_t>(t)]); });
    }
    while (ready.load() < options.relays) std::this_thread::yield();

    std::thread lister([&] {
        while (!options.quiet && !stop.load()) {
            CountingAnswer answer;
            const Clock::time_point start = Clock::now();
            rig.ListTable(&answer);
            results.listings.push_back(Ms(Clock::now() - start));
            results.listedRows = answer.rows;
            results.listingFaults += answer.faults;
        }
    });
    std::vector<std::vector<double>> changes(static_cast<std::size_t>(options.quiet ? 0 : options.changers));
    std::vector<std::thread> changers;
    for (int c = 0; c < static_cast<int>(changes.size()); ++c) {
        changers.emplace_back([&, c] { ChangeLoop(rig, stop, c, changes[static_cast<std::size_t>(c)]); });
    }
    std::thread sampler([&] {
        while (!stop.load()) {
            results.retiredPeak = std::max(results.retiredPeak, rig.RetiredBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    stop = true;
    for (std::thread& relay : relays) relay.join();
    lister.join();
    for (std::thread& changer : changers) changer.join();
    sampler.join();

    RelayStats& all = results.relays;
    for (const RelayStats& s : stats) {
        for (int b = 0; b < kBuckets; ++b)
            all.buckets[static_cast<std::size_t>(b)] += s.buckets[static_cast<std::size_t>(b)];
        all.relays += s.relays;
        all.worstNs = std::max(all.worstNs, s.worstNs);
        all.slow.insert(all.slow.end(), s.slow.begin(), s.slow.end());
    }
    for (const Slow& s : all.slow) {
        if (s.involuntary > 0) ++results.preempted;
        if (s.voluntary > 0) ++results.voluntary;
    }
    // The slowest first.
    std::sort(all.slow.begin(), all.slow.end(), [](const Slow& a, const Slow& b) { return a.ms > b.ms; });
    for (const auto& c : changes) results.changes.insert(results.changes.end(), c.begin(), c.end());
}

// The upper edge of the bucket where the share p of relays is reached.
double PercentileNs(const RelayStats& all, double p) {
    const auto target = static_cast<uint64_t>(std::ceil(p * static_cast<double>(all.relays)));
    uint64_t seen = 0;
    for (int b = 0; b < kBuckets; ++b) {
        seen += all.buckets[static_cast<std::size_t>(b)];
        if (seen >= target) return BucketLowNs(b + 1);
    }
    return BucketLowNs(kBuckets);
}

double Worst(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

void Print(const Options& options, const Results& r) {
    const RelayStats& all = r.relays;
    const long changeCount = static_cast<long>(r.changes.size());
    std::printf("entries %d (loaded in %.0f ms), text bytes %zu, relay threads %d, changing threads %d, %.1f s%s\n",
                options.entries, r.loadMs,
                options.textBytes == 0 ? std::string("replacement text of error 0").size() : options.textBytes,
                options.relays, options.quiet ? 0 : options.changers, options.seconds,
                options.quiet ? ", no listing, no changes" : "");
    std::printf("relays        %llu (%.2f M/s)\n", static_cast<unsigned long long>(all.relays),
                static_cast<double>(all.relays) / options.seconds / 1e6);
    std::printf("relay worst   %.3f ms; p99.99 < %.4f ms; p99.9999 < %.4f ms\n", all.worstNs / 1e6,
                PercentileNs(all, 0.9999) / 1e6, PercentileNs(all, 0.999999) / 1e6);
    std::printf(
        "over 1 ms     %zu relays; with an involuntary switch of the thread (preempted): %ld; with a "
        "voluntary one: %ld\n",
        all.slow.size(), r.preempted, r.voluntary);
    // The ten slowest.
    for (std::size_t i = 0; i < all.slow.size() && i < 10; ++i) {
        const Slow& s = all.slow[i];
        std::printf("              %.3f ms (switches: %ld involuntary, %ld voluntary)\n", s.ms, s.involuntary,
                    s.voluntary);
    }
    std::printf("listings      %zu complete, %ld rows each, median %.1f ms, worst %.1f ms, faults %ld\n",
                r.listings.size(), r.listedRows, Median(r.listings), Worst(r.listings), r.listingFaults);
    std::printf("changes       %ld complete (%.0f/s), median %.4f ms, worst %.3f ms\n", changeCount,
                static_cast<double>(changeCount) / options.seconds, Median(r.changes), Worst(r.changes));
    std::printf("retired       peak %.2f MB held for reclamation (sampled every 1 ms)\n",
                static_cast<double>(r.retiredPeak) / 1e6);
}

// The figures and the histogram, for bench/plot_performance.py; false when
// the file cannot be written.
bool WriteJson(const Options& options, const Results& r) {
    FILE* out = std::fopen(options.json.c_str(), "w");
    if (out == nullptr) {
        std::perror(options.json.c_str());
        return false;
    }
    const RelayStats& all = r.relays;
    std::fprintf(out, "{\n  \"entries\": %d, \"relay_threads\": %d, \"changing_threads\": %d, \"seconds\": %g,\n",
                 options.entries, options.relays, options.quiet ? 0 : options.changers, options.seconds);
    std::fprintf(out, "  \"quiet\": %s, \"load_ms\": %.1f, \"relays\": %llu, \"worst_ns\": %.0f,\n",
                 options.quiet ? "true" : "false", r.loadMs, static_cast<unsigned long long>(all.relays), all.worstNs);
    std::fprintf(out, "  \"over_1ms\": %zu, \"over_1ms_preempted\": %ld, \"over_1ms_voluntary\": %ld,\n",
                 all.slow.size(), r.preempted, r.voluntary);
    std::fprintf(out,
                 "  \"listings\": %zu, \"listing_median_ms\": %.2f, \"changes\": %ld, \"change_median_ms\": %.5f,\n",
                 r.listings.size(), Median(r.listings), static_cast<long>(r.changes.size()), Median(r.changes));
    std::fprintf(out, "  \"retired_peak_bytes\": %lld,\n", r.retiredPeak);
    std::fprintf(out, "  \"bucket_low_ns\": [");
    for (int b = 0; b < kBuckets; ++b) std::fprintf(out, "%s%.2f", b ? ", " : "", BucketLowNs(b));
    std::fprintf(out, "],\n  \"bucket_counts\": [");
    for (int b = 0; b < kBuckets; ++b) {
        std::fprintf(out, "%s%llu", b ? ", " : "",
                     static_cast<unsigned long long>(all.buckets[static_cast<std::size_t>(b)]));
    }
    std::fprintf(out, "]\n}\n");
    std::fclose(out);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: listing_latency [--entries N] [--text-bytes B] [--relays T] [--changers C] [--seconds S] "
                     "[--quiet] [--json FILE]\n");
        return 2;
    }
    std::fprintf(stderr, "listing_latency: loading %d entries...\n", options.entries);
    Results results;
    const Clock::time_point loadStart = Clock::now();
    bench::RelayRig rig(options.entries, 1, bench::TableLockKind::kInProcess, options.textBytes);
    results.loadMs = Ms(Clock::now() - loadStart);

    Measure(options, rig, results);
    Print(options, results);
    if (!options.json.empty() && !WriteJson(options, results)) return 2;
    return results.listingFaults == 0 ? 0 : 1;
}
