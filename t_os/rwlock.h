// TIBER2::CReadWriteLock: many readers or one writer. Neither side is
// recursive; a reader must not take the write side while reading.
#ifndef TIBER_T_OS_RWLOCK_H
#define TIBER_T_OS_RWLOCK_H

#include <shared_mutex>

namespace TIBER2 {

class CReadWriteLock {
public:
    void ReadAcquire() { m_lock.lock_shared(); }
    void ReadRelease() { m_lock.unlock_shared(); }
    void WriteAcquire() { m_lock.lock(); }
    void WriteRelease() { m_lock.unlock(); }

private:
    std::shared_mutex m_lock;
};

// Scoped holders of either side.
class CReadGuard {
public:
    explicit CReadGuard(CReadWriteLock& lock) : m_lock(lock) { m_lock.ReadAcquire(); }
    ~CReadGuard() { m_lock.ReadRelease(); }
    CReadGuard(const CReadGuard&) = delete;
    CReadGuard& operator=(const CReadGuard&) = delete;

private:
    CReadWriteLock& m_lock;
};

class CWriteGuard {
public:
    explicit CWriteGuard(CReadWriteLock& lock) : m_lock(lock) { m_lock.WriteAcquire(); }
    ~CWriteGuard() { m_lock.WriteRelease(); }
    CWriteGuard(const CWriteGuard&) = delete;
    CWriteGuard& operator=(const CWriteGuard&) = delete;

private:
    CReadWriteLock& m_lock;
};

}  // namespace TIBER2

#endif
