#include "t_os/epoch_platform.h"

#include "t_os/epoch.h"

#include <windows.h>

namespace TIBER2 {
namespace epoch_detail {

// Wine's FlushProcessWriteBuffers is a stub.
bool ProcessBarrierWorks() noexcept {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

bool ProcessBarrier() noexcept {
    FlushProcessWriteBuffers();
    return true;
}

// The thread block's fiber-local clean-up gives the record back
// (thread_block_windows.cpp), when the thread ends or, for every thread
// still alive, as the library unloads: nothing to register here.
void ReleaseWhenThreadEnds(ThreadBlock&) noexcept {}

// That clean-up leaves the records alone once the pool is gone.
void StopThreadEndHooks() noexcept {}

}  // namespace epoch_detail
}  // namespace TIBER2
