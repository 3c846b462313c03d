// NumberIndex: the transform table's texts by error number, found in a
// constant number of steps whatever the size of the table.
//
// The ordered table (TransformTable) stays the owner of the texts and the
// source of the listing; the index maps a number to the text stored in the
// table's node, which does not move while the entry exists. The owner keeps
// both in step: every insertion into the table is preceded by Reserve and
// followed by Set, every erasure from the table preceded by Erase.
//
// Open addressing, linear probing, a power-of-two number of slots kept at
// most half full; erasure shifts the following entries back instead of
// leaving markers, so a look-up stops at the first free slot.
//
// Contract:
// - Find allocates nothing and throws nothing.
// - Reserve and WithRoomFor are the only calls that allocate: Reserve either
//   makes room for the given number of entries or, when memory runs out
//   (std::bad_alloc), changes nothing.
// - Set and Erase neither allocate nor throw; Set needs room reserved for
//   the entry count after it.
// - Thread-safety: Find, HasRoomFor and WithRoomFor may run on any number of
//   threads at once while no other call runs; the rest need the caller's
//   exclusion (the table lock's write side).
#ifndef CHG_ERRINFO_NUMBER_INDEX_H
#define CHG_ERRINFO_NUMBER_INDEX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class NumberIndex {
public:
    NumberIndex() = default;
    NumberIndex(NumberIndex&& other) noexcept { Swap(other); }
    NumberIndex& operator=(NumberIndex&& other) noexcept {
        Swap(other);
        return *this;
    }

    // The text for `number`, or null when it has none.
    const std::string* Find(std::int32_t number) const noexcept {
        // No test for an empty index: it probes a table of two free slots.
        for (std::size_t i = Home(number);; i = (i + 1) & m_mask) {
            const Slot& slot = m_table[i];
            if (slot.text == nullptr) return nullptr;
            if (slot.number == number) return slot.text;
        }
    }

    // Makes room for `count` entries.
    void Reserve(std::size_t count);
    // Whether `count` entries fit without growing.
    bool HasRoomFor(std::size_t count) const noexcept { return !m_slots.empty() && count <= (m_mask + 1) / 2; }
    // A copy of this index with room for `count` entries: lets the owner grow
    // the index while readers still use this one, and swap it in after.
    NumberIndex WithRoomFor(std::size_t count) const;
    void Swap(NumberIndex& other) noexcept {
        m_slots.swap(other.m_slots);
        std::swap(m_table, other.m_table);
        std::swap(m_mask, other.m_mask);
        std::swap(m_shift, other.m_shift);
        std::swap(m_count, other.m_count);
    }
    // Records `text` (not null, not owned) for `number`, replacing any text
    // it had.
    void Set(std::int32_t number, const std::string* text) noexcept;
    // Forgets `number`; nothing happens when it has no text.
    void Erase(std::int32_t number) noexcept;

    std::size_t Size() const noexcept { return m_count; }

private:
    struct Slot {
        std::int32_t number = 0;
        const std::string* text = nullptr;  // null: free slot
    };

    // The slot where a probe for `number` starts: the top bits of a
    // multiplicative hash, so consecutive numbers spread over the table.
    std::size_t Home(std::int32_t number) const noexcept {
        const std::uint64_t key = static_cast<std::uint32_t>(number);
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> m_shift);
    }
    // The slot holding `number`, or the free slot where it would go.
    std::size_t SlotOf(std::int32_t number) const noexcept;

    // Two free slots that an index without slots of its own probes.
    static const Slot kNoSlots[2];

    NumberIndex(const NumberIndex&) = delete;
    NumberIndex& operator=(const NumberIndex&) = delete;

    std::vector<Slot> m_slots;            // empty: none yet
    const Slot* m_table = kNoSlots;       // m_slots' data, or kNoSlots
    std::size_t m_mask = 1;               // slots in m_table - 1
    unsigned m_shift = 63;                // 64 - log2(slots in m_table)
    std::size_t m_count = 0;
};

#endif
