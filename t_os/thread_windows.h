// The Windows side of t_os/t_os.h: Win32 threads and a slim reader-writer
// lock, without <windows.h> in every file that includes the layer. Neither
// needs set-up or clean-up, and nothing of the C runtime's thread library
// is reached: a library that links it statically takes a thread-local index
// on its first use and never gives it back.
#ifndef TIBER_T_OS_THREAD_WINDOWS_H
#define TIBER_T_OS_THREAD_WINDOWS_H

#include <atomic>

namespace TIBER2 {

// The thread's Win32 HANDLE: waitable, ended when the thread has ended.
using THREAD_HANDLE = void*;

namespace native {

struct Thread {
    std::atomic<void*> handle{nullptr};  // from CreateThread; closed by ~CThread
};

// An SRWLOCK, taken only exclusively: one word, all zero when free.
struct Mutex {
    void Lock() noexcept;
    void Unlock() noexcept;
    void* word = nullptr;
};

}  // namespace native

}  // namespace TIBER2

#endif
