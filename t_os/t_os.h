// The operating-system base layer: threads, a mutex, a reader-writer lock
// and a wait for several threads at once.
//
// Each platform has its own implementation, chosen by the build: the
// standard library's threads on POSIX (t_os/thread_posix.*), Win32 itself
// on Windows (t_os/thread_windows.*). On Windows nothing here reaches the C
// runtime's thread library: a library that links it statically takes a
// thread-local index of the process on first use and never gives it back,
// so a host that loads and unloads the library again and again would run
// out of them.
//
// Thread safety: every operation here may be called from any thread unless
// its comment says otherwise. None of them throws.
#ifndef TIBER_T_OS_H
#define TIBER_T_OS_H

#include <atomic>
#include <cstddef>

#include "t_os/thread_annotations.h"

#if defined(_WIN32)
#include "t_os/thread_windows.h"
#else
#include "t_os/thread_posix.h"
#endif

namespace TIBER2 {

// Result of a wait that ran out before every thread had ended.
constexpr int kWaitTimeout = 258;

// THREAD_HANDLE (from the platform's header): what GetId() gives and
// WaitForThreads() waits for; valid while its CThread lives.

// A thread whose body is the subclass's Run().
//
// Virtual operations, in slot order: destructor, Stop, Signal, Run.
// The destructor waits for a started Run() to return; it never detaches, so
// a thread cannot outlive its object. Pitfall: ~CThread runs after the
// subclass part is gone, so a subclass must make sure Run() has returned
// before its own destructor finishes (call Stop(-1) there, or wait on
// GetId() as the worker pool does); otherwise a thread that had not yet
// entered Run() calls a pure virtual function.
class CThread {
public:
    CThread() = default;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    virtual ~CThread();

    // Signal(), then waits at most `timeoutMs` for Run() to return.
    // 0 when it has returned (or was never started), kWaitTimeout otherwise.
    virtual int Stop(long timeoutMs);
    // Asks Run() to end: IsSignalled() turns true. Run() decides when.
    virtual void Signal();

    // Starts the thread. False when already started or when the system
    // cannot make a thread.
    bool Start();
    // The waitable handle of the started thread; null before Start(). Set
    // before Run() begins, the same for the object's whole life.
    THREAD_HANDLE GetId();
    bool IsSignalled() const { return m_signalled.load(std::memory_order_acquire); }

protected:
    // The thread's body; its result is kept for nobody.
    virtual int Run() = 0;

private:
    // Run(), with nothing let out; then the platform marks the thread ended.
    void Body();

    native::Thread m_native;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_signalled{false};
};

// Waits for all `count` handles together, at most `timeoutMs` milliseconds
// in all (negative: without limit). Null handles count as ended; no handle
// may be given twice. Any number of handles. 0 when every thread ended in
// time, kWaitTimeout otherwise.
int WaitForThreads(const THREAD_HANDLE* handles, std::size_t count, long timeoutMs);

// A non-recursive mutex. Release only what you acquired, on the same thread.
// Needs no set-up and no clean-up.
class TIBER_CAPABILITY("mutex") CThreadMutex {
public:
    void Acquire() TIBER_ACQUIRE() { m_native.Lock(); }
    void Release() TIBER_RELEASE() { m_native.Unlock(); }

private:
    native::Mutex m_native;
};

// Holds a CThreadMutex for a scope.
class TIBER_SCOPED_CAPABILITY CMutexGuard {
public:
    explicit CMutexGuard(CThreadMutex& mutex) TIBER_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Acquire(); }
    ~CMutexGuard() TIBER_RELEASE() { m_mutex.Release(); }
    CMutexGuard(const CMutexGuard&) = delete;
    CMutexGuard& operator=(const CMutexGuard&) = delete;

private:
    CThreadMutex& m_mutex;
};

}  // namespace TIBER2

#include "t_os/rwlock.h"

#endif
