// TIBER2::ThreadBlock: a few words of state per thread, for the code that
// runs on every message and must not pay for a thread-library call.
//
// ThisThreadBlock() gives the calling thread's block: the same object for
// the whole life of the thread, zero-filled on its first use, never shared
// with another thread. Reach it once per operation and pass it down (the
// lock's guards take it), so that the lookup is paid once.
//
// Each library that links t_os statically (a module, the host) has blocks
// of its own: the state is per thread and per library.
#ifndef TIBER_T_OS_THREAD_BLOCK_H
#define TIBER_T_OS_THREAD_BLOCK_H

#include <cstdint>

namespace TIBER2 {

class CReadWriteLock;
struct CEpochRecord;

// One read side recorded by a CReadRecord (alone or inside a CReadGuard): a
// node of the thread's list of read sides it holds, innermost first. The
// nodes live in the records.
struct CReadHold {
    const CReadWriteLock* lock;
    const CReadHold* outer;
};

struct ThreadBlock {
    // The read sides this thread holds through guards, innermost first.
    const CReadHold* reads = nullptr;
    // The reader counter of this thread, 1 to CReadWriteLock::kSlots; 0
    // until the thread first takes a read side (the lock assigns it then).
    std::uintptr_t readerSlot = 0;  // pointer-wide: indexes without a widening step
    // This thread's record of the epoch domain (t_os/epoch.h); null until
    // its first section, and again once the thread's clean-up has run; the
    // domain's stand-in while no record could be had. Its announce word
    // says whether a section is open on this thread.
    CEpochRecord* epochRecord = nullptr;
    // Free for the code above this layer: its innermost frame on this
    // thread (the relay keeps its chain of services under way here).
    const void* frames = nullptr;
};

// The calling thread's block.
ThreadBlock& ThisThreadBlock() noexcept;

}  // namespace TIBER2

// The lookup is inline where the platform's thread-locals are cheap.
#if defined(_WIN32)
#include "t_os/thread_block_windows.h"
#else
#include "t_os/thread_block_posix.h"
#endif

#endif
