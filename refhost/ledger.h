// Accounting for every message the host posts.
//
// Each message the host makes through Open() ends in exactly one of three
// ways, decided when it is released:
//  - delivered: an endpoint accepted it (Deliver, the endpoints' handler);
//  - refused:   a destination's PostMsg answered non-zero: a watched
//               endpoint, or the module service the host posted to (Refuse);
//  - unrouted:  released by whoever held it without either of the above,
//               e.g. by a relay that found no destination.
// A message not yet released is pending. A delivery of a message the ledger
// does not know (one already released, or one the host never made) is
// stray: reported, counted, and not touched.
//
// The ledger hears of releases through a host::ReleaseLog that keeps no
// records of its own (the ledger's account is the compact one a long run
// needs).
//
// Threads: every operation may be called from any thread. A release is
// accounted under the host objects' process-wide observer lock, then the
// ledger's own lock; nothing here waits for another thread while holding
// either, and the endpoints' locks are only taken after the ledger's.
//
// The ledger must outlive every message it made and every endpoint it watches.
#ifndef REFHOST_LEDGER_H
#define REFHOST_LEDGER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/endpoint.h"
#include "host/message.h"

namespace refhost {

// A message's items: tag -> (index -> value), both ascending.
using Items = std::map<int32_t, std::map<int32_t, host::Value>>;

struct Event {
    enum class Kind { kDelivered, kRefused, kUnrouted, kStray };
    Kind kind = Kind::kUnrouted;
    uint64_t serial = 0;              // the host's number of the message, from 1; 0 for kStray
    std::string service;              // kDelivered, kStray: the receiver; kRefused: who refused
    std::string sender;               // kDelivered, kStray: the sender's name ("" for none)
    int32_t result = 0;               // kRefused: what PostMsg answered
    Items items;                      // kDelivered: as received
    std::vector<std::string> traces;  // kDelivered: as received
};

struct Counts {
    uint64_t posted = 0;
    uint64_t delivered = 0;
    uint64_t refused = 0;
    uint64_t unrouted = 0;
    uint64_t stray = 0;
    // Posted messages not yet released.
    uint64_t pending() const { return posted - delivered - refused - unrouted; }
    // Every posted message ended one way, and nothing stray arrived.
    bool accounted() const { return posted == delivered + refused + unrouted && stray == 0; }
};

class Ledger final {
public:
    Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // Attributes to `endpoint` the messages it refuses, and keeps its record
    // of posts short: the ledger takes the record (Endpoint::TakePosts) each
    // time it looks at it, at every release. Watch every endpoint of a long
    // run; call before any traffic.
    void Watch(host::Endpoint* endpoint);

    // A new message counted as posted; `*serial` gets its number.
    host::Message* Open(uint64_t* serial);
    // An endpoint's handler: records the delivery and releases the message
    // (or, for a stray one, leaves it alone).
    void Deliver(host::Endpoint& at, IEsbMessage* message, IMessageService* sender) noexcept;
    // Marks a message refused by `by` before its holder releases it.
    void Refuse(host::Message* message, const std::string& by, int32_t result);

    // Waits until message `serial` is released; false when it is still held
    // after `timeout`.
    bool WaitReleased(uint64_t serial, std::chrono::milliseconds timeout) const;
    // Whether message `serial` has been released.
    bool Released(uint64_t serial) const;

    // The events since the last call, in the order they happened.
    std::vector<Event> TakeEvents();
    Counts counts() const;

private:
    struct Live {
        uint64_t serial = 0;
        bool delivered = false;
        bool refused = false;
        std::string refusedBy;
        int32_t result = 0;
    };
    struct Refusal {
        std::string by;
        int32_t result;
    };

    // With mutex_ held: notes refused posts made since the last look.
    void CollectRefusals();
    // With mutex_ held.
    bool IsReleased(uint64_t serial) const;
    // The release log's inspector: ends the message's account.
    void Account(host::Message& message);

    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    std::unordered_map<const IEsbMessage*, Live> live_;
    // Serials handed out so far, and those not yet released: what is kept
    // grows with the messages alive, never with the length of a run.
    uint64_t opened_ = 0;
    std::unordered_set<uint64_t> unreleased_;
    std::vector<host::Endpoint*> watched_;
    // Refused posts of messages still alive, by message; the last one counts.
    std::unordered_map<const IEsbMessage*, Refusal> refusals_;
    std::vector<Event> events_;
    Counts counts_;
    // Declared last, destroyed first: it calls back into the members above.
    host::ReleaseLog releases_{host::ReleaseLog::Keep::kNothing};
};

}  // namespace refhost

#endif
