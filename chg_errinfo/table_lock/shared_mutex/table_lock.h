// The lock of the rewriter's table and pipe index under std::shared_mutex:
// a variant built for measurements only, the baseline the shipped lock is
// compared against. Not re-entrant: a host that calls back into the service
// under the read side can deadlock it when a writer waits. Never shipped.
#ifndef CHG_ERRINFO_TABLE_LOCK_H
#define CHG_ERRINFO_TABLE_LOCK_H

#include <mutex>
#include <shared_mutex>

#include "t_os/thread_block.h"

using TableLock = std::shared_mutex;
using TableWriteGuard = std::unique_lock<std::shared_mutex>;

class TableReadGuard {
public:
    explicit TableReadGuard(TableLock& lock) : m_lock(lock) { m_lock.lock_shared(); }
    TableReadGuard(TableLock& lock, TIBER2::ThreadBlock&) : TableReadGuard(lock) {}
    ~TableReadGuard() { m_lock.unlock_shared(); }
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
