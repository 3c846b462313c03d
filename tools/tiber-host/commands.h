// The subcommands of tiber-host. Each returns the process's exit status;
// bad input and failed modules surface as refhost::Error, which the caller
// prints and turns into kExitError.
#ifndef TOOLS_TIBER_HOST_COMMANDS_H
#define TOOLS_TIBER_HOST_COMMANDS_H

#include <cstddef>
#include <iostream>
#include <ostream>
#include <string>
#include <vector>

#include "refhost/host_config.h"
#include "refhost/library_search.h"
#include "tools/tiber-host/step_file.h"

namespace tiberhost {

constexpr int kExitOk = 0;
// check: something found; run: not every message accounted for; mgr: the
// answer is not a success (a result other than 0, or a "result" column that
// does not say "successful").
constexpr int kExitFound = 1;
// Bad input, a module that cannot be loaded or initialised, a usage error.
constexpr int kExitError = 2;

struct Options {
    refhost::LibrarySearch search;
    // Where the report goes: standard output, or with --json the descriptor
    // that standard output was before it was pointed at standard error (see
    // output.h); never null.
    std::ostream* out = &std::cout;
    bool quiet = false;  // run: the summary alone (and --transforms' sections)
    std::size_t maxConfigBytes = refhost::kMaxConfigBytes;
    std::size_t maxStepBytes = kMaxLineBytes;  // the longest step line
    bool json = false;
    bool verbose = false;           // each start-up and shut-down call on standard error
    bool progress = false;          // run: a progress line on standard error
    int waitMs = 2000;              // how long to wait for each posted message
    bool outputIsTerminal = false;  // run: standard output shares the progress line's terminal
    // mgr: print the answer of mf_GetTransformTable as a <transforms>
    // section; run: each module service's table so, after the summary.
    bool transforms = false;
};

// Starts the services, checks every step of `messagesPath` ("" or "-":
// standard input), function names included, then plays them.
int Run(const std::string& configPath, const std::string& messagesPath, const Options& options);
int Mgr(const std::string& configPath, const std::string& function, const std::vector<std::string>& params,
        const std::string& service, const Options& options);
// Loads nothing. verbose: how many numbers each module instance's table
// will hold, on standard error.
int Check(const std::string& configPath, const Options& options);
// `version` is the host's; with a configuration, each module's record 0 too
// (its library is opened, nothing is made).
int Version(const std::string& version, const std::string& configPath, const Options& options);

}  // namespace tiberhost

#endif
