#include "t_os/thread_block.h"

#include "t_os/epoch.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace TIBER2 {

namespace {

// TEB layout on x86-64: TlsSlots[64] at 0x1480.
constexpr unsigned long kTlsSlotsOffset = 0x1480;
constexpr DWORD kDirectSlots = 64;

// A block in a cache line of its own: every relay writes its thread's block,
// and blocks of different threads that shared a line would make their cores
// fight over it.
struct alignas(128) OwnLineBlock {
    ThreadBlock block;
};
static_assert(offsetof(OwnLineBlock, block) == 0, "the block is where its line begins");

// The fiber-local clean-up: when a thread ends, on that thread; when the
// library is unloaded (FlsFree), on the unloading thread, once per thread
// that has a block. The thread's slot is cleared where it is the calling
// thread's, so that code running later in the thread's exit (another
// library's detach, a relay late in exit) makes a new block instead of
// using the freed one.
void WINAPI FreeBlock(void* block);

// The library's two slots: made by the first thread that needs a block
// (InitOnceExecuteOnce: no guarded static, which would reach the C
// runtime's thread library), given back when the library is unloaded,
// which also frees every thread's block. Constant-initialised, so loading
// the library runs nothing of this.
struct Slots {
    INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    DWORD tls = TLS_OUT_OF_INDEXES;
    DWORD fls = FLS_OUT_OF_INDEXES;
    ~Slots() {
        if (fls != FLS_OUT_OF_INDEXES) FlsFree(fls);  // calls FreeBlock for every thread that has a block
        if (tls != TLS_OUT_OF_INDEXES) TlsFree(tls);  // clears the slot in every thread
        thread_block_detail::g_slotOffset.store(0, std::memory_order_relaxed);
    }
};
Slots g_slots;

BOOL CALLBACK MakeSlots(INIT_ONCE*, void*, void**) {
    g_slots.tls = TlsAlloc();
    g_slots.fls = FlsAlloc(&FreeBlock);
    if (g_slots.tls == TLS_OUT_OF_INDEXES || g_slots.fls == FLS_OUT_OF_INDEXES) {
        std::fputs("t_os: no thread-local slot left for the thread blocks\n", stderr);
        std::abort();
    }
    return TRUE;
}

const Slots& TheSlots() {
    InitOnceExecuteOnce(&g_slots.once, &MakeSlots, nullptr, nullptr);
    return g_slots;
}

// Blocks in the library's own storage, taken before the heap: a thread's
// first block needs no allocation while one of these is free (each goes
// back when its thread ends), so a thread's first relay works when the heap
// refuses memory. Threads beyond these take theirs from the heap.
constexpr std::size_t kStaticBlocks = 64;
OwnLineBlock g_staticBlocks[kStaticBlocks];
std::atomic<std::uint32_t> g_staticTaken[kStaticBlocks];

bool IsStatic(const OwnLineBlock* line) {
    const auto at = reinterpret_cast<std::uintptr_t>(line);
    return at >= reinterpret_cast<std::uintptr_t>(g_staticBlocks) &&
           at < reinterpret_cast<std::uintptr_t>(g_staticBlocks + kStaticBlocks);
}

// A zero-filled block; null when none is free and the heap has no memory.
OwnLineBlock* TakeBlock() noexcept {
    for (std::size_t i = 0; i < kStaticBlocks; ++i) {
        std::atomic<std::uint32_t>& taken = g_staticTaken[i];
        if (taken.load(std::memory_order_relaxed) == 0 && taken.exchange(1, std::memory_order_acquire) == 0) {
            g_staticBlocks[i].block = ThreadBlock{};
            return &g_staticBlocks[i];
        }
    }
    return new (std::nothrow) OwnLineBlock();
}

void WINAPI FreeBlock(void* block) {
    if (block == nullptr) return;
    auto* line = static_cast<OwnLineBlock*>(block);
    ReleaseEpochRecord(line->block);
    const DWORD tls = g_slots.tls;  // made: this clean-up was registered with them
    if (TlsGetValue(tls) == &line->block) TlsSetValue(tls, nullptr);
    if (IsStatic(line)) {
        g_staticTaken[line - g_staticBlocks].store(0, std::memory_order_release);
    } else {
        delete line;
    }
}

}  // namespace

namespace thread_block_detail {

std::atomic<unsigned long> g_slotOffset{0};

ThreadBlock* SlowThreadBlock() noexcept {
    const Slots& slots = TheSlots();
    if (slots.tls < kDirectSlots) {
        g_slotOffset.store(kTlsSlotsOffset + slots.tls * static_cast<unsigned long>(sizeof(void*)),
                           std::memory_order_relaxed);
    }
    if (void* block = TlsGetValue(slots.tls)) return static_cast<ThreadBlock*>(block);
    OwnLineBlock* line = TakeBlock();
    if (line == nullptr) {
        // More threads alive than static blocks, and no memory: there is no
        // block to give, and no caller could go on without one.
        std::fputs("t_os: no memory for a thread block\n", stderr);
        std::abort();
    }
    ThreadBlock* block = &line->block;
    TlsSetValue(slots.tls, block);
    // The clean-up gets the line (the block is where the line begins).
    FlsSetValue(slots.fls, line);
    return block;
}

}  // namespace thread_block_detail

}  // namespace TIBER2
