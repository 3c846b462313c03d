// What a module will make of its configuration, told before it runs.
//
// The module's init fails unless the common configuration has an AppInfo
// child with AppName, AppID, SvrName and SvrID; it writes an assertion line
// to standard error at every start when it is handed no "plugin" node (a
// <module> without <config>), and then runs with an empty table.
//
// Which children of <config><transforms> make the table is the rule of
// chg_errinfo/transform_rule.h, which the module's load walks with too: entries
// without errno or error_info are skipped, numbers parse strtol-like, a later
// entry replaces an earlier one, a second <transforms> is never read. None of
// that is reported at run time, so the check reports it here.
#ifndef REFHOST_CONFIG_CHECK_H
#define REFHOST_CONFIG_CHECK_H

#include <cstddef>
#include <string>
#include <vector>

#include "refhost/host_config.h"

namespace refhost {

struct Finding {
    enum class Kind {
        kNoAppInfo,       // <common> lacks AppInfo or one of its attributes: init fails
        kNoConfig,        // a <module> without <config>
        kSkipped,         // a transform without errno or error_info
        kNotPlain,        // errno is not a plain decimal number
        kOutOfRange,      // errno is a decimal number outside int32
        kDuplicate,       // a number given twice
        kEmptyText,       // error_info=""
        kIgnoredSection,  // a <transforms> after the first
        kLibrary,         // library= or path= names no file the host can load
        kEntry,           // the library does not export Get<entry>Info
    };
    Kind kind;
    std::string service;  // the module instance; empty for <common>
    int line = 0;         // of the element at fault
    std::string message;  // one line, without the location
};

// Its name in JSON output: "no_appinfo", "no_config", "skipped",
// "not_plain", "out_of_range", "duplicate", "empty_text", "ignored_section",
// "library", "entry".
const char* KindName(Finding::Kind kind);

// What is wrong with an error number given as `number` (a configuration's
// errno attribute, or a management request's errno parameter), in the words
// the findings use: "" for a plain decimal int32; otherwise that it is not
// a plain decimal number, or out of range, and the number it is stored
// under (tiber::ParseInt32).
std::string ErrnoProblem(const char* number);

// What a module instance's table will hold when it starts.
struct TableSize {
    std::string service;
    std::size_t numbers = 0;
};

// Every finding, in file order; `tables`, when given, gets one entry per
// module instance, in file order.
std::vector<Finding> CheckConfig(const HostConfig& config, std::vector<TableSize>* tables = nullptr);

}  // namespace refhost

#endif
