// A service of the built module, reached only the way a host reaches it:
// the library is opened with the platform loader, "GetChgErrInfoInfo" is
// resolved by name, and everything else goes through the record's entry
// points and the host interfaces (IKnown, IMessageService, IIoC, IManager).
//
// Ownership: a ModuleService owns its service object (ended with Release in
// the destructor, after Control(2)), its configuration documents and its
// message factory. Neighbours, observers and messages belong to the test;
// declare observers and neighbours before the ModuleService so that they
// outlive it.
//
// Threads: set-up, wiring and take-down on one thread; Post and Request may
// be called from several threads at once once the service is started.
#ifndef TESTS_SUPPORT_MODULE_FIXTURE_H
#define TESTS_SUPPORT_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chg_errinfo/vocabulary.h"
#include "host/config.h"
#include "host/manager.h"
#include "host/message.h"
#include "host/module_loader.h"
#include "host/queue.h"
#include "host/session.h"
#include "rules/mgr_fields.h"
#include "tiber/tiber.h"

#ifndef TIBER_MODULE_PATH
#error "TIBER_MODULE_PATH names the built module library"
#endif

namespace tiber_test {

constexpr const char kModuleEntry[] = "ChgErrInfo";
constexpr const char kServiceId[] = "chgerrinfo";

// Message items the relay reads and writes (chg_errinfo/vocabulary.h).
constexpr int32_t kItemCode = chgerrinfo::kTagCode;
constexpr int32_t kItemErrorNumber = chgerrinfo::kTagErrorNumber;
constexpr int32_t kItemErrorText = chgerrinfo::kTagErrorText;
constexpr int32_t kItemDestination = chgerrinfo::kTagDestination;
constexpr int32_t kDestinationIndex = chgerrinfo::kDestinationIndex;

// Management function numbers of the rewriter service.
enum Function : int32_t {
    kFuncList = tiber::kGetFuncList.number,
    kMsgsInQ = tiber::kGetMsgsInQ.number,
    kGetTable = chgerrinfo::kGetTransformTable.number,
    kAddItem = chgerrinfo::kAddTransformItem.number,
    kRemoveItem = chgerrinfo::kRemoveTransformItem.number,
    kMonitor = chgerrinfo::kGetMonitorInfo.number,
    kAllPipes = chgerrinfo::kGetAllPipes.number,
};

// The module library, opened once per test program and never closed, so
// that no service can outlive it and leak reports keep their symbols.
inline host::LoadedModule& Module() {
    static host::LoadedModule* module = [] {
        auto* loaded = new host::LoadedModule();
        loaded->Open(TIBER_MODULE_PATH, kModuleEntry);
        return loaded;
    }();
    return *module;
}

// The record the host reads; the test fails when the library did not load.
inline const ModuleInfo& Record() {
    EXPECT_TRUE(Module().IsOpen()) << Module().error();
    return Module().info();
}

// A common configuration with a complete identity.
constexpr const char kPubXml[] = R"(<pub><AppInfo AppName="bus" AppID="0042" SvrName="svr" SvrID="7"/></pub>)";

// A module configuration whose "transforms" section holds one child per
// (errno, error_info) pair, in the given order.
inline std::string TransformsXml(std::initializer_list<std::pair<std::string, std::string>> entries) {
    std::string xml = "<plugin><transforms>";
    for (const auto& entry : entries) {
        xml += "<item errno=\"" + host::XmlAttributeValue(entry.first) + "\" error_info=\"" +
               host::XmlAttributeValue(entry.second) + "\"/>";
    }
    return xml + "</transforms></plugin>";
}

// A message as a poster makes it: the destination name in item 100, the code
// in item 3, the error number in item 19 when given, a text in item 20.
inline host::Message* RelayMessage(host::MessageObserver* observer, const std::string& destination, int32_t code,
                                   std::optional<int32_t> number, const std::string& text = "original") {
    host::Message* message = host::Message::Create(observer);
    message->SetText(kItemDestination, kDestinationIndex, destination);
    message->SetInt(kItemCode, 0, code);
    if (number) message->SetInt(kItemErrorNumber, 0, *number);
    message->SetText(kItemErrorText, 0, text);
    return message;
}

inline std::string ErrorText(IEsbMessage* message) {
    return static_cast<host::Message*>(message)->Text(kItemErrorText, 0);
}

struct Reply {
    int32_t result = 0;
    host::MgrAnswer answer;
};

struct TableRow {
    int32_t number;
    std::string text;
    bool operator==(const TableRow& other) const { return number == other.number && text == other.text; }
};

struct PipeRow {
    std::string father;
    std::string child;
    bool operator==(const PipeRow& other) const { return father == other.father && child == other.child; }
};

inline std::ostream& operator<<(std::ostream& out, const TableRow& row) {
    return out << "{" << row.number << ", \"" << row.text << "\"}";
}
inline std::ostream& operator<<(std::ostream& out, const PipeRow& row) {
    return out << "{" << row.father << "/" << row.child << "}";
}

class ModuleService {
public:
    // A new service object with its facets; nothing handed in yet.
    ModuleService() : m_session(Module()) {
        if (Record().instance == nullptr) return;
        if (!m_session.Make()) ADD_FAILURE() << m_session.error();
    }

    ModuleService(const ModuleService&) = delete;
    ModuleService& operator=(const ModuleService&) = delete;

    // Stopped and released, but not joined: the tests' neighbours (mocks
    // among them) see no calls beyond those a test makes itself.
    ~ModuleService() {
        m_session.Stop();
        m_session.Release();
    }

    // Everything a host does before the service relays: configuration,
    // factory, name, init, start. Returns the init result.
    int32_t Start(const std::string& pluginXml = "<plugin/>", const char* name = "rewriter") {
        if (m_session.manager() == nullptr) {
            ADD_FAILURE() << "the module made no service with both facets";
            return -1;
        }
        m_plugin = host::ConfigDocument::FromString(pluginXml);
        m_pub = host::ConfigDocument::FromString(kPubXml);
        host::Session::Setup setup;
        setup.plugin = m_plugin->Root();
        setup.pub = m_pub->Root();
        setup.factory = &m_factory;
        setup.name = name;
        const int32_t result = m_session.Prepare(setup);
        m_session.Start();
        return result;
    }

    // The single steps, for tests of set-up. Each configuration is handed in
    // once: the service keeps the node.
    void UsePlugin(const std::string& xml) {
        m_plugin = host::ConfigDocument::FromString(xml);
        m_session.Configure(tiber::kConfigPlugin, m_plugin->Root());
    }
    void UsePub(const std::string& xml) {
        m_pub = host::ConfigDocument::FromString(xml);
        m_session.Configure(tiber::kConfigPub, m_pub->Root());
    }
    void UseFactory() { m_session.ProvideFactory(&m_factory); }
    int32_t Init() { return m_session.Init(); }

    IKnown* known() const { return m_session.known(); }
    IMessageService* service() const { return m_session.service(); }
    IIoC* ioc() const { return m_session.ioc(); }
    IManager* manager() const { return m_session.manager(); }
    host::MsgFactory& factory() { return m_factory; }
    host::ConfigDocument* plugin() const { return m_plugin.get(); }
    host::ConfigDocument* pub() const { return m_pub.get(); }

    // The host's way of forming a pipe: the child first, then the father.
    void Wire(IMessageService* father, IMessageService* child) { m_session.Wire(father, child); }

    int32_t Post(IEsbMessage* message, IMessageService* sender) { return service()->PostMsg(message, sender); }

    using Parameters = std::vector<std::pair<std::string, std::string>>;
    Reply Request(int32_t function, const Parameters& parameters = {}) {
        host::MgrRequest request;
        for (const auto& parameter : parameters) request.Set(parameter.first, parameter.second);
        request.SetInt(tiber::kFunctionIdField, function);
        Reply reply;
        reply.result = manager()->ProcessRequest(&request, &reply.answer);
        return reply;
    }

    // "mf_GetTransformTable" as rows.
    std::vector<TableRow> Table() {
        const Reply reply = Request(kGetTable);
        std::vector<TableRow> rows;
        for (std::size_t row = 0; row < reply.answer.rowCount(); ++row) {
            const host::AnswerValue* number = reply.answer.At(row, chgerrinfo::kNumberColumn);
            const host::AnswerValue* text = reply.answer.At(row, chgerrinfo::kTextColumn);
            rows.push_back(TableRow{number ? number->number : -1, text ? text->text : "<missing>"});
        }
        return rows;
    }

    // "mf_GetAllPipes" as rows.
    std::vector<PipeRow> Pipes() {
        const Reply reply = Request(kAllPipes);
        std::vector<PipeRow> rows;
        for (std::size_t row = 0; row < reply.answer.rowCount(); ++row) {
            const host::AnswerValue* father = reply.answer.At(row, chgerrinfo::kFatherColumn);
            const host::AnswerValue* child = reply.answer.At(row, chgerrinfo::kChildColumn);
            rows.push_back(PipeRow{father ? father->text : "<missing>", child ? child->text : "<missing>"});
        }
        return rows;
    }

    // "mf_GetMonitorInfo": {PostErrCount, NoDestCount}.
    std::pair<int32_t, int32_t> Counters() {
        const Reply reply = Request(kMonitor);
        const host::AnswerValue* postErr = reply.answer.At(0, chgerrinfo::kPostErrColumn);
        const host::AnswerValue* noDest = reply.answer.At(0, chgerrinfo::kNoDestColumn);
        EXPECT_TRUE(postErr != nullptr && noDest != nullptr) << reply.answer;
        return {postErr ? postErr->number : -1, noDest ? noDest->number : -1};
    }

    // The "result" text of "mf_AddTransformItem" / "mf_RemoveTransformItem".
    std::string Add(const std::string& number, const std::string& text) {
        return ResultOf(
            Request(kAddItem, {{chgerrinfo::kNumberParameter, number}, {chgerrinfo::kTextParameter, text}}));
    }
    std::string Remove(const std::string& number) {
        return ResultOf(Request(kRemoveItem, {{chgerrinfo::kNumberParameter, number}}));
    }

    static std::string ResultOf(const Reply& reply) {
        const host::AnswerValue* result = reply.answer.At(0, chgerrinfo::kResultColumn);
        return result != nullptr ? result->text : "<no result>";
    }

private:
    // Declared first, ended last: the service keeps the nodes and the factory.
    host::MsgFactory m_factory;
    std::unique_ptr<host::ConfigDocument> m_plugin;
    std::unique_ptr<host::ConfigDocument> m_pub;
    host::Session m_session;
};

}  // namespace tiber_test

#endif
