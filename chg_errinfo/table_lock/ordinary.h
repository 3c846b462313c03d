// The shipped build: relays, listings and changes take no table lock (the
// published state and its reclamation are described in chg_errinfo.h), so
// these are empty. The build picks this header or the measurement variant
// beside it (chg_errinfo/CMakeLists.txt); both give the same names.
#ifndef CHG_ERRINFO_TABLE_LOCK_ORDINARY_H
#define CHG_ERRINFO_TABLE_LOCK_ORDINARY_H

#include "t_os/thread_annotations.h"

namespace chgerrinfo {

// Capabilities all the same, so that the lock order (m_writer first) is
// checked in this build too.
struct TIBER_CAPABILITY("table lock") TableLock {};
struct TIBER_SCOPED_CAPABILITY TableReadGuard {
    explicit TableReadGuard(TableLock& lock) noexcept TIBER_ACQUIRE_SHARED(lock) { (void)lock; }
    ~TableReadGuard() TIBER_RELEASE() {}
};
struct TIBER_SCOPED_CAPABILITY TableWriteGuard {
    explicit TableWriteGuard(TableLock& lock) noexcept TIBER_ACQUIRE(lock) { (void)lock; }
    ~TableWriteGuard() TIBER_RELEASE() {}
};

}  // namespace chgerrinfo

#endif
