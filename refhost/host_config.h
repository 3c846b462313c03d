// The host configuration file: the common configuration, the endpoint
// services, the module instances and the pipes to wire.
//
//   <host>
//     <common> <AppInfo .../> </common>          handed to every module as "pub"
//     <endpoint name="..." [refuse="N"]/>        zero or more
//     <module name="..." entry="..." library="..." | path="...">
//       <config> args, transforms, ... </config>  handed to the module as "plugin"
//     </module>                                  one or more
//     <pipe service="..." father="..." child="..."/>   zero or more
//   </host>
//
// Parsing checks the host's own elements strictly (unknown elements and
// attributes, missing or repeated names, pipes naming unknown services) and
// never looks inside <common> or <config>: those belong to the modules.
// Nothing is loaded here.
#ifndef REFHOST_HOST_CONFIG_H
#define REFHOST_HOST_CONFIG_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/config.h"

namespace refhost {

struct EndpointDecl {
    std::string name;
    int32_t refuse = 0;  // non-zero: PostMsg refuses every message with it
    int line = 0;
};

struct ModuleDecl {
    std::string name;                    // the service name given with SetServiceName
    std::string entry;                   // e.g. "ChgErrInfo" for the export GetChgErrInfoInfo
    std::string library;                 // a library name to search for; empty when `path` is set
    std::string path;                    // a file, as written; empty when `library` is set
    host::ConfigNode* plugin = nullptr;  // <config>, or null when absent
    int line = 0;
};

struct PipeDecl {
    std::string service;  // a module service
    std::string father;   // any service or endpoint
    std::string child;    // any service or endpoint
    int line = 0;
};

// The most of a configuration file that is read by default: far more than
// any table needs, and little enough that a file that never ends (a device,
// a pipe left open) stops with an error instead of filling memory.
constexpr std::size_t kMaxConfigBytes = std::size_t{64} << 20;

class HostConfig {
public:
    // Throw Error naming the file and line of the first problem (malformed
    // XML included), or the file and `maxBytes` when the file is longer.
    static HostConfig Load(const std::string& path, std::size_t maxBytes = kMaxConfigBytes);
    static HostConfig Parse(std::unique_ptr<host::ConfigDocument> document);

    // The file as given, and the directory relative library paths start from.
    const std::string& file() const { return file_; }
    const std::string& directory() const { return directory_; }
    // "<file>:<line>".
    std::string Where(int line) const;
    // "<file>:<line>: module \"<name>\"": where `decl` is declared, and which
    // module it is, as errors about a module begin.
    std::string WhereModule(const ModuleDecl& decl) const;

    // The element whose child is "AppInfo"; never null.
    host::ConfigNode* common() const { return common_; }
    const std::vector<EndpointDecl>& endpoints() const { return endpoints_; }
    const std::vector<ModuleDecl>& modules() const { return modules_; }
    const std::vector<PipeDecl>& pipes() const { return pipes_; }

    const EndpointDecl* FindEndpoint(const std::string& name) const;
    const ModuleDecl* FindModule(const std::string& name) const;
    // Names of the module services, in file order.
    std::vector<std::string> ModuleNames() const;

private:
    friend class ConfigReader;  // host_config.cpp: fills the members from the document

    HostConfig() = default;

    std::unique_ptr<host::ConfigDocument> document_;
    std::string file_;
    std::string directory_;
    host::ConfigNode* common_ = nullptr;
    std::vector<EndpointDecl> endpoints_;
    std::vector<ModuleDecl> modules_;
    std::vector<PipeDecl> pipes_;
};

}  // namespace refhost

#endif
