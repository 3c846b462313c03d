// The reference host: loads the modules of a HostConfig and drives their
// services.
//
// Start() drives each module instance, in file order, through a
// host::Session (host/session.h): the library, its record, the instance and
// its facets, SetConfigObject("plugin", <config>) and ("pub", <common>), the
// message factory, SetServiceName and init. Then, for each <pipe> in file
// order, SetChild(child) and SetFather(father) on its service, and finally
// Control(1, 0, 0) on every service.
// Stop() sends Control(2, 0, 0) to every started service, then
// JoinNeighbours to every wired one, then Release to every instance, and
// unloads the libraries last: a service's neighbours stay alive until no
// service can call them any more.
//
// Endpoints are host::Endpoint objects whose accepted messages go to the
// Ledger; every message the host posts is accounted there.
//
// Threads: one thread drives a Host. Modules may deliver on their own threads;
// the Ledger copes with that.
#ifndef REFHOST_HOST_H
#define REFHOST_HOST_H

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/endpoint.h"
#include "host/manager.h"
#include "host/queue.h"
#include "host/session.h"
#include "refhost/host_config.h"
#include "refhost/ledger.h"
#include "refhost/library_search.h"
#include "tiber/tiber.h"

namespace refhost {

struct HostOptions {
    LibrarySearch search;
    // How long Post waits for a message to be released before it goes on.
    std::chrono::milliseconds settleTimeout{2000};
    // When set, each call of start-up and shut-down is written here.
    std::ostream* trace = nullptr;
};

struct ServiceInfo {
    std::string name;        // the service name
    std::string library;     // the file loaded
    std::string moduleName;  // the record's name
    int32_t version = 0;
    std::string buildStamp;
};

class Host {
public:
    // `config` must outlive the host.
    Host(const HostConfig& config, HostOptions options);
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    ~Host();  // Stop()

    // Throws Error naming the configuration line of the module or pipe at
    // fault; whatever was made before the failure is ended again first.
    void Start();
    // Idempotent; never throws.
    void Stop() noexcept;

    // One entry per started module service, in file order.
    std::vector<ServiceInfo> services() const;

    // Makes a message with `items`, posts it to service or endpoint `to` with
    // `from` as sender, and waits (up to settleTimeout) for it to be released.
    // Returns its serial. Throws Error, before anything is made, for an
    // unknown name.
    uint64_t Post(const std::string& from, const std::string& to, const Items& items);

    // Passes the request to the module service's manager facet and returns
    // ProcessRequest's result. Throws Error for a name that is not a started
    // module service.
    int32_t Request(const std::string& service, host::MgrRequest& request, host::MgrAnswer& answer);
    // The service's management functions by number, read once with function 0
    // ("mf_GetFuncList") and kept; empty when that answer has no usable rows.
    const std::map<int32_t, std::string>& Functions(const std::string& service);

    Ledger& ledger() { return ledger_; }

private:
    struct Instance {
        Instance(const ModuleDecl& d, host::Session::Trace trace) : decl(&d), session(std::move(trace)) {}
        const ModuleDecl* decl;
        host::Session session;
        bool functionsRead = false;
        std::map<int32_t, std::string> functions;
    };

    void StartInstance(Instance& instance);
    // Why an init that failed may have failed, as far as the host can tell
    // from the configuration: what AppInfo lacks, and where.
    std::string InitHint() const;
    void Wire(const PipeDecl& pipe);
    IMessageService* Find(const std::string& name) const;
    Instance& FindInstance(const std::string& name);
    void Trace(const std::string& line) const;

    const HostConfig& config_;
    HostOptions options_;
    // Declared first, destroyed last: messages, queues and neighbours must be
    // gone before what they report to.
    Ledger ledger_;
    host::MsgFactory factory_;
    std::vector<std::unique_ptr<host::Endpoint>> endpoints_;
    std::vector<std::unique_ptr<Instance>> instances_;
    bool wired_ = false;
};

}  // namespace refhost

#endif
