#include "t_os/t_os.h"

#include <windows.h>

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
// Frees the C++ runtime's emergency buffer for exceptions (declared by no
// header).
void __freeres();
}  // namespace __gnu_cxx
#endif

namespace TIBER2 {

namespace {

#if defined(__GLIBCXX__)
// The C++ runtime that MinGW links into every program and library of this
// build allocates an emergency buffer for exceptions (some 73 KiB) as the
// library loads, and never frees it: a host that loads and unloads the
// library again and again would lose one per load. Freed when the library
// is unloaded (every library with the service base links this file, for
// its mutex); no exception is thrown after that, as the library goes.
struct RuntimeBuffers {
    RuntimeBuffers() = default;
    RuntimeBuffers(const RuntimeBuffers&) = delete;
    RuntimeBuffers& operator=(const RuntimeBuffers&) = delete;
    ~RuntimeBuffers() { __gnu_cxx::__freeres(); }
};
RuntimeBuffers g_runtimeBuffers;
#endif

}  // namespace

namespace native {

// The lock word is the SRWLOCK itself (SRWLOCK_INIT is all zero).
static_assert(sizeof(Mutex) == sizeof(SRWLOCK) && alignof(Mutex) == alignof(SRWLOCK), "a Mutex is an SRWLOCK");

void Mutex::Lock() noexcept {
    AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&word));
}

void Mutex::Unlock() noexcept {
    ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(&word));
}

}  // namespace native

CThread::~CThread() {
    HANDLE thread = m_native.handle.load(std::memory_order_acquire);
    if (thread == nullptr) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

int CThread::Stop(long timeoutMs) {
    Signal();
    THREAD_HANDLE handle = GetId();
    return handle != nullptr ? WaitForThreads(&handle, 1, timeoutMs) : 0;
}

void CThread::Signal() {
    m_signalled.store(true, std::memory_order_release);
}

bool CThread::Start() {
    if (m_started.exchange(true)) return false;
    // Made suspended, so that the handle is kept before Run() begins.
    const auto entry = [](void* self) -> DWORD {
        static_cast<CThread*>(self)->Body();
        return 0;
    };
    HANDLE thread = CreateThread(nullptr, 0, entry, this, CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) {
        m_started.store(false);
        return false;
    }
    m_native.handle.store(thread, std::memory_order_release);
    ResumeThread(thread);
    return true;
}

THREAD_HANDLE CThread::GetId() {
    return m_native.handle.load(std::memory_order_acquire);
}

void CThread::Body() {
    try {
        Run();
    } catch (...) {
        // A body that throws has ended all the same; nothing may escape a thread.
    }
}

// `long` is 32 bits here, so a time-out never reaches INFINITE.
static_assert(sizeof(long) == sizeof(DWORD), "a time-out fits a DWORD below INFINITE");

int WaitForThreads(const THREAD_HANDLE* handles, std::size_t count, long timeoutMs) {
    const bool forever = timeoutMs < 0;
    const ULONGLONG deadline = GetTickCount64() + (forever ? 0 : static_cast<ULONGLONG>(timeoutMs));
    HANDLE batch[MAXIMUM_WAIT_OBJECTS];
    std::size_t next = 0;
    while (next < count) {
        DWORD size = 0;
        for (; next < count && size < MAXIMUM_WAIT_OBJECTS; ++next) {
            if (handles[next] != nullptr) batch[size++] = handles[next];
        }
        if (size == 0) break;
        DWORD wait = INFINITE;
        if (!forever) {
            const ULONGLONG now = GetTickCount64();
            wait = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        }
        // A failed wait (a handle that is not a thread's) is no proof that
        // the threads ended: it answers as the time-out does.
        const DWORD result = WaitForMultipleObjects(size, batch, TRUE, wait);
        if (result >= WAIT_OBJECT_0 + size) return kWaitTimeout;
    }
    return 0;
}

}  // namespace TIBER2
