#include "bench/relay_rig.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "chg_errinfo/chg_errinfo.h"
#include "chg_errinfo/vocabulary.h"
#include "host/dynlib.h"
#include "host/manager.h"
#include "host/module_loader.h"
#include "host/session.h"
#include "rules/mgr_fields.h"
#include "tiber/ids.h"

#if !defined(TIBER_MODULE_PATH) || !defined(TIBER_MODULE_SHARED_MUTEX_PATH) || !defined(TIBER_MODULE_FLOOR_PATH)
#error "TIBER_MODULE_PATH, TIBER_MODULE_SHARED_MUTEX_PATH and TIBER_MODULE_FLOOR_PATH name the built libraries"
#endif

namespace bench {

namespace {

// Leaves through std::exit, which does not unwind the stack: a half-built rig's destructor never
// runs, and callers need no path for failure.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "relay rig: %s\n", what.c_str());
    std::exit(2);
}

host::LoadedModule* Open(const char* path) {
    auto* loaded = new host::LoadedModule();
    if (!loaded->Open(path, "ChgErrInfo")) Fail(loaded->error());
    return loaded;
}

// Opened on first use and never closed: no service may outlive them.
host::LoadedModule& Module(TableLockKind kind) {
    if (kind == TableLockKind::kInProcess) {
        // Never opened: the session is only the owner of nothing.
        static host::LoadedModule* none = new host::LoadedModule();
        return *none;
    }
    if (kind == TableLockKind::kSharedMutex) {
        static host::LoadedModule* variant = Open(TIBER_MODULE_SHARED_MUTEX_PATH);
        return *variant;
    }
    // The lambda runs once, on the first shipped rig, so a later change of the environment
    // variable has no effect. An empty value counts as unset.
    static host::LoadedModule* shipped = [] {
        const char* other = std::getenv("TIBER_BENCH_MODULE");
        return Open(other != nullptr && *other != '\0' ? other : TIBER_MODULE_PATH);
    }();
    return *shipped;
}

}  // namespace

IMessageService* NewModuleFloor(IMessageService* destination, const char* text) {
    using Make = IMessageService* (*)(IMessageService*, const char*);
    // Opened on first use and never closed, like the modules.
    static const Make make = [] {
        auto* library = new host::DynamicLibrary();
        if (!library->Open(TIBER_MODULE_FLOOR_PATH)) Fail(library->error());
        const Make found = library->Function<Make>("BenchModuleFloor");
        if (found == nullptr) Fail(library->error());
        return found;
    }();
    return make(destination, text);
}

// Pads but never cuts: "replacement text of error 56" has 28 bytes, so m_textBytes of 64 adds 36
// dots, while 10 leaves it whole. Letters, digits, spaces and dots need no escaping in the XML
// attribute.
std::string RelayRig::TextOf(int32_t number) const {
    std::string text = "replacement text of error " + std::to_string(number);
    if (text.size() < m_textBytes) text.resize(m_textBytes, '.');
    return text;
}

RelayRig::RelayRig(int entries, int children, TableLockKind kind, std::size_t textBytes, int placement)
    : m_session(Module(kind)),
      m_father(MakePlaced<BenchSink>(placement, "father")),
      m_stranger(MakePlaced<BenchSink>(placement, "stranger")),
      m_textBytes(textBytes) {
    std::string xml = "<plugin><transforms>";
    for (int i = 0; i < entries; ++i) {
        const int32_t number = 7 * i;
        xml += "<item errno=\"" + std::to_string(number) + "\" error_info=\"" + TextOf(number) + "\"/>";
    }
    xml += "</transforms></plugin>";
    m_plugin = host::ConfigDocument::FromString(xml);
    m_pub =
        host::ConfigDocument::FromString(R"(<pub><AppInfo AppName="bus" AppID="0042" SvrName="svr" SvrID="7"/></pub>)");
    // A multiple of 7 that the loop above wrote, given at least one entry: with 16 entries the
    // table runs from 0 to 105 and this is 7 * 8 = 56.
    m_number = 7 * (entries / 2);
    m_text = TextOf(m_number);

    if (kind == TableLockKind::kInProcess) {
        // What the library's entry points and host::Session do, in their
        // order: instance, facets, configuration, factory, name, init.
        auto* service = new chgerrinfo::CChgErrInfo();
        service->SetServiceId(chgerrinfo::kModuleName);
        m_inProcess = service;
        void* facet = nullptr;
        service->QueryInterface(tiber::kIdIoC, &facet);
        auto* ioc = static_cast<IIoC*>(facet);
        service->QueryInterface(tiber::kIdManager, &facet);
        m_manager = static_cast<IManager*>(facet);
        m_service = service;
        if (ioc == nullptr || m_manager == nullptr) Fail("the in-process service lacks a facet");
        ioc->SetConfigObject(tiber::kConfigPlugin, m_plugin->Root());
        ioc->SetConfigObject(tiber::kConfigPub, m_pub->Root());
        ioc->SetDependService(tiber::kDepMsgFactory, &m_factory);
        service->SetServiceName("rewriter");
        // Only OnInit is timed here; on the library route the clock spans the whole of Prepare,
        // which takes the setup as well.
        const auto start = std::chrono::steady_clock::now();
        if (service->OnInit() != 0) Fail("the in-process service's init failed");
        m_initSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m_manager->Control(tiber::kControlStart, 0, 0);
    } else {
        if (!m_session.Make()) Fail(m_session.error());
        host::Session::Setup setup;
        setup.plugin = m_plugin->Root();
        setup.pub = m_pub->Root();
        setup.factory = &m_factory;
        setup.name = "rewriter";
        const auto start = std::chrono::steady_clock::now();
        if (m_session.Prepare(setup) != 0) Fail(m_session.error());
        m_initSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        m_session.Start();
        m_service = m_session.service();
        m_manager = m_session.manager();
    }

    // Each pass names the next child and then the same father, so n children give n pairs.
    for (int i = 0; i < children; ++i) {
        m_children.push_back(MakePlaced<BenchSink>(placement, ("child" + std::to_string(i)).c_str()));
        m_service->SetChild(m_children.back().get());
        m_service->SetFather(m_father.get());
    }
}

RelayRig::~RelayRig() {
    // Set only on the in-process route, where m_session was never made and so is not ended.
    if (m_inProcess != nullptr) {
        m_manager->Control(tiber::kControlStop, 0, 0);
        m_service->JoinNeighbours();
        m_inProcess->Release();
        return;
    }
    m_session.End();
}

long long RelayRig::RetiredBytes() const {
    if (m_inProcess == nullptr) return -1;
    // The downcast holds because the check above leaves only a service that the constructor made
    // as this very type.
    return static_cast<long long>(static_cast<chgerrinfo::CChgErrInfo*>(m_service)->RetiredBytes());
}

void RelayRig::FillForChild(BenchMessage& message, bool rewrite) const {
    message.Slot(kTagDestination).SetString(m_children.back()->GetServiceName(), kDestinationIndex);
    message.Slot(kTagCode).SetInt(0, rewrite ? kRewriteCode : 0);
    message.Slot(kTagErrorNumber).SetInt(0, m_number);
    message.Slot(kTagErrorText).SetString("original text", 0);
}

void RelayRig::AddEntry(int32_t number, const std::string& text) {
    host::MgrRequest request;
    request.SetInt(tiber::kFunctionIdField, chgerrinfo::kAddTransformItem.number);
    request.Set(chgerrinfo::kNumberParameter, std::to_string(number));
    request.Set(chgerrinfo::kTextParameter, text);
    host::MgrAnswer answer;
    m_manager->ProcessRequest(&request, &answer);
}

int32_t RelayRig::ListTable(IMgrAnswer* answer) {
    host::MgrRequest request;
    request.SetInt(tiber::kFunctionIdField, chgerrinfo::kGetTransformTable.number);
    return m_manager->ProcessRequest(&request, answer);
}

void RelayRig::RemoveEntry(int32_t number) {
    host::MgrRequest request;
    request.SetInt(tiber::kFunctionIdField, chgerrinfo::kRemoveTransformItem.number);
    request.Set(chgerrinfo::kNumberParameter, std::to_string(number));
    host::MgrAnswer answer;
    m_manager->ProcessRequest(&request, &answer);
}

}  // namespace bench
