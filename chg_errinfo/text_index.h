// TextIndex: the transform table's texts by error number, as relays read
// them: published, changed in place by one writer at a time, read by any
// number of relays without a lock, in a constant number of steps.
//
// Open addressing with linear probing over a power-of-two number of slots.
// A slot, once claimed for a number, keeps that number for the life of the
// index: erasing a number empties the slot's text and leaves the number as
// a marker, so no entry ever moves while relays probe (a moved entry could
// be passed over by a probe under way). The owner rebuilds the index, with
// room to spare and without the markers, when claimed slots would pass half
// of the table, publishes the new index and retires the old one.
//
// Texts are TextNodes: immutable once made; a change makes a new node,
// stores it in the slot and retires the old one (t_os/epoch.h).
//
// Contract:
// - Find may run on any number of threads at once, alongside one writer
//   (Put, Erase); it allocates nothing, throws nothing and sees, for each
//   number, the node stored before or after a concurrent change.
// - Put needs room: NeedsRoomFor tells when a Put would claim a slot the
//   index cannot spare; the owner rebuilds first (Make + Put of every entry,
//   before publication).
// - Make is the only call that allocates.
#ifndef CHG_ERRINFO_TEXT_INDEX_H
#define CHG_ERRINFO_TEXT_INDEX_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "chg_errinfo/probe_table.h"
#include "t_os/epoch.h"

namespace chgerrinfo {

// One stored text; never changed after it is made. The text lies right
// after the node, in the node's own block: a relay that finds the node
// reaches the text without another pointer.
class TextNode final : public TIBER2::CRetired {
public:
    // A node holding a copy of `text` (null reads as ""). May throw
    // std::bad_alloc.
    static std::unique_ptr<TextNode> Make(const char* text) {
        const std::size_t size = text != nullptr ? std::strlen(text) : 0;
        void* block = ::operator new(sizeof(TextNode) + size + 1);
        auto* node = ::new (block) TextNode(size);
        std::memcpy(node->Storage(), text != nullptr ? text : "", size + 1);
        return std::unique_ptr<TextNode>(node);
    }
    const char* Text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    // What the node holds, for the reclamation's accounting.
    std::size_t Bytes() const noexcept { return sizeof *this + m_size + 1; }

    // The block is Make's, of a size only the node knows: freed unsized,
    // however the node is deleted (through CRetired too).
    static void operator delete(void* block) noexcept { ::operator delete(block); }

private:
    explicit TextNode(std::size_t size) noexcept : m_size(size) {}
    char* Storage() noexcept { return reinterpret_cast<char*>(this + 1); }

    const std::size_t m_size;
};

class TextIndex final : public TIBER2::CRetired {
public:
    // An index with room for `count` entries (at most half of its slots).
    static std::unique_ptr<TextIndex> Make(std::size_t count) {
        return std::unique_ptr<TextIndex>(new TextIndex(CapacityFor(count)));
    }

    // The node of `number`, or null when it has none. The home slot is
    // tried first: in an index at most half full it is nearly always the
    // number's own.
    const TextNode* Find(std::int32_t number) const noexcept {
        const std::uint64_t key = Key(number);
        const std::size_t home = Home(number);
        const Slot& slot = m_slots[home];
        if (CHGERRINFO_LIKELY(slot.key.load(std::memory_order_relaxed) == key)) {
            return slot.node.load(std::memory_order_acquire);
        }
        return FindFrom(home, key);
    }

    // Whether a Put of `number` would claim a slot beyond half of the table.
    bool NeedsRoomFor(std::int32_t number) const noexcept {
        return m_claimed + 1 > (m_mask + 1) / 2 && !HasSlot(number);
    }
    // Stores `node` (not null, not owned) for `number`. Writer only.
    void Put(std::int32_t number, const TextNode* node) noexcept {
        Slot& slot = SlotFor(number);
        // What a relay may see of a Put under way: it reads a slot's key
        // and then its node, and only the node's acquire load pairs with
        // the node's release store here. So a relay that finds the new
        // number may still read the slot's node as it was before (null in
        // a newly claimed slot: no text yet), or the new node, whole; never
        // another number's node (a slot keeps its number), and never a
        // node it could see half made. The key needs no ordering of its
        // own: it is stored relaxed, after the node.
        slot.node.store(node, std::memory_order_release);
        if (slot.key.load(std::memory_order_relaxed) == 0) {
            slot.key.store(Key(number), std::memory_order_relaxed);
            ++m_claimed;
        }
    }
    // Forgets the text of `number` (its slot stays claimed). Writer only.
    void Erase(std::int32_t number) noexcept {
        Slot& slot = SlotFor(number);
        if (slot.key.load(std::memory_order_relaxed) != 0) slot.node.store(nullptr, std::memory_order_release);
    }

    // Calls visit(number, node) for every number with a text, in slot
    // order. Writer only (or while no writer runs): a sequential scan of
    // the slots, sequential memory.
    template <typename Visit>
    void ForEach(Visit&& visit) const {
        for (std::size_t i = 0; i <= m_mask; ++i) {
            const std::uint64_t key = m_slots[i].key.load(std::memory_order_relaxed);
            const TextNode* node = m_slots[i].node.load(std::memory_order_relaxed);
            if (key != 0 && node != nullptr) visit(static_cast<std::int32_t>(static_cast<std::uint32_t>(key)), node);
        }
    }

    // Slots claimed (numbers with a text and markers), and all slots.
    std::size_t Claimed() const noexcept { return m_claimed; }
    std::size_t Capacity() const noexcept { return m_mask + 1; }
    std::size_t Bytes() const noexcept { return sizeof *this + Capacity() * sizeof(Slot); }

    // The slots for `count` entries: the smallest power of two, at least
    // 16, with `count` at most a quarter of it, so a rebuilt index takes
    // as many new numbers again before the next rebuild.
    static std::size_t CapacityFor(std::size_t count) noexcept {
        std::size_t capacity = 16;
        while (capacity / 4 < count) capacity *= 2;
        return capacity;
    }

private:
    struct Slot {
        std::atomic<std::uint64_t> key{0};  // 0: free; else the number, tagged
        std::atomic<const TextNode*> node{nullptr};
    };

    explicit TextIndex(std::size_t capacity)
        : m_slots(new Slot[capacity]), m_mask(capacity - 1), m_shift(ShiftFor(capacity)) {}

    // The home slot is the top bits of a 32-bit product, so an index uses
    // at most 2^32 home slots (beyond, the slots are still probed).
    static unsigned ShiftFor(std::size_t capacity) noexcept {
        unsigned bits = 0;
        while (bits < 32 && (std::size_t{1} << bits) < capacity) ++bits;
        return 32 - bits;
    }
    // A number as a slot holds it: never 0, so 0 can mean "free".
    static std::uint64_t Key(std::int32_t number) noexcept {
        return (std::uint64_t{1} << 32) | static_cast<std::uint32_t>(number);
    }
    // Multiplying by 2^32 divided by the golden ratio: consecutive numbers
    // spread over the top bits.
    static constexpr std::uint32_t kSpreadFactor32 = 0x9E3779B9u;
    std::size_t Home(std::int32_t number) const noexcept {
        const std::uint32_t spread = static_cast<std::uint32_t>(number) * kSpreadFactor32;
        // A shift of 32 (an index of one slot) would be undefined on a
        // 32-bit word: the product is widened first.
        return static_cast<std::size_t>(std::uint64_t{spread} >> m_shift);
    }
    // Find's probe from `home` on, out of its common case.
    const TextNode* FindFrom(std::size_t home, std::uint64_t key) const noexcept {
        for (std::size_t i = home;; i = (i + 1) & m_mask) {
            const Slot& slot = m_slots[i];
            const std::uint64_t held = slot.key.load(std::memory_order_relaxed);
            if (held == key) return slot.node.load(std::memory_order_acquire);
            if (held == 0) return nullptr;
        }
    }
    // The slot of `number`, or the free slot where it would go.
    Slot& SlotFor(std::int32_t number) noexcept {
        const std::uint64_t key = Key(number);
        for (std::size_t i = Home(number);; i = (i + 1) & m_mask) {
            const std::uint64_t held = m_slots[i].key.load(std::memory_order_relaxed);
            if (held == key || held == 0) return m_slots[i];
        }
    }
    bool HasSlot(std::int32_t number) const noexcept {
        return const_cast<TextIndex*>(this)->SlotFor(number).key.load(std::memory_order_relaxed) != 0;
    }

    const std::unique_ptr<Slot[]> m_slots;
    const std::size_t m_mask;
    const unsigned m_shift;
    std::size_t m_claimed = 0;  // written by the writer only
};

}  // namespace chgerrinfo

#endif
