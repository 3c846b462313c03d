// What operators' changes cost and how they get on beside relays.
//
//   writer_bench stall   [--threads 8] [--sleep-ms 200] [--rounds 5] [--module shipped|shared_mutex] [--json FILE]
//   writer_bench changes [--threads 300] [--operators 2] [--seconds 5] [--module ...] [--json FILE]
//   writer_bench cost    [--entries 1000000] [--changes 20000] [--json FILE]
//
// stall: --threads threads relay (father to child, rewritten) without
//   pause; one more thread relays a message whose item 20 sleeps --sleep-ms
//   in SetString (a slow host call-back, made inside the relay's read
//   section). A round counts the relays the other threads complete while
//   that call-back sleeps; in every other round an operator adds an entry
//   10 ms into the sleep. Prints, per kind of round, the median of the
//   relays in the window, their ratio, and how long the changes took.
// changes: --threads threads relay without pause while --operators threads
//   add and remove entries as fast as they can for --seconds: changes per
//   second, relays per second, the slowest change.
// cost: the time of the init that loads --entries entries (the service's
//   init alone, not the parsing of the configuration), then --changes
//   changes of each kind through the management functions on one thread,
//   nothing else running: replacing the text of a number in the table,
//   adding a number and removing it; the same on a table of 16 entries.
//
// --module shared_mutex runs the measurement variant whose table and
// wiring are under a std::shared_mutex, for comparison. Nothing here checks
// a time: the program prints and writes what it measured.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "bench/relay_rig.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::BenchItem;
using bench::BenchMessage;

struct Options {
    std::string mode;
    int threads = -1;
    int operators = 2;
    int sleepMs = 200;
    int rounds = 5;
    double seconds = 5.0;
    int entries = 1000000;
    int changes = 20000;
    bench::TableLockKind kind = bench::TableLockKind::kShipped;
    std::string json;
};

bool Parse(int argc, char** argv, Options& o) {
    if (argc < 2) return false;
    o.mode = argv[1];
    if (o.mode != "stall" && o.mode != "changes" && o.mode != "cost") return false;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const char* value = argv[i + 1];
        if (arg == "--threads") {
            o.threads = std::atoi(value);
        } else if (arg == "--operators") {
            o.operators = std::atoi(value);
        } else if (arg == "--sleep-ms") {
            o.sleepMs = std::atoi(value);
        } else if (arg == "--rounds") {
            o.rounds = std::atoi(value);
        } else if (arg == "--seconds") {
            o.seconds = std::atof(value);
        } else if (arg == "--entries") {
            o.entries = std::atoi(value);
        } else if (arg == "--changes") {
            o.changes = std::atoi(value);
        } else if (arg == "--json") {
            o.json = value;
        } else if (arg == "--module") {
            if (std::strcmp(value, "shipped") == 0) {
                o.kind = bench::TableLockKind::kShipped;
            } else if (std::strcmp(value, "shared_mutex") == 0) {
                o.kind = bench::TableLockKind::kSharedMutex;
            } else {
                return false;
            }
        } else {
            return false;
        }
    }
    if ((argc - 2) % 2 != 0) return false;
    if (o.threads < 0) o.threads = o.mode == "stall" ? 8 : 300;
    return o.threads > 0 && o.operators >= 0 && o.sleepMs >= 0 && o.rounds > 0 && o.seconds > 0 && o.entries > 0 &&
           o.changes > 0;
}

const char* KindName(bench::TableLockKind kind) {
    return kind == bench::TableLockKind::kSharedMutex ? "shared_mutex" : "shipped";
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}
double Us(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double Quantile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

FILE* OpenJson(const std::string& path) {
    if (path.empty()) return nullptr;
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) std::perror(path.c_str());
    return out;
}

// One relay counter per thread, each in a line of its own.
struct alignas(128) Counter {
    std::atomic<uint64_t> relays{0};
};

// Relay threads that post without pause until stopped, each counting.
class Relays {
public:
    Relays(bench::RelayRig& rig, int threads) : m_counters(static_cast<std::size_t>(threads)) {
        for (int t = 0; t < threads; ++t) {
            m_threads.emplace_back([this, &rig, t] {
                BenchMessage message;
                rig.FillForChild(message, true);
                std::atomic<uint64_t>& count = m_counters[static_cast<std::size_t>(t)].relays;
                ++m_ready;
                while (!m_stop.load(std::memory_order_relaxed)) {
                    rig.service()->PostMsg(&message, &rig.father());
                    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                }
            });
        }
        while (m_ready.load() < threads) std::this_thread::yield();
    }
    ~Relays() {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
    }
    uint64_t Total() const {
        uint64_t sum = 0;
        for (const Counter& c : m_counters) sum += c.relays.load(std::memory_order_relaxed);
        return sum;
    }

private:
    std::vector<Counter> m_counters;
    std::vector<std::thread> m_threads;
    std::atomic<int> m_ready{0};
    std::atomic<bool> m_stop{false};
};

// Item 20 of the sleeping message: SetString tells the window's start,
// sleeps, and tells its end.
class SleepingItem final : public IEsbItem {
public:
    const char* GetString(int32_t) override { return ""; }
    int32_t GetInt(int32_t) override { return 0; }
    int32_t SetString(const char*, int32_t) override {
        const Clock::time_point start = Clock::now();
        if (onStart) onStart();
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        if (onEnd) onEnd(start);
        return 0;
    }
    int sleepMs = 0;
    std::function<void()> onStart;
    std::function<void(Clock::time_point)> onEnd;
};

// A message like BenchMessage whose item 20 is a SleepingItem.
class SleepingMessage final : public IEsbMessage {
public:
    int32_t QueryInterface(const char*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 0; }
    IEsbItem* GetItem(int32_t tag) override {
        if (tag == bench::kTagErrorText) return &sleeping;
        return &inner.Slot(tag);
    }
    int32_t IsExist(int32_t tag) override { return tag == bench::kTagErrorText ? 1 : inner.IsExist(tag); }
    int32_t AddTrace(const char*) override { return 0; }

    BenchMessage inner;
    SleepingItem sleeping;
};

// One round of the stall: the relays counted while a call-back sleeps.
struct Round {
    bool change;
    double relays;
    double windowMs;
    double changeMs;  // -1: no change
};

// Posts the sleeping message and counts the relays while its call-back
// sleeps; with `change`, a changer adds an entry 10 ms into the sleep.
Round PlayRound(bench::RelayRig& rig, const Relays& relays, SleepingMessage& slow, int r, bool change) {
    uint64_t before = 0;
    std::mutex mutex;
    std::condition_variable started;
    bool inside = false;
    Round round{change, 0, 0, -1};
    slow.sleeping.onStart = [&] {
        before = relays.Total();
        std::lock_guard<std::mutex> lock(mutex);
        inside = true;
        started.notify_all();
    };
    slow.sleeping.onEnd = [&](Clock::time_point start) {
        round.relays = static_cast<double>(relays.Total() - before);
        round.windowMs = Ms(Clock::now() - start);
    };
    std::thread changer;
    if (change) {
        changer = std::thread([&] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                started.wait(lock, [&] { return inside; });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const Clock::time_point start = Clock::now();
            rig.AddEntry(-1 - r, "changed while a call-back sleeps");
            round.changeMs = Ms(Clock::now() - start);
        });
    }
    rig.service()->PostMsg(&slow, &rig.father());
    if (changer.joinable()) changer.join();
    slow.sleeping.onStart = nullptr;
    slow.sleeping.onEnd = nullptr;
    return round;
}

// The medians of the rounds with and without a change, printed and, with
// --json, written with every round.
void ReportStall(const Options& o, const std::vector<Round>& rounds) {
    std::vector<double> quiet;
    std::vector<double> changed;
    std::vector<double> changeMs;
    for (const Round& round : rounds) {
        (round.change ? changed : quiet).push_back(round.relays);
        if (round.change) changeMs.push_back(round.changeMs);
    }
    const double ratio = Median(quiet) > 0 ? Median(changed) / Median(quiet) : 0;
    std::printf("stall: module %s, %d relaying threads, call-back sleeps %d ms, %d rounds of each\n", KindName(o.kind),
                o.threads, o.sleepMs, o.rounds);
    std::printf("  relays in the window, median: no change %.0f, with a change %.0f; ratio %.3f   goal >= 0.9\n",
                Median(quiet), Median(changed), ratio);
    std::printf("  the change took: median %.3f ms, worst %.3f ms\n", Median(changeMs),
                *std::max_element(changeMs.begin(), changeMs.end()));
    if (FILE* out = OpenJson(o.json)) {
        std::fprintf(out, "{\"mode\": \"stall\", \"module\": \"%s\", \"threads\": %d, \"sleep_ms\": %d, \"rounds\": [",
                     KindName(o.kind), o.threads, o.sleepMs);
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            std::fprintf(out, "%s{\"change\": %s, \"relays\": %.0f, \"window_ms\": %.2f, \"change_ms\": %.4f}",
                         i ? ", " : "", rounds[i].change ? "true" : "false", rounds[i].relays, rounds[i].windowMs,
                         rounds[i].changeMs);
        }
        std::fprintf(out, "], \"median_no_change\": %.0f, \"median_with_change\": %.0f, \"ratio\": %.4f}\n",
                     Median(quiet), Median(changed), ratio);
        std::fclose(out);
    }
}

int Stall(const Options& o) {
    bench::RelayRig rig(16, 1, o.kind);
    Relays relays(rig, o.threads);
    SleepingMessage slow;
    rig.FillForChild(slow.inner, true);
    slow.sleeping.sleepMs = o.sleepMs;

    std::vector<Round> rounds;
    for (int r = 0; r < 2 * o.rounds; ++r) {
        const bool change = r % 2 == 1;
        const Round round = PlayRound(rig, relays, slow, r, change);
        rounds.push_back(round);
        std::printf("round %2d %-12s relays in the window %10.0f (%.1f ms)%s", r, change ? "with change" : "no change",
                    round.relays, round.windowMs, change ? "" : "\n");
        if (change) std::printf(", change took %.3f ms\n", round.changeMs);
        std::fflush(stdout);
    }
    ReportStall(o, rounds);
    return 0;
}

int Changes(const Options& o) {
    bench::RelayRig rig(16, 1, o.kind);
    std::fprintf(stderr, "writer_bench: starting %d relaying threads\n", o.threads);
    auto relays = std::make_unique<Relays>(rig, o.threads);
    std::atomic<bool> stop{false};
    // Per operator: each change's time and when it ended.
    std::vector<std::vector<std::pair<double, Clock::time_point>>> times(static_cast<std::size_t>(o.operators));
    std::vector<std::thread> operators;
    const uint64_t relaysBefore = relays->Total();
    const Clock::time_point start = Clock::now();
    for (int p = 0; p < o.operators; ++p) {
        operators.emplace_back([&, p] {
            auto& mine = times[static_cast<std::size_t>(p)];
            for (int32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const int32_t number = -1 - 100000 * p - (i / 2) % 1000;
                const Clock::time_point begin = Clock::now();
                if (i % 2 == 0) {
                    rig.AddEntry(number, "operator's text");
                } else {
                    rig.RemoveEntry(number);
                }
                const Clock::time_point end = Clock::now();
                mine.emplace_back(Us(end - begin), end);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    const Clock::time_point windowEnd = Clock::now();
    stop = true;
    const uint64_t relayed = relays->Total() - relaysBefore;
    // The relays stop before the operators are joined: a writer that the
    // readers never let in (std::shared_mutex under a flood of readers) then
    // gets in, and the program ends. Only changes that ended inside the
    // window count; one still waiting when it closed counts as waiting
    // since its start.
    relays.reset();
    for (std::thread& t : operators) t.join();
    const double elapsed = std::chrono::duration<double>(windowEnd - start).count();
    std::vector<double> all;
    for (const auto& t : times) {
        for (const auto& [us, end] : t) {
            if (end <= windowEnd) all.push_back(us);
        }
    }
    double longestUs = all.empty() ? 0.0 : *std::max_element(all.begin(), all.end());
    for (const auto& t : times) {
        if (!t.empty() && t.back().second > windowEnd) longestUs = std::max(longestUs, t.back().first);
    }
    const double perSecond = static_cast<double>(all.size()) / elapsed;
    std::printf("changes: module %s, %d relaying threads, %d operators, %.2f s\n", KindName(o.kind), o.threads,
                o.operators, elapsed);
    std::printf("  changes %zu (%.0f/s; %.0f x the previous design's 250/s)   goal >= 100 x\n", all.size(), perSecond,
                perSecond / 250.0);
    std::printf(
        "  change time: median %.2f us, p99 %.1f us, worst %.1f us (a change still waiting at the end included)\n",
        Median(all), Quantile(all, 0.99), longestUs);
    std::printf("  relays meanwhile: %.2f M/s\n", static_cast<double>(relayed) / elapsed / 1e6);
    if (FILE* out = OpenJson(o.json)) {
        std::fprintf(
            out,
            "{\"mode\": \"changes\", \"module\": \"%s\", \"threads\": %d, \"operators\": %d, \"seconds\": %.3f, "
            "\"changes\": %zu, \"changes_per_second\": %.1f, \"change_median_us\": %.3f, \"change_p99_us\": %.3f, "
            "\"change_worst_us\": %.1f, \"relays_per_second\": %.0f}\n",
            KindName(o.kind), o.threads, o.operators, elapsed, all.size(), perSecond, Median(all), Quantile(all, 0.99),
            longestUs, static_cast<double>(relayed) / elapsed);
        std::fclose(out);
    }
    return 0;
}

struct ChangeCosts {
    int entries;
    double loadS;
    std::vector<double> replace, add, remove;  // microseconds
};

ChangeCosts MeasureCosts(int entries, int changes) {
    std::fprintf(stderr, "writer_bench: loading %d entries...\n", entries);
    bench::RelayRig rig(entries, 1, bench::TableLockKind::kShipped);
    ChangeCosts costs{entries, rig.initSeconds(), {}, {}, {}};
    const auto timed = [](auto&& change) {
        const Clock::time_point start = Clock::now();
        change();
        return Us(Clock::now() - start);
    };
    for (int i = 0; i < changes; ++i) {
        // A number of the table (7k), with a new text each time.
        const int32_t present = 7 * (i % entries);
        costs.replace.push_back(timed([&] { rig.AddEntry(present, "replaced text " + std::to_string(i)); }));
    }
    for (int i = 0; i < changes; ++i) {
        const int32_t absent = -1 - i;
        costs.add.push_back(timed([&] { rig.AddEntry(absent, "added text"); }));
        costs.remove.push_back(timed([&] { rig.RemoveEntry(absent); }));
    }
    return costs;
}

int Cost(const Options& o) {
    std::vector<ChangeCosts> results;
    results.push_back(MeasureCosts(o.entries, o.changes));
    results.push_back(MeasureCosts(16, o.changes));
    FILE* out = OpenJson(o.json);
    if (out != nullptr) std::fprintf(out, "{\"mode\": \"cost\", \"tables\": [");
    for (std::size_t i = 0; i < results.size(); ++i) {
        const ChangeCosts& c = results[i];
        std::printf("cost: %d entries: init (the load) %.3f s, %.0f ns an entry\n", c.entries, c.loadS,
                    c.loadS * 1e9 / c.entries);
        const auto line = [](const char* what, const std::vector<double>& v) {
            std::printf("  %-8s median %7.2f us, p99 %7.1f us, worst %8.1f us (%zu changes)\n", what, Median(v),
                        Quantile(v, 0.99), *std::max_element(v.begin(), v.end()), v.size());
        };
        line("replace", c.replace);
        line("add", c.add);
        line("remove", c.remove);
        if (out != nullptr) {
            std::fprintf(
                out,
                "%s{\"entries\": %d, \"load_s\": %.4f, \"replace_median_us\": %.3f, \"replace_p99_us\": %.3f, "
                "\"add_median_us\": %.3f, \"add_p99_us\": %.3f, \"remove_median_us\": %.3f, \"remove_p99_us\": %.3f}",
                i ? ", " : "", c.entries, c.loadS, Median(c.replace), Quantile(c.replace, 0.99), Median(c.add),
                Quantile(c.add, 0.99), Median(c.remove), Quantile(c.remove, 0.99));
        }
    }
    if (out != nullptr) {
        std::fprintf(out, "]}\n");
        std::fclose(out);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(
            stderr,
            "usage: writer_bench stall [--threads 8] [--sleep-ms 200] [--rounds 5] [--module shipped|shared_mutex]\n"
            "       writer_bench changes [--threads 300] [--operators 2] [--seconds 5] [--module ...]\n"
            "       writer_bench cost [--entries 1000000] [--changes 20000]\n"
            "       (each also takes --json FILE)\n");
        return 2;
    }
    if (options.mode == "stall") return Stall(options);
    if (options.mode == "changes") return Changes(options);
    return Cost(options);
}
