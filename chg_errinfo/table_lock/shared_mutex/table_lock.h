// The lock of the rewriter's table and pipe index under std::shared_mutex:
// a variant built for measurements only, the baseline the shipped lock is
// compared against. Not re-entrant: a host that calls back into the service
// under the read side can deadlock it when a writer waits. Never shipped.
#ifndef CHG_ERRINFO_TABLE_LOCK_H
#define CHG_ERRINFO_TABLE_LOCK_H

#include <mutex>
#include <shared_mutex>

#include "t_os/thread_annotations.h"
#include "t_os/thread_block.h"

// std::shared_mutex with the annotations of t_os/thread_annotations.h, so
// that the members it guards are checked like the shipped lock's.
class TIBER_CAPABILITY("reader-writer lock") TableLock {
public:
    void lock() TIBER_ACQUIRE() { m_mutex.lock(); }
    void unlock() TIBER_RELEASE() { m_mutex.unlock(); }
    void lock_shared() TIBER_ACQUIRE_SHARED() { m_mutex.lock_shared(); }
    void unlock_shared() TIBER_RELEASE_SHARED() { m_mutex.unlock_shared(); }

private:
    std::shared_mutex m_mutex;
};

class TIBER_SCOPED_CAPABILITY TableWriteGuard {
public:
    explicit TableWriteGuard(TableLock& lock) TIBER_ACQUIRE(lock) : m_lock(lock) { m_lock.lock(); }
    ~TableWriteGuard() TIBER_RELEASE() { m_lock.unlock(); }
    TableWriteGuard(const TableWriteGuard&) = delete;
    TableWriteGuard& operator=(const TableWriteGuard&) = delete;

private:
    TableLock& m_lock;
};

class TIBER_SCOPED_CAPABILITY TableReadGuard {
public:
    explicit TableReadGuard(TableLock& lock) TIBER_ACQUIRE_SHARED(lock) : m_lock(lock) { m_lock.lock_shared(); }
    TableReadGuard(TableLock& lock, TIBER2::ThreadBlock&) TIBER_ACQUIRE_SHARED(lock) : TableReadGuard(lock) {}
    ~TableReadGuard() TIBER_RELEASE() { m_lock.unlock_shared(); }
    TableReadGuard(const TableReadGuard&) = delete;
    TableReadGuard& operator=(const TableReadGuard&) = delete;

private:
    TableLock& m_lock;
};

using TableReadSection = TableReadGuard;
// Nothing to record: this variant has no re-entry.
struct TableReadRecord {
    TableReadRecord(const TableLock&, TIBER2::ThreadBlock&) noexcept {}
};

inline bool TableReadHeld(const TableLock&) noexcept { return false; }

#endif
