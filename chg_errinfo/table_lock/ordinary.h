// The shipped build: relays, listings and changes take no table lock (the
// published state and its reclamation are described in chg_errinfo.h), so
// these are empty. The build picks this header or the measurement variant
// beside it (chg_errinfo/CMakeLists.txt); both give the same names.
#ifndef CHG_ERRINFO_TABLE_LOCK_ORDINARY_H
#define CHG_ERRINFO_TABLE_LOCK_ORDINARY_H

namespace chgerrinfo {

struct TableLock {};
struct TableReadGuard {
    explicit TableReadGuard(TableLock&) noexcept {}
};
struct TableWriteGuard {
    explicit TableWriteGuard(TableLock&) noexcept {}
};

}  // namespace chgerrinfo

#endif
