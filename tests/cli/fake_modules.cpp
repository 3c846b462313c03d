// Small modules that misbehave, or record what the host does to them, for
// the tests of tiber-host and of host::Session. Each entry name (the NAME
// of Get<NAME>Info) is one module with its four entry points, one library
// for all (tiber_add_module with every name):
//   NoEntryZero  its Info export has no entry 0
//   HalfRecord   entry 0 names the module but gives no entry points
//   NoFacets     its service answers no facet identifier
//   Recorder     records every host call (reported by function 1, mf_Calls,
//                and as "recorder: <call>" lines on standard error); its
//                dependency export names "com.quarnel.tiber.log"; relays a
//                father's message to its child and a child's to its father
//   Forger       relays to its child, then posts the child a message of its
//                own making that the host never made
//   Holder       keeps every message until it is released itself
//   NoService    its instance entry point makes no service
//   Refuser      refuses what is called "no": its init fails (7) when its
//                service is named so, SetChild (4) and SetFather (5) when
//                the neighbour is; every call is recorded as by the Recorder
//   Talker       relays as the Recorder does, and writes a line to standard
//                output for each message, once through C stdio and once
//                through std::cout, as a module's own diagnostics might
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tiber/export.h"
#include "tiber/tiber.h"

namespace {

// A null on either side is no match, so two nulls differ as well.
bool Same(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// Gives a text for null too, because callers build a std::string from the result, which must not
// be done from a null pointer.
const char* NameOf(IMessageService* service) {
    return service != nullptr ? service->GetServiceName() : "(null)";
}

class Fake;

// Lives inside its Fake and shares its lifetime, so AddRef and Release count nothing.
// QueryInterface goes back to the service, so a caller holding one facet can reach the others.
class FakeIoC final : public IIoC {
public:
    explicit FakeIoC(Fake& service) : service_(service) {}
    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t SetConfigObject(const char* kind, IConfigObject* node) override;
    int32_t SetDependService(const char* id, void* service) override;

private:
    Fake& service_;
};

class FakeManager final : public IManager {
public:
    explicit FakeManager(Fake& service) : service_(service) {}
    int32_t QueryInterface(const char* id, void** out) override;
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    int32_t ProcessRequest(IMgrRequest* request, IMgrAnswer* answer) override;
    int32_t ManagerHook(void*) override { return 1; }
    int32_t Control(int32_t code, int32_t arg1, int32_t arg2) override;

private:
    Fake& service_;
};

// A service with both facets that records every call made to it.
class Fake : public IMessageService {
public:
    explicit Fake(bool facets = true) : facets_(facets) {}
    // Virtual because Release deletes through a Fake pointer, and Holder's destructor has messages
    // to release.
    virtual ~Fake() = default;

    // Each pointer is cast to the exact interface before it becomes void*, since the caller casts
    // it straight back to that interface. An unknown identifier stores null in out and returns 0;
    // a found one returns 1 and takes no reference.
    int32_t QueryInterface(const char* id, void** out) override {
        void* found = nullptr;
        if (Same(id, tiber::kIdMessageService)) found = static_cast<IMessageService*>(this);
        if (facets_ && Same(id, tiber::kIdIoC)) found = static_cast<IIoC*>(&ioc_);
        if (facets_ && Same(id, tiber::kIdManager)) found = static_cast<IManager*>(&manager_);
        if (out != nullptr) *out = found;
        return found != nullptr ? 1 : 0;
    }
    int32_t AddRef() override { return 1; }
    // References are not counted: the first Release destroys the service, however often AddRef was
    // called. The call is recorded before the delete, while the list and the echo flag still
    // exist.
    int32_t Release() override {
        Record("Release");
        delete this;
        return 1;
    }
    int32_t PostMsg(IEsbMessage* message, IMessageService* sender) override {
        // Whatever does not come from the father goes to the father, including a message from a
        // sender that is neither neighbour.
        IMessageService* target = sender == father_ ? child_ : father_;
        // A neighbour that returns 0 has taken the message over; with no neighbour, or a non-zero
        // answer, the message is still ours and is released here. The caller gets 0 either way, so
        // it must not release the message itself.
        if (target == nullptr || target->PostMsg(message, this) != 0) message->Release();
        return 0;
    }
    // The neighbour is kept as a plain pointer without a reference, so it has to outlive its use
    // in PostMsg. A null is accepted, recorded as "(null)" and disconnects that side.
    int32_t SetFather(IMessageService* service) override {
        Record("SetFather " + std::string(NameOf(service)));
        father_ = service;
        return 0;
    }
    int32_t SetChild(IMessageService* service) override {
        Record("SetChild " + std::string(NameOf(service)));
        child_ = service;
        return 0;
    }
    int32_t JoinNeighbours() override {
        Record("JoinNeighbours");
        return 0;
    }
    const char* GetServiceName() override { return name_.c_str(); }
    // The name is stored before it is recorded, so the entry shows the new name; null becomes an
    // empty name.
    void SetServiceName(const char* name) override {
        name_ = name != nullptr ? name : "";
        Record("SetServiceName " + name_);
    }
    int32_t GetStatus() override { return 0; }
    int32_t ReservedHookA() override { return 0; }
    int32_t ReservedHookB() override { return 0; }

    // The echo is written at once, so a call such as Release can still be seen after the list has
    // gone with the service.
    void Record(const std::string& call) {
        if (echo_) std::fprintf(stderr, "recorder: %s\n", call.c_str());
        calls_.push_back(call);
    }
    const std::vector<std::string>& calls() const { return calls_; }
    void Echo() { echo_ = true; }

protected:
    IMessageService* father_ = nullptr;
    IMessageService* child_ = nullptr;

private:
    bool facets_;
    bool echo_ = false;
    std::string name_;
    std::vector<std::string> calls_;
    // The facets only store this reference while the service is being built; they first use it
    // when they are called.
    FakeIoC ioc_{*this};
    FakeManager manager_{*this};
};

int32_t FakeIoC::QueryInterface(const char* id, void** out) {
    return service_.QueryInterface(id, out);
}

// Records the kind and the AppName of the first child only: kind "common" with AppName "a" gives
// "SetConfigObject common AppName=a". A null node and a node without children both end in "(no
// children)".
int32_t FakeIoC::SetConfigObject(const char* kind, IConfigObject* node) {
    IConfigObject* first = node != nullptr ? node->FirstChild() : nullptr;
    const char* attribute = first != nullptr ? first->GetAttr("AppName") : nullptr;
    service_.Record("SetConfigObject " + std::string(kind != nullptr ? kind : "(null)") +
                    (attribute != nullptr ? " AppName=" + std::string(attribute) : std::string()) +
                    (first == nullptr ? " (no children)" : ""));
    if (node != nullptr) node->AddRef();
    return 1;
}

// Only whether the service was null is recorded; the pointer itself is not kept.
int32_t FakeIoC::SetDependService(const char* id, void* service) {
    service_.Record("SetDependService " + std::string(id != nullptr ? id : "(null)") +
                    (service != nullptr ? "" : " (null)"));
    return 1;
}

int32_t FakeManager::QueryInterface(const char* id, void** out) {
    return service_.QueryInterface(id, out);
}

// Fields are declared first, then values follow row by row: function 0 answers the rows (0,
// mf_GetFuncList) and (1, mf_Calls). A function added to the switch needs its row here as well.
// Requests are not recorded, so asking for the calls does not change the list.
int32_t FakeManager::ProcessRequest(IMgrRequest* request, IMgrAnswer* answer) {
    switch (request->GetInt("function_id")) {
        case 0:
            answer->AddField("function_id", 'I', 255, 4);
            answer->AddField("function_name", 'S', 255, 4);
            answer->AddInt(0);
            answer->AddString("mf_GetFuncList");
            answer->AddInt(1);
            answer->AddString("mf_Calls");
            return 0;
        case 1:
            answer->AddField("call", 'S', 255, 4);
            for (const std::string& call : service_.calls()) answer->AddString(call.c_str());
            return 0;
        default:
            return -1;
    }
}

int32_t FakeManager::Control(int32_t code, int32_t arg1, int32_t arg2) {
    service_.Record("Control " + std::to_string(code) + " " + std::to_string(arg1) + " " + std::to_string(arg2));
    return 1;
}

// A message of the module's own making.
class ForgedMessage final : public IEsbMessage {
public:
    int32_t QueryInterface(const char*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }  // owned by the Forger
    IEsbItem* GetItem(int32_t) override { return &item_; }
    int32_t IsExist(int32_t) override { return 0; }
    int32_t AddTrace(const char*) override { return 0; }

private:
    class Item final : public IEsbItem {
    public:
        const char* GetString(int32_t) override { return ""; }
        int32_t GetInt(int32_t) override { return 0; }
        int32_t SetString(const char*, int32_t) override { return 0; }
    } item_;
};

class Forger final : public Fake {
public:
    int32_t PostMsg(IEsbMessage* message, IMessageService* sender) override {
        // The real message is passed on first and not touched again, since the base may have
        // released it. The forged one follows whichever side the real one came from, and the
        // child's answer to it is ignored because there is nothing to free.
        Fake::PostMsg(message, sender);
        if (child_ != nullptr) child_->PostMsg(&forged_, this);
        return 0;
    }

private:
    ForgedMessage forged_;
};

class Holder final : public Fake {
public:
    // Reached through the delete in Fake::Release; messages are released in the order they
    // arrived.
    ~Holder() override {
        for (IEsbMessage* message : held_) message->Release();
    }
    // Returning 0 takes the message over, though it is never relayed to a neighbour.
    int32_t PostMsg(IEsbMessage* message, IMessageService*) override {
        held_.push_back(message);
        return 0;
    }

private:
    std::vector<IEsbMessage*> held_;
};

class Refuser final : public Fake {
public:
    // The base runs first, so a refused neighbour is still recorded and stored; only the result
    // tells of the refusal.
    int32_t SetFather(IMessageService* service) override {
        Fake::SetFather(service);
        return Same(NameOf(service), "no") ? 5 : 0;
    }
    int32_t SetChild(IMessageService* service) override {
        Fake::SetChild(service);
        return Same(NameOf(service), "no") ? 4 : 0;
    }
};

class Talker final : public Fake {
public:
    int32_t PostMsg(IEsbMessage* message, IMessageService* sender) override {
        std::printf("talker: relaying from %s (printf)\n", NameOf(sender));
        std::fflush(stdout);
        std::cout << "talker: relaying from " << NameOf(sender) << " (std::cout)" << std::endl;
        return Fake::PostMsg(message, sender);
    }
};

// The downcast holds only for services derived from Fake, which all instance functions below make.
// A null service is answered with 1 before the cast.
int32_t Init(IKnown* service, void*) {
    if (service == nullptr) return 1;
    static_cast<Fake*>(static_cast<IMessageService*>(service))->Record("init");
    return 0;
}

int32_t Fill(int32_t index, ModuleInfo* record, const char* name, TiberInitFn init, TiberInstanceFn instance,
             TiberDependFn depend) {
    if (index != 0) return 0;
    if (record == nullptr) return 1;
    record->name = name;
    record->version = 1;
    record->init = init;
    record->instance = instance;
    record->depend = depend;
    record->buildStamp = "Jan  1 2000 00:00:00";
    return 1;
}

}  // namespace

// Each module's four entry points, as tiber_add_module requires of every
// entry name; most init through Init and depend on the message factory.

extern "C" {

TIBER_MODULE_API int32_t GetNoEntryZeroInit(IKnown* service, void* arg) {
    return Init(service, arg);
}
TIBER_MODULE_API IKnown* GetNoEntryZeroInstance() {
    return new Fake();
}
TIBER_MODULE_API const char* GetNoEntryZeroDependSvr(void*) {
    return tiber::kDepMsgFactory;
}
TIBER_MODULE_API int32_t GetNoEntryZeroInfo(int32_t index, ModuleInfo* record) {
    // Entry 1 exists; entry 0, the one a host reads, does not.
    return index == 1
               ? Fill(0, record, "noentryzero", &GetNoEntryZeroInit, &GetNoEntryZeroInstance, &GetNoEntryZeroDependSvr)
               : 0;
}

// The record names none of these.
TIBER_MODULE_API int32_t GetHalfRecordInit(IKnown* service, void* arg) {
    return Init(service, arg);
}
TIBER_MODULE_API IKnown* GetHalfRecordInstance() {
    return new Fake();
}
TIBER_MODULE_API const char* GetHalfRecordDependSvr(void*) {
    return tiber::kDepMsgFactory;
}
TIBER_MODULE_API int32_t GetHalfRecordInfo(int32_t index, ModuleInfo* record) {
    if (index != 0) return 0;
    if (record != nullptr) record->name = "halfrecord";
    return 1;
}

TIBER_MODULE_API int32_t GetNoFacetsInit(IKnown* service, void* arg) {
    return Init(service, arg);
}
TIBER_MODULE_API IKnown* GetNoFacetsInstance() {
    return new Fake(false);
}
TIBER_MODULE_API const char* GetNoFacetsDependSvr(void*) {
    return tiber::kDepMsgFactory;
}
TIBER_MODULE_API int32_t GetNoFacetsInfo(int32_t index, ModuleInfo* record) {
    return Fill(index, record, "nofacets", &GetNoFacetsInit, &GetNoFacetsInstance, &GetNoFacetsDependSvr);
}

TIBER_MODULE_API int32_t GetRecorderInit(IKnown* service, void* arg) {
    return Init(service, arg);
}
TIBER_MODULE_API IKnown* GetRecorderInstance() {
    auto* fake = new Fake();
    fake->Echo();
    return fake;
}
TIBER_MODULE_API const char* GetRecorderDependSvr(void*) {
    return tiber::kDepLog;
}
TIBER_MODULE_API int32_t GetRecorderInfo(int32_t index, ModuleInfo* record) {
    return Fill(index, record, "recorder", &GetRecorderInit, &GetRecorderInstance, &GetRecorderDependSvr);
}

TIBER_MODULE_API int32_t GetForgerInit(IKnown* service, void* arg) {
    return Init(service, arg);
}
TIBER_MODULE_API IKnown* GetForgerInstance() {
    return new Forger();
}
TIBER_MODULE_API const char* GetForgerDependSvr(void*) {
    return tiber::kDepMsgFactory;
}
TIBER_MODULE_API int32_t GetForgerInfo(int32_t index, ModuleInfo* record) {
    return Fill(index, record, "forger", &GetForgerInit, &GetForgerInstance, &GetForgerDependSvr);
}

TIBER_MODULE_API int32_t GetHolderInit(IKnown* service, void* arg) {
    return Init(service, arg);
}
TIBER_MODULE_API IKnown* GetHolderInstance() {
    return new Holder();
}
TIBER_MODULE_API const char* GetHolderDependSvr(void*) {
    return tiber::kDepMsgFactory;
}
TIBER_MODULE_API int32_t GetHolderInfo(int32_t index, ModuleInfo* record) {
    return Fill(index, record, "holder", &GetHolderInit, &GetHolderInstance, &GetHolderDependSvr);
}

TIBER_MODULE_API int32_t GetNoServiceInit(IKnown* service, void* arg) {
    return Init(service, arg);
}
TIBER_MODULE_API IKnown* GetNoServiceInstance() {
    return nullptr;
}
TIBER_MODULE_API const char* GetNoServiceDependSvr(void*) {
    return tiber::kDepMsgFactory;
}
TIBER_MODULE_API int32_t GetNoServiceInfo(int32_t index, ModuleInfo* record) {
    return Fill(index, record, "noservice", &GetNoServiceInit, &GetNoServiceInstance, &GetNoServiceDependSvr);
}

TIBER_MODULE_API int32_t GetRefuserInit(IKnown* service, void* arg) {
    const int32_t result = Init(service, arg);
    if (result != 0) return result;
    return Same(static_cast<IMessageService*>(service)->GetServiceName(), "no") ? 7 : 0;
}
TIBER_MODULE_API IKnown* GetRefuserInstance() {
    return new Refuser();
}
TIBER_MODULE_API const char* GetRefuserDependSvr(void*) {
    return tiber::kDepMsgFactory;
}
TIBER_MODULE_API int32_t GetRefuserInfo(int32_t index, ModuleInfo* record) {
    return Fill(index, record, "refuser", &GetRefuserInit, &GetRefuserInstance, &GetRefuserDependSvr);
}

TIBER_MODULE_API int32_t GetTalkerInit(IKnown* service, void* arg) {
    return Init(service, arg);
}
TIBER_MODULE_API IKnown* GetTalkerInstance() {
    return new Talker();
}
TIBER_MODULE_API const char* GetTalkerDependSvr(void*) {
    return tiber::kDepMsgFactory;
}
TIBER_MODULE_API int32_t GetTalkerInfo(int32_t index, ModuleInfo* record) {
    return Fill(index, record, "talker", &GetTalkerInit, &GetTalkerInstance, &GetTalkerDependSvr);
}

}  // extern "C"
