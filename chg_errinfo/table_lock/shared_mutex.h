// A variant built for measurements only: the table and the wiring behind a
// std::shared_mutex, taken shared by each relay's look-up and rewrite and by
// the listing's copy, and exclusively by each change and rewiring, the
// baseline the shipped lock-free reading is compared against. Not safe for
// call-backs: a host that calls back into the service from SetString while
// a writer waits deadlocks it. Never shipped.
#ifndef CHG_ERRINFO_TABLE_LOCK_SHARED_MUTEX_H
#define CHG_ERRINFO_TABLE_LOCK_SHARED_MUTEX_H

#include <mutex>
#include <shared_mutex>

#include "t_os/thread_annotations.h"

namespace chgerrinfo {

struct TIBER_CAPABILITY("table lock") TableLock {
    std::shared_mutex mutex;
};
class TIBER_SCOPED_CAPABILITY TableReadGuard {
public:
    explicit TableReadGuard(TableLock& lock) TIBER_ACQUIRE_SHARED(lock) : m_lock(lock.mutex) {}
    ~TableReadGuard() TIBER_RELEASE() {}
    TableReadGuard(const TableReadGuard&) = delete;
    TableReadGuard& operator=(const TableReadGuard&) = delete;

private:
    std::shared_lock<std::shared_mutex> m_lock;
};
class TIBER_SCOPED_CAPABILITY TableWriteGuard {
public:
    explicit TableWriteGuard(TableLock& lock) TIBER_ACQUIRE(lock) : m_lock(lock.mutex) {}
    ~TableWriteGuard() TIBER_RELEASE() {}
    TableWriteGuard(const TableWriteGuard&) = delete;
    TableWriteGuard& operator=(const TableWriteGuard&) = delete;

private:
    std::unique_lock<std::shared_mutex> m_lock;
};

}  // namespace chgerrinfo

#endif
