/*
 * Brings the configured modules up into running, wired services, sends them messages and
 * management requests by name, and takes them down again. Endpoints are made in the constructor
 * and live as long as the host, while instances exist only from Start to Stop, which also cleans
 * up after a start that fails halfway. Posted messages and the endpoints' deliveries go through
 * one ledger, on which Post waits for the release.
 */
#include "refhost/host.h"

#include <utility>

#include "refhost/error.h"
#include "rules/identity.h"
#include "rules/mgr_fields.h"
#include "rules/number.h"

namespace refhost {

Host::Host(const HostConfig& config, HostOptions options) : config_(config), options_(std::move(options)) {
    for (const EndpointDecl& decl : config_.endpoints()) {
        auto endpoint = std::make_unique<host::Endpoint>(decl.name);
        // The handler captures the raw pointer: the unique_ptr is moved into the vector below,
        // while the endpoint itself stays where it is.
        host::Endpoint* raw = endpoint.get();
        if (decl.refuse != 0) endpoint->RefuseWith(decl.refuse);
        ledger_.Watch(raw);
        endpoint->SetHandler(
            [this, raw](IEsbMessage* message, IMessageService* sender) { ledger_.Deliver(*raw, message, sender); });
        endpoints_.push_back(std::move(endpoint));
    }
}

Host::~Host() {
    // Runs before any member is destroyed, so the services are released while the endpoints, the
    // factory and the ledger still exist.
    Stop();
}

void Host::Trace(const std::string& line) const {
    if (options_.trace != nullptr) *options_.trace << "host: " << line << '\n';
}

void Host::Start() {
    // Stands outside the try, so that a second Start throws without stopping the host that is
    // running.
    if (!instances_.empty()) throw Error("the host is already started");
    try {
        for (const ModuleDecl& decl : config_.modules()) {
            const std::string name = decl.name;
            // Stored before it is started, so that a failure in StartInstance leaves it where Stop
            // finds and releases it.
            instances_.push_back(
                std::make_unique<Instance>(decl, [this, name](const std::string& line) { Trace(name + ": " + line); }));
            StartInstance(*instances_.back());
        }
        // Set before the first pipe: if a later one fails, Stop must still unlink those already
        // wired.
        wired_ = true;
        for (const PipeDecl& pipe : config_.pipes()) Wire(pipe);
        // No service starts until every pipe is wired, since wiring must not overlap messages and
        // a started service may post from its own workers.
        for (const auto& instance : instances_) instance->session.Start();
    } catch (...) {
        Stop();
        throw;
    }
}

void Host::StartInstance(Instance& instance) {
    const ModuleDecl& decl = *instance.decl;
    host::Session& session = instance.session;
    const std::string where = config_.WhereModule(decl) + ": ";
    if (!session.Open(ResolveLibrary(config_, decl, options_.search), decl.entry) || !session.Make()) {
        throw Error(where + session.error());
    }
    host::Session::Setup setup;
    setup.plugin = decl.plugin;
    setup.pluginShown = decl.plugin != nullptr ? "<config> of line " + std::to_string(decl.plugin->line()) : "<config>";
    setup.pub = config_.common();
    setup.pubShown = "<common> of line " + std::to_string(config_.common()->line());
    setup.factory = &factory_;
    setup.name = decl.name;
    if (session.Prepare(setup) != 0) throw Error(where + session.error() + InitHint());
}

std::string Host::InitHint() const {
    host::ConfigNode* common = config_.common();
    host::ConfigNode* appInfo = tiber::AppInfoSection(common);
    if (appInfo == nullptr) {
        return " (the <common> element at " + config_.Where(common->line()) + " has no AppInfo child)";
    }
    std::string missing;
    tiber::ForEachMissing(tiber::ReadIdentity(appInfo),
                          [&](const char* name) { missing += (missing.empty() ? "" : ", ") + std::string(name); });
    if (!missing.empty()) {
        return " (AppInfo at " + config_.Where(appInfo->line()) + " has no " + missing + " attribute" +
               (missing.find(',') != std::string::npos ? "s" : "") + ")";
    }
    return " (the module's own report, if it gave one, is on standard error)";
}

// The service must be a module, or FindInstance throws; father and child may be endpoints as well,
// and an unknown name there reaches the session as null.
void Host::Wire(const PipeDecl& pipe) {
    Instance& instance = FindInstance(pipe.service);
    if (!instance.session.Wire(Find(pipe.father), Find(pipe.child), pipe.father, pipe.child)) {
        throw Error(config_.Where(pipe.line) + ": <pipe> into " + Quoted(pipe.service) + ": " +
                    instance.session.error());
    }
}

void Host::Stop() noexcept {
    // Each step runs over all instances before the next begins: a service released or unloaded
    // early could still be called by a neighbour that is running.
    for (const auto& instance : instances_) instance->session.Stop();
    if (wired_) {
        for (const auto& instance : instances_) instance->session.Join();
        wired_ = false;
    }
    for (auto it = instances_.rbegin(); it != instances_.rend(); ++it) (*it)->session.Release();
    for (const auto& instance : instances_) instance->session.Unload();
    // Makes a further Stop find nothing to do and lets Start run again with new instances.
    instances_.clear();
}

std::vector<ServiceInfo> Host::services() const {
    std::vector<ServiceInfo> result;
    for (const auto& instance : instances_) {
        const ModuleInfo& info = instance->session.info();
        ServiceInfo service;
        service.name = instance->decl->name;
        service.library = instance->session.library();
        service.moduleName = info.name != nullptr ? info.name : "";
        service.version = info.version;
        service.buildStamp = info.buildStamp != nullptr ? info.buildStamp : "";
        result.push_back(std::move(service));
    }
    return result;
}

IMessageService* Host::Find(const std::string& name) const {
    for (const auto& endpoint : endpoints_) {
        // Endpoints come first, so an endpoint hides a module service of the same name.
        if (name == endpoint->GetServiceName()) return endpoint.get();
    }
    for (const auto& instance : instances_) {
        if (instance->session.service() != nullptr && instance->decl->name == name) return instance->session.service();
    }
    return nullptr;
}

Host::Instance& Host::FindInstance(const std::string& name) {
    for (const auto& instance : instances_) {
        // An instance without a manager facet counts as not started, so callers may use manager()
        // without a null test.
        if (instance->session.manager() != nullptr && instance->decl->name == name) return *instance;
    }
    if (config_.FindEndpoint(name) != nullptr) {
        throw Error(Quoted(name) + " is an endpoint; only module services take management requests");
    }
    throw Error(Quoted(name) + " is not a started module service");
}

uint64_t Host::Post(const std::string& from, const std::string& to, const Items& items) {
    IMessageService* sender = Find(from);
    IMessageService* target = Find(to);
    if (sender == nullptr) throw Error("no service or endpoint called " + Quoted(from) + " to post from");
    if (target == nullptr) throw Error("no service or endpoint called " + Quoted(to) + " to post to");
    uint64_t serial = 0;
    host::Message* message = ledger_.Open(&serial);
    for (const auto& [tag, values] : items) {
        message->GetItem(tag);
        for (const auto& [index, value] : values) {
            if (value.kind == host::Value::Kind::kInt) {
                message->SetInt(tag, index, value.number);
            } else {
                message->SetText(tag, index, value.text);
            }
        }
    }
    // From here on the message may be gone at any moment unless PostMsg refused.
    const int32_t result = target->PostMsg(message, sender);
    // A refusal leaves the message with the host. It is recorded first, as Release may end it.
    if (result != 0) {
        ledger_.Refuse(message, to, result);
        message->Release();
    }
    // Waits by serial because the pointer may no longer be valid. Running into the timeout does
    // not change what is returned.
    ledger_.WaitReleased(serial, options_.settleTimeout);
    return serial;
}

int32_t Host::Request(const std::string& service, host::MgrRequest& request, host::MgrAnswer& answer) {
    return FindInstance(service).session.manager()->ProcessRequest(&request, &answer);
}

const std::map<int32_t, std::string>& Host::Functions(const std::string& service) {
    Instance& instance = FindInstance(service);
    if (instance.functionsRead) return instance.functions;
    // Set before asking, so a failed or empty answer is kept too and the service is not asked
    // again. The returned map lives in the instance and goes with it at Stop.
    instance.functionsRead = true;
    host::MgrRequest request;
    request.SetInt(tiber::kFunctionIdField, tiber::kGetFuncList.number);
    host::MgrAnswer answer;
    if (instance.session.manager()->ProcessRequest(&request, &answer) != 0) return instance.functions;
    for (std::size_t row = 0; row < answer.rowCount(); ++row) {
        const host::AnswerValue* number = answer.At(row, tiber::kFunctionIdField);
        const host::AnswerValue* name = answer.At(row, tiber::kFunctionNameField);
        if (number == nullptr || name == nullptr) continue;
        // Accepts the number as an integer or as plain decimal text; a row whose text is "12x" is
        // left out, and a repeated number keeps its last name.
        if (number->kind == host::AnswerValue::Kind::kInt) {
            instance.functions[number->number] = name->ToString();
        } else if (tiber::IsPlainInt32(number->text.c_str())) {
            instance.functions[tiber::ParseInt32(number->text.c_str())] = name->ToString();
        }
    }
    return instance.functions;
}

}  // namespace refhost
