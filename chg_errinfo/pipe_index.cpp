#include "chg_errinfo/pipe_index.h"

#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kFirstCapacity = 16;

// The smallest power of two, at least kFirstCapacity, that keeps `count`
// entries at most half full.
std::size_t CapacityFor(std::size_t count) {
    std::size_t capacity = kFirstCapacity;
    while (capacity / 2 < count) capacity *= 2;
    return capacity;
}

}  // namespace

IMessageService* PipeIndex::FindChild(IMessageService* father, const char* destination, std::size_t length) const noexcept {
    const std::uint64_t hash = RouteHash(father, HashName(destination, length));
    for (std::size_t i = static_cast<std::size_t>(hash >> 17) & m_routeMask;; i = (i + 1) & m_routeMask) {
        const Route& route = m_routes[i];
        if (route.father == nullptr) return nullptr;
        if (route.hash == hash && route.father == father && route.length == length &&
            SameBytes(route.name, destination, length)) {
            return route.child;
        }
    }
}

PipeIndex::Sender& PipeIndex::SenderSlot(IMessageService* service) noexcept {
    for (Sender& entry : m_firstTwo) {
        if (entry.service == service || entry.service == nullptr) return entry;
    }
    return HashedSenderSlot(service);
}

PipeIndex::Sender& PipeIndex::HashedSenderSlot(IMessageService* service) noexcept {
    std::size_t i = PointerHash(service) & m_senderMask;
    while (m_senders[i].service != nullptr && m_senders[i].service != service) i = (i + 1) & m_senderMask;
    return m_senders[i];
}

PipeIndex::Route* PipeIndex::RouteSlot(IMessageService* father, const char* name, std::size_t length,
                                       std::uint64_t hash) noexcept {
    for (std::size_t i = static_cast<std::size_t>(hash >> 17) & m_routeMask;; i = (i + 1) & m_routeMask) {
        Route& route = m_routes[i];
        if (route.father == nullptr) return &route;
        if (route.hash == hash && route.father == father && route.length == length &&
            SameBytes(route.name, name, length)) {
            return &route;
        }
    }
}

void PipeIndex::Reserve(std::size_t senders, std::size_t routes) {
    // New tables are made whole before they replace the old ones, so a
    // failure leaves the index as it was.
    if (m_senderMask == 0 || senders > (m_senderMask + 1) / 2) {
        std::vector<Sender> old(CapacityFor(senders));
        old.swap(m_senders);
        m_senderMask = m_senders.size() - 1;
        for (const Sender& entry : old) {
            if (entry.service != nullptr) HashedSenderSlot(entry.service) = entry;
        }
    }
    if (m_routeMask == 0 || routes > (m_routeMask + 1) / 2) {
        std::vector<Route> old(CapacityFor(routes));
        old.swap(m_routes);
        m_routeMask = m_routes.size() - 1;
        for (const Route& route : old) {
            if (route.father != nullptr) *RouteSlot(route.father, route.name, route.length, route.hash) = route;
        }
    }
}

void PipeIndex::Add(IMessageService* father, IMessageService* child, const char* childName) {
    if (father == nullptr || child == nullptr) return;
    Reserve(m_senderCount + 2, m_routeCount + 1);

    // The name rule applies unless the father is the child of this pipe or
    // of an earlier one: that pipe is met first for every destination. An
    // earlier pipe with the same father and name is met first too.
    const Sender* fatherEntry = FindSender(father);
    const bool fatherIsChild = father == child || (fatherEntry != nullptr && fatherEntry->father != nullptr);
    const std::size_t length = NameLength(childName);
    const char* name = childName != nullptr ? childName : "";
    const std::uint64_t hash = RouteHash(father, HashName(name, length));
    Route* route = fatherIsChild ? nullptr : RouteSlot(father, name, length, hash);
    if (route != nullptr && route->father != nullptr) route = nullptr;
    // The only step that may throw; nothing has changed before it.
    if (route != nullptr) m_names.emplace_back(name, length);

    // The child rule: the first pipe with this child decides.
    Sender& asChild = SenderSlot(child);
    if (asChild.service == nullptr) {
        asChild.service = child;
        ++m_senderCount;
    }
    if (asChild.father == nullptr) asChild.father = father;
    if (route == nullptr) return;

    Sender& asFather = SenderSlot(father);
    if (asFather.service == nullptr) {
        asFather.service = father;
        ++m_senderCount;
    }
    const char* stored = m_names.back().c_str();
    if (asFather.routes++ == 0) {
        asFather.soleChild = child;
        asFather.soleName = stored;
        asFather.soleCompare = CompareLength(length);
    }
    route->hash = hash;
    route->father = father;
    route->child = child;
    route->name = stored;
    route->length = length;
    ++m_routeCount;
}

void PipeIndex::Clear() noexcept {
    m_firstTwo[0] = Sender{};
    m_firstTwo[1] = Sender{};
    m_senders.clear();
    m_senders.shrink_to_fit();
    m_senderMask = 0;
    m_senderCount = 0;
    m_routes.clear();
    m_routes.shrink_to_fit();
    m_routeMask = 0;
    m_routeCount = 0;
    m_names.clear();
}
