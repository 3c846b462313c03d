// The message factory and its bounded blocking queues.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "host/message.h"
#include "host/queue.h"

namespace {

using host::Message;
using host::MsgFactory;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The longest a wait that should end at once may take, in milliseconds:
// ample on a slow machine, and short enough that a wait that never ends
// fails here rather than at the test program's time limit.
constexpr int32_t kDeadlineMs = 20000;

// Any non-null address serves as a sender: queues never call it.
IMessageService* FakeSender(int n) {
    // Static storage gives each index the same distinct address on every call, so a test can
    // compare a popped sender with FakeSender(n). The index must stay within 0 to 7.
    static char senders[8];
    return reinterpret_cast<IMessageService*>(&senders[n]);
}

// Each test gets its own log, factory and queue. Member order matters: queue_ is initialised from
// factory_, and log_ comes first so that it is destroyed last, after the factory's destructor has
// released the messages still queued, which report to the log.
class MsgQueue : public ::testing::Test {
protected:
    Message* NewMessage() { return Message::Create(&log_); }
    // Waits until `count` threads wait inside the queue's calls.
    bool WaitForWaiters(int32_t count) {
        // Gives up with false instead of failing the test itself, so the caller can still unblock
        // and join its thread.
        const auto limit = Clock::now() + milliseconds(kDeadlineMs);
        while (queue_->waiters() < count) {
            if (Clock::now() >= limit) return false;
            std::this_thread::yield();
        }
        return true;
    }

    host::ReleaseLog log_;
    MsgFactory factory_;
    host::MsgQueue* queue_ = factory_.CreateQueue();
};

TEST_F(MsgQueue, PopTimesOutWithNullAfterWaiting) {
    // Starts non-null so that the null found afterwards proves that Pop cleared it on a timeout.
    IMessageService* sender = FakeSender(0);
    const auto start = Clock::now();
    EXPECT_EQ(queue_->Pop(50, &sender), nullptr);
    // Five milliseconds of slack below the requested 50 allow for timer granularity. The test sets
    // no upper bound, since a busy machine may wake the thread late.
    EXPECT_GE(Clock::now() - start, milliseconds(45));
    EXPECT_EQ(sender, nullptr);
    EXPECT_EQ(queue_->Pop(0, nullptr), nullptr);
    // A negative timeout on an empty queue gives null, as zero does, and must not wait forever.
    EXPECT_EQ(queue_->Pop(-1, nullptr), nullptr);
}

TEST_F(MsgQueue, FirstInFirstOutWithSendersAndReadings) {
    Message* a = NewMessage();
    Message* b = NewMessage();
    ASSERT_EQ(queue_->Push(a, FakeSender(1)), 0);
    // A null message is a real entry: it holds its place between a and b and is counted below.
    ASSERT_EQ(queue_->Push(nullptr, nullptr), 0);
    ASSERT_EQ(queue_->Push(b, FakeSender(2)), 0);
    EXPECT_EQ(queue_->GetMsgCount(), 3);

    IMessageService* sender = nullptr;
    EXPECT_EQ(queue_->Pop(0, &sender), a);
    EXPECT_EQ(sender, FakeSender(1));
    EXPECT_EQ(queue_->Pop(0, &sender), nullptr);  // the empty entry, in its turn
    EXPECT_EQ(sender, nullptr);
    EXPECT_EQ(queue_->GetMsgCount(), 1);
    EXPECT_EQ(queue_->Pop(0, &sender), b);
    EXPECT_EQ(sender, FakeSender(2));

    EXPECT_EQ(queue_->GetMsgCount(), 0);
    // The maximum is a peak and stays at 3 once the queue is empty. The dealt count is 2 because
    // the empty entry is not counted.
    EXPECT_EQ(queue_->GetMaxMsgCount(), 3);
    EXPECT_EQ(queue_->GetDealedCount(), 2);
    a->Release();
    b->Release();
}

TEST_F(MsgQueue, EmptyPushWakesABlockedPop) {
    IMessageService* sender = FakeSender(0);
    // Starts as a real message so that null after the join can only have come from Pop. The second
    // pointer, mine, keeps it reachable for the final Release.
    IEsbMessage* popped = NewMessage();
    IEsbMessage* const mine = popped;
    std::thread consumer([&] { popped = queue_->Pop(kDeadlineMs, &sender); });
    EXPECT_TRUE(WaitForWaiters(1)) << "the Pop never waited";
    ASSERT_EQ(queue_->Push(nullptr, nullptr), 0);
    consumer.join();
    EXPECT_EQ(popped, nullptr);
    EXPECT_EQ(sender, nullptr);
    EXPECT_EQ(queue_->GetMsgCount(), 0);  // the entry was taken, not timed out
    EXPECT_EQ(queue_->GetDealedCount(), 0);
    mine->Release();
}

TEST_F(MsgQueue, FullQueueRefusesAtOnceWithoutDelay) {
    // No delay is set in this test, so the third message meets a full queue and is refused without
    // a wait for room.
    queue_->SetMaxWaiting(2);
    Message* kept[] = {NewMessage(), NewMessage()};
    for (Message* message : kept) ASSERT_EQ(queue_->Push(message, nullptr), 0);
    Message* refused = NewMessage();
    EXPECT_NE(queue_->Push(refused, nullptr), 0);
    // Takes the count to 3, one past the limit of 2.
    EXPECT_EQ(queue_->Push(nullptr, nullptr), 0);  // empty entries are never refused
    EXPECT_EQ(queue_->GetMsgCount(), 3);
    EXPECT_EQ(log_.CountOf(refused->id()), 0u);  // still the caller's
    refused->Release();
}

TEST_F(MsgQueue, FullQueueRefusesAfterTheDelay) {
    queue_->SetMaxWaiting(1);
    queue_->SetMaxDelay(40);
    ASSERT_EQ(queue_->Push(NewMessage(), nullptr), 0);
    Message* refused = NewMessage();
    const auto start = Clock::now();
    EXPECT_NE(queue_->Push(refused, nullptr), 0);
    EXPECT_GE(Clock::now() - start, milliseconds(35));
    EXPECT_EQ(queue_->GetMsgCount(), 1);
    refused->Release();
}

TEST_F(MsgQueue, FullQueueTakesAMessageWhenRoomAppearsDuringTheDelay) {
    queue_->SetMaxWaiting(1);
    queue_->SetMaxDelay(kDeadlineMs);
    Message* first = NewMessage();
    Message* second = NewMessage();
    ASSERT_EQ(queue_->Push(first, nullptr), 0);
    // Starts at -1 so that 0 proves the push succeeded. It is read only after the join, which
    // orders the producer's write before the read.
    int32_t result = -1;
    std::thread producer([&] { result = queue_->Push(second, FakeSender(3)); });
    EXPECT_TRUE(WaitForWaiters(1)) << "the second push never waited for room";
    // The waiting message is not yet an entry, so the count stays at the limit until the Pop below
    // makes room.
    EXPECT_EQ(queue_->GetMsgCount(), 1);
    EXPECT_EQ(queue_->Pop(0, nullptr), first);
    producer.join();
    EXPECT_EQ(result, 0);
    IMessageService* sender = nullptr;
    EXPECT_EQ(queue_->Pop(0, &sender), second);
    EXPECT_EQ(sender, FakeSender(3));
    first->Release();
    second->Release();
}

TEST_F(MsgQueue, RaisingTheLimitLetsAWaitingPushIn) {
    queue_->SetMaxWaiting(1);
    queue_->SetMaxDelay(kDeadlineMs);
    ASSERT_EQ(queue_->Push(NewMessage(), nullptr), 0);
    int32_t result = -1;
    std::thread producer([&] { result = queue_->Push(NewMessage(), nullptr); });
    EXPECT_TRUE(WaitForWaiters(1)) << "the push never waited for room";
    // Nothing is popped in this test, so only lifting the limit can admit the second message, and
    // the waiting push has to notice the change.
    queue_->SetMaxWaiting(0);
    producer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(queue_->GetMsgCount(), 2);
}

class MsgQueueNoLimit : public MsgQueue, public ::testing::WithParamInterface<int32_t> {};

TEST_P(MsgQueueNoLimit, ZeroOrNegativeLimitHoldsEverything) {
    queue_->SetMaxWaiting(GetParam());
    // A negative limit is stored as 0, so -5 and 0 read back alike and both mean no limit.
    EXPECT_EQ(queue_->maxWaiting(), 0);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(queue_->Push(NewMessage(), nullptr), 0);
    EXPECT_EQ(queue_->GetMsgCount(), 300);
}

INSTANTIATE_TEST_SUITE_P(Limits, MsgQueueNoLimit, ::testing::Values(0, -5));

TEST_F(MsgQueue, DestroyReleasesLeftoversExactlyOnce) {
    Message* popped = NewMessage();
    std::vector<uint64_t> left;
    ASSERT_EQ(queue_->Push(popped, nullptr), 0);
    for (int i = 0; i < 3; ++i) {
        Message* message = NewMessage();
        // Ids are noted now because the messages can't be read once the queue's destruction has
        // released them.
        left.push_back(message->id());
        ASSERT_EQ(queue_->Push(message, nullptr), 0);
    }
    ASSERT_EQ(queue_->Push(nullptr, nullptr), 0);
    ASSERT_EQ(queue_->Pop(0, nullptr), popped);

    EXPECT_EQ(factory_.DestroyQueue(queue_), 0);
    // Three releases for four leftover entries: the empty one has nothing to release, and the
    // popped message already belongs to the test.
    EXPECT_EQ(log_.count(), left.size());
    for (uint64_t id : left) EXPECT_EQ(log_.CountOf(id), 1u);
    EXPECT_EQ(log_.CountOf(popped->id()), 0u);
    popped->Release();
    EXPECT_EQ(factory_.createdCount(), 1);
    EXPECT_EQ(factory_.destroyedCount(), 1);
    EXPECT_EQ(factory_.liveCount(), 0);
}

// A queue that no factory made. Refusing it must rest on the pointer alone, without calling the
// object.
class StrangerQueue : public IMsgQueue {
public:
    virtual ~StrangerQueue() = default;
    MOCK_METHOD(IEsbMessage*, Pop, (int32_t, IMessageService**), (override));
    MOCK_METHOD(int32_t, Push, (IEsbMessage*, IMessageService*), (override));
    MOCK_METHOD(int32_t, GetMsgCount, (), (override));
    MOCK_METHOD(int32_t, GetMaxMsgCount, (), (override));
    MOCK_METHOD(int32_t, SetMaxWaiting, (int32_t), (override));
    MOCK_METHOD(int32_t, SetMaxDelay, (int32_t), (override));
    MOCK_METHOD(int32_t, GetDealedCount, (), (override));
};

TEST_F(MsgQueue, DestroyRefusesQueuesItDidNotMake) {
    ::testing::StrictMock<StrangerQueue> stranger;  // any call would fail the test
    EXPECT_NE(factory_.DestroyQueue(&stranger), 0);
    EXPECT_NE(factory_.DestroyQueue(nullptr), 0);

    MsgFactory other;
    // Ownership is per factory: even a live queue of the right type is refused by a factory that
    // didn't create it.
    EXPECT_NE(other.DestroyQueue(queue_), 0);
    ASSERT_EQ(factory_.DestroyQueue(queue_), 0);
    EXPECT_NE(factory_.DestroyQueue(queue_), 0);  // already gone
    EXPECT_EQ(factory_.destroyedCount(), 1);
}

TEST(MsgFactory, DestructorDestroysLiveQueuesAndTheirMessages) {
    // Declared outside the block so that it outlives the factory, whose destructor releases one
    // message from a and two from b.
    host::ReleaseLog log;
    {
        MsgFactory factory;
        IMsgFactory* asHost = &factory;
        IMsgQueue* a = asHost->CreateQueue();
        IMsgQueue* b = asHost->CreateQueue();
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a, b);
        a->Push(Message::Create(&log), nullptr);
        b->Push(Message::Create(&log), nullptr);
        b->Push(Message::Create(&log), nullptr);
        EXPECT_EQ(factory.liveCount(), 2);
    }
    EXPECT_EQ(log.count(), 3u);
}

TEST_F(MsgQueue, ManyProducersOneConsumerLoseNothing) {
    // A limit of 8 against 2000 messages makes producers wait for room often, while the long delay
    // keeps a slow consumer from causing refusals.
    queue_->SetMaxWaiting(8);
    queue_->SetMaxDelay(kDeadlineMs);
    constexpr int kProducers = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> producers;
    // One slot per producer, so the threads never write the same element and need no lock.
    std::vector<int> refusals(kProducers, 0);
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i) {
                Message* message = NewMessage();
                if (queue_->Push(message, FakeSender(p)) != 0) {
                    ++refusals[static_cast<std::size_t>(p)];
                    message->Release();
                }
            }
        });
    }
    std::set<uint64_t> seen;
    // Ends only after 2000 distinct ids. A lost message would show as a null Pop at the deadline,
    // a duplicate as a failed insert.
    while (seen.size() < static_cast<std::size_t>(kProducers * kEach)) {
        IMessageService* sender = nullptr;
        IEsbMessage* message = queue_->Pop(kDeadlineMs, &sender);
        ASSERT_NE(message, nullptr);
        // The id must be read before Release. The cast holds because every message here comes from
        // NewMessage.
        EXPECT_TRUE(seen.insert(static_cast<Message*>(message)->id()).second);
        message->Release();
    }
    for (std::thread& producer : producers) producer.join();
    EXPECT_EQ(refusals, std::vector<int>(kProducers, 0));
    EXPECT_EQ(queue_->GetDealedCount(), kProducers * kEach);
    // The peak can't pass the limit here, as no empty entries are pushed.
    EXPECT_LE(queue_->GetMaxMsgCount(), 8);
    EXPECT_EQ(queue_->GetMsgCount(), 0);
}

}  // namespace
