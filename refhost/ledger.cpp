/*
 * Follows each message the host opens until its release and settles there how it ended. Open
 * enters the message in live_ under its address, Deliver and Refuse mark that entry, and Account,
 * called by the release log, removes it, counts the outcome and wakes waiters. Stray deliveries
 * have no entry, so Deliver counts them on the spot. One mutex guards all of this state.
 */
#include "refhost/ledger.h"

#include <utility>

namespace refhost {
namespace {

Items SnapshotItems(const host::Message& message) {
    Items items;
    for (const auto& [tag, item] : message.items()) items[tag] = item.values();
    return items;
}

}  // namespace

Ledger::Ledger() {
    // The inspector captures this, so the ledger must stay at one address; the deleted copy
    // operations rule out moves too.
    releases_.SetInspector([this](host::Message& message, int) { Account(message); });
}

void Ledger::Watch(host::Endpoint* endpoint) {
    std::lock_guard<std::mutex> guard(mutex_);
    // Drops the posts recorded before the watch began, so none of them is later taken for a
    // refusal.
    endpoint->TakePosts();
    watched_.push_back(endpoint);
}

host::Message* Ledger::Open(uint64_t* serial) {
    host::Message* message = host::Message::Create(&releases_);
    std::lock_guard<std::mutex> guard(mutex_);
    *serial = ++opened_;
    // Entered under the same lock as the increment; otherwise IsReleased could see the new serial
    // within opened_ and take the message for released.
    unreleased_.insert(*serial);
    Live live;
    live.serial = *serial;
    live_.emplace(message, std::move(live));
    ++counts_.posted;
    return message;
}

void Ledger::Deliver(host::Endpoint& at, IEsbMessage* message, IMessageService* sender) noexcept {
    const char* senderName = sender != nullptr ? sender->GetServiceName() : nullptr;
    Event event;
    event.kind = Event::Kind::kDelivered;
    event.service = at.GetServiceName();
    event.sender = senderName != nullptr ? senderName : "";
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Looks up by address alone: a stray message may already be gone, so nothing is read
        // through the pointer until it is found here.
        const auto it = live_.find(message);
        if (it == live_.end()) {
            event.kind = Event::Kind::kStray;
            ++counts_.stray;
            events_.push_back(std::move(event));
            return;
        }
        it->second.delivered = true;
        // Only messages made by Open are in live_, so this is a host::Message.
        const auto* own = static_cast<const host::Message*>(message);
        event.serial = it->second.serial;
        event.items = SnapshotItems(*own);
        event.traces = own->traces();
        // Queued before the release, so a thread that WaitReleased wakes can already find the
        // delivery in TakeEvents.
        events_.push_back(std::move(event));
    }
    // Outside the lock: the release comes back through Account.
    message->Release();
}

void Ledger::Refuse(host::Message* message, const std::string& by, int32_t result) {
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = live_.find(message);
    if (it == live_.end()) return;
    it->second.refused = true;
    it->second.refusedBy = by;
    it->second.result = result;
}

void Ledger::CollectRefusals() {
    for (host::Endpoint* endpoint : watched_) {
        for (const host::Endpoint::Post& post : endpoint->TakePosts()) {
            // A refusal is kept only while its message is in live_, because Account is what erases
            // it; a later refusal of the same message overwrites the earlier one.
            if (post.result == 0 || live_.count(post.message) == 0) continue;
            refusals_[post.message] = Refusal{endpoint->GetServiceName(), post.result};
        }
    }
}

void Ledger::Account(host::Message& message) {
    const IEsbMessage* key = &message;
    std::lock_guard<std::mutex> guard(mutex_);
    const auto it = live_.find(key);
    if (it == live_.end()) return;
    // Must run before the entry leaves live_, or the refusals of this very message would be
    // skipped.
    CollectRefusals();
    Live live = std::move(it->second);
    live_.erase(it);
    const auto refusal = refusals_.find(key);
    // A refusal noted through Refuse takes precedence over one found in an endpoint's posts.
    if (refusal != refusals_.end() && !live.refused) {
        live.refused = true;
        live.refusedBy = refusal->second.by;
        live.result = refusal->second.result;
    }
    // Erased even when not used: a new message may be created at the same address and would
    // inherit the refusal.
    if (refusal != refusals_.end()) refusals_.erase(refusal);

    // Delivery outranks refusal: a message refused by one endpoint and then accepted by another
    // counts as delivered only. Its event was queued by Deliver, so none is added here.
    if (live.delivered) {
        ++counts_.delivered;
    } else {
        Event event;
        event.serial = live.serial;
        if (live.refused) {
            event.kind = Event::Kind::kRefused;
            event.service = live.refusedBy;
            event.result = live.result;
            ++counts_.refused;
        } else {
            event.kind = Event::Kind::kUnrouted;
            ++counts_.unrouted;
        }
        events_.push_back(std::move(event));
    }
    unreleased_.erase(live.serial);
    released_.notify_all();
}

bool Ledger::WaitReleased(uint64_t serial, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return released_.wait_for(lock, timeout, [&] { return IsReleased(serial); });
}

bool Ledger::Released(uint64_t serial) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return IsReleased(serial);
}

bool Ledger::IsReleased(uint64_t serial) const {
    // Serials not handed out yet, and 0, count as not released. With opened_ at 3 and only 2 in
    // unreleased_, serials 1 and 3 are released, 2 and 4 are not.
    return serial >= 1 && serial <= opened_ && unreleased_.count(serial) == 0;
}

std::vector<Event> Ledger::TakeEvents() {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::exchange(events_, {});
}

Counts Ledger::counts() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return counts_;
}

}  // namespace refhost
