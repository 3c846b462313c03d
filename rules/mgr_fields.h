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

}  // namespace tiber

#endif
