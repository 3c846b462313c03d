// The rewriter's management functions. CChgErrInfo's constructor registers
// kModuleFunctions in row order after the base's two, so they are numbers 2
// to 6, as chg_errinfo/vocabulary.h names them. Each
// takes the service as the CChgErrInfo that registered it and returns 0,
// also when its answer says "invalid parameter"; one that runs out of
// memory throws, and the registry answers tiber::kNotRun.
#ifndef CHG_ERRINFO_CHG_ERRINFO_MGR_H
#define CHG_ERRINFO_CHG_ERRINFO_MGR_H

#include "Class/mgr_functions.h"
#include "Class/service_impl.h"
#include "chg_errinfo/vocabulary.h"

namespace chgerrinfo {

// "mf_GetTransformTable": columns "errno" ('I') and "errorinfo" ('S'), one
// row per entry in ascending number.
MgrFunction MfGetTransformTable;
// "mf_AddTransformItem": "errno" and "errorinfo" in, one "result" row.
MgrFunction MfAddTransformItem;
// "mf_RemoveTransformItem": "errno" in, one "result" row.
MgrFunction MfRemoveTransformItem;
// "mf_GetMonitorInfo": one row of "PostErrCount" and "NoDestCount" ('I').
MgrFunction MfGetMonitorInfo;
// "mf_GetAllPipes": columns "Index" ('I'), "Father" and "Child" ('S'), one
// row per pipe in list order.
MgrFunction MfGetAllPipes;

inline constexpr FunctionRow kModuleFunctions[] = {{kGetTransformTable, &MfGetTransformTable},
                                                   {kAddTransformItem, &MfAddTransformItem},
                                                   {kRemoveTransformItem, &MfRemoveTransformItem},
                                                   {kGetMonitorInfo, &MfGetMonitorInfo},
                                                   {kGetAllPipes, &MfGetAllPipes}};
static_assert(NumberedFrom(kModuleFunctions, tiber::kBaseFunctionCount),
              "registration in row order gives each function the number its row states");

}  // namespace chgerrinfo

#endif
