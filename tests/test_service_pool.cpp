// The worker pool of the service base: choice of queue, traces, workers
// handing messages to OnMessage, stopping, and the pool's life cycle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/manager.h"
#include "support/capture.h"
#include "support/mocks.h"
#include "support/results.h"
#include "support/service_rig.h"
#include "support/test_service.h"

namespace {

using namespace std::chrono_literals;
using testing::_;
using testing::InSequence;
using testing::NiceMock;
using testing::Return;
using testing::StrEq;
using testing::StrictMock;
using tiber_test::MockEsbMessage;
using tiber_test::MockMessageService;
using tiber_test::MockMsgFactory;
using tiber_test::MockMsgQueue;
using tiber_test::PoolRig;
using tiber_test::TestService;

// Each line is the same for every worker and carries no index, so the expected text holds whatever
// order the workers end in. EndLines("svc", 2) is the svc line twice, and 0 workers give an empty
// string.
std::string EndLines(const std::string& name, int workers) {
    std::string text;
    for (int i = 0; i < workers; ++i) text += name + " CMessageServiceImpl::ThreadFunc end\n";
    return text;
}

// An initialised service whose queues are mocks; no worker is started, so
// only PostMsg reaches the queues.
class MockPool {
public:
    // Leaves the service initialised but not started. A constructor cannot use gtest's ASSERT
    // macros, which return, so a failed OnInit is only recorded here and the test goes on with the
    // pool as it is.
    explicit MockPool(int workers, const std::string& appName = "App", const std::string& appId = "0042",
                      const char* name = "svc")
        : pub(tiber_test::PubConfig(appName, appId)),
          plugin(tiber_test::PluginConfig("thread_num=\"" + std::to_string(workers) + "\"")) {
        for (int i = 0; i < workers; ++i) queues.push_back(std::make_unique<NiceMock<MockMsgQueue>>());
        {
            // The sequence ties the i-th CreateQueue call to queues[i], which lets tests name a
            // worker's queue by index. Without it gmock would try the newest expectation first,
            // and the second call would already exceed that one's single allowed use.
            InSequence order;
            for (auto& queue : queues) EXPECT_CALL(factory, CreateQueue()).WillOnce(Return(queue.get()));
        }
        // Checks only how many queues are handed back, one call for each worker, not which ones.
        // Nothing is freed by the call: the mocks stay owned by `queues`.
        EXPECT_CALL(factory, DestroyQueue(_)).Times(workers).WillRepeatedly(Return(0));
        service = std::make_unique<TestService>();
        tiber_test::Provide(*service, pub->Root(), plugin->Root(), &factory, name);
        EXPECT_THAT(service->OnInit(), tiber_test::InitSucceeded());
    }

    // Members are destroyed in reverse order, so this order matters: the service goes while the
    // configuration, the queues and the factory it was given still exist. Keep the factory and the
    // queues above the service, or its teardown would call mocks that are already gone.
    NiceMock<MockMsgFactory> factory;
    std::vector<std::unique_ptr<NiceMock<MockMsgQueue>>> queues;
    std::unique_ptr<host::ConfigDocument> pub;
    std::unique_ptr<host::ConfigDocument> plugin;
    std::unique_ptr<TestService> service;  // destroyed first
};

// ---------------------------------------------------------------------------
// Choice of queue

struct RotationCase {
    // Also the number of queues. The entries of `queues` below are used as indexes without a
    // check, so each must lie in 0 to workers - 1.
    int workers;
    std::vector<int> queues;  // queue of each post, in order
};

// gtest finds this overload by argument-dependent lookup and prints a failing case with it,
// instead of dumping the bytes of the struct.
void PrintTo(const RotationCase& c, std::ostream* os) {
    *os << c.workers << " workers";
}

class CMessageServiceImplRotation : public testing::TestWithParam<RotationCase> {};

// With n workers, post k (counted from 0) is expected at queue (k + 1) % n. For 3 workers the
// posts go to 1, 2, 0, 1, 2, 0; for 5 workers the fifth post wraps to 0 and the sixth is back at
// 1.
TEST_P(CMessageServiceImplRotation, PostsGoRoundTheQueuesStartingAtOne) {
    const RotationCase& c = GetParam();
    MockPool pool(c.workers);
    // Sized once and never grown, because the expectations below hold the address of each element.
    // Nice mocks, since the traces a post adds are not the subject here.
    std::vector<NiceMock<MockEsbMessage>> messages(c.queues.size());
    // Strict: posting must not call the sender; any call fails the test.
    StrictMock<MockMessageService> sender;
    {
        // One sequence across all the queue mocks: a post that reached the right queue out of turn
        // would fail as well.
        InSequence order;
        for (std::size_t k = 0; k < c.queues.size(); ++k) {
            EXPECT_CALL(*pool.queues[static_cast<std::size_t>(c.queues[k])], Push(&messages[k], &sender))
                .WillOnce(Return(0));
        }
    }
    for (auto& message : messages) EXPECT_EQ(pool.service->PostMsg(&message, &sender), 0);
}

// Except for the last case, the posts are whole rounds of the pool; all four run past the first
// wrap back to queue 0.
INSTANTIATE_TEST_SUITE_P(Pools, CMessageServiceImplRotation,
                         testing::Values(RotationCase{1, {0, 0, 0, 0}}, RotationCase{2, {1, 0, 1, 0}},
                                         RotationCase{3, {1, 2, 0, 1, 2, 0}}, RotationCase{5, {1, 2, 3, 4, 0, 1, 2}}),
                         [](const testing::TestParamInfo<RotationCase>& c) {
                             // Test names must be unique within the suite, so two cases with the
                             // same number of workers would need another way to be named.
                             return std::to_string(c.param.workers) + "Workers";
                         });

// The queue is the host's: from within its Push the host may call back into
// the service, here a second post and a management request, because the
// service holds nothing across the call (the choice of queue is made before
// it). A call-back that waited for the service would never return, so the
// posts run on a thread of their own under a deadline.
TEST(CMessageServiceImplPool, APushMayCallBackIntoTheService) {
    // Two queues let the outer and the nested post be told apart: the outer one goes to queue 1,
    // and the nested one must get queue 0, which shows that the rotation had moved on before the
    // outer Push was called.
    MockPool pool(2);
    NiceMock<MockEsbMessage> first;
    NiceMock<MockEsbMessage> second;
    // Both stay at -2 if the call-back never runs. They are written on the poster thread and read
    // here only after its join, so they need no lock.
    int32_t nestedPost = -2;
    int32_t nestedRequest = -2;
    EXPECT_CALL(*pool.queues[1], Push(&first, nullptr)).WillOnce([&](IEsbMessage*, IMessageService*) {
        nestedPost = pool.service->PostMsg(&second, nullptr);
        host::MgrRequest request;
        request.SetInt("function_id", 1);
        host::MgrAnswer answer;
        nestedRequest = pool.service->Manager()->ProcessRequest(&request, &answer);
        return 0;
    });
    EXPECT_CALL(*pool.queues[0], Push(&second, nullptr)).WillOnce(Return(0));

    // A packaged_task passes the result through a future, which can be waited for with a deadline;
    // std::thread offers only a join without one.
    std::packaged_task<int32_t()> post([&] { return pool.service->PostMsg(&first, nullptr); });
    // The future has to be taken before the task is moved into the thread, as `post` has no shared
    // state left after the move.
    std::future<int32_t> result = post.get_future();
    std::thread poster(std::move(post));
    if (result.wait_for(20s) != std::future_status::ready) {
        std::printf("HANG: a call-back from the queue's Push waited for the service\n");
        std::fflush(stdout);
        // The stuck thread can't be joined, and leaving the test would destroy a joinable
        // std::thread, which calls std::terminate. _Exit runs no destructors and may leave streams
        // unflushed, hence the flush before it.
        std::_Exit(1);
    }
    poster.join();
    EXPECT_THAT(result.get(), tiber_test::TakenOver());
    EXPECT_THAT(nestedPost, tiber_test::TakenOver());
    EXPECT_THAT(nestedRequest, tiber_test::Ran());
}

// Two different non-zero answers, 1 and then 7, show that PostMsg passes the queue's answer on
// instead of mapping each refusal to one fixed value.
TEST(CMessageServiceImplPool, PostAnswersWhatTheQueueAnswers) {
    MockPool pool(1);
    // Strict: "nothing releases it" is the mock's check; a Release fails the test.
    StrictMock<MockEsbMessage> message;
    // Two posts, two traces: the trace is added before the queue has answered, so a refused post
    // leaves its trace on the message too.
    EXPECT_CALL(message, AddTrace(_)).Times(2).WillRepeatedly(Return(0));
    EXPECT_CALL(*pool.queues[0], Push(&message, nullptr)).WillOnce(Return(1)).WillOnce(Return(7));
    // Not taken: the message is still the caller's, so nothing releases it.
    EXPECT_EQ(pool.service->PostMsg(&message, nullptr), 1);
    // The same message may be posted again, because the refusal left it with the caller.
    EXPECT_EQ(pool.service->PostMsg(&message, nullptr), 7);
}

// A null message has nothing to own: with a pool or without, it is answered
// 0 (a host that releases what was not taken must not be told to release
// it) and reaches no queue.
TEST(CMessageServiceImplPool, NullMessageIsAnsweredZeroAndPushedNowhere) {
    MockPool pool(2);
    StrictMock<MockMessageService> sender;
    // Needs the explicit Times(0): a nice mock without an expectation would accept a Push silently
    // and the test would prove nothing.
    for (auto& queue : pool.queues) EXPECT_CALL(*queue, Push(_, _)).Times(0);
    EXPECT_EQ(pool.service->PostMsg(nullptr, &sender), 0);
    EXPECT_EQ(pool.service->PostMsg(nullptr, nullptr), 0);
    // A real message gets a non-zero answer from a service without a pool
    // (PostWithoutPoolRefusesAndLeavesTheMessageAlone), so the null message has to be recognised
    // before the lack of a pool is.
    tiber_test::PoollessRig withoutPool(tiber_test::NoPoolReason::kPresetNoPool, 2);
    EXPECT_EQ(withoutPool.service.PostMsg(nullptr, &sender), 0);
}

// The length of the long case adds up as 8 for "Push To ", 261 for the name, 4 for " at:", 32 for
// the application name, 1 for "#" and 4 for the id, which makes 310. The inputs are longer (300,
// 40 and 6 characters), so all three parts are seen to be cut.
TEST(CMessageServiceImplPool, PushTraceNamesServiceAndApplicationTagBeforeThePush) {
    const std::string longName(300, 'n');
    const std::string fortyChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    const struct {
        std::string appName, appId, serviceName, trace;
    } cases[] = {
        {"App", "0042", "svc", "Push To svc at:App#0042"},
        // The longest trace: a full name and a full tag, 310 characters.
        {fortyChars, "123456", longName,
         "Push To " + longName.substr(0, 261) + " at:" + fortyChars.substr(0, 32) + "#1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trace.substr(0, 40));
        // A new pool for each case, since the names go in when the service is set up. The service
        // name is passed as a pointer into `cases`, which outlives the pool.
        MockPool pool(1, c.appName, c.appId, c.serviceName.c_str());
        // Strict: any call on the message but the one trace fails the test.
        StrictMock<MockEsbMessage> message;
        // Orders calls on two different mocks, the message and the queue. The trace must come
        // first: once a message is in a queue, a worker may already be handling and releasing it.
        InSequence order;
        EXPECT_CALL(message, AddTrace(StrEq(c.trace))).WillOnce(Return(0));
        EXPECT_CALL(*pool.queues[0], Push(&message, nullptr)).WillOnce(Return(0));
        EXPECT_EQ(pool.service->PostMsg(&message, nullptr), 0);
    }
}

// ---------------------------------------------------------------------------
// Workers

// Which worker got each message, by message id.
class WorkerLog {
public:
    // Runs on the worker threads, as part of the message hook. The entries are keyed by id, not by
    // address, so they can be looked up after the message has been released. The cast holds only
    // for messages created as host::Message, so a test that posts mocks must not use this log. A
    // second delivery of one id overwrites the first and does not show here; the tests count
    // releases for that.
    void Note(IEsbMessage* message, IMessageService* sender, int32_t worker) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto* m = static_cast<host::Message*>(message);
        m_workers[m->id()] = worker;
        m_senders[m->id()] = sender;
    }
    // Gives -1 for a message no worker was seen to get, which can't be confused with a worker, as
    // their indexes start at 0.
    int32_t WorkerOf(uint64_t id) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_workers.find(id);
        return it == m_workers.end() ? -1 : it->second;
    }
    // A null answer has two meanings, a message that was not noted or one posted without a sender;
    // check WorkerOf to tell them apart.
    IMessageService* SenderOf(uint64_t id) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_senders.find(id);
        return it == m_senders.end() ? nullptr : it->second;
    }
    // Counts messages for each worker. If ids 7 and 8 went to worker 1 and id 9 to worker 2, the
    // result is {1: 2, 2: 1}: a worker without messages has no entry at all, not a zero.
    std::map<int32_t, int> PerWorker() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<int32_t, int> counts;
        for (const auto& entry : m_workers) ++counts[entry.second];
        return counts;
    }

private:
    // Guards both maps, as the workers write them concurrently; mutable so that the const lookups
    // can take it.
    mutable std::mutex m_mutex;
    std::map<uint64_t, int32_t> m_workers;
    std::map<uint64_t, IMessageService*> m_senders;
};

TEST(CMessageServiceImplPool, WorkersHandEachMessageToOnMessageWithBothTraces) {
    PoolRig rig(3);
    TestService& service = *rig.service;
    ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
    WorkerLog workers;
    // Set before OnStart, so that no worker is running while the hook changes.
    service.SetMessageHook([&workers](IEsbMessage* m, IMessageService* s, int32_t w) { workers.Note(m, s, w); });
    // Strict: neither the post nor the workers may call the sender; any call fails the test.
    StrictMock<MockMessageService> sender;
    tiber_test::CapturedStdout capturedOut;
    service.OnStart();

    std::vector<uint64_t> ids;
    for (int k = 0; k < 6; ++k) {
        host::Message* message = rig.NewMessage();
        // The id is read before the post. Afterwards a worker may have released the message, and
        // the pointer must not be used again.
        ids.push_back(message->id());
        ASSERT_EQ(service.PostMsg(message, &sender), 0);
    }
    // Stopping before all six were delivered could leave messages in the queues, where no worker
    // would pick them up any more.
    ASSERT_TRUE(service.WaitForDeliveries(6));
    EXPECT_THAT(service.OnStop(), tiber_test::Succeeded());
    EXPECT_EQ(capturedOut.Text(), EndLines("svc", 3));

    // Worker i pops queue i, so this is the rotation seen from the other end: 1, 2, 0 and round
    // again.
    const int32_t expectedWorker[] = {1, 2, 0, 1, 2, 0};
    for (std::size_t k = 0; k < ids.size(); ++k) {
        SCOPED_TRACE("message " + std::to_string(k));
        EXPECT_EQ(workers.WorkerOf(ids[k]), expectedWorker[k]);
        EXPECT_EQ(workers.SenderOf(ids[k]), &sender);
        // Exactly one release: none would be a leak, two would mean that the message was released
        // after its owner had let it go.
        EXPECT_EQ(rig.log.ReleasesOf(ids[k]), 1u);
        EXPECT_EQ(rig.log.TracesOf(ids[k]), (std::vector<std::string>{"Push To svc at:App#0042", "Pop From svc"}));
    }
}

TEST(CMessageServiceImplPool, PopTraceKeepsTheWholeLongestName) {
    // 261 is also where the push trace cuts a longer name. At exactly that length nothing may be
    // lost, neither in the pop trace nor in the line a worker writes when it ends.
    const std::string name(261, 'w');
    PoolRig rig(1, name.c_str());
    TestService& service = *rig.service;
    ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
    tiber_test::CapturedStdout capturedOut;
    service.OnStart();
    host::Message* message = rig.NewMessage();
    const uint64_t id = message->id();
    ASSERT_EQ(service.PostMsg(message, nullptr), 0);
    ASSERT_TRUE(service.WaitForDeliveries(1));
    EXPECT_THAT(service.OnStop(), tiber_test::Succeeded());
    EXPECT_EQ(capturedOut.Text(), EndLines(name, 1));
    const auto traces = rig.log.TracesOf(id);
    // An ASSERT, because the next line reads the second trace and would run past the end of a
    // shorter list.
    ASSERT_EQ(traces.size(), 2u);
    EXPECT_EQ(traces[1], "Pop From " + name);
}

// Four threads post 300 messages each, 1200 in all, which over three queues makes exactly 400 for
// each worker, however the posters interleave.
TEST(CMessageServiceImplPool, ConcurrentPostsAreSharedEvenlyAndEachHandledOnce) {
    constexpr int kWorkers = 3;
    constexpr int kPosters = 4;
    constexpr int kPerPoster = 300;
    PoolRig rig(kWorkers);
    TestService& service = *rig.service;
    ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
    WorkerLog workers;
    service.SetMessageHook([&workers](IEsbMessage* m, IMessageService* s, int32_t w) { workers.Note(m, s, w); });
    tiber_test::CapturedStdout capturedOut;
    service.OnStart();

    std::vector<std::thread> posters;
    // Each poster touches only the element with its own number, and both outer vectors have their
    // full size before the first thread starts, so no lock is needed.
    std::vector<std::vector<uint64_t>> ids(kPosters);
    std::vector<int> refused(kPosters, 0);
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            for (int k = 0; k < kPerPoster; ++k) {
                host::Message* message = rig.NewMessage();
                ids[static_cast<std::size_t>(p)].push_back(message->id());
                // A refused message still belongs to the poster, which therefore has to release it
                // itself.
                if (service.PostMsg(message, nullptr) != 0) {
                    ++refused[static_cast<std::size_t>(p)];
                    message->Release();
                }
            }
        });
    }
    for (auto& poster : posters) poster.join();
    ASSERT_TRUE(service.WaitForDeliveries(kPosters * kPerPoster));
    EXPECT_THAT(service.OnStop(), tiber_test::Succeeded());
    EXPECT_EQ(capturedOut.Text(), EndLines("svc", kWorkers));

    for (int p = 0; p < kPosters; ++p) EXPECT_EQ(refused[static_cast<std::size_t>(p)], 0);
    // The rotation step is taken under the lock, so the queues share exactly.
    EXPECT_EQ(workers.PerWorker(), (std::map<int32_t, int>{{0, 400}, {1, 400}, {2, 400}}));
    // An ASSERT stops at the first bad id, so a general fault does not print up to 1200 failures.
    for (const auto& posted : ids) {
        for (uint64_t id : posted) ASSERT_EQ(rig.log.ReleasesOf(id), 1u) << "message " << id;
    }
}

// ---------------------------------------------------------------------------
// Stopping

// A service whose queues are mocks over real host queues: the workers pop
// from the real ones, and a test can put expectations on the pushes. Which
// queues have been popped so far is noted, so that a test can wait until
// every worker waits in Pop.
class SpiedPool {
public:
    // Unlike MockPool this only provides the service with its configuration and factory: the test
    // calls OnInit itself and can still set hooks and expectations first. Forwarding is done with
    // ON_CALL, so a test may add EXPECT_CALLs on a spy and keep the real behaviour through
    // DoDefault.
    SpiedPool(int workers, const char* name)
        : pub(tiber_test::PubConfig()),
          plugin(tiber_test::PluginConfig("thread_num=\"" + std::to_string(workers) + "\"")) {
        for (int i = 0; i < workers; ++i) {
            IMsgQueue* real = m_real.CreateQueue();
            auto spy = std::make_unique<NiceMock<MockMsgQueue>>();
            // The pop is noted before it is passed on, since the real Pop can block until an entry
            // arrives or its time runs out. The index and the real queue are captured by value,
            // because both change or end with the loop.
            ON_CALL(*spy, Pop(_, _)).WillByDefault([this, i, real](int32_t timeoutMs, IMessageService** sender) {
                NotePop(i);
                return real->Pop(timeoutMs, sender);
            });
            ON_CALL(*spy, Push(_, _)).WillByDefault([real](IEsbMessage* message, IMessageService* sender) {
                return real->Push(message, sender);
            });
            reals.push_back(real);
            spies.push_back(std::move(spy));
        }
        {
            InSequence order;
            for (auto& spy : spies) EXPECT_CALL(factory, CreateQueue()).WillOnce(Return(spy.get()));
        }
        // The service only knows the spies, so the one it hands back is looked up and the real
        // queue with the same index is destroyed in its place. A pointer that is none of the spies
        // is answered 1 and destroys nothing.
        ON_CALL(factory, DestroyQueue(_)).WillByDefault([this](IMsgQueue* queue) {
            for (std::size_t i = 0; i < spies.size(); ++i) {
                if (spies[i].get() == queue) return m_real.DestroyQueue(reals[i]);
            }
            return 1;
        });
        service = std::make_unique<TestService>();
        tiber_test::Provide(*service, pub->Root(), plugin->Root(), &factory, name);
    }

    // True once every queue has been popped; false after `limit`.
    bool WaitUntilEveryWorkerPops(std::chrono::milliseconds limit) {
        // Counts distinct queues, not pops: an idle worker that times out and pops again adds
        // nothing to the set. With three workers the wait ends once the set is {0, 1, 2}. The
        // condition is checked under the mutex, so a pop noted before the wait began counts too.
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_popped.wait_for(lock, limit, [this] { return m_poppedQueues.size() == spies.size(); });
    }

private:
    void NotePop(int queue) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_poppedQueues.insert(queue);
        }
        m_popped.notify_all();
    }

    // Declared ahead of the public members so that it is destroyed after them: the service's
    // teardown reaches it through the DestroyQueue action, and workers still running then use the
    // real queues and the pop notes.
    host::MsgFactory m_real;
    std::mutex m_mutex;
    std::condition_variable m_popped;
    std::set<int> m_poppedQueues;

public:
    // reals[i] is the queue behind spies[i]. They come from m_real and go back to it through the
    // factory's DestroyQueue action, so nothing here deletes them.
    std::vector<IMsgQueue*> reals;
    std::vector<std::unique_ptr<NiceMock<MockMsgQueue>>> spies;
    NiceMock<MockMsgFactory> factory;
    std::unique_ptr<host::ConfigDocument> pub;
    std::unique_ptr<host::ConfigDocument> plugin;
    std::unique_ptr<TestService> service;  // destroyed first
};

class CMessageServiceImplStop : public testing::TestWithParam<int> {};

// Without its empty entries a stop still ends every worker, only one pop
// time-out later; so the entries themselves are checked: one per queue, in
// worker order, each after the stop flag was set.
TEST_P(CMessageServiceImplStop, WakesEachWorkerWithOneEmptyEntryAndReturnsOnceAllHaveEnded) {
    const int workers = GetParam();
    SpiedPool pool(workers, "stopper");
    TestService& service = *pool.service;
    ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
    {
        // One sequence over all the spies, so the entries have to arrive in worker order, queue 0
        // first.
        InSequence order;
        for (std::size_t i = 0; i < pool.spies.size(); ++i) {
            IMsgQueue* real = pool.reals[i];
            // This expectation replaces the forwarding default, so its action has to push into the
            // real queue itself; otherwise the worker would never see the entry and would wake
            // only when its pop timed out.
            EXPECT_CALL(*pool.spies[i], Push(nullptr, nullptr))
                .WillOnce([&service, real, i](IEsbMessage*, IMessageService*) {
                    EXPECT_TRUE(service.StopRequested()) << "queue " << i << " got its entry before the stop flag";
                    return real->Push(nullptr, nullptr);
                });
        }
    }
    tiber_test::CapturedStdout capturedOut;
    service.OnStart();
    // Every worker waits in Pop, so that only the entry wakes it at once.
    const bool allPopping = pool.WaitUntilEveryWorkerPops(20s);
    // The results are kept and compared further down, after the captured text has been read: gtest
    // reports failures on stdout, where they would mix with the workers' lines.
    const int32_t stopped = service.OnStop();
    // A zero time-out only asks for the present state, so workers that end a moment after OnStop
    // returned are not covered up by waiting here.
    const int32_t stillRunning = TIBER2::WaitForThreads(service.ThreadHandles(), static_cast<std::size_t>(workers), 0);
    const std::string out = capturedOut.Text();
    // What the stop pushed (destruction pushes nothing more: EndsWhatIsStillRunningOnce).
    for (auto& spy : pool.spies) testing::Mock::VerifyAndClearExpectations(spy.get());
    EXPECT_TRUE(allPopping) << "not every worker reached Pop";
    EXPECT_EQ(stopped, 0);
    EXPECT_EQ(stillRunning, 0) << "OnStop returned before every worker had ended";
    EXPECT_TRUE(service.StopRequested());
    EXPECT_EQ(out, EndLines("stopper", workers));
}

INSTANTIATE_TEST_SUITE_P(Pools, CMessageServiceImplStop, testing::Values(1, 3, 70),
                         [](const testing::TestParamInfo<int>& c) { return std::to_string(c.param) + "Workers"; });

TEST(CMessageServiceImplPool, StopWithoutPoolReturnsAtOnce) {
    // Three ways to have no pool: OnInit was never called, the constructor argument -1 rules a
    // pool out, or the configuration asks for -3 threads. In the last two OnInit still succeeds.
    enum class Kind { kNeverInitialised, kPresetNoPool, kNegativeThreadNum };
    for (Kind kind : {Kind::kNeverInitialised, Kind::kPresetNoPool, Kind::kNegativeThreadNum}) {
        SCOPED_TRACE(static_cast<int>(kind));
        host::MsgFactory factory;
        auto pub = tiber_test::PubConfig();
        auto plugin = tiber_test::PluginConfig(kind == Kind::kNegativeThreadNum ? "thread_num=\"-3\"" : "");
        TestService service(kind == Kind::kPresetNoPool ? -1 : 0);
        tiber_test::Provide(service, pub->Root(), plugin->Root(), &factory);
        if (kind != Kind::kNeverInitialised) {
            ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
        }
        ASSERT_FALSE(service.HasPool());
        tiber_test::CapturedStdout capturedOut;
        EXPECT_THAT(service.OnStop(), tiber_test::Succeeded());
        EXPECT_EQ(capturedOut.Text(), "");
        // The stop flag is set even when there is nobody to stop.
        EXPECT_TRUE(service.StopRequested());
        EXPECT_EQ(factory.createdCount(), 0);
    }
}

TEST(CMessageServiceImplPool, ThreadFuncOutsideThePoolReturnsOneAndWritesNothing) {
    PoolRig rig(3);
    ASSERT_THAT(rig.service->OnInit(), tiber_test::InitSucceeded());
    TestService withoutPool;
    // With three workers the valid indexes are 0 to 2, so 3 and -1 are the nearest ones outside
    // and the two limits the farthest. Index 0 is tried on the service without a pool, where even
    // the first index is out of range.
    const struct {
        TestService* service;
        int32_t index;
    } cases[] = {{rig.service.get(), 3},
                 {rig.service.get(), -1},
                 {rig.service.get(), INT32_MAX},
                 {rig.service.get(), INT32_MIN},
                 {&withoutPool, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index));
        tiber_test::CapturedStdout capturedOut;
        EXPECT_EQ(c.service->ThreadFunc(c.index), 1);
        EXPECT_EQ(capturedOut.Text(), "");
    }
}

TEST(CMessageServiceImplPool, PostWithoutPoolRefusesAndLeavesTheMessageAlone) {
    for (tiber_test::NoPoolReason reason : tiber_test::kNoPoolReasons) {
        SCOPED_TRACE(static_cast<int>(reason));
        tiber_test::PoollessRig rig(reason, 2);
        TestService& service = rig.service;
        // Strict: "leaves the message alone" is the mocks' check; a trace, a release or a call on the sender fails.
        StrictMock<MockEsbMessage> message;
        StrictMock<MockMessageService> sender;
        service.OnStart();  // a start without a pool starts nothing
        // Only "not 0" is asked for: any non-zero answer tells the caller that the message is
        // still theirs.
        EXPECT_NE(service.PostMsg(&message, &sender), 0);
        EXPECT_EQ(rig.factory.createdCount(), 0);
    }
}

// ---------------------------------------------------------------------------
// Life cycle

TEST(CMessageServiceImplPool, ReleaseWithoutStopEndsWorkersBeforeQueuesAreHandedBack) {
    constexpr int kWorkers = 3;
    tiber_test::TraceLog log;
    host::MsgFactory real;
    NiceMock<MockMsgFactory> factory;
    // Filled while OnInit creates the queues and unchanged afterwards, so the hook can read it on
    // a worker thread without a lock. It holds the host's own type because the hook needs
    // GetMsgCount.
    std::vector<host::MsgQueue*> queues;
    ON_CALL(factory, CreateQueue()).WillByDefault([&real, &queues] {
        queues.push_back(real.CreateQueue());
        return queues.back();
    });
    auto pub = tiber_test::PubConfig();
    auto plugin = tiber_test::PluginConfig("thread_num=\"3\"");
    // A plain pointer, because Release below destroys the service; a smart pointer would delete it
    // a second time. Nothing may use `service` after that call.
    auto* service = new TestService();
    tiber_test::Provide(*service, pub->Root(), plugin->Root(), &factory);
    ASSERT_THAT(service->OnInit(), tiber_test::InitSucceeded());

    // A worker is kept inside OnMessage until Release has begun: it has
    // pushed the empty entries that end the workers (the busy worker's stays
    // in its queue, which nobody else pops).
    std::mutex mutex;
    std::condition_variable cond;
    bool entered = false;
    std::atomic<bool> releaseSeen{false};
    service->SetMessageHook([&](IEsbMessage*, IMessageService*, int32_t) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            entered = true;
        }
        cond.notify_all();
        const auto limit = std::chrono::steady_clock::now() + 20s;
        // The one message posted has already been popped when the hook runs, so the queues are
        // empty until Release pushes its entries. A count above 0 therefore means that Release has
        // begun.
        const auto releasing = [&queues] {
            for (host::MsgQueue* queue : queues) {
                if (queue->GetMsgCount() > 0) return true;
            }
            return false;
        };
        while (!releasing() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
        // Asked once more after the loop, to tell a Release that was seen from a loop that only
        // ran into its deadline.
        releaseSeen = releasing();
    });
    // -1 means that the destruction hook never ran, which 0 would hide.
    int activeAtDestruction = -1;
    service->SetDestructionHook([&](TestService& s) { activeAtDestruction = s.ActiveHandlers(); });
    const TIBER2::THREAD_HANDLE* handles = service->ThreadHandles();
    std::vector<int> runningAtHandBack;
    // Each hand-back notes whether workers are still running, without waiting for them. Three
    // zeros are expected in the end, one for each queue.
    EXPECT_CALL(factory, DestroyQueue(_)).Times(kWorkers).WillRepeatedly([&](IMsgQueue* queue) {
        runningAtHandBack.push_back(TIBER2::WaitForThreads(handles, kWorkers, 0));
        return real.DestroyQueue(queue);
    });

    tiber_test::CapturedStdout capturedOut;
    service->OnStart();
    host::Message* busy = host::Message::Create(&log);
    ASSERT_EQ(service->PostMsg(busy, nullptr), 0);
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Release must not begin before a worker is inside OnMessage, or the test would miss the
        // case it is about.
        ASSERT_TRUE(cond.wait_for(lock, 20s, [&] { return entered; }));
    }
    EXPECT_EQ(service->Release(), 1);
    EXPECT_TRUE(releaseSeen.load()) << "the worker left OnMessage before Release began";
    EXPECT_EQ(capturedOut.Text(), EndLines("svc", kWorkers));

    EXPECT_EQ(activeAtDestruction, 0) << "the derived part went while a worker was in OnMessage";
    EXPECT_EQ(runningAtHandBack, (std::vector<int>(kWorkers, 0))) << "a queue was handed back under a live worker";
    EXPECT_EQ(real.liveCount(), 0);
    EXPECT_EQ(log.Count(), 1u);
}

// Release ends what the stop left running, once: each queue gets one empty
// entry in all, from the stop or, without one, from Release (not again from
// the destructor), and no worker is still running when the derived part
// goes. After a stop whose wait ran out (a worker held in OnMessage past the
// 5 s), Release pushes nothing and waits for that worker.
TEST(CMessageServiceImplPool, EndsWhatIsStillRunningOnce) {
    enum class Stop { kNone, kCompleted, kRanOut };
    const struct {
        const char* name;
        Stop stop;
    } cases[] = {
        {"no stop", Stop::kNone}, {"a stop that completed", Stop::kCompleted}, {"a stop that ran out", Stop::kRanOut}};
    constexpr int kWorkers = 3;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tiber_test::TraceLog log;  // outlives the pool, whose worker releases the message
        SpiedPool pool(kWorkers, "ender");
        TestService& service = *pool.service;
        ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
        for (std::size_t i = 0; i < pool.spies.size(); ++i) {
            IMsgQueue* real = pool.reals[i];
            // gmock tries the newest expectation first. An empty entry meets the one below, which
            // allows exactly one; a push with a message falls through to this one and is forwarded
            // by default. Without this line, the posted message would count as an unexpected call.
            EXPECT_CALL(*pool.spies[i], Push(_, _)).Times(testing::AnyNumber()).WillRepeatedly(testing::DoDefault());
            EXPECT_CALL(*pool.spies[i], Push(nullptr, nullptr)).WillOnce([real](IEsbMessage*, IMessageService*) {
                return real->Push(nullptr, nullptr);
            });
        }
        std::promise<void> entered;
        std::promise<void> leave;
        std::shared_future<void> mayLeave = leave.get_future().share();
        // A promise can be set only once, so a second message in the same case would throw here;
        // only the case that runs out posts one. The wait has a limit so that a failed test cannot
        // hold the worker for good.
        service.SetMessageHook([&](IEsbMessage*, IMessageService*, int32_t) {
            entered.set_value();
            mayLeave.wait_for(60s);
        });
        const TIBER2::THREAD_HANDLE* handles = service.ThreadHandles();
        int runningAtDestruction = -1;
        service.SetDestructionHook(
            [&](TestService&) { runningAtDestruction = TIBER2::WaitForThreads(handles, kWorkers, 0); });

        tiber_test::CapturedStdout capturedOut;
        service.OnStart();
        ASSERT_TRUE(pool.WaitUntilEveryWorkerPops(20s));
        if (c.stop == Stop::kRanOut) {
            ASSERT_EQ(service.PostMsg(host::Message::Create(&log), nullptr), 0);
            // The stop may begin only when the worker is held in OnMessage; otherwise it could
            // complete and not run out of time.
            ASSERT_EQ(entered.get_future().wait_for(20s), std::future_status::ready);
            EXPECT_EQ(service.OnStop(), TIBER2::kWaitTimeout);
        } else if (c.stop == Stop::kCompleted) {
            EXPECT_EQ(service.OnStop(), 0);
        }
        // Has to come before Release, which waits for the held worker on this same thread and
        // could not be followed by the signal in time.
        leave.set_value();
        // The unique_ptr gives the service up first, so that only Release destroys it and the
        // pool's destructor finds nothing left to delete. The reference `service` must not be used
        // from here on.
        EXPECT_EQ(pool.service.release()->Release(), 1);
        EXPECT_EQ(capturedOut.Text(), EndLines("ender", kWorkers));
        EXPECT_EQ(runningAtDestruction, 0) << "the derived part went while a worker ran";
        for (auto& spy : pool.spies) testing::Mock::VerifyAndClearExpectations(spy.get());
    }
}

TEST(CMessageServiceImplPool, MessagesLeftAfterStopGoWithTheQueues) {
    PoolRig rig(2);
    TestService& service = *rig.service;
    ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
    tiber_test::CapturedStdout capturedOut;
    service.OnStart();
    ASSERT_THAT(service.OnStop(), tiber_test::Succeeded());
    capturedOut.Text();

    host::Message* late = rig.NewMessage();
    const uint64_t id = late->id();
    ASSERT_EQ(service.PostMsg(late, nullptr), 0) << "the queue takes it even though nobody pops";
    // The message now sits in a queue without a worker. Its release count goes from 0 to 1 only
    // when the service is destroyed and its queues with it, and it never gets a pop trace.
    EXPECT_EQ(rig.log.ReleasesOf(id), 0u);
    EXPECT_EQ(service.DeliveryCount(), 0u);
    rig.service.reset();
    EXPECT_EQ(rig.log.ReleasesOf(id), 1u);
    EXPECT_EQ(rig.log.TracesOf(id), (std::vector<std::string>{"Push To svc at:App#0042"}));
}

TEST(CMessageServiceImplPool, SecondInitAfterSuccessKeepsTheFirstPool) {
    host::MsgFactory real;
    NiceMock<MockMsgFactory> factory;
    ON_CALL(factory, DestroyQueue(_)).WillByDefault([&real](IMsgQueue* q) { return real.DestroyQueue(q); });
    // Three calls in all for two OnInits: a second pool, even one that was dropped at once, would
    // make it six.
    EXPECT_CALL(factory, CreateQueue()).Times(3).WillRepeatedly([&real] { return real.CreateQueue(); });
    auto pub = tiber_test::PubConfig();
    auto plugin = tiber_test::PluginConfig("thread_num=\"3\"");
    {
        TestService service;
        tiber_test::Provide(service, pub->Root(), plugin->Root(), &factory);
        ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
        // The queue and the handles are compared by address, since a rebuilt pool would also have
        // three workers and pass a check of the count alone.
        IMsgQueue* first = service.Queue(0);
        const TIBER2::THREAD_HANDLE* handles = service.ThreadHandles();
        EXPECT_THAT(service.OnInit(), tiber_test::InitSucceeded());
        EXPECT_EQ(service.WorkerCount(), 3);
        EXPECT_EQ(service.Queue(0), first);
        EXPECT_EQ(service.ThreadHandles(), handles);

        tiber_test::CapturedStdout capturedOut;
        service.OnStart();
        EXPECT_THAT(service.OnStop(), tiber_test::Succeeded());
        EXPECT_EQ(capturedOut.Text(), EndLines("svc", 3));
    }
    // Checked after the inner block has destroyed the service, as the queues are handed back only
    // then.
    EXPECT_EQ(real.liveCount(), 0);
}

TEST(CMessageServiceImplPool, StartAfterStopStartsNothing) {
    PoolRig rig(2);
    TestService& service = *rig.service;
    ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
    tiber_test::CapturedStdout capturedOut;
    service.OnStart();
    ASSERT_THAT(service.OnStop(), tiber_test::Succeeded());
    service.OnStart();
    // Destroys the service before the text is read: workers started by mistake would have to end
    // first and add their lines, making four instead of two.
    rig.service.reset();
    EXPECT_EQ(capturedOut.Text(), EndLines("svc", 2)) << "only the first run's workers ended";
}

TEST(CMessageServiceImplPool, StartAfterStopOfPoolNeverStartedStartsNothing) {
    PoolRig rig(2);
    TestService& service = *rig.service;
    ASSERT_THAT(service.OnInit(), tiber_test::InitSucceeded());
    tiber_test::CapturedStdout capturedOut;
    ASSERT_THAT(service.OnStop(), tiber_test::Succeeded());
    service.OnStart();
    // Read while the service still exists, as the handles belong to it, but compared only after
    // the captured text has been read.
    const bool anyStarted = service.ThreadHandles()[0] != nullptr || service.ThreadHandles()[1] != nullptr;
    rig.service.reset();
    EXPECT_EQ(capturedOut.Text(), "");
    EXPECT_FALSE(anyStarted);
}

}  // namespace
