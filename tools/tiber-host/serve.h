// `tiber-host serve`: a host that keeps running, with an admin endpoint
// (HTTP/1.1, no TLS) through which operators read and change the live
// services; and `tiber-host mgr --connect`, its management client.
//
// The endpoint answers JSON, errors as one line {"error": ..., "field": ...}
// with a 4xx status:
//   GET  /services                         services, pipes, counters; endpoints
//   POST /mgr/N?service=NAME               function N (or its name) with the
//                                          body's parameters (form or JSON object)
//   GET  /transforms?service=NAME[&format=xml]
//   POST /steps                            JSON step lines, played in order
//   GET  /stats, GET /metrics (Prometheus text 0.0.4), GET /healthz
//
// Threads: the steps are played on a thread of their own and each request on
// one of the endpoint's threads; they take turns at the host, one step or
// one request at a time, so a change answered by the endpoint holds for
// every step played after the answer. Reading a request and writing its
// answer happen outside that turn, each within a time limit, so a slow
// client holds up no one else.
#ifndef TOOLS_TIBER_HOST_SERVE_H
#define TOOLS_TIBER_HOST_SERVE_H

#include <cstddef>
#include <string>
#include <vector>

#include "tools/tiber-host/admin_address.h"
#include "tools/tiber-host/commands.h"

namespace tiberhost {

// Exit status of `mgr --connect` when the host cannot be reached (no one
// listens, the connection breaks, or the answer is not the endpoint's).
constexpr int kExitUnreachable = 3;

constexpr std::size_t kDefaultAdminMaxBody = std::size_t{1} << 20;

// Whether this build has the admin endpoint (serve and mgr --connect).
bool HasAdminEndpoint();

struct ServeOptions {
    std::string admin = kDefaultAdminAddress;
    bool allowRemote = false;  // listen on an address other than the loopback
    bool exitAtEof = false;    // stop when the steps end, instead of at a signal
    std::size_t maxBody = kDefaultAdminMaxBody;
};

// Starts the services and the endpoint, plays `stepsPath` ("" none, "-"
// standard input) as it comes, and runs until SIGINT or SIGTERM (or the
// end of the steps, with exitAtEof); then stops the endpoint and the
// services and prints the summary.
int Serve(const std::string& configPath, const std::string& stepsPath, const Options& options,
          const ServeOptions& serve);

// `mgr` against the host at `address`: the same output and exit status as
// the local mgr, and kExitUnreachable with one line on standard error when
// the host cannot be reached.
int MgrConnect(const std::string& address, const std::string& service, const std::string& function,
               const std::vector<std::string>& params, const Options& options);

}  // namespace tiberhost

#endif
