/*
 * Runs a CThread's Run() on a std::thread, which has no timed join, so Body() ends by setting a
 * flag that Stop() and WaitForThreads() can wait on with a time-out. Only the destructor joins,
 * and without limit.
 */
#include "t_os/t_os.h"

#include <system_error>

namespace TIBER2 {

void CThreadExit::Set() {
    {
        // Under the mutex, or a waiter between its check of m_ended and its sleep would miss the
        // wake-up.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
    }
    m_cond.notify_all();
}

bool CThreadExit::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_until(lock, deadline, [this] { return m_ended; });
}

CThread::~CThread() {
    if (m_native.thread.joinable()) m_native.thread.join();
}

int CThread::Stop(long timeoutMs) {
    Signal();
    // Without a started thread nothing sets the event, and the wait would last the whole time-out.
    if (!m_started.load(std::memory_order_acquire)) return 0;
    THREAD_HANDLE handle = &m_native.exit;
    return WaitForThreads(&handle, 1, timeoutMs);
}

void CThread::Signal() {
    m_signalled.store(true, std::memory_order_release);
}

bool CThread::Start() {
    // One successful start per object: m_started stays true after Run() ends.
    if (m_started.exchange(true)) return false;
    try {
        m_native.thread = std::thread(&CThread::Body, this);
    } catch (const std::system_error&) {
        m_started.store(false);
        return false;
    }
    return true;
}

THREAD_HANDLE CThread::GetId() {
    return m_started.load(std::memory_order_acquire) ? &m_native.exit : nullptr;
}

void CThread::Body() {
    try {
        Run();
    } catch (...) {
        // A body that throws has ended all the same; nothing may escape a thread.
    }
    m_native.exit.Set();
}

int WaitForThreads(const THREAD_HANDLE* handles, std::size_t count, long timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // A negative or enormous time-out means "without limit": cap it so the
    // deadline cannot overflow the clock.
    const std::chrono::milliseconds forever = std::chrono::hours(24 * 365 * 50);
    const std::chrono::milliseconds wait =
        (timeoutMs < 0 || timeoutMs > forever.count()) ? forever : std::chrono::milliseconds(timeoutMs);
    const Clock::time_point deadline = Clock::now() + wait;
    // The waits share the deadline: of 1000 ms, a first thread ending after 700 leaves the second
    // 300.
    for (std::size_t i = 0; i < count; ++i) {
        if (handles[i] != nullptr && !handles[i]->WaitUntil(deadline)) return kWaitTimeout;
    }
    return 0;
}

}  // namespace TIBER2
