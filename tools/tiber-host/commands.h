// The three subcommands of tiber-host. Each returns the process's exit
// status; bad input and failed modules surface as refhost::Error, which the
// caller prints and turns into kExitError.
#ifndef TOOLS_TIBER_HOST_COMMANDS_H
#define TOOLS_TIBER_HOST_COMMANDS_H

#include <string>
#include <vector>

#include "refhost/library_search.h"

namespace tiberhost {

constexpr int kExitOk = 0;
// check: something found; run: not every message accounted for; mgr: the
// function answered a non-zero result.
constexpr int kExitFound = 1;
// Bad input, a module that cannot be loaded or initialised, a usage error.
constexpr int kExitError = 2;

struct Options {
  refhost::LibrarySearch search;
  bool json = false;
  bool verbose = false;  // start-up and shut-down steps on standard error
  int waitMs = 2000;     // how long to wait for each posted message
};

int Run(const std::string& configPath, const std::string& messagesPath, const Options& options);
int Mgr(const std::string& configPath, const std::string& function, const std::vector<std::string>& params,
        const std::string& service, const Options& options);
int Check(const std::string& configPath);

}  // namespace tiberhost

#endif
