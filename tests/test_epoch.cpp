// The epoch domain of t_os: what a writer retires is freed only once no
// section that could have seen it is open, and soon after the oldest one
// closes; sections nest, a writer never waits for a section, threads that
// come and go reuse records, and a thread's sections need no heap.
//
// This program replaces the aligned nothrow operator new, the one the pool
// makes records with, so that a test can make it fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <vector>

#include "t_os/epoch.h"

namespace {
std::atomic<bool> g_nothrowNewFails{false};

// Makes the replacement fail between Start and Stop, and no longer than
// its scope.
struct NothrowNewFails {
    NothrowNewFails() = default;
    ~NothrowNewFails() { Stop(); }
    NothrowNewFails(const NothrowNewFails&) = delete;
    NothrowNewFails& operator=(const NothrowNewFails&) = delete;
    void Start() { g_nothrowNewFails.store(true); }
    void Stop() { g_nothrowNewFails.store(false); }
};
}  // namespace

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    if (g_nothrowNewFails.load()) return nullptr;
    try {
        return ::operator new(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using namespace std::chrono_literals;

// Counts its own destruction.
class Probe final : public TIBER2::CRetired {
public:
    explicit Probe(std::atomic<int>& freed) : m_freed(freed) {}
    ~Probe() override { ++m_freed; }

private:
    std::atomic<int>& m_freed;
};

// A thread that opens a section (nested twice) and keeps it open until told.
class OpenSection {
public:
    OpenSection()
        : m_thread([this] {
              TIBER2::ThreadBlock& block = TIBER2::ThisThreadBlock();
              TIBER2::CEpochSection outer(block);
              std::unique_lock<std::mutex> lock(m_mutex);
              {
                  TIBER2::CEpochSection inner(block);
                  m_open = true;
                  m_changed.notify_all();
              }
              // Still inside the outer section after the inner one closed.
              m_changed.wait_for(lock, 30s, [this] { return m_close; });
          }) {
        std::unique_lock<std::mutex> lock(m_mutex);
        EXPECT_TRUE(m_changed.wait_for(lock, 30s, [this] { return m_open; }));
    }
    void Close() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_close = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable()) m_thread.join();
    }
    ~OpenSection() { Close(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    bool m_close = false;
    std::thread m_thread;
};

TEST(Epoch, RetiredObjectsWaitForSectionsOpenWhenTheyWereRetired) {
    std::atomic<int> freed{0};
    TIBER2::CRetireList list;
    list.Retire(new Probe(freed), 1);
    list.Reclaim();
    EXPECT_EQ(freed.load(), 1) << "no section open: freed at the next round";

    OpenSection section;
    list.Retire(new Probe(freed), 1);
    list.Retire(new Probe(freed), 1);
    list.Reclaim();
    EXPECT_EQ(freed.load(), 1) << "an open section (its inner one closed) keeps both";
    EXPECT_EQ(list.PendingObjects(), 2u);
    section.Close();
    list.Reclaim();
    EXPECT_EQ(freed.load(), 3);
    EXPECT_EQ(list.PendingObjects(), 0u);
}

// A section opened after an object was retired cannot see it: it does not
// keep it.
TEST(Epoch, SectionsOpenedAfterTheRetirementDoNotHoldItBack) {
    std::atomic<int> freed{0};
    TIBER2::CRetireList list;
    list.Retire(new Probe(freed), 1);
    OpenSection later;
    list.Reclaim();
    EXPECT_EQ(freed.load(), 1);
}

// Rounds run by themselves once a batch is waiting; while a section stays
// open nothing is freed, the rounds come rarer, and nothing is lost.
TEST(Epoch, RoundsRunPerBatchAndFreeEverythingOnceTheSectionCloses) {
    std::atomic<int> freed{0};
    TIBER2::CRetireList list;
    const int batch = static_cast<int>(TIBER2::CRetireList::kBatchObjects);
    for (int i = 0; i < batch - 1; ++i) list.Retire(new Probe(freed), 1);
    EXPECT_EQ(freed.load(), 0) << "no round before a batch is full";
    list.Retire(new Probe(freed), 1);
    EXPECT_EQ(freed.load(), batch);

    auto section = std::make_unique<OpenSection>();
    for (int i = 0; i < 10 * batch; ++i) list.Retire(new Probe(freed), 1);
    EXPECT_EQ(freed.load(), batch);
    EXPECT_EQ(list.PendingObjects(), static_cast<size_t>(10 * batch));
    section.reset();
    list.Reclaim();
    EXPECT_EQ(freed.load(), 11 * batch);
}

// Two sections, the older closing first: the first change after it closed
// frees what only it held, the next one after the younger closed frees the
// rest, without waiting for a batch.
TEST(Epoch, TheChangeAfterTheOldestSectionClosesFreesWhatItHeld) {
    std::atomic<int> freed{0};
    TIBER2::CRetireList list;
    auto older = std::make_unique<OpenSection>();
    list.Retire(new Probe(freed), 1);
    list.Reclaim();
    ASSERT_EQ(freed.load(), 0);
    auto younger = std::make_unique<OpenSection>();
    list.Retire(new Probe(freed), 1);
    older.reset();
    list.Retire(new Probe(freed), 1);
    EXPECT_EQ(freed.load(), 1) << "what was retired before the younger section opened";
    EXPECT_EQ(list.PendingObjects(), 2u);
    younger.reset();
    list.Retire(new Probe(freed), 1);
    EXPECT_EQ(freed.load(), 4);
    EXPECT_EQ(list.PendingObjects(), 0u);
}

// A thread of its own that runs the steps it is given, one at a time; each
// Run waits, with a deadline, until the step is done.
class Worker {
public:
    Worker() : m_thread([this] { Loop(); }) {}
    ~Worker() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    bool Run(std::function<void()> step) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_step = std::move(step);
        m_changed.notify_all();
        return m_changed.wait_for(lock, 30s, [this] { return !m_step; });
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || m_step; });
            if (m_stop) return;
            m_step();
            m_step = nullptr;
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_step;
    bool m_stop = false;
    std::thread m_thread;
};

// A section held open on a worker's thread.
struct WorkerSection {
    Worker worker;
    std::optional<TIBER2::CEpochSection> section;
    const TIBER2::CEpochRecord* record = nullptr;

    bool Open() {
        return worker.Run([this] {
            TIBER2::ThreadBlock& block = TIBER2::ThisThreadBlock();
            section.emplace(block);
            record = block.epochRecord;
        });
    }
    bool Close() {
        return worker.Run([this] { section.reset(); });
    }
    bool OnStandIn() const { return record == &TIBER2::EpochStandInRecord(); }
};

// No record can be made on the heap: threads' first sections take records
// that need none, and once none is left a thread's sections still open, on
// the stand-in, and keep every round from freeing; its next section after
// memory came back gets a record of its own.
TEST(Epoch, SectionsOpenWithoutTheHeapAndWithoutARecord) {
    std::atomic<int> freed{0};
    TIBER2::CRetireList list;
    std::vector<std::unique_ptr<WorkerSection>> open;
    const std::size_t madeBefore = TIBER2::EpochRecordsMade();
    NothrowNewFails failing;
    while (open.size() < 1000 && (open.empty() || !open.back()->OnStandIn())) {
        open.push_back(std::make_unique<WorkerSection>());
        // The thread's block first: on Windows it is made on the heap, on
        // the thread's first use, before any section.
        ASSERT_TRUE(open.back()->worker.Run([] { TIBER2::ThisThreadBlock(); }));
        failing.Start();
        ASSERT_TRUE(open.back()->Open());
        failing.Stop();
        ASSERT_NE(open.back()->record, nullptr);
    }
    ASSERT_TRUE(open.back()->OnStandIn()) << "a record for each of " << open.size() << " threads";
    EXPECT_GT(TIBER2::EpochRecordsMade(), madeBefore) << "records were made without the heap";
    WorkerSection& standIn = *open.back();

    failing.Start();
    list.Retire(new Probe(freed), 1);
    list.Reclaim();
    EXPECT_EQ(freed.load(), 0) << "a section on the stand-in holds back every round";
    bool nestedStandIn = false;
    ASSERT_TRUE(standIn.worker.Run([&] {
        TIBER2::CEpochSection nested(TIBER2::ThisThreadBlock());
        nestedStandIn = TIBER2::ThisThreadBlock().epochRecord == &TIBER2::EpochStandInRecord();
    }));
    EXPECT_TRUE(nestedStandIn);
    list.Reclaim();
    EXPECT_EQ(freed.load(), 0) << "the outer section on the stand-in is still open";

    // The other sections close; the stand-in's alone still holds the object.
    for (std::size_t i = 0; i + 1 < open.size(); ++i) ASSERT_TRUE(open[i]->Close());
    list.Reclaim();
    EXPECT_EQ(freed.load(), 0);
    ASSERT_TRUE(standIn.Close());
    list.Reclaim();
    EXPECT_EQ(freed.load(), 1);

    failing.Stop();
    ASSERT_TRUE(standIn.Open());
    EXPECT_FALSE(standIn.OnStandIn()) << "the next section tries again and gets a record";
    list.Retire(new Probe(freed), 1);
    list.Reclaim();
    EXPECT_EQ(freed.load(), 1) << "its record's announce holds the object back";
    ASSERT_TRUE(standIn.Close());
    list.Reclaim();
    EXPECT_EQ(freed.load(), 2);
}

// Threads that relay once and end, many times over: records go back to the
// pool, so it stays the size of the most threads alive at once.
TEST(Epoch, ThreadsThatComeAndGoReuseRecords) {
    const size_t before = TIBER2::EpochRecordsMade();
    for (int i = 0; i < 500; ++i) {
        std::thread([] { TIBER2::CEpochSection section(TIBER2::ThisThreadBlock()); }).join();
    }
    EXPECT_LE(TIBER2::EpochRecordsMade(), before + 2);
}

// The list's destructor frees what is left (its owner is going away).
TEST(Epoch, TheListFreesWhatIsLeftWhenItEnds) {
    std::atomic<int> freed{0};
    {
        OpenSection section;
        TIBER2::CRetireList list;
        list.Retire(new Probe(freed), 1);
        list.Reclaim();
        EXPECT_EQ(freed.load(), 0);
        section.Close();
    }
    EXPECT_EQ(freed.load(), 1);
}

}  // namespace
