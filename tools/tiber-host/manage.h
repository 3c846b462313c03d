// What `run`, `mgr` and `serve` share: a management request sent to a
// running service and what its answer means, one step played, and the end
// of a run. Each throws refhost::Error for what the caller gave wrong.
//
// Threads: one thread at a time drives a refhost::Host; these functions
// are called by that thread.
#ifndef TOOLS_TIBER_HOST_MANAGE_H
#define TOOLS_TIBER_HOST_MANAGE_H

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/manager.h"
#include "refhost/host.h"
#include "refhost/host_config.h"
#include "tools/tiber-host/commands.h"
#include "tools/tiber-host/report.h"
#include "tools/tiber-host/steps.h"

namespace tiberhost {

struct Outcome {
    int32_t number = 0;
    std::string name;  // "" when function 0 does not list the number
    int32_t result = 0;
    host::MgrAnswer answer;
    // The parameter names the function read, given or not.
    std::set<std::string, std::less<>> asked;
};

refhost::HostOptions HostOptionsOf(const Options& options);
std::string Join(const std::vector<std::string>& names);

// The function's number, a name resolved through function 0; throws Error
// naming the functions the service offers.
int32_t Resolve(refhost::Host& host, const std::string& service, const FunctionRef& function);
// Sends function `function` with `params` (later values of a name win) to
// `service` and keeps what it answered and read.
Outcome Manage(refhost::Host& host, const std::string& service, int32_t function,
               const std::vector<std::pair<std::string, std::string>>& params);
// One line on `err`, after `where`, for each parameter given more than once
// and each one the function did not read.
void WarnAboutParameters(std::ostream& err, const std::string& where, const Outcome& outcome,
                         const std::vector<std::pair<std::string, std::string>>& params);
// The function returned 0 and every row of a "result" column says "successful".
bool Succeeded(const Outcome& outcome);
// `name=value` words as pairs, in order; throws Error for a word that is not
// one, or that names function_id.
std::vector<std::pair<std::string, std::string>> MgrParameters(const std::vector<std::string>& params);

// For --transforms: throws Error unless `name`, the name of FUNCTION
// `function`, is the table's listing.
void CheckListing(const std::string& function, const std::string& name);
// What mgr prints of `outcome` (the warnings about `params` on standard
// error, the answer or, with options.transforms, the section on standard
// output), and its exit status.
int TellAnswer(const std::string& service, const Outcome& outcome,
               const std::vector<std::pair<std::string, std::string>>& params, const Options& options);

// Reads step `text` (line `line` of `source`) and resolves its function name,
// which the running services answer, into `*function`.
Step CheckedStep(refhost::Host& host, const refhost::HostConfig& config, const std::string& source,
                 const std::string& text, int64_t line, int32_t* function);
// Plays a checked step and reports it, with the events it caused.
void PlayStep(refhost::Host& host, const Step& step, int32_t function, const std::string& source, Report& report,
              std::ostream& err);
// Stops the host, reports what is left and the summary, then `listings`;
// kExitFound, with a line on standard error, when a message went missing.
int Finish(refhost::Host& host, Report& report, std::ostream& out,
           const std::vector<std::pair<std::string, host::MgrAnswer>>& listings = {});

}  // namespace tiberhost

#endif
