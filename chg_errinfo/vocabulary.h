// The rewriter's vocabulary: the message items it reads and writes, its
// management functions by number and name, their parameters, answer columns
// and answer texts. Whatever talks to the module (its own code, hosts,
// tools, tests, benchmarks, fuzzers) spells these from here.
//
// One of the two headers of the module's room that the host side may
// include (transform_rule.h is the other): it includes nothing of the
// module's, only rules/mgr_fields.h.
#ifndef CHG_ERRINFO_VOCABULARY_H
#define CHG_ERRINFO_VOCABULARY_H

#include <cstdint>

#include "rules/mgr_fields.h"

namespace chgerrinfo {

// Message items. A relay reads the destination's name from value
// kDestinationIndex of item kTagDestination; it rewrites the text of item
// kTagErrorText when item kTagCode holds kRewriteCode and item
// kTagErrorNumber exists and holds a number the table knows.
constexpr int32_t kTagCode = 3;
constexpr int32_t kTagErrorNumber = 19;
constexpr int32_t kTagErrorText = 20;
constexpr int32_t kTagDestination = 100;
constexpr int32_t kDestinationIndex = 2;
constexpr int32_t kRewriteCode = 1;

// The management functions, numbered after the base's two in the order the
// service registers them.
constexpr tiber::FunctionName kGetTransformTable{tiber::kBaseFunctionCount + 0, "mf_GetTransformTable"};
constexpr tiber::FunctionName kAddTransformItem{tiber::kBaseFunctionCount + 1, "mf_AddTransformItem"};
constexpr tiber::FunctionName kRemoveTransformItem{tiber::kBaseFunctionCount + 2, "mf_RemoveTransformItem"};
constexpr tiber::FunctionName kGetMonitorInfo{tiber::kBaseFunctionCount + 3, "mf_GetMonitorInfo"};
constexpr tiber::FunctionName kGetAllPipes{tiber::kBaseFunctionCount + 4, "mf_GetAllPipes"};
// Every function of the service, the base's included, in number order.
constexpr tiber::FunctionName kFunctions[] = {tiber::kGetFuncList, tiber::kGetMsgsInQ,   kGetTransformTable,
                                              kAddTransformItem,   kRemoveTransformItem, kGetMonitorInfo,
                                              kGetAllPipes};
constexpr bool NumberedInOrder() {
    for (int32_t i = 0; i < static_cast<int32_t>(sizeof kFunctions / sizeof kFunctions[0]); ++i) {
        if (kFunctions[i].number != i) return false;
    }
    return true;
}
static_assert(NumberedInOrder(), "kFunctions lists every number from 0 once, in order");

// Request parameters of "mf_AddTransformItem" and "mf_RemoveTransformItem".
// "errno" is the number as decimal text; the listing's columns have the
// same two names. (The configuration's attribute is "error_info": see
// transform_rule.h.)
constexpr char kNumberParameter[] = "errno";
constexpr char kTextParameter[] = "errorinfo";

// Answer columns.
constexpr char kNumberColumn[] = "errno";          // 'I', "mf_GetTransformTable"
constexpr char kTextColumn[] = "errorinfo";        // 'S', "mf_GetTransformTable"
constexpr char kResultColumn[] = "result";         // 'S', the two changing functions
constexpr char kPostErrColumn[] = "PostErrCount";  // 'I', "mf_GetMonitorInfo"
constexpr char kNoDestColumn[] = "NoDestCount";    // 'I', "mf_GetMonitorInfo"
constexpr char kIndexColumn[] = "Index";           // 'I', "mf_GetAllPipes"
constexpr char kFatherColumn[] = "Father";         // 'S', "mf_GetAllPipes"
constexpr char kChildColumn[] = "Child";           // 'S', "mf_GetAllPipes"

// The texts of the "result" column.
constexpr char kSuccessful[] = "successful";
constexpr char kInvalidParameter[] = "invalid parameter";

}  // namespace chgerrinfo

#endif
