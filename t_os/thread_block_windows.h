// ThisThreadBlock on Windows, without the compiler's thread-locals: MinGW
// emulates those through a keyed lookup with a lock and a heap block per
// variable, which costs more than the rest of a relay's bookkeeping.
//
// The block is taken on the thread's first use, from a few in the library's
// own storage while one is free, else from the heap, and its address sits
// in a TLS slot of the thread (one TlsAlloc index per library). The
// thread's environment block holds the first 64 slots in an array at a
// fixed offset, read here directly through the GS segment; an index beyond
// those goes through TlsGetValue. The slot is made on the first call of any
// thread (so static initialisers may use it too). The block is given back
// when the thread ends (a fiber-local callback) or when the library is
// unloaded, which also gives back the slots.
#ifndef TIBER_T_OS_THREAD_BLOCK_WINDOWS_H
#define TIBER_T_OS_THREAD_BLOCK_WINDOWS_H

#include <intrin.h>

#include <atomic>

namespace TIBER2 {

namespace thread_block_detail {
// Offset of this library's slot in the thread environment block; 0 until
// the slot is made, and when it is not among the directly reachable ones.
extern std::atomic<unsigned long> g_slotOffset;
// The slow path: the block of a thread that has none yet, or of a slot
// beyond the direct ones. Never null (ends the process when no static block
// is free and the heap has no memory).
ThreadBlock* SlowThreadBlock() noexcept;
}  // namespace thread_block_detail

inline ThreadBlock& ThisThreadBlock() noexcept {
    const unsigned long offset = thread_block_detail::g_slotOffset.load(std::memory_order_relaxed);
    if (offset != 0) {
        void* block = reinterpret_cast<void*>(__readgsqword(offset));
        if (block != nullptr) return *static_cast<ThreadBlock*>(block);
    }
    return *thread_block_detail::SlowThreadBlock();
}

}  // namespace TIBER2

#endif
