/*
 * Drives one module service from opening its library to unloading it, through the record's entry
 * points and the service's interfaces. module_ points at the session's own loader or at a borrowed
 * one, so later steps read the record the same way in both cases. Make fills known_ and the three
 * facet pointers, which Prepare, Wire and Start use unchecked, so it must succeed before them.
 * started_ and the null pointers tell the shut-down steps what there is to end.
 */
#include "host/session.h"

#include <cstring>
#include <utility>

#include "host/quoted.h"

namespace host {

// module_ points into this same object, so a copied or moved session would refer to the loader of
// another one.
Session::Session(Trace trace) : module_(&own_), borrowed_(false), trace_(std::move(trace)) {}

Session::Session(LoadedModule& module, Trace trace) : module_(&module), borrowed_(true), trace_(std::move(trace)) {}

Session::~Session() {
    End();
}

void Session::Note(const std::string& line) const {
    // Calling an empty std::function would throw, so a session without a trace skips the call.
    if (trace_) trace_(line);
}

bool Session::Open(const std::string& path, const std::string& entryName) {
    if (borrowed_) {
        error_ = "the session works on a module opened elsewhere";
        return false;
    }
    library_ = path;
    Note("open " + path + ", export " + "Get" + entryName + "Info");
    if (!own_.Open(path, entryName)) {
        error_ = own_.error();
        return false;
    }
    const ModuleInfo& record = own_.info();
    Note(std::string("record 0: ") + record.name + " version " + std::to_string(record.version) + ", built " +
         (record.buildStamp != nullptr ? record.buildStamp : "(no stamp)"));
    return true;
}

void* Session::Facet(const char* id) {
    void* out = nullptr;
    // A facet counts only when the answer is 1 and the pointer is not null; a pointer written
    // along with another answer is dropped.
    if (known_->QueryInterface(id, &out) != 1) out = nullptr;
    Note(std::string("QueryInterface(\"") + id + "\")" + (out != nullptr ? "" : ": no such facet"));
    if (out == nullptr) error_ = std::string("the service does not answer QueryInterface(\"") + id + "\")";
    return out;
}

bool Session::Make() {
    if (!module_->IsOpen() || info().instance == nullptr) {
        error_ = "no module is open";
        return false;
    }
    Note("instance");
    // Kept in known_ before the facets are asked for, so that Release can still end the object
    // when one of them is missing. An earlier service must have been released by then, because
    // known_ is overwritten.
    known_ = info().instance();
    if (known_ == nullptr) {
        error_ = "the record's instance entry point made no service";
        return false;
    }
    service_ = static_cast<IMessageService*>(Facet(tiber::kIdMessageService));
    if (service_ == nullptr) return false;
    ioc_ = static_cast<IIoC*>(Facet(tiber::kIdIoC));
    if (ioc_ == nullptr) return false;
    manager_ = static_cast<IManager*>(Facet(tiber::kIdManager));
    return manager_ != nullptr;
}

void Session::Configure(const char* kind, IConfigObject* node, const std::string& shown) {
    if (node == nullptr) {
        Note("no " + shown + ": SetConfigObject(\"" + kind + "\") left out");
        return;
    }
    Note(std::string("SetConfigObject(\"") + kind + "\", " + shown + ")");
    ioc_->SetConfigObject(kind, node);
}

void Session::ProvideFactory(IMsgFactory* factory) {
    // The void pointer loses its type, so it is formed from exactly IMsgFactory*, the interface
    // the receiver has to cast it back to.
    void* service = factory;
    const char* dependency = info().depend(nullptr);
    // The record may name its own id for the factory. Another id leads to two registrations of the
    // same object; null, an empty text or the standard id leads to the one below only.
    if (dependency != nullptr && dependency[0] != '\0' && std::strcmp(dependency, tiber::kDepMsgFactory) != 0) {
        // The id comes from the module, so Excerpt escapes control bytes and limits its length to
        // keep the trace to one line.
        Note("SetDependService(\"" + Excerpt(dependency) + "\", message factory)");
        ioc_->SetDependService(dependency, service);
    }
    Note(std::string("SetDependService(\"") + tiber::kDepMsgFactory + "\", message factory)");
    ioc_->SetDependService(tiber::kDepMsgFactory, service);
}

void Session::Name(const std::string& name) {
    Note("SetServiceName(\"" + name + "\")");
    service_->SetServiceName(name.c_str());
}

int32_t Session::Init() {
    Note("init");
    const int32_t result = info().init(known_, nullptr);
    Note("init answered " + std::to_string(result));
    if (result != 0) error_ = "init failed: " + module_->ExportName("Init") + " answered " + std::to_string(result);
    return result;
}

// Configuration, factory and name are handed over before init runs, so init can already use them.
// Only init's result is reported.
int32_t Session::Prepare(const Setup& setup) {
    Configure(tiber::kConfigPlugin, setup.plugin, setup.pluginShown);
    Configure(tiber::kConfigPub, setup.pub, setup.pubShown);
    ProvideFactory(setup.factory);
    Name(setup.name);
    return Init();
}

// A refused SetFather leaves the child set; nothing here takes it back.
bool Session::Wire(IMessageService* father, IMessageService* child, const std::string& fatherName,
                   const std::string& childName) {
    Note("SetChild(" + childName + "), SetFather(" + fatherName + ")");
    int32_t result = service_->SetChild(child);
    if (result != 0) {
        error_ = "SetChild(" + childName + ") answered " + std::to_string(result);
        return false;
    }
    result = service_->SetFather(father);
    if (result != 0) {
        error_ = "SetFather(" + fatherName + ") answered " + std::to_string(result);
        return false;
    }
    return true;
}

void Session::Start() {
    Note("Control(1, 0, 0)");
    manager_->Control(tiber::kControlStart, 0, 0);
    started_ = true;
}

void Session::Stop() noexcept {
    if (!started_) return;
    Note("Control(2, 0, 0)");
    manager_->Control(tiber::kControlStop, 0, 0);
    // Clearing the flag keeps a later End() from sending the stop a second time.
    started_ = false;
}

void Session::Join() noexcept {
    // Tests service_ rather than known_, because Make may have created the object and then failed
    // to get this facet.
    if (service_ == nullptr) return;
    Note("JoinNeighbours");
    service_->JoinNeighbours();
}

int32_t Session::Release() noexcept {
    if (known_ == nullptr) return 0;
    Note("Release");
    const int32_t result = known_->Release();
    // One Release ends the object behind the facets too, so the four pointers are cleared
    // together. Join and a second Release then do nothing.
    known_ = nullptr;
    service_ = nullptr;
    ioc_ = nullptr;
    manager_ = nullptr;
    return result;
}

void Session::Unload() noexcept {
    if (borrowed_ || !own_.IsOpen()) return;
    Note("unload " + library_);
    own_.Close();
}

// The order matters: Release runs code inside the library, so unloading must come last. Calling
// End() again is harmless, since the flag, the pointers and the closed library make each step
// return early.
void Session::End() noexcept {
    Stop();
    Join();
    Release();
    Unload();
}

}  // namespace host
