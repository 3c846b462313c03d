// Endpoints: the stand-in services that a module's service is wired to.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "host/endpoint.h"
#include "host/message.h"
#include "tiber/ids.h"

namespace {

using host::Endpoint;
using host::Message;
using std::chrono::milliseconds;

TEST(Endpoint, AnswersTheMessageServiceIdWithItself) {
    Endpoint endpoint("father");
    IKnown& known = endpoint;
    void* out = nullptr;
    EXPECT_EQ(known.QueryInterface(tiber::kIdMessageService, &out), 1);
    // The cast matters: a caller turns the void pointer back into IMessageService*, so it must
    // hold the address of that base.
    EXPECT_EQ(out, static_cast<IMessageService*>(&endpoint));
    // A non-null start value, so that the null below proves a refused query clears the pointer.
    out = &out;
    EXPECT_EQ(known.QueryInterface(tiber::kIdManager, &out), 0);
    EXPECT_EQ(out, nullptr);
    // AddRef and Release both answer 1: there is no counting, and Release does not end an endpoint
    // that lives on the stack.
    EXPECT_EQ(known.AddRef(), 1);
    EXPECT_EQ(known.Release(), 1);
    EXPECT_STREQ(endpoint.GetServiceName(), "father");  // still alive
}

// Ownership follows the inbox: an accepted message belongs to the endpoint until TakeInbox hands
// it to the caller, and the destructor releases what is still there. Here `taken` ends with the
// test, while `left` goes back in and ends with the endpoint.
TEST(Endpoint, KeepsAcceptedMessagesAndReleasesLeftovers) {
    host::ReleaseLog log;
    Endpoint sender("sender");
    Message* taken = Message::Create(&log);
    Message* left = Message::Create(&log);
    // Read now, because the message is gone once the inner scope ends and its pointer may no
    // longer be followed.
    const uint64_t leftId = left->id();
    {
        Endpoint endpoint;
        IMessageService& service = endpoint;
        EXPECT_EQ(service.PostMsg(taken, &sender), 0);
        EXPECT_EQ(service.PostMsg(left, nullptr), 0);
        ASSERT_EQ(endpoint.postCount(), 2u);
        EXPECT_EQ(endpoint.posts()[0].message, taken);
        EXPECT_EQ(endpoint.posts()[0].sender, &sender);
        EXPECT_EQ(endpoint.posts()[1].result, 0);

        EXPECT_EQ(endpoint.TakeInbox(), (std::vector<IEsbMessage*>{taken, left}));
        EXPECT_EQ(endpoint.inboxSize(), 0u);
        EXPECT_EQ(service.PostMsg(left, nullptr), 0);  // handed back, kept again
        EXPECT_EQ(endpoint.inboxSize(), 1u);
    }
    EXPECT_EQ(log.ids(), std::vector<uint64_t>{leftId}) << "only the inbox is released";
    EXPECT_EQ(log.count(), 1u);
    // TakeInbox made the test its owner. Released after the checks, since an earlier release would
    // add a second id to the log.
    taken->Release();
}

TEST(Endpoint, RefusingKeepsNothing) {
    host::ReleaseLog log;
    Endpoint endpoint;
    // A nonzero value becomes the result of every post. The post is still recorded, but the
    // message stays with the caller, which is why the same one can be posted again below.
    endpoint.RefuseWith(7);
    Message* message = Message::Create(&log);
    EXPECT_EQ(endpoint.PostMsg(message, nullptr), 7);
    EXPECT_EQ(endpoint.inboxSize(), 0u);
    ASSERT_EQ(endpoint.postCount(), 1u);
    EXPECT_EQ(endpoint.posts()[0].result, 7);
    EXPECT_EQ(log.count(), 0u);

    // Zero means accept again. The endpoint now owns the message and releases it at the end of the
    // test, into a log declared earlier and so destroyed later.
    endpoint.RefuseWith(0);
    EXPECT_EQ(endpoint.PostMsg(message, nullptr), 0);
    EXPECT_EQ(endpoint.inboxSize(), 1u);
}

TEST(Endpoint, TakePostsHandsOverTheRecordAndKeepsTheCount) {
    host::Endpoint endpoint("e");
    // Refusing keeps the null messages posted below out of the inbox; only the record of posts
    // matters here.
    endpoint.RefuseWith(3);
    host::Endpoint sender("s");
    EXPECT_EQ(endpoint.PostMsg(nullptr, &sender), 3);
    EXPECT_EQ(endpoint.PostMsg(nullptr, &sender), 3);
    const std::vector<host::Endpoint::Post> taken = endpoint.TakePosts();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1].result, 3);
    EXPECT_TRUE(endpoint.posts().empty());
    EXPECT_TRUE(endpoint.TakePosts().empty());
    EXPECT_EQ(endpoint.PostMsg(nullptr, &sender), 3);
    EXPECT_EQ(endpoint.posts().size(), 1u);
    // The count runs on when the record is taken: 2 posts taken plus 1 new give 3, while posts()
    // holds just the new one.
    EXPECT_EQ(endpoint.postCount(), 3u);
}

TEST(Endpoint, HandlerTakesOverInsteadOfTheInbox) {
    Endpoint endpoint;
    Endpoint sender("sender");
    std::vector<std::pair<IEsbMessage*, IMessageService*>> seen;
    endpoint.SetHandler([&](IEsbMessage* message, IMessageService* from) {
        seen.emplace_back(message, from);
        // With a handler set, the message is the handler's to release, as it never reaches the
        // inbox.
        message->Release();
    });
    Message* message = Message::Create();
    EXPECT_EQ(endpoint.PostMsg(message, &sender), 0);
    ASSERT_EQ(seen.size(), 1u);
    // Compares the pointer only; the handler has already released the message.
    EXPECT_EQ(seen[0].first, message);
    EXPECT_EQ(seen[0].second, &sender);
    EXPECT_EQ(endpoint.inboxSize(), 0u);

    // A null handler brings the inbox back, so the next message is kept there.
    endpoint.SetHandler(nullptr);
    EXPECT_EQ(endpoint.PostMsg(Message::Create(), nullptr), 0);
    EXPECT_EQ(endpoint.inboxSize(), 1u);
}

TEST(Endpoint, WaitsForPostsFromOtherThreads) {
    Endpoint endpoint;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i) endpoint.PostMsg(Message::Create(), nullptr);
    });
    // The long limit is only a bound for a failing run; the wait ends as soon as the third post
    // arrives. EXPECT goes on after a failure, so the thread is still joined.
    EXPECT_TRUE(endpoint.WaitForPosts(3, milliseconds(20000)));
    poster.join();
    // After the join no fourth post can come, so a wait of 1 ms is enough to see the time-out.
    EXPECT_FALSE(endpoint.WaitForPosts(4, milliseconds(1)));
    EXPECT_EQ(endpoint.inboxSize(), 3u);
}

// The log keeps each call with its argument, null included, while father() and child() show only
// the latest value: the child was set to `a` and then cleared, which makes 2 child calls and a
// null child.
TEST(Endpoint, LogsWiringCallsInOrder) {
    Endpoint endpoint;
    Endpoint a("a");
    Endpoint b("b");
    IMessageService& service = endpoint;
    service.SetChild(&a);
    service.SetFather(&b);
    service.SetChild(nullptr);

    using Op = Endpoint::Op;
    const std::vector<Endpoint::Call> calls = endpoint.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, Op::kSetChild);
    EXPECT_EQ(calls[0].service, &a);
    EXPECT_EQ(calls[1].op, Op::kSetFather);
    EXPECT_EQ(calls[1].service, &b);
    EXPECT_EQ(calls[2].op, Op::kSetChild);
    EXPECT_EQ(calls[2].service, nullptr);
    EXPECT_EQ(endpoint.father(), &b);
    EXPECT_EQ(endpoint.child(), nullptr);
    EXPECT_EQ(endpoint.fatherCalls(), 1);
    EXPECT_EQ(endpoint.childCalls(), 2);
}

TEST(Endpoint, JoinNeighboursLinksFatherAndChildDirectly) {
    Endpoint father("father");
    Endpoint middle("middle");
    Endpoint child("child");
    middle.SetFather(&father);
    middle.SetChild(&child);
    // Afterwards father and child point at each other, past the middle, and the middle logs the
    // join as its own last call.
    EXPECT_EQ(middle.JoinNeighbours(), 0);
    EXPECT_EQ(father.child(), &child);
    EXPECT_EQ(child.father(), &father);
    EXPECT_EQ(middle.calls().back().op, Endpoint::Op::kJoinNeighbours);
}

TEST(Endpoint, NameStatusAndHooks) {
    Endpoint endpoint;
    IMessageService& service = endpoint;
    service.SetServiceName("relay");
    EXPECT_STREQ(service.GetServiceName(), "relay");
    // A null name reads back as an empty string, not as null, so the result can still be compared
    // as text.
    service.SetServiceName(nullptr);
    EXPECT_STREQ(service.GetServiceName(), "");
    EXPECT_EQ(service.GetStatus(), 0);
    endpoint.SetStatus(3);
    EXPECT_EQ(service.GetStatus(), 3);
    EXPECT_EQ(service.ReservedHookA(), 0);
    EXPECT_EQ(service.ReservedHookB(), 0);
}

}  // namespace
