// Stress of TIBER2::CReadWriteLock: writers keep breaking and restoring an
// invariant over several plain words inside the exclusive side, readers keep
// checking it inside the shared side. A read side that lets a reader in past
// a writer, or a write side shared by two writers, shows up as a torn read
// or a lost update here (and as a data race under ThreadSanitizer).
//
// Every loop is bounded by the writers' count: readers run until the last
// writer is done, so a writer starved by readers would hang the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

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

void PrintTo(const StressCase& c, std::ostream* os) { *os << c.name; }

constexpr int kWords = 6;

// What the lock protects. Outside a writer's section every word holds the
// number of completed writes and `sum` holds kWords times that.
struct Shared {
    uint64_t words[kWords] = {};
    uint64_t sum = 0;
};

bool UseGuard(Use use, int iteration) { return use == Use::kGuard || (use == Use::kAlternate && iteration % 2 == 0); }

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
    {"ReleaseCallsFindTheirCounter", 6, 2, 1500, Use::kCalls, Use::kCalls},
    {"GuardsAndCallsMixed", 6, 2, 1500, Use::kAlternate, Use::kAlternate},
    {"ManyMoreReadersThanCores", 32, 1, 500, Use::kAlternate, Use::kGuard},
    {"WritersOnly", 0, 3, 2000, Use::kGuard, Use::kAlternate},
};

INSTANTIATE_TEST_SUITE_P(Mixes, RwLockStress, testing::ValuesIn(kStressCases),
                         [](const testing::TestParamInfo<StressCase>& c) { return std::string(c.param.name); });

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

}  // namespace
