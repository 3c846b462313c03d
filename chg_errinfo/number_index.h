// NumberIndex: the transform table's texts by error number, found in a
// constant number of steps whatever the size of the table.
//
// The ordered table (TransformTable) stays the owner of the texts and the
// source of the listing; the index maps a number to the text stored in the
// table's node, which does not move while the entry exists. The owner keeps
// both in step: every insertion into the table is preceded by Reserve and
// followed by Set, every erasure from the table preceded by Erase.
//
// The slots are a ProbeTable (chg_errinfo/probe_table.h).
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

#include "chg_errinfo/probe_table.h"

class NumberIndex {
public:
    NumberIndex() = default;
    NumberIndex(NumberIndex&& other) noexcept = default;
    NumberIndex& operator=(NumberIndex&& other) noexcept = default;

    // The text for `number`, or null when it has none.
    const std::string* Find(std::int32_t number) const noexcept {
        // No test for an empty index: it probes a table of two free slots,
        // and a free slot's text is null.
        return m_slots.Probe(Hash(number), Is{number}).text;
    }

    // Makes room for `count` entries.
    void Reserve(std::size_t count) { m_slots.Reserve(count); }
    // Whether `count` entries fit without growing.
    bool HasRoomFor(std::size_t count) const noexcept { return m_slots.HasRoomFor(count); }
    // A copy of this index with room for `count` entries: lets the owner grow
    // the index while readers still use this one, and swap it in after.
    NumberIndex WithRoomFor(std::size_t count) const {
        NumberIndex grown;
        grown.m_slots = m_slots.WithRoomFor(count);
        return grown;
    }
    void Swap(NumberIndex& other) noexcept { m_slots.Swap(other.m_slots); }
    // Records `text` (not null, not owned) for `number`, replacing any text
    // it had.
    void Set(std::int32_t number, const std::string* text) noexcept {
        m_slots.Put(m_slots.Probe(Hash(number), Is{number}), Slot{number, text});
    }
    // Forgets `number`; nothing happens when it has no text.
    void Erase(std::int32_t number) noexcept { m_slots.Erase(Hash(number), Is{number}); }

    std::size_t Size() const noexcept { return m_slots.Size(); }

private:
    static std::uint64_t Hash(std::int32_t number) noexcept {
        return chgerrinfo::SpreadKey(static_cast<std::uint32_t>(number));
    }

    struct Slot {
        std::int32_t number = 0;
        const std::string* text = nullptr;  // null: free slot
        bool Free() const noexcept { return text == nullptr; }
        std::uint64_t Hash() const noexcept { return NumberIndex::Hash(number); }
    };
    struct Is {
        std::int32_t number;
        bool operator()(const Slot& slot) const noexcept { return slot.number == number; }
    };

    chgerrinfo::ProbeTable<Slot> m_slots;
};

#endif
