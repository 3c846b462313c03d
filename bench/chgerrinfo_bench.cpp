// Measurements of the rewriter module, relaying through its exports and
// interfaces exactly as a host does, against the cost of the host calls a
// relay has to make (made directly, and from inside a library of their own)
// and against a table behind std::shared_mutex.
//
//   chgerrinfo_bench [--benchmark_filter=REGEX] [--benchmark_min_time=S]
//
// Every relay reuses one message per thread and a destination that accepts
// without releasing, so nothing is allocated per message by the harness.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "bench/bench_host.h"
#include "bench/relay_rig.h"
#include "t_os/epoch.h"
#include "t_os/t_os.h"

namespace {

using bench::BenchMessage;
using bench::BenchSink;
using bench::RelayRig;

// Rigs by (table entries, children, module build), made on first use and kept until the
// end of the run, so that repeated runs of a benchmark share one set-up.
std::mutex g_rigMutex;
std::map<std::tuple<int, int, bench::TableLockKind>, std::unique_ptr<RelayRig>> g_rigs;

RelayRig& Rig(int entries, int children, bench::TableLockKind kind = bench::TableLockKind::kShipped) {
    std::lock_guard<std::mutex> lock(g_rigMutex);
    auto& rig = g_rigs[{entries, children, kind}];
    if (!rig) rig = std::make_unique<RelayRig>(entries, children, kind);
    return *rig;
}

constexpr int kDefaultEntries = 16;

// Messages live on the heap, as a host's do. On the stack the same relay
// measured from 50 to 81 ns depending on the frame of the benchmark that
// called it (most likely the message's fields and the relay's stack slots
// sharing low address bits); on the heap the figure barely moved with the
// message's offset within a page.
std::unique_ptr<BenchMessage> NewMessage() {
    return std::make_unique<BenchMessage>();
}

// ---------------------------------------------------------------------------
// The host calls of one rewriting relay, made directly on the same kind of
// message: the least a relay can cost.

// Every thread (one, or T at once in the threaded floor) its own message and
// sinks, all on the heap: nothing is shared, so the threaded floor shows how
// far this machine lets the calls of one relay scale, and the relay's
// threaded figures are compared with it.
void HostCallsFloor(benchmark::State& state) {
    RelayRig& rig = Rig(kDefaultEntries, 1);
    const auto owned = NewMessage();
    BenchMessage& message = *owned;
    rig.FillForChild(message, true);
    const auto destination = std::make_unique<BenchSink>("child0");
    const auto self = std::make_unique<BenchSink>("rewriter");
    const std::string text = rig.tableText();
    for (auto _ : state) bench::HostCallsOfOneRelay(&message, destination.get(), self.get(), text.c_str());
    state.SetItemsProcessed(state.iterations());
    if (text != message.Slot(bench::kTagErrorText).GetString(0)) state.SkipWithError("the error text was not written");
}

void BM_HostCallsFloor(benchmark::State& state) {
    HostCallsFloor(state);
}
void BM_HostCallsFloorThreads(benchmark::State& state) {
    HostCallsFloor(state);
}

// The same calls from inside a library of their own (bench/module_floor.cpp),
// entered through the virtual PostMsg with the relay's sender, as the relay
// is: the least a relay made by a module can cost. One program runs both
// floors and the relay, with only the service posted to swapped.
void BM_ModuleFloor(benchmark::State& state) {
    RelayRig& rig = Rig(kDefaultEntries, 1);
    const auto owned = NewMessage();
    BenchMessage& message = *owned;
    rig.FillForChild(message, true);
    const auto destination = std::make_unique<BenchSink>("child0");
    const std::string text = rig.tableText();
    IMessageService* service = bench::NewModuleFloor(destination.get(), text.c_str());
    IMessageService* sender = &rig.father();
    for (auto _ : state) service->PostMsg(&message, sender);
    state.SetItemsProcessed(state.iterations());
    service->Release();
    if (text != message.Slot(bench::kTagErrorText).GetString(0)) state.SkipWithError("the error text was not written");
}

// ---------------------------------------------------------------------------
// One message relayed by the module.

enum class Path { kRewrite, kPassthrough, kChildToFather, kNoDestination };

void RelayOne(benchmark::State& state, Path path, int entries, int children) {
    RelayRig& rig = Rig(entries, children);
    const auto owned = NewMessage();
    BenchMessage& message = *owned;
    rig.FillForChild(message, path != Path::kPassthrough);
    IMessageService* sender = &rig.father();
    if (path == Path::kChildToFather) sender = &rig.lastChild();
    if (path == Path::kNoDestination) sender = &rig.stranger();
    IMessageService* service = rig.service();
    for (auto _ : state) service->PostMsg(&message, sender);
    state.SetItemsProcessed(state.iterations());
    if (path == Path::kNoDestination && message.releases() != static_cast<long>(state.iterations())) {
        state.SkipWithError("an unroutable message was not released");
    }
    if (path == Path::kRewrite && rig.tableText() != message.Slot(bench::kTagErrorText).GetString(0)) {
        state.SkipWithError("the error text was not rewritten");
    }
}

void BM_RelayTable(benchmark::State& state) {
    RelayOne(state, Path::kRewrite, static_cast<int>(state.range(0)), 1);
}

void BM_RelayPipes(benchmark::State& state) {
    // The message goes to the child formed last.
    RelayOne(state, Path::kRewrite, kDefaultEntries, static_cast<int>(state.range(0)));
}

// ---------------------------------------------------------------------------
// Many host threads relaying at once, optionally while an operator adds and
// removes an entry about 100 times a second.

struct OperatorFigures {
    long writes = 0;
    double meanUs = 0;
    double maxUs = 0;
};
OperatorFigures g_lastOperator;

class Operator {
public:
    explicit Operator(RelayRig& rig) : m_thread([this, &rig] { Run(rig); }) {}
    ~Operator() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        g_lastOperator = OperatorFigures{writes(), meanMicroseconds(), maxMicroseconds()};
    }
    long writes() const { return m_writes.load(); }
    // Mean and longest time of one change, readers' traffic going on.
    double meanMicroseconds() const {
        const long n = m_writes.load();
        return n > 0 ? static_cast<double>(m_totalNs.load()) / 1e3 / static_cast<double>(n) : 0.0;
    }
    double maxMicroseconds() const { return static_cast<double>(m_maxNs.load()) / 1e3; }

private:
    void Run(RelayRig& rig) {
        constexpr int32_t kNumber = -1;  // not the number the relays carry
        std::unique_lock<std::mutex> lock(m_mutex);
        for (bool add = true; !m_stop; add = !add) {
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
            if (add) {
                rig.AddEntry(kNumber, "operator's text");
            } else {
                rig.RemoveEntry(kNumber);
            }
            const long ns = static_cast<long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
            m_totalNs.fetch_add(ns);
            if (ns > m_maxNs.load()) m_maxNs.store(ns);
            m_writes.fetch_add(1);
            lock.lock();
            m_wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return m_stop; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<long> m_writes{0};
    std::atomic<long> m_totalNs{0};
    std::atomic<long> m_maxNs{0};
    std::thread m_thread;
};

// noDestination: the messages come from a service in no pipe, so each is
// counted in NoDestCount and released (the path that a flood of unroutable
// messages takes).
void BM_RelayThreads(benchmark::State& state, bool withOperator, bench::TableLockKind kind, bool noDestination) {
    RelayRig& rig = Rig(kDefaultEntries, 1, kind);
    const auto owned = NewMessage();  // one per thread
    BenchMessage& message = *owned;
    rig.FillForChild(message, true);
    IMessageService* service = rig.service();
    IMessageService* sender = noDestination ? static_cast<IMessageService*>(&rig.stranger()) : &rig.father();
    std::unique_ptr<Operator> op;
    if (withOperator && state.thread_index() == 0) op = std::make_unique<Operator>(rig);
    for (auto _ : state) service->PostMsg(&message, sender);
    state.SetItemsProcessed(state.iterations());
    if (op) {
        op.reset();  // stops the operator: its figures are final
        state.counters["op_writes"] = static_cast<double>(g_lastOperator.writes);
        state.counters["op_mean_us"] = g_lastOperator.meanUs;
        state.counters["op_max_us"] = g_lastOperator.maxUs;
    }
}

// ---------------------------------------------------------------------------
// The read sides alone: a 100-entry table looked up inside an epoch section
// (what the relay does now), under the old table lock, under
// std::shared_mutex, and with nothing at all.

struct NoLock {};

template <typename Lock>
struct ReadSide;
template <>
struct ReadSide<NoLock> {
    struct Guard {
        explicit Guard(NoLock&) {}
    };
};
template <>
struct ReadSide<TIBER2::CReadWriteLock> {
    using Guard = TIBER2::CReadGuard;
};
// The relay's read side: an epoch section on the thread's block.
struct EpochDomain {};
template <>
struct ReadSide<EpochDomain> {
    struct Guard {
        explicit Guard(EpochDomain&) : section(TIBER2::ThisThreadBlock()) {}
        TIBER2::CEpochSection section;
    };
};
template <>
struct ReadSide<std::shared_mutex> {
    using Guard = std::shared_lock<std::shared_mutex>;
};

template <typename Lock>
void BM_TableLookup(benchmark::State& state) {
    static Lock lock;
    static const std::map<int32_t, std::string> table = [] {
        std::map<int32_t, std::string> entries;
        for (int32_t i = 0; i < 100; ++i) entries[7 * i] = "replacement text of error " + std::to_string(7 * i);
        return entries;
    }();
    uint32_t i = static_cast<uint32_t>(state.thread_index()) * 13u;
    for (auto _ : state) {
        const int32_t number = static_cast<int32_t>(7u * (++i & 63u));
        typename ReadSide<Lock>::Guard guard(lock);
        auto it = table.find(number);
        benchmark::DoNotOptimize(it->second.data());
    }
    state.SetItemsProcessed(state.iterations());
}

// The write side alone, no reader about: taking the mutex, setting the
// flag, finding every reader counter at 0, and letting go.
void BM_LockWriteSide(benchmark::State& state) {
    static TIBER2::CReadWriteLock lock;
    for (auto _ : state) {
        TIBER2::CWriteGuard guard(lock);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

std::vector<int> ThreadCounts() {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> counts;
    for (int t = 1; t < cores; t *= 2) counts.push_back(t);
    counts.push_back(cores);
    return counts;
}

void RegisterAll() {
    benchmark::RegisterBenchmark("BM_HostCallsFloor", BM_HostCallsFloor);
    benchmark::RegisterBenchmark("BM_ModuleFloor", BM_ModuleFloor);
    benchmark::RegisterBenchmark("BM_Relay/rewrite",
                                 [](benchmark::State& s) { RelayOne(s, Path::kRewrite, kDefaultEntries, 1); });
    benchmark::RegisterBenchmark("BM_Relay/passthrough",
                                 [](benchmark::State& s) { RelayOne(s, Path::kPassthrough, kDefaultEntries, 1); });
    benchmark::RegisterBenchmark("BM_Relay/child_to_father",
                                 [](benchmark::State& s) { RelayOne(s, Path::kChildToFather, kDefaultEntries, 1); });
    benchmark::RegisterBenchmark("BM_Relay/nodest",
                                 [](benchmark::State& s) { RelayOne(s, Path::kNoDestination, kDefaultEntries, 1); });
    benchmark::RegisterBenchmark("BM_RelayTable", BM_RelayTable)->Arg(16)->Arg(1000)->Arg(100000);
    benchmark::RegisterBenchmark("BM_RelayPipes", BM_RelayPipes)->Arg(1)->Arg(16)->Arg(256)->Arg(1000);
    // The floor on the thread counts of BM_RelayThreads.
    auto* floor = benchmark::RegisterBenchmark("BM_HostCallsFloorThreads", BM_HostCallsFloorThreads);
    for (int t : ThreadCounts()) floor->Threads(t);
    floor->UseRealTime();
    // quiet and operator with the module that ships; shared_mutex: the
    // module built with its table under std::shared_mutex, quiet.
    struct Variant {
        const char* name;
        bool withOperator;
        bench::TableLockKind kind;
        bool noDestination;
    };
    for (const Variant& v :
         {Variant{"BM_RelayThreads/quiet", false, bench::TableLockKind::kShipped, false},
          Variant{"BM_RelayThreads/operator", true, bench::TableLockKind::kShipped, false},
          Variant{"BM_RelayThreads/nodest", false, bench::TableLockKind::kShipped, true},
          Variant{"BM_RelayThreads/shared_mutex", false, bench::TableLockKind::kSharedMutex, false}}) {
        auto* b = benchmark::RegisterBenchmark(
            v.name, [v](benchmark::State& s) { BM_RelayThreads(s, v.withOperator, v.kind, v.noDestination); });
        for (int t : ThreadCounts()) b->Threads(t);
        b->UseRealTime();
    }
    auto* epoch = benchmark::RegisterBenchmark("BM_TableLookup/epoch", BM_TableLookup<EpochDomain>);
    auto* tiber = benchmark::RegisterBenchmark("BM_TableLookup/CReadWriteLock", BM_TableLookup<TIBER2::CReadWriteLock>);
    auto* shared = benchmark::RegisterBenchmark("BM_TableLookup/shared_mutex", BM_TableLookup<std::shared_mutex>);
    auto* unlocked = benchmark::RegisterBenchmark("BM_TableLookup/unlocked", BM_TableLookup<NoLock>);
    benchmark::RegisterBenchmark("BM_LockWriteSide", BM_LockWriteSide);
    for (auto* b : {epoch, tiber, shared, unlocked}) {
        for (int t : ThreadCounts()) b->Threads(t);
        b->UseRealTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string command;
    for (int i = 0; i < argc; ++i) command += (i > 0 ? " " : "") + std::string(argv[i]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::AddCustomContext("command", command);
    benchmark::AddCustomContext("module", TIBER_MODULE_PATH);
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_rigs.clear();
    return 0;
}
