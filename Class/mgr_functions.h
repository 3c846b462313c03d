// The base's management functions: every service registers them first, so
// they are numbers 0 and 1 of every registry. Both return 0.
#ifndef TIBER_CLASS_MGR_FUNCTIONS_H
#define TIBER_CLASS_MGR_FUNCTIONS_H

#include "Class/service_impl.h"

// "mf_GetFuncList": columns "function_id" and "function_name" (both 'S'),
// one row per registered function in ascending number.
MgrFunction MfGetFuncList;
// "GetMsgsInQ": columns "MsgInQ", "MaxMsgInQ" and "DealedMsgs" (all 'S'),
// one row per worker queue in index order; no rows without a pool.
MgrFunction MfGetMsgsInQ;

#endif
