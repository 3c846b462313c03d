// The rewriter's management functions. CChgErrInfo's constructor registers
// them in this order after the base's two, so they are numbers 2 to 6. Each
// takes the service as the CChgErrInfo that registered it and returns 0,
// also when its answer says "invalid parameter"; one that runs out of
// memory throws, and the registry answers tiber::kNotRun.
#ifndef CHG_ERRINFO_CHG_ERRINFO_MGR_H
#define CHG_ERRINFO_CHG_ERRINFO_MGR_H

#include "Class/service_impl.h"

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

}  // namespace chgerrinfo

#endif
