#include "refhost/host.h"

#include <cstring>
#include <utility>

#include "Class/number.h"
#include "refhost/error.h"

namespace refhost {
namespace {

// The facet or object `id` names, or null.
void* Query(IKnown* object, const char* id) {
  void* out = nullptr;
  if (object->QueryInterface(id, &out) != 1) return nullptr;
  return out;
}

}  // namespace

Host::Host(const HostConfig& config, HostOptions options)
    : config_(config), options_(std::move(options)) {
  for (const EndpointDecl& decl : config_.endpoints()) {
    auto endpoint = std::make_unique<host::Endpoint>(decl.name);
    host::Endpoint* raw = endpoint.get();
    if (decl.refuse != 0) endpoint->RefuseWith(decl.refuse);
    ledger_.Watch(raw);
    endpoint->SetHandler([this, raw](IEsbMessage* message, IMessageService* sender) {
      ledger_.Deliver(*raw, message, sender);
    });
    endpoints_.push_back(std::move(endpoint));
  }
}

Host::~Host() { Stop(); }

void Host::Trace(const std::string& line) const {
  if (options_.trace != nullptr) *options_.trace << "host: " << line << '\n';
}

void Host::Start() {
  if (!instances_.empty()) throw Error("the host is already started");
  try {
    for (const ModuleDecl& decl : config_.modules()) {
      instances_.push_back(std::make_unique<Instance>());
      instances_.back()->decl = &decl;
      StartInstance(*instances_.back());
    }
    wired_ = true;
    for (const PipeDecl& pipe : config_.pipes()) Wire(pipe);
    for (const auto& instance : instances_) {
      Trace(instance->decl->name + ": Control(1, 0, 0)");
      instance->manager->Control(tiber::kControlStart, 0, 0);
      instance->started = true;
    }
  } catch (...) {
    Stop();
    throw;
  }
}

void Host::StartInstance(Instance& instance) {
  const ModuleDecl& decl = *instance.decl;
  const std::string where = config_.Where(decl.line) + ": module " + Quoted(decl.name) + ": ";
  instance.library = ResolveLibrary(config_, decl, options_.search);
  Trace(decl.name + ": open " + instance.library + ", export " + "Get" + decl.entry + "Info");
  if (!instance.module.open(instance.library, decl.entry)) throw Error(where + instance.module.error());
  const ModuleInfo& info = instance.module.info();
  Trace(decl.name + ": record 0: " + info.name + " version " + std::to_string(info.version) +
        ", built " + (info.buildStamp != nullptr ? info.buildStamp : "(no stamp)"));

  Trace(decl.name + ": instance");
  instance.object = info.instance();
  if (instance.object == nullptr) throw Error(where + "the record's instance entry point made no service");
  auto query = [&](const char* id) {
    void* facet = Query(instance.object, id);
    Trace(decl.name + ": QueryInterface(\"" + id + "\")" + (facet != nullptr ? "" : ": no such facet"));
    if (facet == nullptr) throw Error(where + "the service does not answer QueryInterface(\"" + id + "\")");
    return facet;
  };
  instance.service = static_cast<IMessageService*>(query(tiber::kIdMessageService));
  auto* ioc = static_cast<IIoC*>(query(tiber::kIdIoC));
  instance.manager = static_cast<IManager*>(query(tiber::kIdManager));

  if (decl.plugin != nullptr) {
    Trace(decl.name + ": SetConfigObject(\"" + tiber::kConfigPlugin + "\", <config> of line " +
          std::to_string(decl.plugin->line()) + ")");
    ioc->SetConfigObject(tiber::kConfigPlugin, decl.plugin);
  } else {
    Trace(decl.name + ": no <config>: SetConfigObject(\"" + tiber::kConfigPlugin + "\") left out");
  }
  Trace(decl.name + ": SetConfigObject(\"" + tiber::kConfigPub + "\", <common> of line " +
        std::to_string(config_.common()->line()) + ")");
  ioc->SetConfigObject(tiber::kConfigPub, config_.common());
  void* factory = static_cast<IMsgFactory*>(&factory_);
  const char* dependency = info.depend(nullptr);
  if (dependency != nullptr && dependency[0] != '\0' && std::strcmp(dependency, tiber::kDepMsgFactory) != 0) {
    Trace(decl.name + ": SetDependService(\"" + Excerpt(dependency) + "\", message factory)");
    ioc->SetDependService(dependency, factory);
  }
  Trace(decl.name + ": SetDependService(\"" + tiber::kDepMsgFactory + "\", message factory)");
  ioc->SetDependService(tiber::kDepMsgFactory, factory);
  Trace(decl.name + ": SetServiceName(\"" + decl.name + "\")");
  instance.service->SetServiceName(decl.name.c_str());

  Trace(decl.name + ": init");
  const int32_t result = info.init(instance.object, nullptr);
  Trace(decl.name + ": init answered " + std::to_string(result));
  if (result != 0) {
    const std::string hint = config_.common()->GetChild("AppInfo") == nullptr
                                 ? " (the <common> element has no AppInfo child)"
                                 : " (the module's own report, if it gave one, is on standard error)";
    throw Error(where + "init failed: " + instance.module.ExportName("Init") + " answered " +
                std::to_string(result) + hint);
  }
}

void Host::Wire(const PipeDecl& pipe) {
  Instance& instance = FindInstance(pipe.service);
  IMessageService* father = Find(pipe.father);
  IMessageService* child = Find(pipe.child);
  Trace(pipe.service + ": SetChild(" + pipe.child + "), SetFather(" + pipe.father + ")");
  const std::string where = config_.Where(pipe.line) + ": <pipe> into " + Quoted(pipe.service) + ": ";
  int32_t result = instance.service->SetChild(child);
  if (result != 0) throw Error(where + "SetChild(" + pipe.child + ") answered " + std::to_string(result));
  result = instance.service->SetFather(father);
  if (result != 0) throw Error(where + "SetFather(" + pipe.father + ") answered " + std::to_string(result));
}

void Host::Stop() noexcept {
  for (const auto& instance : instances_) {
    if (!instance->started) continue;
    Trace(instance->decl->name + ": Control(2, 0, 0)");
    instance->manager->Control(tiber::kControlStop, 0, 0);
    instance->started = false;
  }
  if (wired_) {
    for (const auto& instance : instances_) {
      if (instance->service == nullptr) continue;
      Trace(instance->decl->name + ": JoinNeighbours");
      instance->service->JoinNeighbours();
    }
    wired_ = false;
  }
  for (auto it = instances_.rbegin(); it != instances_.rend(); ++it) {
    Instance& instance = **it;
    if (instance.object == nullptr) continue;
    Trace(instance.decl->name + ": Release");
    instance.object->Release();
    instance.object = nullptr;
    instance.service = nullptr;
    instance.manager = nullptr;
  }
  for (const auto& instance : instances_) {
    if (!instance->module.isOpen()) continue;
    Trace(instance->decl->name + ": unload " + instance->library);
    instance->module.close();
  }
  instances_.clear();
}

std::vector<ServiceInfo> Host::services() const {
  std::vector<ServiceInfo> result;
  for (const auto& instance : instances_) {
    const ModuleInfo& info = instance->module.info();
    ServiceInfo service;
    service.name = instance->decl->name;
    service.library = instance->library;
    service.moduleName = info.name != nullptr ? info.name : "";
    service.version = info.version;
    service.buildStamp = info.buildStamp != nullptr ? info.buildStamp : "";
    result.push_back(std::move(service));
  }
  return result;
}

IMessageService* Host::Find(const std::string& name) const {
  for (const auto& endpoint : endpoints_) {
    if (name == endpoint->GetServiceName()) return endpoint.get();
  }
  for (const auto& instance : instances_) {
    if (instance->service != nullptr && instance->decl->name == name) return instance->service;
  }
  return nullptr;
}

Host::Instance& Host::FindInstance(const std::string& name) {
  for (const auto& instance : instances_) {
    if (instance->manager != nullptr && instance->decl->name == name) return *instance;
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
  if (result != 0) {
    ledger_.Refuse(message, to, result);
    message->Release();
  }
  ledger_.WaitReleased(serial, options_.settleTimeout);
  return serial;
}

int32_t Host::Request(const std::string& service, host::MgrRequest& request, host::MgrAnswer& answer) {
  return FindInstance(service).manager->ProcessRequest(&request, &answer);
}

const std::map<int32_t, std::string>& Host::Functions(const std::string& service) {
  Instance& instance = FindInstance(service);
  if (instance.functionsRead) return instance.functions;
  instance.functionsRead = true;
  host::MgrRequest request;
  request.SetInt("function_id", 0);
  host::MgrAnswer answer;
  if (instance.manager->ProcessRequest(&request, &answer) != 0) return instance.functions;
  for (std::size_t row = 0; row < answer.rowCount(); ++row) {
    const host::AnswerValue* number = answer.At(row, "function_id");
    const host::AnswerValue* name = answer.At(row, "function_name");
    if (number == nullptr || name == nullptr) continue;
    if (number->kind == host::AnswerValue::Kind::kInt) {
      instance.functions[number->number] = name->ToString();
    } else if (tiber::IsPlainInt32(number->text.c_str())) {
      instance.functions[tiber::ParseInt32(number->text.c_str())] = name->ToString();
    }
  }
  return instance.functions;
}

}  // namespace refhost
