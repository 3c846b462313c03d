// The base's management functions: every service registers them first, so
// they are numbers 0 and 1 of every registry. Both return 0.
//
// A service registers its functions from a table of FunctionRows, in row
// order; NumberedFrom checks at compile time that the numbers the table
// states are the numbers that order gives.
#ifndef TIBER_CLASS_MGR_FUNCTIONS_H
#define TIBER_CLASS_MGR_FUNCTIONS_H

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "Class/service_impl.h"
#include "rules/mgr_fields.h"

// "mf_GetFuncList": columns "function_id" and "function_name" (both 'S'),
// one row per registered function in ascending number.
MgrFunction MfGetFuncList;
// "GetMsgsInQ": columns "MsgInQ", "MaxMsgInQ" and "DealedMsgs" (all 'S'),
// one row per worker queue in index order; no rows without a pool.
MgrFunction MfGetMsgsInQ;

// One function of a registration table: its number and name as hosts know
// them, and the function.
struct FunctionRow {
    tiber::FunctionName id;
    MgrFunc handler;
};

// Whether `rows` are numbered first, first + 1, ... in order.
template <std::size_t N>
constexpr bool NumberedFrom(const FunctionRow (&rows)[N], int32_t first) {
    for (std::size_t i = 0; i < N; ++i) {
        if (rows[i].id.number != first + static_cast<int32_t>(i)) return false;
    }
    return true;
}

inline constexpr FunctionRow kBaseFunctions[] = {{tiber::kGetFuncList, &MfGetFuncList},
                                                 {tiber::kGetMsgsInQ, &MfGetMsgsInQ}};
static_assert(NumberedFrom(kBaseFunctions, 0) && std::size(kBaseFunctions) == tiber::kBaseFunctionCount,
              "the base's functions are numbers 0 to kBaseFunctionCount - 1");

#endif
