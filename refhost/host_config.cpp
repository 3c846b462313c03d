#include "refhost/host_config.h"

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <utility>

#include "refhost/error.h"
#include "rules/number.h"

namespace refhost {
namespace {

using Names = std::initializer_list<const char*>;

std::string List(Names names) {
    std::string text;
    for (const char* name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// The match is exact and case-sensitive. An empty list matches nothing, which is how passing {} to
// OnlyAttributes forbids every attribute.
bool OneOf(const char* name, Names names) {
    for (const char* candidate : names) {
        if (std::strcmp(name, candidate) == 0) return true;
    }
    return false;
}

}  // namespace

// Reads the host's own elements into a HostConfig, one element kind at a
// time; every failure names the file and line.
class ConfigReader {
public:
    explicit ConfigReader(HostConfig& config) : config_(config) {}

    // The whole document: the root, each child by its kind, what must be
    // there, then the pipes (which may name services declared after them).
    void Read() {
        host::ConfigNode* root = config_.document_->Root();
        // Checked first, so a file of some other kind is reported by its root element and not by
        // the first child that looks strange.
        ReadRoot(root);
        for (host::ConfigNode* node = root->FirstChild(); node != nullptr; node = node->NextSibling()) {
            const std::string kind = node->name();
            if (kind == "common") {
                ReadCommon(node);
            } else if (kind == "endpoint") {
                ReadEndpoint(node);
            } else if (kind == "module") {
                ReadModule(node);
            } else if (kind == "pipe") {
                ReadPipe(node);
            } else {
                Fail(node, "unknown element <" + kind + "> in <host>; expected common, endpoint, module or pipe");
            }
        }
        // Comes before the pipes, so a missing <common> or <module> is reported ahead of pipes
        // that name nothing.
        CheckComplete(root);
        CheckPipes();
    }

private:
    [[noreturn]] void Fail(const host::ConfigNode* node, const std::string& what) const {
        throw Error(config_.Where(node != nullptr ? node->line() : 0) + ": " + what);
    }

    // Every attribute of `node` must be one of `allowed`.
    void OnlyAttributes(const host::ConfigNode* node, Names allowed) const {
        // Walks what the element really carries, so a misspelt attribute is an error here and not
        // silently ignored by the later lookups by name.
        for (const pugi::xml_attribute attribute : node->element().attributes()) {
            if (!OneOf(attribute.name(), allowed)) {
                Fail(node, "<" + std::string(node->name()) + "> has no attribute " + Quoted(attribute.name()) +
                               " (it takes: " + List(allowed) + ")");
            }
        }
    }

    // A present, non-empty attribute.
    std::string Required(host::ConfigNode* node, const char* name) const {
        const char* value = node->GetAttr(name);
        if (value == nullptr || value[0] == '\0') {
            Fail(node, "<" + std::string(node->name()) + "> needs a non-empty " + name + " attribute");
        }
        return value;
    }

    // Absent and empty both come back as "", so path="" counts as no path in ReadModule.
    std::string Optional(host::ConfigNode* node, const char* name) const {
        const char* value = node->GetAttr(name);
        return value == nullptr ? std::string() : std::string(value);
    }

    // Records where `name` was declared; a name is declared once.
    void Declare(host::ConfigNode* node, const std::string& name) {
        // emplace leaves an existing entry alone, so on a repeat it->second is still the line of
        // the first declaration. Endpoints and modules go into the same map, so a module cannot
        // take an endpoint's name either; Host::Find relies on that.
        const auto [it, added] = declared_.emplace(name, node->line());
        if (!added) {
            Fail(node, "the name " + Quoted(name) + " is already used at line " + std::to_string(it->second));
        }
    }

    void ReadRoot(host::ConfigNode* root) const {
        if (std::strcmp(root->name(), "host") != 0) {
            Fail(root, "the outermost element is <" + std::string(root->name()) +
                           ">; a host configuration is a <host> element");
        }
        OnlyAttributes(root, {});
    }

    void ReadCommon(host::ConfigNode* node) {
        if (config_.common_ != nullptr) {
            Fail(node,
                 "a second <common> element (the first is at line " + std::to_string(config_.common_->line()) + ")");
        }
        OnlyAttributes(node, {});
        // Borrowed from the document, which config_ owns; must not be deleted or kept longer than
        // it.
        config_.common_ = node;
    }

    void ReadEndpoint(host::ConfigNode* node) {
        OnlyAttributes(node, {"name", "refuse"});
        EndpointDecl decl;
        decl.name = Required(node, "name");
        decl.line = node->line();
        if (const char* refuse = node->GetAttr("refuse")) {
            // The format is tested before the value is parsed. refuse="0" passes the first test
            // but fails the second, since 0 in EndpointDecl means that messages are accepted;
            // leaving the attribute out is the way to say that.
            if (!tiber::IsPlainInt32(refuse) || tiber::ParseInt32(refuse) == 0) {
                Fail(node,
                     "refuse=" + Quoted(refuse) + " is not a non-zero decimal number (the result PostMsg answers)");
            }
            decl.refuse = tiber::ParseInt32(refuse);
        }
        // Must come before the push_back below, which moves the name out of decl.
        Declare(node, decl.name);
        config_.endpoints_.push_back(std::move(decl));
    }

    void ReadModule(host::ConfigNode* node) {
        OnlyAttributes(node, {"name", "entry", "library", "path"});
        ModuleDecl decl;
        decl.name = Required(node, "name");
        decl.entry = Required(node, "entry");
        decl.library = Optional(node, "library");
        decl.path = Optional(node, "path");
        decl.line = node->line();
        // True in both wrong cases: neither given (true == true) and both given (false == false).
        // With only library set it compares false with true and the module passes.
        if (decl.library.empty() == decl.path.empty()) {
            Fail(node, "<module> " + Quoted(decl.name) +
                           " needs exactly one of library (a name to search for) and path (a file)");
        }
        // Accepts one <config> at most; without one, plugin stays null and the module is still
        // valid.
        for (host::ConfigNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
            if (std::strcmp(child->name(), "config") != 0) {
                Fail(child, "unknown element <" + std::string(child->name()) +
                                "> in <module>; the module's own configuration goes into <config>");
            }
            if (decl.plugin != nullptr) {
                Fail(child, "a second <config> in <module> " + Quoted(decl.name) + " (the first is at line " +
                                std::to_string(decl.plugin->line()) + ")");
            }
            decl.plugin = child;
        }
        Declare(node, decl.name);
        config_.modules_.push_back(std::move(decl));
    }

    // Checks only that the three names are present. Whether they exist is left to CheckPipes, and
    // pipes have no name of their own, so nothing is declared and repeats are accepted.
    void ReadPipe(host::ConfigNode* node) {
        OnlyAttributes(node, {"service", "father", "child"});
        PipeDecl decl;
        decl.service = Required(node, "service");
        decl.father = Required(node, "father");
        decl.child = Required(node, "child");
        decl.line = node->line();
        config_.pipes_.push_back(std::move(decl));
    }

    // Endpoints and pipes may be missing altogether; these two may not.
    void CheckComplete(host::ConfigNode* root) const {
        if (config_.common_ == nullptr) {
            Fail(root, "no <common> element (the common configuration with AppInfo, handed to modules as \"pub\")");
        }
        if (config_.modules_.empty()) Fail(root, "no <module> element: there is nothing to host");
    }

    void CheckPipes() const {
        for (const PipeDecl& pipe : config_.pipes_) {
            const std::string where = config_.Where(pipe.line) + ": <pipe>: ";
            // The service is looked up among the modules alone, because wiring goes through a
            // module's session. An endpoint's name gets its own message, as it does exist but
            // cannot play this part.
            if (config_.FindModule(pipe.service) == nullptr) {
                throw Error(where + "service=" + Quoted(pipe.service) +
                            (config_.FindEndpoint(pipe.service) != nullptr
                                 ? " is an endpoint; pipes are wired into module services"
                                 : " names no module service"));
            }
            // Father and child may be either kind, so the shared name map answers for both. The
            // pairs hold references to the pipe's strings, with the role kept for the message.
            for (const auto& [role, name] : {std::pair<const char*, const std::string&>{"father", pipe.father},
                                             std::pair<const char*, const std::string&>{"child", pipe.child}}) {
                if (declared_.count(name) == 0) {
                    throw Error(where + role + "=" + Quoted(name) + " names no endpoint or module service");
                }
            }
        }
    }

    HostConfig& config_;
    // Where each endpoint and module name was declared, for repeats and for
    // the pipes.
    std::map<std::string, int> declared_;
};

HostConfig HostConfig::Load(const std::string& path, std::size_t maxBytes) {
    std::unique_ptr<host::ConfigDocument> document;
    try {
        document = host::ConfigDocument::FromFile(path, maxBytes);
    } catch (const host::ConfigError& error) {
        // The file's role, as the steps file's own message gives its role.
        if (error.description() == "is a directory") {
            throw Error(error.source() + ": is a directory (CONFIG is the host configuration file, XML)");
        }
        if (error.description().rfind("is longer than ", 0) == 0) {
            throw Error(error.source() + ": " + error.description() +
                        ", the cap on a configuration file (--max-config-bytes raises it)");
        }
        if (error.line() <= 0) throw Error(error.source() + ": " + error.description());
        throw Error(error.source() + ":" + std::to_string(error.line()) + ":" + std::to_string(error.column()) +
                    ": malformed XML: " + error.description());
    }
    return Parse(std::move(document));
}

HostConfig HostConfig::Parse(std::unique_ptr<host::ConfigDocument> document) {
    HostConfig config;
    // Read before the document is moved away below, after which the parameter is null.
    config.file_ = document->source();
    const std::filesystem::path parent = std::filesystem::path(config.file_).parent_path();
    // A bare "host.xml" has an empty parent path, so "." stands in for it; "conf/host.xml" gives
    // "conf".
    config.directory_ = parent.empty() ? std::string(".") : parent.string();
    config.document_ = std::move(document);
    // Needs document_, file_ and directory_ in place, since it reads the first and its errors name
    // the second. If it throws, the half-filled config is dropped and the caller gets none.
    ConfigReader(config).Read();
    return config;
}

std::string HostConfig::Where(int line) const {
    // Qualified because the member Where hides the function of the same name.
    return refhost::Where(file_, line);
}

std::string HostConfig::WhereModule(const ModuleDecl& decl) const {
    return Where(decl.line) + ": module " + Quoted(decl.name);
}

// Returns null for an unknown name. The pointer leads into the vector, so it is good only while
// this HostConfig lives.
const EndpointDecl* HostConfig::FindEndpoint(const std::string& name) const {
    for (const EndpointDecl& decl : endpoints_) {
        if (decl.name == name) return &decl;
    }
    return nullptr;
}

// Null for an endpoint's name too, which is how CheckPipes tells the two kinds apart.
const ModuleDecl* HostConfig::FindModule(const std::string& name) const {
    for (const ModuleDecl& decl : modules_) {
        if (decl.name == name) return &decl;
    }
    return nullptr;
}

std::vector<std::string> HostConfig::ModuleNames() const {
    std::vector<std::string> names;
    for (const ModuleDecl& decl : modules_) names.push_back(decl.name);
    return names;
}

}  // namespace refhost
