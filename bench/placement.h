// Heap objects at a chosen offset into a block of their own, for measuring
// how a relay's cost depends on where the host's objects lie.
//
// Placement p puts an object p * kPlacementStep bytes past the start of a
// block allocated for it alone (placement 0: where `new` puts it). The step
// is 24 bytes, so placements 0 to 7 visit every 8-byte position within a
// 64-byte line (0, 24, 48, 8, 32, 56, 16, 40) and both halves of a 16-byte
// boundary, and each block's size, hence the heap's layout after it,
// changes with p too. What moves with it: a sender's address (the pipe
// index hashes it) and the alignment of the message's destination text (the
// relay compares it byte by byte with a stored name).
//
// Ownership: a Placed<T> owns its object and its block, like unique_ptr.
#ifndef BENCH_PLACEMENT_H
#define BENCH_PLACEMENT_H

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace bench {

constexpr std::size_t kPlacementStep = 24;
// Placements a program accepts: 0 to kMaxPlacement.
constexpr int kMaxPlacement = 63;

template <typename T>
struct PlacedDeleter {
    std::size_t offset = 0;
    void operator()(T* object) const noexcept {
        object->~T();
        ::operator delete(reinterpret_cast<unsigned char*>(object) - offset);
    }
};

template <typename T>
using Placed = std::unique_ptr<T, PlacedDeleter<T>>;

template <typename T, typename... Args>
Placed<T> MakePlaced(int placement, Args&&... args) {
    static_assert(kPlacementStep % alignof(T) == 0, "the step keeps the object aligned");
    const std::size_t offset = static_cast<std::size_t>(placement < 0 ? 0 : placement) * kPlacementStep;
    unsigned char* block = static_cast<unsigned char*>(::operator new(sizeof(T) + offset));
    T* object = nullptr;
    try {
        object = ::new (block + offset) T(std::forward<Args>(args)...);
    } catch (...) {
        ::operator delete(block);
        throw;
    }
    return Placed<T>(object, PlacedDeleter<T>{offset});
}

}  // namespace bench

#endif
