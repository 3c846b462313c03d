// The ledger's accounting: every message the host makes ends as delivered,
// refused or unrouted, decided at its release, also when relays run on many
// threads at once and refusals of different messages interleave.
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/endpoint.h"
#include "host/message.h"
#include "refhost/ledger.h"

namespace {

using refhost::Event;
using refhost::Ledger;

// The order matters: two tests below turn 0 to 3 into a Fate with a cast of i % 4. A new value
// changes their mix and the counts they expect.
enum class Fate { kDeliver, kRefuse, kDrop, kRefuseThenDeliver };

// Endpoints as the reference host sets them up: accepted messages go to the
// ledger, refusals are watched.
struct Rig {
    // Declared first and so destroyed last: the endpoints are watched by the ledger, and the
    // backend's handler calls into it, so it must outlive them.
    Ledger ledger;
    host::Endpoint backend{"backend"};
    host::Endpoint audit{"audit"};
    host::Endpoint relay{"relay"};  // stands for the module service, as sender

    Rig() {
        // The audit endpoint answers its posts with 5, which makes it the refusing destination.
        // The backend has a handler instead and accepts.
        audit.RefuseWith(5);
        ledger.Watch(&audit);
        ledger.Watch(&backend);
        // The handler captures this, so a Rig must stay at the address where it was built.
        backend.SetHandler(
            [this](IEsbMessage* message, IMessageService* sender) { ledger.Deliver(backend, message, sender); });
    }

    // What a relay does with a message it was given.
    void Route(host::Message* message, Fate fate) {
        // Ownership follows the result of PostMsg. With 0 the endpoint has taken the message, and
        // it must not be touched again here. With another value it still belongs to the caller,
        // who has to release it or offer it elsewhere.
        switch (fate) {
            case Fate::kDeliver:
                if (backend.PostMsg(message, &relay) != 0) message->Release();
                break;
            case Fate::kRefuse:
                if (audit.PostMsg(message, &relay) != 0) message->Release();
                break;
            case Fate::kDrop:
                message->Release();
                break;
            case Fate::kRefuseThenDeliver:
                // The audit endpoint answers 5, so the right side runs and offers the same message
                // to the backend. If that returns 0, the condition is false and nothing is
                // released here. Only two refusals in a row lead to the Release.
                if (audit.PostMsg(message, &relay) != 0 && backend.PostMsg(message, &relay) != 0) message->Release();
                break;
        }
    }
};

TEST(Ledger, EachFateEndsAsOneEvent) {
    struct Case {
        const char* name;
        Fate fate;
        Event::Kind kind;
        const char* service;
        int32_t result;
    };
    const Case cases[] = {
        {"delivered", Fate::kDeliver, Event::Kind::kDelivered, "backend", 0},
        {"refused by the endpoint", Fate::kRefuse, Event::Kind::kRefused, "audit", 5},
        {"released without destination", Fate::kDrop, Event::Kind::kUnrouted, "", 0},
        {"refused, then delivered elsewhere", Fate::kRefuseThenDeliver, Event::Kind::kDelivered, "backend", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        uint64_t serial = 0;
        host::Message* message = rig.ledger.Open(&serial);
        message->SetInt(19, 0, 1001);
        message->SetText(100, 2, "backend");
        rig.Route(message, c.fate);

        // By now the message is gone, whether the ledger released it on delivery or Route did. The
        // serial, a plain number taken at Open, is what still identifies it.
        EXPECT_TRUE(rig.ledger.Released(serial));
        const std::vector<Event> events = rig.ledger.TakeEvents();
        // One event even for the message that was refused and then delivered: the earlier refusal
        // is dropped once a delivery follows.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, c.kind);
        EXPECT_EQ(events[0].serial, serial);
        EXPECT_EQ(events[0].service, c.service);
        EXPECT_EQ(events[0].result, c.result);
        if (c.kind == Event::Kind::kDelivered) {
            EXPECT_EQ(events[0].sender, "relay");
            // The event carries the message's fields, keyed by the first two arguments of SetInt
            // and SetText, so they can be read after the message itself has been released.
            EXPECT_EQ(events[0].items.at(19).at(0).number, 1001);
            EXPECT_EQ(events[0].items.at(100).at(2).text, "backend");
        }
        const refhost::Counts counts = rig.ledger.counts();
        EXPECT_EQ(counts.posted, 1u);
        EXPECT_EQ(counts.delivered + counts.refused + counts.unrouted, 1u);
        EXPECT_TRUE(counts.accounted());
    }
}

TEST(Ledger, HostSideRefusalNamesTheRefuser) {
    Rig rig;
    uint64_t serial = 0;
    host::Message* message = rig.ledger.Open(&serial);
    // Refuse only notes who refused and with what result. The message stays with the caller, and
    // its Release is what turns the note into an event.
    rig.ledger.Refuse(message, "rewriter", 3);
    message->Release();
    const std::vector<Event> events = rig.ledger.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event::Kind::kRefused);
    EXPECT_EQ(events[0].service, "rewriter");
    EXPECT_EQ(events[0].result, 3);
}

// A message that is open but not released counts as pending, and the account balances only when
// nothing is pending. Releasing it without a destination settles it as unrouted.
TEST(Ledger, HeldMessageIsPendingAndBreaksTheAccount) {
    Rig rig;
    uint64_t serial = 0;
    host::Message* message = rig.ledger.Open(&serial);
    EXPECT_FALSE(rig.ledger.Released(serial));
    EXPECT_EQ(rig.ledger.counts().pending(), 1u);
    EXPECT_FALSE(rig.ledger.counts().accounted());
    message->Release();
    EXPECT_TRUE(rig.ledger.counts().accounted());
}

TEST(Ledger, StrayDeliveryIsCountedAndLeftAlone) {
    Rig rig;
    // The foreign message reports its release to this log and not to the ledger, so the count
    // shows whether the host released it. The log is declared first so that it outlives the
    // message.
    host::ReleaseLog log;
    host::MessagePtr foreign = host::MakeMessage(&log);  // not made by the ledger
    ASSERT_EQ(rig.backend.PostMsg(foreign.get(), &rig.relay), 0);

    const std::vector<Event> events = rig.ledger.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event::Kind::kStray);
    EXPECT_EQ(events[0].service, "backend");
    EXPECT_EQ(log.count(), 0u) << "a stray message must not be released by the host";
    EXPECT_EQ(rig.ledger.counts().stray, 1u);
    // A stray delivery has no matching Open, so it breaks the account even though no message of
    // the ledger is pending.
    EXPECT_FALSE(rig.ledger.counts().accounted());
}

// The endpoints' records of posts grew with every message of a run (about
// 24 bytes a post, 190 MB for 8 million), and the ledger copied a refusing
// endpoint's whole record at each release.
TEST(Ledger, KeepsNoRecordOfPostsOnceAccounted) {
    Rig rig;
    // Each fate comes up 250 times. Both kDeliver and kRefuseThenDeliver end as delivered, which
    // makes 500, and kRefuse gives the 250 refused.
    for (int i = 0; i < 1000; ++i) {
        uint64_t serial = 0;
        rig.Route(rig.ledger.Open(&serial), static_cast<Fate>(i % 4));
    }
    EXPECT_TRUE(rig.backend.posts().empty());
    EXPECT_TRUE(rig.audit.posts().empty());
    // Counts attempts, not messages. The four fates post 1, 1, 0 and 2 times, so 250 rounds give
    // 1000, and postCount keeps that total although the lists of posts are empty.
    EXPECT_EQ(rig.backend.postCount() + rig.audit.postCount(), 1000u);
    const refhost::Counts counts = rig.ledger.counts();
    EXPECT_EQ(counts.delivered, 500u);
    EXPECT_EQ(counts.refused, 250u);
    EXPECT_TRUE(counts.accounted());
}

// Refusals of messages still in flight on other threads must stay with their
// own message, whatever order the releases come in.
TEST(Ledger, ConcurrentRelaysAreEachAccountedTheirOwnWay) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    Rig rig;
    std::vector<std::vector<std::pair<uint64_t, Fate>>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&rig, &made, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Adding t shifts the cycle, so threads at the same step handle different fates
                // and refusals mix with deliveries.
                const Fate fate = static_cast<Fate>((i + t) % 4);
                uint64_t serial = 0;
                host::Message* message = rig.ledger.Open(&serial);
                // Each thread appends only to its own list, so no lock is needed. The lists are
                // read after the join.
                made[t].emplace_back(serial, fate);
                rig.Route(message, fate);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    // Indexed by serial: 4 threads with 300 messages need slots up to 1200, hence the extra one.
    // The kStray filling marks a serial for which no event arrived.
    std::vector<Event::Kind> kinds(kThreads * kPerThread + 1, Event::Kind::kStray);
    std::vector<int> seen(kinds.size(), 0);
    for (const Event& event : rig.ledger.TakeEvents()) {
        // A stray event does not belong to a message opened here, so its serial must not be used
        // as an index. Strays are checked through the counts at the end.
        if (event.kind == Event::Kind::kStray) continue;
        ASSERT_LT(event.serial, kinds.size());
        kinds[event.serial] = event.kind;
        ++seen[event.serial];
    }
    int refusals = 0;
    for (const auto& list : made) {
        for (const auto& [serial, fate] : list) {
            SCOPED_TRACE("message #" + std::to_string(serial));
            EXPECT_EQ(seen[serial], 1);
            const Event::Kind expected = fate == Fate::kRefuse ? Event::Kind::kRefused
                                         : fate == Fate::kDrop ? Event::Kind::kUnrouted
                                                               : Event::Kind::kDelivered;
            EXPECT_EQ(kinds[serial], expected);
            // Each thread's 300 messages hold 75 plain refusals, 300 in total. kRefuseThenDeliver
            // is not among them, because it ends as delivered.
            refusals += fate == Fate::kRefuse ? 1 : 0;
        }
    }
    const refhost::Counts counts = rig.ledger.counts();
    EXPECT_EQ(counts.posted, static_cast<uint64_t>(kThreads * kPerThread));
    EXPECT_EQ(counts.refused, static_cast<uint64_t>(refusals));
    EXPECT_EQ(counts.stray, 0u);
    EXPECT_TRUE(counts.accounted());
}

}  // namespace
