#include "chg_errinfo/pipe_index.h"

#include <cstring>

namespace chgerrinfo {

IMessageService* PipeIndex::FindChild(IMessageService* father, const char* destination,
                                      std::size_t length) const noexcept {
    const std::uint64_t hash = RouteHash(father, HashName(destination, length));
    // A free entry's child is null.
    return m_routes.Probe(hash, IsRoute{hash, father, destination, length}).child;
}

IMessageService* PipeIndex::FindExactly(const Sender& entry, IMessageService* sender,
                                        const char* destination) const noexcept {
    const char* name = destination != nullptr ? destination : "";
    if (std::strncmp(name, entry.firstName, entry.firstCompare) == 0) return entry.firstChild;
    return FindPastFirst(entry, sender, name);
}

IMessageService* PipeIndex::FindPastFirst(const Sender& entry, IMessageService* sender,
                                          const char* destination) const noexcept {
    if (entry.routes > 1) {
        IMessageService* child = FindChild(sender, destination, NameLength(destination));
        if (child != nullptr) return child;
    }
    return entry.father;
}

void PipeIndex::SetFirstRoute(Sender& entry, IMessageService* child, const char* name, std::size_t length) noexcept {
    const std::size_t compare = CompareLength(length);
    unsigned char words[kWordBytes] = {};
    unsigned char masks[kWordBytes] = {};
    // Only a name whose compared bytes fit the words is word-compared; the
    // stored copy is zero-terminated, so the byte at `length` is its zero.
    const bool fits = compare <= kWordBytes;
    if (fits) {
        std::memcpy(words, name, length);
        std::memset(masks, 0xFF, compare);
    }
    entry.firstChild = child;
    std::memcpy(entry.firstWords, words, sizeof words);
    std::memcpy(entry.firstMasks, masks, sizeof masks);
    entry.wordLimit = fits ? kWordLimit : 0;
    entry.firstName = name;
    entry.firstCompare = compare;
}

PipeIndex::Sender& PipeIndex::SenderOf(IMessageService* service) noexcept {
    for (Sender& entry : m_firstTwo) {
        if (entry.service == service) return entry;
        if (entry.Free()) {
            entry.service = service;
            return entry;
        }
    }
    Sender& entry = m_senders.Probe(SenderHash(service), IsSender{service});
    if (entry.Free()) m_senders.Put(entry, Sender{service});
    return entry;
}

void PipeIndex::Add(IMessageService* father, IMessageService* child, const char* childName) {
    if (father == nullptr || child == nullptr) return;
    // Room for the two senders and the route this pipe may add. Either table
    // may grow without changing what the index answers, so a failure of the
    // second leaves the index as it was in effect.
    m_senders.Reserve(m_senders.Size() + 2);
    m_routes.Reserve(m_routes.Size() + 1);

    // The name rule applies unless the father is the child of this pipe or
    // of an earlier one: that pipe is met first for every destination. An
    // earlier pipe with the same father and name is met first too.
    const Sender* fatherEntry = FindSender(father);
    const bool fatherIsChild = father == child || (fatherEntry != nullptr && fatherEntry->father != nullptr);
    const std::size_t length = NameLength(childName);
    const char* name = childName != nullptr ? childName : "";
    const std::uint64_t hash = RouteHash(father, HashName(name, length));
    Route* route = fatherIsChild ? nullptr : &m_routes.Probe(hash, IsRoute{hash, father, name, length});
    if (route != nullptr && !route->Free()) route = nullptr;
    // The only step that may throw; nothing has changed before it.
    if (route != nullptr) m_names.emplace_back(name, length);

    // The father's entry is made before the child's: in the common wiring
    // the father's messages are the many, and the first of the first two
    // entries is compared first.
    if (route != nullptr) {
        Sender& asFather = SenderOf(father);
        const char* stored = m_names.back().c_str();
        if (asFather.routes++ == 0) SetFirstRoute(asFather, child, stored, length);
        m_routes.Put(*route, Route{hash, father, child, stored, length});
    }
    // The child rule: the first pipe with this child decides. A sender
    // with no named route of its own goes to its father whatever it names.
    Sender& asChild = SenderOf(child);
    if (asChild.father == nullptr) {
        asChild.father = father;
        if (asChild.routes == 0) asChild.firstChild = father;
    }
}

void PipeIndex::Clear() noexcept {
    m_firstTwo[0] = Sender{};
    m_firstTwo[1] = Sender{};
    ProbeTable<Sender>().Swap(m_senders);
    ProbeTable<Route>().Swap(m_routes);
    m_names.clear();
}

}  // namespace chgerrinfo
