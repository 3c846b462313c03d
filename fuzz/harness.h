// Shared pieces of the fuzz targets.
//
// The targets drive the built module library exactly as a host does: the
// library is opened once per process through host::LoadedModule, and every
// service is made, configured, wired, used and released through the record's
// entry points and the host interfaces. Inputs are read with Bytes, which
// never fails: past the end every reading is 0 or empty.
//
// A broken expectation prints what was expected and aborts, which libFuzzer
// reports as a crash and a replay run as a failed test.
#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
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

namespace fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: expectation broken: %s\n", file, line, what.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_REQUIRE(condition, what)                               \
    do {                                                            \
        if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, (what)); \
    } while (0)

// Reads an input from the front. Past the end: 0, false, "".
class Bytes {
public:
    Bytes(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_at >= m_size; }
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    bool Bit() { return (Byte() & 1) != 0; }

    // A text. The first byte says which kind:
    //   below 240: that many literal bytes (fewer when the input ends);
    //   240: a byte, repeated as often as the next two bytes say;
    //   241: a byte, repeated 16 times as often (up to about 1 MiB);
    //   242: a decimal number with up to 3 blanks, a sign and a literal tail;
    //   243: 20 digits;
    //   anything else: empty.
    std::string Text() {
        const uint8_t kind = Byte();
        if (kind < 240) {
            std::string text;
            for (uint8_t i = 0; i < kind && !empty(); ++i) text += static_cast<char>(Byte());
            return text;
        }
        switch (kind) {
            case 240: {
                const char c = static_cast<char>(Byte());
                return std::string(U16(), c);
            }
            case 241: {
                const char c = static_cast<char>(Byte());
                return std::string(static_cast<std::size_t>(U16()) * 16u, c);
            }
            case 242: {
                const uint8_t shape = Byte();
                std::string text(shape % 4, ' ');
                if (shape & 4) text += (shape & 8) ? '-' : '+';
                text += std::to_string(static_cast<uint32_t>(I32()) >> (shape >> 4));
                return text + Text();
            }
            case 243:
                return "98765432109876543210";
            default:
                return std::string();
        }
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// The module, opened once and kept for the life of the process.
inline host::LoadedModule& Module() {
    static host::LoadedModule* module = [] {
        auto* loaded = new host::LoadedModule();
        if (!loaded->Open(TIBER_MODULE_PATH, "ChgErrInfo")) Fail(__FILE__, __LINE__, loaded->error());
        return loaded;
    }();
    return *module;
}
inline const ModuleInfo& Record() {
    return Module().info();
}

constexpr char kPub[] = R"(<pub><AppInfo AppName="bus" AppID="0042" SvrName="svr" SvrID="7"/></pub>)";

// One service of the module and what the host hands it. Members end in
// reverse order: the service first, then its configuration and factory.
class Service {
public:
    Service() : m_session(Module()) { FUZZ_REQUIRE(m_session.Make(), m_session.error()); }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service() { End(); }

    // Configuration, factory and name as a host hands them in, then init.
    int32_t Init(IConfigObject* pub, IConfigObject* plugin, const char* name = "rewriter") {
        host::Session::Setup setup;
        setup.pub = pub;
        setup.plugin = plugin;
        setup.factory = &m_factory;
        setup.name = name;
        return m_session.Prepare(setup);
    }
    // The same from XML texts kept by the service.
    int32_t Init(const std::string& pubXml, const std::string& pluginXml) {
        m_pub = host::ConfigDocument::FromString(pubXml);
        m_plugin = host::ConfigDocument::FromString(pluginXml);
        return Init(m_pub->Root(), m_plugin->Root());
    }

    void End() { m_session.End(); }

    // A management request; the answer is returned, the result written.
    host::MgrAnswer Request(host::MgrRequest& request, int32_t* result) {
        host::MgrAnswer answer;
        *result = manager()->ProcessRequest(&request, &answer);
        return answer;
    }
    host::MgrAnswer Request(int32_t function, int32_t* result) {
        host::MgrRequest request;
        request.SetInt(tiber::kFunctionIdField, function);
        return Request(request, result);
    }

    // "mf_GetTransformTable" as a map, checking the shape of the answer.
    std::map<int32_t, std::string> Table() {
        int32_t result = 0;
        const host::MgrAnswer answer = Request(chgerrinfo::kGetTransformTable.number, &result);
        FUZZ_REQUIRE(result == 0, "the listing answered " + std::to_string(result));
        FUZZ_REQUIRE(answer.columns().size() == 2 && answer.columns()[0].name == chgerrinfo::kNumberColumn &&
                         answer.columns()[0].type == 'I' && answer.columns()[1].name == chgerrinfo::kTextColumn &&
                         answer.columns()[1].type == 'S',
                     "the listing's columns");
        const auto& values = answer.values();
        FUZZ_REQUIRE(values.size() % 2 == 0, "a listing row is incomplete");
        std::map<int32_t, std::string> table;
        for (std::size_t i = 0; i < values.size(); i += 2) {
            FUZZ_REQUIRE(
                values[i].kind == host::AnswerValue::Kind::kInt && values[i + 1].kind == host::AnswerValue::Kind::kText,
                "a listing row has the wrong kinds");
            FUZZ_REQUIRE(table.empty() || values[i].number > table.rbegin()->first,
                         "the listing is not in ascending order of number");
            table.emplace(values[i].number, values[i + 1].text);
        }
        return table;
    }

    // "mf_GetMonitorInfo": {PostErrCount, NoDestCount}.
    std::pair<int32_t, int32_t> Counters() {
        int32_t result = 0;
        const host::MgrAnswer answer = Request(chgerrinfo::kGetMonitorInfo.number, &result);
        FUZZ_REQUIRE(result == 0 && answer.values().size() == 2, "the counters' answer");
        return {answer.values()[0].number, answer.values()[1].number};
    }

    // "mf_GetAllPipes" as (father, child) name pairs.
    std::vector<std::pair<std::string, std::string>> Pipes() {
        int32_t result = 0;
        const host::MgrAnswer answer = Request(chgerrinfo::kGetAllPipes.number, &result);
        FUZZ_REQUIRE(result == 0 && answer.columns().size() == 3 && answer.values().size() % 3 == 0,
                     "the pipes' answer");
        std::vector<std::pair<std::string, std::string>> pipes;
        const auto& values = answer.values();
        for (std::size_t i = 0; i < values.size(); i += 3) {
            FUZZ_REQUIRE(values[i].number == static_cast<int32_t>(i / 3), "pipe index out of order");
            pipes.emplace_back(values[i + 1].text, values[i + 2].text);
        }
        return pipes;
    }

    IKnown* known() const { return m_session.known(); }
    IMessageService* service() const { return m_session.service(); }
    IIoC* ioc() const { return m_session.ioc(); }
    IManager* manager() const { return m_session.manager(); }
    host::MsgFactory& factory() { return m_factory; }

private:
    // Declared first, ended last: the service keeps the nodes and the factory.
    host::MsgFactory m_factory;
    std::unique_ptr<host::ConfigDocument> m_pub;
    std::unique_ptr<host::ConfigDocument> m_plugin;
    host::Session m_session;
};

// A text as the module keeps a name: up to the first zero byte, at most 261
// bytes.
inline std::string AsName(const std::string& text) {
    const std::string cut(text.c_str());
    return cut.substr(0, 261);
}

inline std::string Shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text.substr(0, 80)) {
        if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return "\"" + out + (text.size() > 80 ? "...\" (" + std::to_string(text.size()) + " bytes)" : "\"");
}

}  // namespace fuzz

#endif
