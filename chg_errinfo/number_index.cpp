#include "chg_errinfo/number_index.h"

#include <utility>

namespace {

constexpr std::size_t kFirstCapacity = 16;

}  // namespace

const NumberIndex::Slot NumberIndex::kNoSlots[2] = {};

std::size_t NumberIndex::SlotOf(std::int32_t number) const noexcept {
    std::size_t i = Home(number);
    while (m_table[i].text != nullptr && m_table[i].number != number) i = (i + 1) & m_mask;
    return i;
}

void NumberIndex::Reserve(std::size_t count) {
    if (HasRoomFor(count)) return;
    std::size_t capacity = kFirstCapacity;
    unsigned bits = 4;
    while (capacity / 2 < count) {
        capacity *= 2;
        ++bits;
    }
    // The new slots are allocated before anything changes, so a failure
    // leaves the index as it was; the rest cannot fail.
    std::vector<Slot> old(capacity);
    old.swap(m_slots);
    m_table = m_slots.data();
    m_mask = capacity - 1;
    m_shift = 64 - bits;
    for (const Slot& slot : old) {
        if (slot.text != nullptr) m_slots[SlotOf(slot.number)] = slot;
    }
}

NumberIndex NumberIndex::WithRoomFor(std::size_t count) const {
    NumberIndex grown;
    grown.Reserve(count);
    for (const Slot& slot : m_slots) {
        if (slot.text != nullptr) grown.Set(slot.number, slot.text);
    }
    return grown;
}

void NumberIndex::Set(std::int32_t number, const std::string* text) noexcept {
    Slot& slot = m_slots[SlotOf(number)];
    if (slot.text == nullptr) ++m_count;
    slot.number = number;
    slot.text = text;
}

void NumberIndex::Erase(std::int32_t number) noexcept {
    if (m_slots.empty()) return;
    std::size_t hole = SlotOf(number);
    if (m_slots[hole].text == nullptr) return;
    // Close the gap: each following entry of the run moves into the hole
    // unless its home lies cyclically after the hole and up to itself.
    for (std::size_t i = (hole + 1) & m_mask; m_slots[i].text != nullptr; i = (i + 1) & m_mask) {
        const std::size_t home = Home(m_slots[i].number);
        const bool stays = hole < i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (stays) continue;
        m_slots[hole] = m_slots[i];
        hole = i;
    }
    m_slots[hole] = Slot{};
    --m_count;
}
