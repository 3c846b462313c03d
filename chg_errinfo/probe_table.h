// ProbeTable: the hash table under the pipe index (senders, routes). Open
// addressing with linear probing over a power-of-two number of slots, kept
// at most half full, so a probe always meets a free slot and stops; a
// slot's home is the top bits of its 64-bit hash. Erasure shifts the
// following entries back instead of leaving markers. (The text index,
// text_index.h, probes slots of its own with its own fill rule: its entries
// may not move while relays probe, so it leaves markers instead.)
//
// A Slot is a plain value type whose default value is a free slot, with
//   bool Free() const noexcept           // whether the slot is free
//   std::uint64_t Hash() const noexcept  // for a slot in use: its hash
// A key's matcher is a predicate on slots, tried before the slot's Free():
// it may accept a free slot (a key equal to a free slot's, such as a null
// pointer), and the probe stops there either way.
//
// A table without slots of its own probes two shared free slots, so a
// look-up needs no test for emptiness; anything that writes needs room
// reserved first (HasRoomFor, Reserve).
//
// Contract:
// - Probe (const) allocates nothing and throws nothing.
// - Reserve and WithRoomFor are the only calls that allocate; Reserve either
//   makes room or, when memory runs out (std::bad_alloc), changes nothing.
// - Thread-safety: const calls may run on any number of threads at once
//   while no other call runs; the rest need the caller's exclusion.
#ifndef CHG_ERRINFO_PROBE_TABLE_H
#define CHG_ERRINFO_PROBE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Branch hints for the relay's hot path: which way a test usually goes, so
// the compiler lays the common case out straight.
// CHGERRINFO_ALWAYS_INLINE: a step of the hot path that is written once and
// used twice (the outermost and the nested relay) and must be inlined in
// the first.
#if defined(__GNUC__)
#define CHGERRINFO_LIKELY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#define CHGERRINFO_UNLIKELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
#define CHGERRINFO_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define CHGERRINFO_LIKELY(condition) (condition)
#define CHGERRINFO_UNLIKELY(condition) (condition)
#define CHGERRINFO_ALWAYS_INLINE inline
#endif

namespace chgerrinfo {

// Multiplying by 2^64 divided by the golden ratio spreads keys that differ
// in any bits (consecutive numbers, aligned pointers) over the top bits, the
// ones a table's home slot is taken from.
constexpr std::uint64_t kSpreadFactor = 0x9E3779B97F4A7C15ull;

inline std::uint64_t SpreadKey(std::uint64_t key) noexcept {
    return key * kSpreadFactor;
}

template <typename Slot>
class ProbeTable {
public:
    ProbeTable() = default;
    ProbeTable(ProbeTable&& other) noexcept { Swap(other); }
    ProbeTable& operator=(ProbeTable&& other) noexcept {
        Swap(other);
        return *this;
    }
    ProbeTable(const ProbeTable&) = delete;
    ProbeTable& operator=(const ProbeTable&) = delete;

    // The slot of the key that `matches` accepts and `hash` belongs to, or
    // else the free slot where that key would go.
    template <typename Matches>
    const Slot& Probe(std::uint64_t hash, Matches&& matches) const noexcept {
        return ProbeIn(m_table, Home(hash), matches, Itself{}, Itself{});
    }
    // The same, writable: only with room reserved.
    template <typename Matches>
    Slot& Probe(std::uint64_t hash, Matches&& matches) noexcept {
        return ProbeIn(m_slots.data(), Home(hash), matches, Itself{}, Itself{});
    }
    // The slot of the key, or null when it has none: for a caller that must
    // tell a miss from a hit, without a second test on a hit. A matcher that
    // accepts free slots may be answered with one.
    template <typename Matches>
    const Slot* Find(std::uint64_t hash, Matches&& matches) const noexcept {
        return ProbeIn(m_table, Home(hash), matches, AddressOf{}, NoSlot{});
    }

    // Writes `value` into `slot`, which Probe returned for value's key since
    // the last change of the table.
    void Put(Slot& slot, const Slot& value) noexcept {
        if (slot.Free()) ++m_count;
        slot = value;
    }

    // Frees the slot of the key that `matches` accepts; false when the key
    // has none.
    template <typename Matches>
    bool Erase(std::uint64_t hash, Matches&& matches) noexcept {
        if (m_slots.empty()) return false;
        std::size_t hole = ProbeAt(hash, matches);
        if (m_slots[hole].Free()) return false;
        // Close the gap: each following entry of the run moves into the hole
        // unless its home lies cyclically after the hole and up to itself.
        for (std::size_t i = (hole + 1) & m_mask; !m_slots[i].Free(); i = (i + 1) & m_mask) {
            const std::size_t home = Home(m_slots[i].Hash());
            const bool stays = hole < i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (stays) continue;
            m_slots[hole] = m_slots[i];
            hole = i;
        }
        m_slots[hole] = Slot{};
        --m_count;
        return true;
    }

    // Whether `count` entries fit without growing.
    bool HasRoomFor(std::size_t count) const noexcept { return !m_slots.empty() && count <= (m_mask + 1) / 2; }

    // Makes room for `count` entries. The new slots are allocated before
    // anything changes, so a failure leaves the table as it was.
    void Reserve(std::size_t count) {
        if (HasRoomFor(count)) return;
        std::vector<Slot> old(CapacityFor(count));
        old.swap(m_slots);
        Adopt();
        for (const Slot& slot : old) {
            if (!slot.Free()) Place(slot);
        }
    }

    // A copy with room for `count` entries: lets the owner grow a table
    // while readers still use this one, and swap the copy in after.
    ProbeTable WithRoomFor(std::size_t count) const {
        ProbeTable grown;
        grown.Reserve(count);
        for (const Slot& slot : m_slots) {
            if (!slot.Free()) grown.Place(slot);
        }
        return grown;
    }

    void Swap(ProbeTable& other) noexcept {
        m_slots.swap(other.m_slots);
        std::swap(m_table, other.m_table);
        std::swap(m_mask, other.m_mask);
        std::swap(m_shift, other.m_shift);
        std::swap(m_count, other.m_count);
    }

    // Entries in use.
    std::size_t Size() const noexcept { return m_count; }

private:
    static constexpr std::size_t kFirstCapacity = 16;
    static constexpr unsigned kFirstBits = 4;  // log2(kFirstCapacity)

    // The smallest power of two, at least kFirstCapacity, that keeps `count`
    // entries at most half full.
    static std::size_t CapacityFor(std::size_t count) noexcept {
        std::size_t capacity = kFirstCapacity;
        while (capacity / 2 < count) capacity *= 2;
        return capacity;
    }

    // The one probing loop: from `home`, the first slot that `matches`
    // accepts is handed to `found`, else the first free one to `missing`.
    template <typename S, typename Matches, typename Found, typename Missing>
    auto ProbeIn(S* slots, std::size_t home, Matches& matches, Found found, Missing missing) const noexcept
        -> decltype(found(*slots)) {
        for (std::size_t i = home;; i = (i + 1) & m_mask) {
            S& slot = slots[i];
            if (matches(slot)) return found(slot);
            if (slot.Free()) return missing(slot);
        }
    }
    struct Itself {
        template <typename S>
        S& operator()(S& slot) const noexcept {
            return slot;
        }
    };
    struct AddressOf {
        template <typename S>
        S* operator()(S& slot) const noexcept {
            return &slot;
        }
    };
    struct NoSlot {
        template <typename S>
        S* operator()(S&) const noexcept {
            return nullptr;
        }
    };

    template <typename Matches>
    std::size_t ProbeAt(std::uint64_t hash, Matches& matches) const noexcept {
        return static_cast<std::size_t>(&Probe(hash, matches) - m_table);
    }

    std::size_t Home(std::uint64_t hash) const noexcept { return static_cast<std::size_t>(hash >> m_shift); }

    // Points the table at m_slots, empty, after they were replaced.
    void Adopt() noexcept {
        m_table = m_slots.data();
        m_mask = m_slots.size() - 1;
        unsigned bits = kFirstBits;
        while ((std::size_t{1} << bits) < m_slots.size()) ++bits;
        m_shift = 64 - bits;
        m_count = 0;
    }

    // Puts an entry whose key is not in the table yet; room is reserved.
    void Place(const Slot& value) noexcept {
        const auto never = [](const Slot&) { return false; };
        Put(Probe(value.Hash(), never), value);
    }

    // Two free slots that a table without slots of its own probes.
    static constexpr Slot kNoSlots[2] = {};

    std::vector<Slot> m_slots;       // empty: none yet
    const Slot* m_table = kNoSlots;  // m_slots' data, or kNoSlots
    std::size_t m_mask = 1;          // slots in m_table - 1
    unsigned m_shift = 63;           // 64 - log2(slots in m_table)
    std::size_t m_count = 0;
};

}  // namespace chgerrinfo

#endif
