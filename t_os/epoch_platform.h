// The epoch domain's platform side, for t_os/epoch.cpp (the algorithm and
// its argument): the process-wide barrier, its probe, and the hook that
// gives a thread's record back when the thread ends. epoch_posix.cpp and
// epoch_windows.cpp implement it, chosen by the build.
#ifndef TIBER_T_OS_EPOCH_PLATFORM_H
#define TIBER_T_OS_EPOCH_PLATFORM_H

#include "t_os/thread_block.h"

namespace TIBER2 {
namespace epoch_detail {

// Whether ProcessBarrier() works in this process; asked once, as the
// library loads, before any section opens (and ready for its barrier when
// it answers true).
bool ProcessBarrierWorks() noexcept;

// True when every running thread of the process has passed a full fence by
// the time it returns; false when it could not be done.
bool ProcessBarrier() noexcept;

// Has ReleaseEpochRecord(thread) run when the calling thread ends: called
// each time the thread takes a record.
void ReleaseWhenThreadEnds(ThreadBlock& thread) noexcept;

// As the pool is destroyed: no thread-end hook registered by
// ReleaseWhenThreadEnds may call into the library once it is unloaded.
void StopThreadEndHooks() noexcept;

}  // namespace epoch_detail
}  // namespace TIBER2

#endif
