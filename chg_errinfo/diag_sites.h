// The module's own sites of diagnostics, broken preconditions and want of
// memory (the reporter and what a report looks like: Class/diagnostics.h).
// Like the base's, each site is part of the observable output and stays
// fixed whatever the code around it becomes.
#ifndef CHG_ERRINFO_DIAG_SITES_H
#define CHG_ERRINFO_DIAG_SITES_H

#include "Class/diagnostics.h"

namespace chgerrinfo {
namespace diag {
constexpr tiber::DiagSite kNoSender{"lpFromService", "chg_errinfo", 91};
// SetFather could not form the pipe for want of memory (the child stays
// pending).
constexpr tiber::DiagSite kSetFatherNoMemory{"SetFather: no memory for the pipe", "chg_errinfo", 264};
}  // namespace diag
}  // namespace chgerrinfo

#endif
