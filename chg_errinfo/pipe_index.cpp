#include "chg_errinfo/pipe_index.h"

#include <cstring>
#include <utility>

namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
constexpr std::size_t kFirstCapacity = 16;

std::uint64_t Load8(const char* bytes) noexcept {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) noexcept {
    hash = (hash ^ word) * kMultiplier;
    return hash ^ (hash >> 29);
}

std::string_view Truncated(const char* name) noexcept {
    if (name == nullptr) return {};
    return std::string_view(name, strnlen(name, PipeIndex::kMaxName));
}

// The smallest power of two, at least kFirstCapacity, that keeps `count`
// entries at most half full.
std::size_t CapacityFor(std::size_t count) {
    std::size_t capacity = kFirstCapacity;
    while (capacity / 2 < count) capacity *= 2;
    return capacity;
}

}  // namespace

std::uint64_t PipeIndex::HashName(std::string_view name) noexcept {
    const char* bytes = name.data();
    std::size_t size = name.size();
    std::uint64_t hash = Mix(0x27D4EB2F165667C5ull, size);
    if (size >= 8) {
        // Whole words, then the last eight bytes (overlapping the previous
        // word when the size is not a multiple of eight).
        const char* last = bytes + size - 8;
        for (; bytes < last; bytes += 8) hash = Mix(hash, Load8(bytes));
        return Mix(hash, Load8(last));
    }
    // Short names: two overlapping 4-byte loads, or three single bytes.
    std::uint64_t word = 0;
    if (size >= 4) {
        std::uint32_t first;
        std::uint32_t last;
        std::memcpy(&first, bytes, sizeof first);
        std::memcpy(&last, bytes + size - 4, sizeof last);
        word = first | (static_cast<std::uint64_t>(last) << 32);
    } else if (size > 0) {
        const auto byte = [bytes](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])); };
        word = byte(0) | (byte(size / 2) << 8) | (byte(size - 1) << 16);
    }
    return Mix(hash, word);
}

IMessageService* PipeIndex::FindChild(IMessageService* father, const char* destination) const noexcept {
    const std::string_view name = Truncated(destination);
    const std::uint64_t hash = RouteHash(father, HashName(name));
    for (std::size_t i = static_cast<std::size_t>(hash >> 17) & m_routeMask;; i = (i + 1) & m_routeMask) {
        const Route& route = m_routes[i];
        if (route.father == nullptr) return nullptr;
        if (route.hash == hash && route.father == father && route.name == name) return route.child;
    }
}

PipeIndex::Sender& PipeIndex::SenderSlot(IMessageService* service) noexcept {
    std::size_t i = PointerHash(service) & m_senderMask;
    while (m_senders[i].service != nullptr && m_senders[i].service != service) i = (i + 1) & m_senderMask;
    return m_senders[i];
}

PipeIndex::Route* PipeIndex::RouteSlot(IMessageService* father, std::string_view name, std::uint64_t hash) noexcept {
    for (std::size_t i = static_cast<std::size_t>(hash >> 17) & m_routeMask;; i = (i + 1) & m_routeMask) {
        Route& route = m_routes[i];
        if (route.father == nullptr) return &route;
        if (route.hash == hash && route.father == father && route.name == name) return &route;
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
            if (entry.service != nullptr) SenderSlot(entry.service) = entry;
        }
    }
    if (m_routeMask == 0 || routes > (m_routeMask + 1) / 2) {
        std::vector<Route> old(CapacityFor(routes));
        old.swap(m_routes);
        m_routeMask = m_routes.size() - 1;
        for (const Route& route : old) {
            if (route.father != nullptr) *RouteSlot(route.father, route.name, route.hash) = route;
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
    const std::string_view name = Truncated(childName);
    const std::uint64_t hash = RouteHash(father, HashName(name));
    Route* route = fatherIsChild ? nullptr : RouteSlot(father, name, hash);
    if (route != nullptr && route->father != nullptr) route = nullptr;
    // The only step that may throw; nothing has changed before it.
    if (route != nullptr) m_names.emplace_back(name);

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
    asFather.routes = true;
    route->hash = hash;
    route->father = father;
    route->child = child;
    route->name = m_names.back();
    ++m_routeCount;
}

void PipeIndex::Clear() noexcept {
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
