// The POSIX side of t_os/t_os.h: the standard library's threads, with an
// end-of-thread event that a wait for several threads can wait on with one
// deadline for all.
#ifndef TIBER_T_OS_THREAD_POSIX_H
#define TIBER_T_OS_THREAD_POSIX_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace TIBER2 {

// The waitable end-of-thread event of a CThread. Owned by its CThread and
// valid while that object lives.
class CThreadExit {
public:
    // Marks the thread ended and wakes every waiter.
    void Set();
    // Waits until the thread has ended or `deadline` passes; true if ended.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_ended = false;
};

using THREAD_HANDLE = CThreadExit*;

namespace native {

struct Thread {
    std::thread thread;
    CThreadExit exit;
};

struct Mutex {
    void Lock() { mutex.lock(); }
    void Unlock() { mutex.unlock(); }
    std::mutex mutex;
};

}  // namespace native

}  // namespace TIBER2

#endif
