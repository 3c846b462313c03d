// How long relays wait while an operator lists a big table and changes it.
//
//   listing_latency [--entries N] [--text-bytes B] [--relays T] [--seconds S] [--quiet]
//
// T threads relay through one service (father to child, rewritten) and time
// every relay; one operator thread lists the whole table again and again
// ("mf_GetTransformTable", into an answer that checks the rows and keeps
// none), and another adds and removes an entry every millisecond (--quiet:
// neither, for the relays' own spread on the machine as it is). At the
// end it prints the worst relay, how many relays took over 1 ms, the
// slowest of the rest by percentile, and the listings' and changes' times.
//
// The service is the one of this build; TIBER_BENCH_MODULE=PATH measures
// another build of the module with the same program.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_host.h"
#include "relay_rig.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int entries = 1000000;
    std::size_t textBytes = 0;
    int relays = 4;
    double seconds = 3.0;
    bool quiet = false;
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
        } else if (std::strcmp(arg, "--seconds") == 0) {
            options.seconds = std::atof(value);
        } else {
            return false;
        }
        ++i;
    }
    return options.entries > 0 && options.relays > 0 && options.seconds > 0;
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

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: listing_latency [--entries N] [--text-bytes B] [--relays T] [--seconds S] [--quiet]\n");
        return 2;
    }
    std::fprintf(stderr, "listing_latency: loading %d entries...\n", options.entries);
    bench::RelayRig rig(options.entries, 1, bench::TableLockKind::kShipped, options.textBytes);

    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    struct RelayStats {
        std::vector<double> samples;  // every relay's time, ms
    };
    std::vector<RelayStats> stats(static_cast<std::size_t>(options.relays));
    std::vector<std::thread> relays;
    for (int t = 0; t < options.relays; ++t) {
        relays.emplace_back([&, t] {
            auto message = std::make_unique<bench::BenchMessage>();
            rig.FillForChild(*message, true);
            std::vector<double>& samples = stats[static_cast<std::size_t>(t)].samples;
            samples.reserve(1 << 22);
            ++ready;
            while (!stop.load(std::memory_order_relaxed)) {
                const Clock::time_point start = Clock::now();
                rig.service()->PostMsg(message.get(), &rig.father());
                samples.push_back(Ms(Clock::now() - start));
            }
        });
    }
    while (ready.load() < options.relays) std::this_thread::yield();

    std::vector<double> listings;
    long listedRows = 0;
    long listingFaults = 0;
    std::thread lister([&] {
        while (!options.quiet && !stop.load()) {
            CountingAnswer answer;
            const Clock::time_point start = Clock::now();
            rig.ListTable(&answer);
            listings.push_back(Ms(Clock::now() - start));
            listedRows = answer.rows;
            listingFaults += answer.faults;
        }
    });
    std::vector<double> changes;
    std::thread changer([&] {
        for (int32_t i = 0; !options.quiet && !stop.load(); ++i) {
            const int32_t number = 7 * (i % 1000) + 1;  // not in the loaded table
            const Clock::time_point start = Clock::now();
            if (i % 2 == 0) {
                rig.AddEntry(number, "changed while listing");
            } else {
                rig.RemoveEntry(number - 7);
            }
            changes.push_back(Ms(Clock::now() - start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    stop = true;
    for (std::thread& relay : relays) relay.join();
    lister.join();
    changer.join();

    std::vector<double> all;
    for (const RelayStats& s : stats) all.insert(all.end(), s.samples.begin(), s.samples.end());
    std::sort(all.begin(), all.end());
    const auto percentile = [&all](double p) {
        return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<std::size_t>(p * all.size()))];
    };
    const long over1ms = static_cast<long>(all.end() - std::upper_bound(all.begin(), all.end(), 1.0));
    std::sort(listings.begin(), listings.end());
    std::sort(changes.begin(), changes.end());

    std::printf("entries %d, text bytes %zu, relay threads %d, %.1f s%s\n", options.entries,
                options.textBytes == 0 ? std::string("replacement text of error 0").size() : options.textBytes,
                options.relays, options.seconds, options.quiet ? ", no operator" : "");
    std::printf("relays        %zu (%.2f M/s)\n", all.size(), all.size() / options.seconds / 1e6);
    std::printf("relay worst   %.3f ms; over 1 ms: %ld; p99.99 %.4f ms; p99.9999 %.4f ms\n",
                all.empty() ? 0.0 : all.back(), over1ms, percentile(0.9999), percentile(0.999999));
    std::printf("listings      %zu complete, %ld rows each, median %.1f ms, worst %.1f ms, faults %ld\n",
                listings.size(), listedRows, listings.empty() ? 0.0 : listings[listings.size() / 2],
                listings.empty() ? 0.0 : listings.back(), listingFaults);
    std::printf("changes       %zu complete, median %.3f ms, worst %.3f ms\n", changes.size(),
                changes.empty() ? 0.0 : changes[changes.size() / 2], changes.empty() ? 0.0 : changes.back());
    return listingFaults == 0 ? 0 : 1;
}
