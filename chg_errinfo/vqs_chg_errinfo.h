// The four entry points of the vqs_chg_errinfo module.
//
// A host loads the library, resolves GetChgErrInfoInfo by name, and casts it
// to TiberInfoFn (tiber/module.h); the other three are reached through the
// record it fills. All four may be called from any thread; none throws.
//
// Its services keep the rules of tiber/service.h with one allowance more:
// wiring (SetChild, SetFather, JoinNeighbours) may run on any thread, also
// while messages flow and management requests run, and PostMsg may come
// before the start.
#ifndef CHG_ERRINFO_VQS_CHG_ERRINFO_H
#define CHG_ERRINFO_VQS_CHG_ERRINFO_H

#include "tiber/export.h"
#include "tiber/module.h"

extern "C" {
// Entry 0 only: for another index returns 0 and leaves the record alone;
// with a null record returns 1 and writes nothing; otherwise fills the
// record (not its reserved bytes) and returns 1.
TIBER_MODULE_API int32_t GetChgErrInfoInfo(int32_t index, ModuleInfo* record);
// Runs OnInit of a service made by GetChgErrInfoInstance: 0 on success.
// A null service, or an object that is not one of this module's services,
// is a failed initialisation (1).
TIBER_MODULE_API int32_t GetChgErrInfoInit(IKnown* service, void* arg);
// A new service with the identifier "chgerrinfo", or null when out of memory.
TIBER_MODULE_API IKnown* GetChgErrInfoInstance();
// The message factory's identifier (tiber::kDepMsgFactory in tiber/ids.h),
// the same text for every argument.
TIBER_MODULE_API const char* GetChgErrInfoDependSvr(void* arg);
}

typedef TiberInfoFn GetChgErrInfoInfoFn;
typedef TiberInitFn GetChgErrInfoInitFn;
typedef TiberInstanceFn GetChgErrInfoInstanceFn;
typedef TiberDependFn GetChgErrInfoDependSvrFn;

#endif
