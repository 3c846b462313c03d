// The names and values a management request and its answer share between a
// service and its host.
#ifndef TIBER_RULES_MGR_FIELDS_H
#define TIBER_RULES_MGR_FIELDS_H

#include <cstdint>

namespace tiber {

// The request parameter that names the management function by number; the
// listing of functions ("mf_GetFuncList") answers it in a column of the
// same name, beside kFunctionNameField.
constexpr char kFunctionIdField[] = "function_id";
constexpr char kFunctionNameField[] = "function_name";

// What a request answers when no function ran: no request or answer, no
// function under the number, or one that failed before it could answer.
constexpr int32_t kNotRun = -1;

// The width and scale with which every management function declares each
// column of its answer: one convention for every answer table.
constexpr int32_t kAnswerColumnWidth = 255;
constexpr int32_t kAnswerColumnScale = 4;

// A management function as a host reaches it: by number or by name.
struct FunctionName {
    int32_t number;
    const char* name;
};

// The base's two functions, which every service registers first; a
// service's own functions are numbered from kBaseFunctionCount on.
constexpr FunctionName kGetFuncList{0, "mf_GetFuncList"};
constexpr FunctionName kGetMsgsInQ{1, "GetMsgsInQ"};
constexpr int32_t kBaseFunctionCount = 2;

}  // namespace tiber

#endif
