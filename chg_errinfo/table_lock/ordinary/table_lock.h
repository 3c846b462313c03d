// The lock of the rewriter's table and pipe index, as shipped: the
// platform's reader-writer lock, whose read side is re-entrant through
// guards. The build picks this header or the measurement variant beside it
// (chg_errinfo/CMakeLists.txt); both give the same names.
#ifndef CHG_ERRINFO_TABLE_LOCK_H
#define CHG_ERRINFO_TABLE_LOCK_H

#include "t_os/rwlock.h"

using TableLock = TIBER2::CReadWriteLock;
using TableReadGuard = TIBER2::CReadGuard;
using TableReadSection = TIBER2::CReadSection;
using TableReadRecord = TIBER2::CReadRecord;
using TableWriteGuard = TIBER2::CWriteGuard;

// Whether the calling thread reads under `lock` (and so must not write).
inline bool TableReadHeld(const TableLock& lock) noexcept { return lock.ReadHeldByThisThread(); }

#endif
