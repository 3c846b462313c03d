// Stress of TIBER2::CReadWriteLock: writers keep breaking and restoring an
// invariant over several plain words inside the exclusive side, readers keep
// checking it inside the shared side. A read side that lets a reader in past
// a writer, or a write side shared by two writers, shows up as a torn read
// or a lost update here (and as a data race under ThreadSanitizer).
//
// Every loop is bounded by the writers' count: readers run until the last
// writer is done, so a writer starved by readers would hang the test.
//
// The pinned pair at the end looks for a reader and a writer inside at
// once, which only two threads running at the same time on two cores show.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pin_thread.h"
#include "t_os/t_os.h"

namespace {

// How a thread takes its side of the lock.
enum class Use { kGuard, kCalls, kAlternate };

struct StressCase {
    const char* name;
    int readers;
    int writers;
    int writesPerWriter;
    Use readUse;
    Use writeUse;
};

void PrintTo(const StressCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr int kWords = 6;

// What the lock protects. Outside a writer's section every word holds the
// number of completed writes and `sum` holds kWords times that.
struct Shared {
    uint64_t words[kWords] = {};
    uint64_t sum = 0;
};

bool UseGuard(Use use, int iteration) {
    return use == Use::kGuard || (use == Use::kAlternate && iteration % 2 == 0);
}

// One writer's section: raise every word by one, one at a time, leaving the
// invariant broken in between, then restore the sum.
void Write(Shared& shared) {
    const uint64_t next = shared.words[0] + 1;
    for (int k = 0; k < kWords; ++k) {
        shared.words[k] = next;
        // Keeps the compiler from merging the stores, so the broken state
        // is really in memory; the yield widens the window for readers.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (k == kWords / 2) std::this_thread::yield();
    }
    shared.sum = next * kWords;
}

// One reader's check; true when the invariant held.
bool Check(const Shared& shared) {
    uint64_t total = 0;
    for (int k = 0; k < kWords; ++k) {
        if (shared.words[k] != shared.words[0]) return false;
        total += shared.words[k];
    }
    return total == shared.sum;
}

class RwLockStress : public testing::TestWithParam<StressCase> {};

TEST_P(RwLockStress, ReadersNeverSeeAWriterHalfWayAndNoWriteIsLost) {
    const StressCase& c = GetParam();
    TIBER2::CReadWriteLock lock;
    Shared shared;
    std::atomic<int> writersLeft{c.writers};
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    std::atomic<long> regressions{0};

    std::vector<std::thread> threads;
    for (int w = 0; w < c.writers; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < c.writesPerWriter; ++i) {
                if (UseGuard(c.writeUse, i)) {
                    TIBER2::CWriteGuard guard(lock);
                    Write(shared);
                } else {
                    lock.WriteAcquire();
                    Write(shared);
                    lock.WriteRelease();
                }
            }
            writersLeft.fetch_sub(1);
        });
    }
    for (int r = 0; r < c.readers; ++r) {
        threads.emplace_back([&] {
            uint64_t last = 0;
            long own = 0;
            // At least a few reads each, even when the writers finish first.
            for (int i = 0; writersLeft.load() > 0 || own < 16; ++i, ++own) {
                bool intact = false;
                uint64_t seen = 0;
                if (UseGuard(c.readUse, i)) {
                    TIBER2::CReadGuard guard(lock);
                    intact = Check(shared);
                    seen = shared.words[0];
                } else {
                    lock.ReadAcquire();
                    intact = Check(shared);
                    seen = shared.words[0];
                    lock.ReadRelease();
                }
                if (!intact) torn.fetch_add(1);
                // A reader never sees the count go back: it would mean a
                // read that started before a write it had already seen.
                if (seen < last) regressions.fetch_add(1);
                last = seen;
            }
            reads.fetch_add(own);
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
    EXPECT_EQ(regressions.load(), 0);
    const uint64_t writes = static_cast<uint64_t>(c.writers) * static_cast<uint64_t>(c.writesPerWriter);
    for (int k = 0; k < kWords; ++k) EXPECT_EQ(shared.words[k], writes) << "word " << k;
    EXPECT_EQ(shared.sum, writes * kWords);
}

// Thread counts go past the core count (and, with many readers, past the
// point where some threads share a reader counter).
const StressCase kStressCases[] = {
    {"OneWriterManyReaders", 8, 1, 1500, Use::kGuard, Use::kGuard},
    {"WritersExcludeEachOther", 2, 4, 1000, Use::kGuard, Use::kAlternate},
    {"TwoWritersThreeReadersThroughGuards", 3, 2, 500, Use::kGuard, Use::kGuard},
    {"ReleaseCallsFindTheirCounter", 6, 2, 1500, Use::kCalls, Use::kCalls},
    {"GuardsAndCallsMixed", 6, 2, 1500, Use::kAlternate, Use::kAlternate},
    {"ManyMoreReadersThanCores", 32, 1, 500, Use::kAlternate, Use::kGuard},
    {"MoreReadersThanReaderCounters", 200, 2, 200, Use::kAlternate, Use::kGuard},
    {"WritersOnly", 0, 3, 2000, Use::kGuard, Use::kAlternate},
};

INSTANTIATE_TEST_SUITE_P(Mixes, RwLockStress, testing::ValuesIn(kStressCases),
                         [](const testing::TestParamInfo<StressCase>& c) { return std::string(c.param.name); });

// A writer waits for a reader in any of the reader counters, the first and
// the last included. In each round as many threads as there are counters
// hold a read (new threads take consecutive tickets, so every counter gets
// one); all leave but the reader of one counter, and the writer must stay
// out until that one leaves too.
TEST(RwLockEverySlot, AWriterWaitsForAReaderInEachCounter) {
    constexpr unsigned kSlots = TIBER2::CReadWriteLock::kSlots;
    for (const unsigned kept : {1u, 2u, kSlots / 2, kSlots - 1, kSlots}) {
        SCOPED_TRACE("the reader of counter " + std::to_string(kept) + " stays");
        TIBER2::CReadWriteLock lock;
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::uintptr_t> slotOf(kSlots, 0);
        std::vector<TIBER2::ThreadBlock*> blockOf(kSlots, nullptr);
        std::vector<bool> release(kSlots, false);
        unsigned holding = 0;
        std::vector<std::thread> readers;
        for (unsigned t = 0; t < kSlots; ++t) {
            readers.emplace_back([&, t] {
                TIBER2::ThreadBlock& block = TIBER2::ThisThreadBlock();
                TIBER2::CReadGuard guard(lock, block);
                std::unique_lock<std::mutex> held(mutex);
                slotOf[t] = TIBER2::CReadWriteLock::SlotOf(block);
                blockOf[t] = &block;
                ++holding;
                changed.notify_all();
                changed.wait_for(held, std::chrono::seconds(60), [&] { return release[t]; });
            });
        }
        const auto letGo = [&](unsigned t) {
            std::lock_guard<std::mutex> held(mutex);
            release[t] = true;
            changed.notify_all();
        };
        bool allHold = false;
        {
            std::unique_lock<std::mutex> held(mutex);
            allHold = changed.wait_for(held, std::chrono::seconds(60), [&] { return holding == kSlots; });
        }
        unsigned stays = kSlots;
        for (unsigned t = 0; t < kSlots; ++t) {
            if (slotOf[t] == kept) stays = t;
        }
        std::atomic<bool> written{false};
        std::thread writer;
        if (allHold && stays < kSlots) {
            writer = std::thread([&] {
                TIBER2::CWriteGuard guard(lock);
                written = true;
            });
            for (unsigned t = 0; t < kSlots; ++t) {
                if (t != stays) letGo(t);
            }
            for (unsigned t = 0; t < kSlots; ++t) {
                if (t != stays) readers[t].join();
            }
            // Once the writer sleeps on that reader's counter it has passed
            // every counter before it and cannot pass this one.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!lock.WriterAsleepOn(*blockOf[stays]) && !written.load() &&
                   std::chrono::steady_clock::now() < limit) {
                std::this_thread::yield();
            }
            EXPECT_TRUE(lock.WriterAsleepOn(*blockOf[stays])) << "the writer never waited for the counter";
            EXPECT_FALSE(written.load()) << "the writer got in while the counter had a reader";
        }
        for (unsigned t = 0; t < kSlots; ++t) letGo(t);
        for (std::thread& reader : readers) {
            if (reader.joinable()) reader.join();
        }
        if (writer.joinable()) writer.join();
        ASSERT_TRUE(allHold);
        ASSERT_LT(stays, kSlots) << "no thread got counter " << kept;
        EXPECT_TRUE(written.load());
    }
}

TEST(RwLockStressSequence, WriterGetsInAgainAfterReadersLeaveAndViceVersa) {
    // One thread alternates the sides many times: each side must leave the
    // lock free for the other (a counter left at 1 would hang the writer).
    TIBER2::CReadWriteLock lock;
    int value = 0;
    for (int i = 0; i < 10000; ++i) {
        {
            TIBER2::CWriteGuard guard(lock);
            ++value;
        }
        lock.ReadAcquire();
        const int seen = value;
        lock.ReadRelease();
        ASSERT_EQ(seen, i + 1);
        TIBER2::CReadGuard guard(lock);
        ASSERT_EQ(value, i + 1);
    }
}

// A writer whose flag store is not a full barrier (a release store, a
// plain move on x86) may read a reader's counter before its flag is seen,
// while the reader reads the flag before the store lands: both get in. The
// window is a few dozen nanoseconds wide and opens only while the two run
// on different cores at once, so a reader and a writer are pinned to two
// processors and take their sides as fast as they can. Each raises its own
// "inside" flag and looks at the other's before it leaves; the flags are
// sequentially consistent, so while both are raised at least one side sees
// the other's. The reader stays in longer than the writer, which
// gives the writer's looks something to find, and the writer waits a
// little longer each time before it comes back (0 to 63 loads, round and
// round), which sweeps its next try across the reader's.
//
// How often the window is hit depends on where the two land: which
// processors, where the lock lies, which reader counter the reader's
// thread gets (a counter the writer visits late is much harder to hit),
// what else runs there. That stays the same for long stretches, so the run
// is cut into short rounds, each with a new lock at a new address, two new
// threads and the next pair of processors (on two processors the roles
// swap). The threads of a finished round are kept waiting, so that the next
// round's do not take over their stacks and thread-local storage. The
// default run catches that fault on two cores within its time;
// TIBER_RWLOCK_PAIR_SECONDS asks for a longer one.
double PairSeconds() {
    const char* text = std::getenv("TIBER_RWLOCK_PAIR_SECONDS");
    const double seconds = text != nullptr ? std::atof(text) : 0.0;
    return seconds > 0.0 ? seconds : 4.0;
}

constexpr std::chrono::milliseconds kRoundLength{100};
// How often each side looks at the other's flag while it holds its side.
constexpr int kWriterLooks = 4;
constexpr int kReaderLooks = 1024;
// Rounds whose lock and threads are kept; a longer run reuses the oldest.
constexpr std::size_t kRoundsKept = 64;

class PairRun {
public:
    explicit PairRun(std::chrono::steady_clock::time_point end) : m_keepUntil(end + std::chrono::seconds(60)) {}
    ~PairRun() { ReleaseThreads(m_threads.size()); }

    // One round: a writer on `writerCpu` and a reader on `readerCpu` (-1:
    // left to the scheduler) until `until` or the first overlap.
    void Round(int writerCpu, int readerCpu, std::chrono::steady_clock::time_point until);

    long overlaps = 0;
    long writes = 0;
    long reads = 0;
    int pinnedThreads = 0;
    // Rounds in which a side had not taken its side once when the round
    // was to end: neither may starve the other.
    int starvedRounds = 0;

private:
    // Called by a round's thread when it is done: waits until the thread
    // with number `ticket` may end.
    void Keep(std::size_t ticket) {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_mayEnd.wait_until(guard, m_keepUntil, [&] { return m_released > ticket; });
    }
    // Lets the threads up to number `count` end, and joins them.
    void ReleaseThreads(std::size_t count) {
        std::size_t from = 0;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            from = m_released;
            if (count > m_released) m_released = count;
        }
        m_mayEnd.notify_all();
        for (std::size_t t = from; t < count; ++t) m_threads[t].join();
    }

    const std::chrono::steady_clock::time_point m_keepUntil;
    std::vector<std::unique_ptr<TIBER2::CReadWriteLock>> m_locks;
    std::vector<std::thread> m_threads;  // two per round, writer first
    std::mutex m_mutex;
    std::condition_variable m_mayEnd;
    std::size_t m_released = 0;  // threads [0, m_released) may end
};

void PairRun::Round(int writerCpu, int readerCpu, std::chrono::steady_clock::time_point until) {
    m_locks.push_back(std::make_unique<TIBER2::CReadWriteLock>());
    if (m_locks.size() > kRoundsKept) m_locks.erase(m_locks.begin());
    TIBER2::CReadWriteLock* lock = m_locks.back().get();
    std::atomic<int> inside[2] = {{0}, {0}};  // writer, reader
    std::atomic<int> ready{0};
    std::atomic<int> done{0};
    std::atomic<int> pinned{0};
    std::atomic<bool> stop{false};
    std::atomic<long> found{0};
    std::atomic<long> cycles[2] = {{0}, {0}};

    const auto side = [&, lock](int self, int cpu, int looks, std::size_t ticket) {
        if (cpu >= 0 && tiber_test::PinThisThread(cpu)) pinned.fetch_add(1);
        // Start together, so that neither runs alone for its first slice.
        ready.fetch_add(1);
        while (ready.load() < 2 && std::chrono::steady_clock::now() < until) {}
        std::atomic<int>& own = inside[self];
        const std::atomic<int>& other = inside[1 - self];
        long n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            if (self == 0) {
                lock->WriteAcquire();
            } else {
                lock->ReadAcquire();
            }
            own.store(1);
            for (int look = 0; look < looks; ++look) {
                if (other.load() != 0) {
                    found.fetch_add(1);
                    break;
                }
            }
            own.store(0);
            if (self == 0) {
                lock->WriteRelease();
                for (long wait = n % 64; wait > 0; --wait) (void)own.load(std::memory_order_relaxed);
            } else {
                lock->ReadRelease();
            }
            cycles[self].store(++n, std::memory_order_relaxed);
        }
        done.fetch_add(1);
        Keep(ticket);
    };

    const std::size_t first = m_threads.size();
    m_threads.emplace_back(side, 0, writerCpu, kWriterLooks, first);
    m_threads.emplace_back(side, 1, readerCpu, kReaderLooks, first + 1);
    while (std::chrono::steady_clock::now() < until && found.load() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The round ends once each side has been in at least once, so that
    // every round made the two take turns.
    const auto turnsLimit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((cycles[0].load() == 0 || cycles[1].load() == 0) && std::chrono::steady_clock::now() < turnsLimit) {
        std::this_thread::yield();
    }
    if (cycles[0].load() == 0 || cycles[1].load() == 0) ++starvedRounds;
    stop.store(true);
    // The two leave the lock within a cycle each. A side stuck in it still
    // uses this round's state, so the test cannot go on: it ends the
    // program rather than hang.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (done.load() < 2 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    if (done.load() < 2) {
        std::fprintf(stderr, "pinned pair: a side is stuck in the lock\n");
        std::abort();
    }
    overlaps += found.load();
    writes += cycles[0].load();
    reads += cycles[1].load();
    pinnedThreads += pinned.load();
    if (m_threads.size() > 2 * kRoundsKept) ReleaseThreads(m_threads.size() - 2 * kRoundsKept);
}

TEST(RwLockPinnedPair, AReaderAndAWriterOnTwoCoresNeverHoldItAtOnce) {
    using Clock = std::chrono::steady_clock;
    const std::vector<int> cpus = tiber_test::UsableCpus();
    const std::size_t n = cpus.size();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(PairSeconds()));
    PairRun run(end);
    int rounds = 0;
    // A fault ends the run at its first overlap; a sound lock runs the
    // whole time.
    for (std::size_t r = 0; Clock::now() < end && run.overlaps == 0; ++r, ++rounds) {
        const int writerCpu = n >= 2 ? cpus[r % n] : -1;
        const int readerCpu = n >= 2 ? cpus[(r + 1) % n] : -1;
        run.Round(writerCpu, readerCpu, std::min(end, Clock::now() + kRoundLength));
    }
    const double ranMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

    EXPECT_EQ(run.overlaps, 0) << "a reader and the writer were inside together, found after " << ranMs
                               << " ms, in round " << rounds;
    // Both sides took turns in every round, or the run proves nothing.
    EXPECT_EQ(run.starvedRounds, 0) << "of " << rounds << " rounds";
    std::printf("pinned pair: %d rounds, %.0f ms, %d of %d threads pinned, %ld writes, %ld reads\n", rounds, ranMs,
                run.pinnedThreads, 2 * rounds, run.writes, run.reads);
}

}  // namespace
