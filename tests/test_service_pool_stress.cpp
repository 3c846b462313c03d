// The base's worker pool under load: a service that keeps the base PostMsg,
// several workers, posts from several threads, and every way a pool ends:
// a stop while messages are in flight, a release without a stop, a release
// while a worker is inside OnMessage, a start after a stop, full queues.
//
// Every message must end exactly once: released by OnMessage (which owns
// what it is handed), by the poster after PostMsg refused it, or by the
// factory when its queue is handed back. After Release no worker runs and
// every queue made for the pool has been handed back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <dirent.h>
#endif

#include "Class/service_impl.h"
#include "host/config.h"
#include "host/endpoint.h"
#include "host/message.h"
#include "host/queue.h"
#include "reliability/ledger.h"

namespace {

using reliability::Ledger;

// Holders of releases (besides Ledger::kOther, a queue handed back).
constexpr int kByOnMessage = 1;
constexpr int kByPoster = 2;

constexpr int32_t kItemPoster = 1;  // which poster made the message

// Threads of this process now; -1 where that cannot be read. A runtime
// may start a helper thread of its own with the first thread the process
// makes, so one thread is made and joined before the first count.
int ThreadsNow() {
#if defined(__linux__)
    static const bool warmedUp = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmedUp;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return -1;
    int count = 0;
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
    return count;
#else
    return -1;
#endif
}

// A joined thread may linger in the task list for a moment; wait for the
// count to come down (the assertion is on the count, not on the time).
int ThreadsSettledAt(int expected) {
    int now = ThreadsNow();
    for (int i = 0; i < 5000 && now > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = ThreadsNow();
    }
    return now;
}

// A gate that OnMessage waits at while it is closed.
class Gate {
public:
    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
        }
        m_cond.notify_all();
    }
    // False when the gate stayed closed for `limit` (the test failed to
    // open it); the caller then goes on all the same.
    bool Pass(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, limit, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_open = true;
};

// What OnMessage saw, kept outside the service so that it can be read after
// the service has gone.
struct Books {
    std::atomic<int> inside{0};   // OnMessage calls under way
    std::atomic<int> entered{0};  // OnMessage calls begun
    std::atomic<int> badWorker{0};
    std::atomic<int> badSender{0};
    std::atomic<int> stuckAtGate{0};
};

// Keeps the base PostMsg and pool; OnMessage checks what it is handed and
// releases it.
class PoolService final : public CMessageServiceImpl {
public:
    PoolService(Gate& gate, const std::vector<IMessageService*>& posters, Books& books)
        : m_gate(gate), m_posters(posters), m_books(books) {
        SetServiceId("pool.service");
    }

    int32_t OnMessage(IEsbMessage* message, IMessageService* sender, int32_t worker) override {
        m_books.inside.fetch_add(1);
        m_books.entered.fetch_add(1);
        auto* m = static_cast<host::Message*>(message);
        const int32_t poster = m->Int(kItemPoster, 0);
        if (worker < 0 || worker >= WorkerCount()) m_books.badWorker.fetch_add(1);
        if (poster < 0 || poster >= static_cast<int32_t>(m_posters.size()) || sender != m_posters[poster])
            m_books.badSender.fetch_add(1);
        if (!m_gate.Pass()) m_books.stuckAtGate.fetch_add(1);
        {
            Ledger::As as(kByOnMessage);
            message->Release();
        }
        m_books.inside.fetch_sub(1);
        return 0;
    }

private:
    Gate& m_gate;
    const std::vector<IMessageService*>& m_posters;
    Books& m_books;
};

struct Posted {
    uint64_t id;
    bool refused;
};

// The host's factory, with a view of the queues it made.
class WatchedFactory final : public IMsgFactory {
public:
    IMsgQueue* CreateQueue() noexcept override {
        host::MsgQueue* queue = m_factory.CreateQueue();
        std::lock_guard<std::mutex> guard(m_mutex);
        m_queues.push_back(queue);
        return queue;
    }
    int32_t DestroyQueue(IMsgQueue* queue) noexcept override {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_queues.erase(std::remove(m_queues.begin(), m_queues.end(), queue), m_queues.end());
        }
        return m_factory.DestroyQueue(queue);
    }
    // Entries in the live queues, empty ones included.
    int32_t Entries() {
        std::lock_guard<std::mutex> guard(m_mutex);
        int32_t entries = 0;
        for (host::MsgQueue* queue : m_queues) entries += queue->GetMsgCount();
        return entries;
    }
    int createdCount() const { return m_factory.createdCount(); }
    int destroyedCount() const { return m_factory.destroyedCount(); }
    int liveCount() const { return m_factory.liveCount(); }

private:
    host::MsgFactory m_factory;
    std::mutex m_mutex;
    std::vector<host::MsgQueue*> m_queues;
};

// A pool service on real host queues, with posters and the books to check.
// Members end in reverse order: service first, then factory, then ledger.
class Pool {
public:
    Pool(int posters, const std::string& args) {
        for (int i = 0; i < posters; ++i) {
            m_endpoints.push_back(std::make_unique<host::Endpoint>("poster" + std::to_string(i)));
            m_posterPointers.push_back(m_endpoints.back().get());
        }
        m_threadsBefore = ThreadsNow();
        m_pub = host::ConfigDocument::FromString(
            R"(<pub><AppInfo AppName="App" AppID="0042" SvrName="svr" SvrID="7"/></pub>)");
        m_plugin = host::ConfigDocument::FromString("<plugin><args " + args + "/></plugin>");
        m_service = new PoolService(m_gate, m_posterPointers, m_books);
        void* out = nullptr;
        m_service->QueryInterface(tiber::kIdIoC, &out);
        auto* ioc = static_cast<IIoC*>(out);
        ioc->SetConfigObject(tiber::kConfigPub, m_pub->Root());
        ioc->SetConfigObject(tiber::kConfigPlugin, m_plugin->Root());
        ioc->SetDependService(tiber::kDepMsgFactory, &m_factory);
        m_service->SetServiceName("pool");
        m_service->QueryInterface(tiber::kIdManager, &out);
        m_manager = static_cast<IManager*>(out);
    }
    ~Pool() { Release(); }

    int32_t Init() { return m_service->OnInit(); }
    void Start() { m_manager->Control(tiber::kControlStart, 0, 0); }
    void Stop() { m_manager->Control(tiber::kControlStop, 0, 0); }
    // Ends the service as the host does; whatever runs is stopped first.
    void Release() {
        if (m_service == nullptr) return;
        m_service->Release();
        m_service = nullptr;
    }

    // `count` messages from poster `poster`; a refused one is released here.
    void Post(int poster, int count, std::vector<Posted>& out) {
        for (int i = 0; i < count; ++i) {
            host::Message* m = host::Message::Create(&m_ledger);
            m->SetInt(kItemPoster, 0, poster);
            const uint64_t id = m->id();
            const int32_t result = m_service->PostMsg(m, m_posterPointers[poster]);
            if (result != 0) {
                Ledger::As as(kByPoster);
                m->Release();
            }
            out.push_back(Posted{id, result != 0});
            m_posted.fetch_add(1);
        }
    }

    // Posts from every poster at once, `perPoster` each; `during` runs on this
    // thread once `after` messages have gone in.
    template <typename During>
    std::vector<Posted> PostFromAll(int perPoster, int after, During&& during) {
        std::vector<std::vector<Posted>> lists(m_endpoints.size());
        std::vector<std::thread> threads;
        for (std::size_t p = 0; p < m_endpoints.size(); ++p)
            threads.emplace_back([this, p, perPoster, &lists] { Post(static_cast<int>(p), perPoster, lists[p]); });
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_posted.load() < after && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        during();
        for (auto& t : threads) t.join();
        std::vector<Posted> all;
        for (auto& list : lists) all.insert(all.end(), list.begin(), list.end());
        return all;
    }

    // Every message ended once, by the right hand. Returns the number of
    // messages that reached OnMessage, that were refused and that went back
    // with their queue.
    struct Tally {
        int handled = 0, refused = 0, handedBack = 0;
    };
    Tally CheckEveryMessageEndedOnce(const std::vector<Posted>& posted) {
        Tally tally;
        int wrong = 0;
        for (const Posted& p : posted) {
            const Ledger::Fate fate = m_ledger.FateOf(p.id);
            const bool ok = fate.releases == 1 && (p.refused ? fate.holder == kByPoster : fate.holder != kByPoster);
            if (!ok && wrong++ < 5) {
                ADD_FAILURE() << "message " << p.id << (p.refused ? " (refused)" : "") << ": " << fate.releases
                              << " releases, last by holder " << fate.holder;
            }
            tally.handled += fate.holder == kByOnMessage;
            tally.refused += fate.holder == kByPoster;
            tally.handedBack += fate.holder == Ledger::kOther;
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(m_ledger.Releases(), posted.size());
        EXPECT_EQ(m_books.entered.load(), tally.handled) << "OnMessage calls and messages it released differ";
        EXPECT_EQ(m_books.badWorker.load(), 0) << "OnMessage got a worker index outside the pool";
        EXPECT_EQ(m_books.badSender.load(), 0) << "OnMessage got another sender than the poster";
        EXPECT_EQ(m_books.stuckAtGate.load(), 0) << "OnMessage waited at a gate that was never opened";
        return tally;
    }

    // After Release: no worker left, every queue handed back.
    void CheckPoolGone(int workers) {
        EXPECT_EQ(m_service, nullptr);
        EXPECT_EQ(m_factory.createdCount(), workers);
        EXPECT_EQ(m_factory.destroyedCount(), workers);
        EXPECT_EQ(m_factory.liveCount(), 0);
        EXPECT_EQ(m_books.inside.load(), 0) << "Release returned while OnMessage ran";
        if (m_threadsBefore > 0) {
            EXPECT_EQ(ThreadsSettledAt(m_threadsBefore), m_threadsBefore) << "a worker outlived Release";
        }
    }

    Gate& gate() { return m_gate; }
    int inside() const { return m_books.inside.load(); }
    // True once `count` OnMessage calls are under way at once; false after
    // `limit`.
    bool WaitUntilInside(int count, std::chrono::milliseconds limit) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (inside() < count) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    PoolService* service() { return m_service; }
    WatchedFactory& factory() { return m_factory; }

private:
    Ledger m_ledger;
    WatchedFactory m_factory;
    Gate m_gate;
    Books m_books;
    std::atomic<int> m_posted{0};
    std::vector<std::unique_ptr<host::Endpoint>> m_endpoints;
    std::vector<IMessageService*> m_posterPointers;
    std::unique_ptr<host::ConfigDocument> m_pub;
    std::unique_ptr<host::ConfigDocument> m_plugin;
    PoolService* m_service = nullptr;
    IManager* m_manager = nullptr;
    int m_threadsBefore = -1;
};

// How a run ends.
enum class Ending {
    kStopWhilePosting,      // Control(2) while the posters still post, then Release
    kReleaseWithoutStop,    // the posters finish, then Release with workers running
    kReleaseInsideHandler,  // Release while every worker waits inside OnMessage
};

struct StressCase {
    const char* name;
    int workers;
    int posters;
    int perPoster;
    const char* limits;  // further "args" attributes
    Ending ending;
};

class PoolStress : public ::testing::TestWithParam<StressCase> {};

TEST_P(PoolStress, EveryMessageEndsOnceAndThePoolIsGone) {
    const StressCase& c = GetParam();
    Pool pool(c.posters, "thread_num=\"" + std::to_string(c.workers) + "\" " + c.limits);
    ASSERT_EQ(pool.Init(), 0);
    pool.Start();
    std::vector<Posted> posted;
    const int total = c.posters * c.perPoster;
    switch (c.ending) {
        case Ending::kStopWhilePosting:
            posted = pool.PostFromAll(c.perPoster, total / 3, [&] { pool.Stop(); });
            pool.Release();
            break;
        case Ending::kReleaseWithoutStop:
            posted = pool.PostFromAll(c.perPoster, 0, [] {});
            pool.Release();
            break;
        case Ending::kReleaseInsideHandler: {
            pool.gate().Close();
            posted = pool.PostFromAll(c.perPoster, 0, [] {});
            // Release only once every worker is inside OnMessage: a worker
            // that first runs after Release has set the stop flag leaves
            // without popping, and would never get there.
            const int workersInside = std::min(c.workers, total);
            const bool allInside = pool.WaitUntilInside(workersInside, std::chrono::seconds(20));
            EXPECT_TRUE(allInside) << pool.inside() << " of " << workersInside << " workers got inside OnMessage";
            // The gate opens once Release has begun: it has pushed the empty
            // entries that end the workers (nobody pops while every worker
            // is held), and waits for the handlers to finish.
            const int32_t entriesBefore = pool.factory().Entries();
            std::thread opener([&] {
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (allInside && pool.factory().Entries() <= entriesBefore &&
                       std::chrono::steady_clock::now() < limit) {
                    std::this_thread::yield();
                }
                EXPECT_GT(pool.factory().Entries(), entriesBefore) << "Release pushed nothing";
                pool.gate().Open();
            });
            pool.Release();
            opener.join();
            break;
        }
    }
    const Pool::Tally tally = pool.CheckEveryMessageEndedOnce(posted);
    pool.CheckPoolGone(c.workers);
    EXPECT_EQ(tally.handled + tally.refused + tally.handedBack, total);
    std::printf("pool %s: %d messages from %d posters to %d workers: %d handled, %d refused, %d handed back\n", c.name,
                total, c.posters, c.workers, tally.handled, tally.refused, tally.handedBack);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, PoolStress,
    ::testing::Values(StressCase{"StopWhilePosting", 4, 4, 3000, "", Ending::kStopWhilePosting},
                      StressCase{"StopWhilePostingIntoFullQueues", 3, 4, 3000, "max_waiting_messages=\"16\"",
                                 Ending::kStopWhilePosting},
                      StressCase{"StopWhilePostingWithDelayedPushes", 2, 4, 500,
                                 "max_waiting_messages=\"4\" max_delay_times=\"1\"", Ending::kStopWhilePosting},
                      StressCase{"ReleaseWithoutStop", 4, 3, 3000, "", Ending::kReleaseWithoutStop},
                      StressCase{"ReleaseWithoutStopOneWorker", 1, 3, 3000, "", Ending::kReleaseWithoutStop},
                      StressCase{"ReleaseWhileEveryWorkerIsInsideOnMessage", 3, 2, 200, "",
                                 Ending::kReleaseInsideHandler}),
    [](const ::testing::TestParamInfo<StressCase>& p) { return std::string(p.param.name); });

// Workers run once: after a stop has ended them, a start runs nothing, and
// what is posted afterwards goes back with the queues.
TEST(PoolLifeCycle, AStartAfterAStopRunsNothing) {
    Pool pool(2, "thread_num=\"3\"");
    ASSERT_EQ(pool.Init(), 0);
    pool.Start();
    std::vector<Posted> posted;
    pool.Post(0, 50, posted);
    pool.Stop();
    const std::size_t beforeRestart = posted.size();
    pool.Start();
    pool.Post(1, 50, posted);
    pool.Release();
    const Pool::Tally tally = pool.CheckEveryMessageEndedOnce(posted);
    pool.CheckPoolGone(3);
    EXPECT_EQ(tally.refused, 0);
    EXPECT_GE(tally.handedBack, static_cast<int>(posted.size() - beforeRestart));
}

// Full queues refuse at once (no delay): the poster keeps those messages.
// With every worker held inside OnMessage a pool of W workers and a limit
// of L holds at most W * (L + 1) messages.
TEST(PoolLifeCycle, FullQueuesRefuseAndThePosterKeepsTheMessage) {
    constexpr int kWorkers = 2;
    constexpr int kLimit = 3;
    Pool pool(4, "thread_num=\"2\" max_waiting_messages=\"3\" max_delay_times=\"0\"");
    ASSERT_EQ(pool.Init(), 0);
    pool.gate().Close();
    pool.Start();
    const std::vector<Posted> posted = pool.PostFromAll(25, 0, [] {});
    int refused = 0;
    for (const Posted& p : posted) refused += p.refused;
    EXPECT_GE(refused, static_cast<int>(posted.size()) - kWorkers * (kLimit + 1));
    pool.gate().Open();
    pool.Release();
    const Pool::Tally tally = pool.CheckEveryMessageEndedOnce(posted);
    pool.CheckPoolGone(kWorkers);
    EXPECT_EQ(tally.refused, refused);
}

// Without a pool PostMsg leaves the message with the caller: test_service_pool.

}  // namespace

// What "thread_num" makes of the pool: queues made, and whether the pool
// then relays. An absurd number must give a clear answer too; it runs in a
// child process, since an allocator may end the process instead of failing.
struct WorkerCase {
    const char* name;
    const char* threadNum;
    int queues;
};

class WorkerCount : public ::testing::TestWithParam<WorkerCase> {};

TEST_P(WorkerCount, ThreadNumGivesThisManyQueuesAndThePoolRelays) {
    const WorkerCase& c = GetParam();
    Pool pool(1, std::string("thread_num=\"") + c.threadNum + "\"");
    ASSERT_EQ(pool.Init(), 0);
    EXPECT_EQ(pool.factory().createdCount(), c.queues);
    pool.Start();
    std::vector<Posted> posted;
    pool.Post(0, 20, posted);
    pool.Release();
    const Pool::Tally tally = pool.CheckEveryMessageEndedOnce(posted);
    pool.CheckPoolGone(c.queues);
    EXPECT_EQ(tally.refused, c.queues == 0 ? 20 : 0);
}

INSTANTIATE_TEST_SUITE_P(Values, WorkerCount,
                         ::testing::Values(WorkerCase{"Zero", "0", 1}, WorkerCase{"Letters", "abc", 1},
                                           WorkerCase{"LeadingBlankAndTrailingLetters", " 3x", 3},
                                           WorkerCase{"Negative", "-3", 0}),
                         [](const ::testing::TestParamInfo<WorkerCase>& p) { return std::string(p.param.name); });

TEST(WorkerCountDeathTest, AnAbsurdThreadNumIsRefusedWithoutTryingToBuildThePool) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Pool pool(1, R"(thread_num="99999999999")");
            const int32_t result = pool.Init();
            const int queues = pool.factory().createdCount();
            pool.Release();
            std::fprintf(stderr, "init %d, %d queues\n", static_cast<int>(result), queues);
            std::exit(result == 1 && queues == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "init 1, 0 queues");
}
