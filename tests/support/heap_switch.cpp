// The replaced global operator new and delete of support/heap_switch.h.
// Every form is replaced, so that no allocation bypasses the switches and
// no block reaches a delete of another heap.
#include "support/heap_switch.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace tiber_test {

thread_local bool t_heapRefuses = false;
std::atomic<bool> g_heapRefuses{false};
std::atomic<long> g_allocationFailsIn{0};
std::atomic<bool> g_countingAllocations{false};
std::atomic<long> g_allocations{0};

}  // namespace tiber_test

namespace {

using tiber_test::g_allocationFailsIn;

void* Allocate(std::size_t size, std::size_t alignment) {
    if (tiber_test::g_countingAllocations.load(std::memory_order_relaxed)) {
        tiber_test::g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (tiber_test::t_heapRefuses || tiber_test::g_heapRefuses.load(std::memory_order_relaxed)) return nullptr;
    if (g_allocationFailsIn.load(std::memory_order_relaxed) > 0 && g_allocationFailsIn.fetch_sub(1) == 1) {
        return nullptr;
    }
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
#if defined(_WIN32)
    return _aligned_malloc(size, alignment);
#else
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    void* p = Allocate(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

// A block of Allocate with `alignment` (0: the default one).
void Free(void* p, std::size_t alignment) noexcept {
#if defined(_WIN32)
    if (alignment > alignof(std::max_align_t)) return _aligned_free(p);
#else
    static_cast<void>(alignment);
#endif
    std::free(p);
}

std::size_t Alignment(std::align_val_t a) {
    return static_cast<std::size_t>(a);
}

}  // namespace

void* operator new(std::size_t size) {
    return AllocateOrThrow(size, 0);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return AllocateOrThrow(size, Alignment(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return AllocateOrThrow(size, Alignment(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, Alignment(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return Allocate(size, Alignment(a));
}
void operator delete(void* p) noexcept {
    Free(p, 0);
}
void operator delete[](void* p) noexcept {
    Free(p, 0);
}
void operator delete(void* p, std::size_t) noexcept {
    Free(p, 0);
}
void operator delete[](void* p, std::size_t) noexcept {
    Free(p, 0);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Free(p, 0);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Free(p, 0);
}
void operator delete(void* p, std::align_val_t a) noexcept {
    Free(p, Alignment(a));
}
void operator delete[](void* p, std::align_val_t a) noexcept {
    Free(p, Alignment(a));
}
void operator delete(void* p, std::size_t, std::align_val_t a) noexcept {
    Free(p, Alignment(a));
}
void operator delete[](void* p, std::size_t, std::align_val_t a) noexcept {
    Free(p, Alignment(a));
}
void operator delete(void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    Free(p, Alignment(a));
}
void operator delete[](void* p, std::align_val_t a, const std::nothrow_t&) noexcept {
    Free(p, Alignment(a));
}
