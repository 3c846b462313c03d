// An XML document as the configuration of a service: its "AppInfo" (the
// identity), "args" and "transforms" sections, read by initialisation.
//
// The input is the document itself. When the root element has a child
// "pub" or "plugin", that child is the common or the module configuration;
// otherwise the root serves as both. The expected outcome is worked out
// independently from the same tree: initialisation succeeds exactly when
// "AppInfo" carries all four identity values; the table then holds, for
// each child of "transforms" with both "errno" and "error_info", the text
// under the number tiber::ParseInt32 makes of "errno", the last one winning.
// The listing must equal that model, the "args" values must make no pool, a
// relayed message must get exactly the model's text, and a second
// initialisation must change nothing.
#include <cstdint>
#include <map>
#include <string>

#include "chg_errinfo/vocabulary.h"
#include "fuzz/harness.h"
#include "host/endpoint.h"
#include "rules/number.h"

namespace {

struct Expected {
    int32_t init = 1;
    std::map<int32_t, std::string> table;
};

Expected Model(IConfigObject* pub, IConfigObject* plugin) {
    Expected expected;
    IConfigObject* appInfo = pub->GetChild("AppInfo");
    if (appInfo == nullptr) return expected;
    for (const char* name : {"AppName", "AppID", "SvrName", "SvrID"}) {
        if (appInfo->GetAttr(name) == nullptr) return expected;
    }
    expected.init = 0;
    IConfigObject* transforms = plugin->GetChild("transforms");
    if (transforms == nullptr) return expected;
    for (IConfigObject* entry = transforms->FirstChild(); entry != nullptr; entry = entry->NextSibling()) {
        const char* number = entry->GetAttr("errno");
        const char* text = entry->GetAttr("error_info");
        if (number != nullptr && text != nullptr) expected.table[tiber::ParseInt32(number)] = text;
    }
    return expected;
}

// Relays one message with code 1 and `number` from the father to the child
// and returns its item 20 as the child got it.
std::string Relayed(fuzz::Service& service, host::Endpoint& father, host::Endpoint& child, int32_t number) {
    host::ReleaseLog log;
    host::Message* message = host::Message::Create(&log);
    message->SetText(chgerrinfo::kTagDestination, chgerrinfo::kDestinationIndex, "child");
    message->SetInt(chgerrinfo::kTagCode, 0, chgerrinfo::kRewriteCode);
    message->SetInt(chgerrinfo::kTagErrorNumber, 0, number);
    message->SetText(chgerrinfo::kTagErrorText, 0, "untouched");
    FUZZ_REQUIRE(service.service()->PostMsg(message, &father) == 0, "PostMsg did not answer 0");
    auto inbox = child.TakeInbox();
    FUZZ_REQUIRE(inbox.size() == 1 && log.count() == 0, "the message did not reach the child alone");
    const std::string text = static_cast<host::Message*>(inbox[0])->Text(chgerrinfo::kTagErrorText, 0);
    inbox[0]->Release();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<host::ConfigDocument> document;
    try {
        document = host::ConfigDocument::FromString(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const host::ConfigError&) {
        return 0;  // not a document: nothing for the module to read
    }
    host::ConfigNode* root = document->Root();
    IConfigObject* pub = root->GetChild("pub") != nullptr ? root->GetChild("pub") : root;
    IConfigObject* plugin = root->GetChild("plugin") != nullptr ? root->GetChild("plugin") : root;
    const Expected expected = Model(pub, plugin);

    host::Endpoint father("father");
    host::Endpoint child("child");
    fuzz::Service service;
    const int32_t init = service.Init(pub, plugin);
    FUZZ_REQUIRE(init == expected.init, "init answered " + std::to_string(init));
    const auto table = service.Table();
    FUZZ_REQUIRE(table == expected.table, "the table holds " + std::to_string(table.size()) + " entries, the model " +
                                              std::to_string(expected.table.size()));
    for (const auto& entry : expected.table) {
        FUZZ_REQUIRE(table.at(entry.first) == entry.second, "entry " + std::to_string(entry.first) + " reads " +
                                                                fuzz::Shown(table.at(entry.first)) + ", not " +
                                                                fuzz::Shown(entry.second));
    }

    // Whatever "args" say, the rewriter has no pool.
    int32_t result = 0;
    const host::MgrAnswer queues = service.Request(1, &result);
    FUZZ_REQUIRE(result == 0 && queues.columns().size() == 3 && queues.values().empty(), "the service has queues");
    FUZZ_REQUIRE(service.factory().createdCount() == 0, "the service made queues");

    service.service()->SetChild(&child);
    service.service()->SetFather(&father);
    int checked = 0;
    for (auto it = expected.table.begin(); it != expected.table.end() && checked < 4; ++it, ++checked) {
        const std::string text = Relayed(service, father, child, it->first);
        FUZZ_REQUIRE(text == it->second, "a message with " + std::to_string(it->first) + " got " + fuzz::Shown(text));
    }
    int32_t absent = 0;
    while (expected.table.count(absent) != 0) ++absent;
    FUZZ_REQUIRE(Relayed(service, father, child, absent) == "untouched", "a number not listed was rewritten");

    // Init runs once: a second call answers as before a success did and
    // changes nothing.
    const int32_t again = fuzz::Record().init(service.known(), nullptr);
    FUZZ_REQUIRE(again == expected.init, "a second init answered " + std::to_string(again));
    FUZZ_REQUIRE(service.Table() == expected.table, "a second init changed the table");
    return 0;
}
