// The epoch domain of t_os: what a writer retires is freed only once no
// section that could have seen it is open, sections nest, a writer never
// waits for a section, and threads that come and go reuse records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "t_os/epoch.h"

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
