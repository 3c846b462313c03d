// A variant built for measurements only: the table and the wiring behind a
// std::shared_mutex, taken shared by each relay's look-up and rewrite and by
// the listing's copy, and exclusively by each change and rewiring, the
// baseline the shipped lock-free reading is compared against. Not safe for
// call-backs: a host that calls back into the service from SetString while
// a writer waits deadlocks it. Never shipped.
#ifndef CHG_ERRINFO_TABLE_LOCK_SHARED_MUTEX_H
#define CHG_ERRINFO_TABLE_LOCK_SHARED_MUTEX_H

#include <shared_mutex>

namespace chgerrinfo {

struct TableLock {
    std::shared_mutex mutex;
};
class TableReadGuard {
public:
    explicit TableReadGuard(TableLock& lock) : m_lock(lock.mutex) {}
    TableReadGuard(const TableReadGuard&) = delete;
    TableReadGuard& operator=(const TableReadGuard&) = delete;

private:
    std::shared_lock<std::shared_mutex> m_lock;
};
class TableWriteGuard {
public:
    explicit TableWriteGuard(TableLock& lock) : m_lock(lock.mutex) {}
    TableWriteGuard(const TableWriteGuard&) = delete;
    TableWriteGuard& operator=(const TableWriteGuard&) = delete;

private:
    std::unique_lock<std::shared_mutex> m_lock;
};

}  // namespace chgerrinfo

#endif
