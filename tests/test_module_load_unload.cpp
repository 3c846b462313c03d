// The module's library loaded, used and unloaded many times in one process.
//
// Each round opens the library the way a host does, makes two services,
// configures, initialises, wires, relays, asks the management functions,
// stops, unwires and releases them, and closes the library. The library must
// really leave the process each time (nothing in it may pin it), every
// message must end once, and nothing may leak: the leak check of the
// sanitizer build and a run under valgrind look at the whole process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "host/config.h"
#include "host/endpoint.h"
#include "host/manager.h"
#include "host/message.h"
#include "host/module_loader.h"
#include "host/queue.h"
#include "host/session.h"
#include "reliability/ledger.h"
#include "tiber/tiber.h"

#ifndef TIBER_MODULE_PATH
#error "TIBER_MODULE_PATH names the built module library"
#endif

namespace {

using reliability::Ledger;

// One Ledger outlives all the rounds and records how each message ended, while the library, its
// services and their endpoints come and go. UseOneService runs inside an open LoadedModule and
// releases its session before returning, because Close may only follow once nothing uses the
// library's code. LibraryIsLoaded is asked before the first round and after each close. The
// endpoint handlers release messages under a holder number, which lets the ledger tell a delivery
// from a message that reached nobody.
constexpr int kRounds = 200;
constexpr int kFatherHolder = 1;
constexpr int kChildHolder = 2;

constexpr char kPub[] = R"(<pub><AppInfo AppName="bus" AppID="0042" SvrName="svr" SvrID="7"/></pub>)";
constexpr char kPlugin[] = R"(<plugin><args thread_num="4"/><transforms>
  <e errno="7" error_info="seven"/><e errno="-3" error_info="minus three"/></transforms></plugin>)";

// RTLD_NOLOAD yields a handle only if the library is already present, but that handle counts as a
// reference, so it is closed again; otherwise the probe itself would keep the library loaded. On
// Windows no probe is made and the answer is false.
bool LibraryIsLoaded() {
#if !defined(_WIN32)
    void* handle = dlopen(TIBER_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
#else
    return false;
#endif
}

// Joins the values of all rows into one string, each followed by a semicolon, so two pipes of
// three values give six entries. A nonzero result gives "<failed>" instead.
std::string ResultOf(IManager* manager, int32_t function,
                     std::initializer_list<std::pair<std::string, std::string>> parameters) {
    host::MgrRequest request(parameters);
    request.SetInt("function_id", function);
    host::MgrAnswer answer;
    if (manager->ProcessRequest(&request, &answer) != 0) return "<failed>";
    std::string all;
    for (const host::AnswerValue& value : answer.values()) all += value.ToString() + ";";
    return all;
}

// One service's life, from the factory to Release, with two pipes.
void UseOneService(host::LoadedModule& module, Ledger& ledger, int round) {
    // The endpoints, factory and configuration are declared before the session, so they are
    // destroyed after it.
    host::Endpoint father("father");
    host::Endpoint child("child");
    host::Endpoint refusing("refusing");
    refusing.RefuseWith(3);
    father.SetHandler([](IEsbMessage* m, IMessageService*) {
        // Must be alive during Release, so that the ledger charges the release to this holder.
        Ledger::As as(kFatherHolder);
        m->Release();
    });
    child.SetHandler([](IEsbMessage* m, IMessageService*) {
        Ledger::As as(kChildHolder);
        m->Release();
    });
    host::MsgFactory factory;
    auto pub = host::ConfigDocument::FromString(kPub);
    auto plugin = host::ConfigDocument::FromString(kPlugin);

    host::Session session(module);
    ASSERT_TRUE(session.Make()) << session.error();
    host::Session::Setup setup;
    setup.plugin = plugin->Root();
    setup.pub = pub->Root();
    setup.factory = &factory;
    setup.name = "rewriter" + std::to_string(round);
    ASSERT_EQ(session.Prepare(setup), 0);
    session.Wire(&father, &child);
    session.Wire(&father, &refusing);
    session.Start();
    IMessageService* service = session.service();
    IManager* manager = session.manager();

    // The configuration gives rows for 7 and -3; adding 8 and removing -3 leaves 7 and 8 for the
    // messages below.
    EXPECT_EQ(ResultOf(manager, 3, {{"errno", "8"}, {"errorinfo", "eight"}}), "successful;");
    EXPECT_EQ(ResultOf(manager, 4, {{"errno", "-3"}}), "successful;");

    struct Case {
        const char* destination;
        IMessageService* sender;
        int32_t number;
        int holder;
        const char* text;
    };
    // A number in the table replaces the text, even if the child then refuses the message. The
    // removed -3 keeps "orig", and so do messages with no route, although 7 is in the table. Where
    // neither handler gets the message, the holder is kOther.
    const Case cases[] = {
        {"child", &father, 7, kChildHolder, "seven"},   {"any", &child, 8, kFatherHolder, "eight"},
        {"child", &father, -3, kChildHolder, "orig"},   {"refusing", &father, 7, Ledger::kOther, "seven"},
        {"nobody", &father, 7, Ledger::kOther, "orig"}, {"child", nullptr, 7, Ledger::kOther, "orig"},
    };
    for (const Case& c : cases) {
        host::Message* m = host::Message::Create(&ledger);
        m->SetText(100, 2, c.destination);
        m->SetInt(3, 0, 1);
        m->SetInt(19, 0, c.number);
        m->SetText(20, 0, "orig");
        // Read before posting, because the message has been released by the time PostMsg returns.
        const uint64_t id = m->id();
        std::string seen;
        ledger.SetInspector([&seen, id](host::Message& message, int) {
            if (message.id() == id) seen = message.Text(20, 0);
        });
        // The result is 0 for refused and unroutable messages too, so only the ledger shows what
        // became of them.
        EXPECT_EQ(service->PostMsg(m, c.sender), 0);
        const Ledger::Fate fate = ledger.FateOf(id);
        EXPECT_EQ(fate.releases, 1) << c.destination;
        EXPECT_EQ(fate.holder, c.holder) << c.destination;
        EXPECT_EQ(seen, c.text) << c.destination;
        // The inspector refers to this pass's local string, so it must be removed before that
        // string goes away.
        ledger.SetInspector(nullptr);
    }
    // One message was refused, and two had no route: the one to "nobody" and the one without a
    // sender.
    EXPECT_EQ(ResultOf(manager, 5, {}), "1;2;");
    EXPECT_EQ(ResultOf(manager, 6, {}), "0;father;child;1;father;refusing;");
    EXPECT_EQ(ResultOf(manager, 2, {}), "7;seven;8;eight;");

    session.Stop();
    session.Join();
    // The father is in both pipes and holds one child link, which ends on the pipe wired last.
    EXPECT_EQ(father.child(), &refusing);
    EXPECT_EQ(refusing.father(), &father);
    EXPECT_EQ(session.Release(), 1);
    EXPECT_EQ(factory.createdCount(), 0);
}

TEST(LoadUnload, TheLibraryComesAndGoesWithoutATrace) {
    ASSERT_FALSE(LibraryIsLoaded()) << "the library is already in the process";
    Ledger ledger;
    // Kept as a copy, so that the text can be compared after the library it came from has been
    // closed.
    std::string firstStamp;
    for (int round = 0; round < kRounds; ++round) {
        host::LoadedModule module;
        ASSERT_TRUE(module.Open(TIBER_MODULE_PATH, "ChgErrInfo")) << module.error();
        const ModuleInfo& record = module.info();
        ASSERT_STREQ(record.name, "chgerrinfo");
        if (round == 0) firstStamp = record.buildStamp;
        EXPECT_EQ(firstStamp, record.buildStamp);
        UseOneService(module, ledger, round);
        UseOneService(module, ledger, round);
        // A failed ASSERT inside UseOneService only leaves that function, so the loop has to stop
        // itself.
        if (HasFatalFailure()) return;
        module.Close();
        ASSERT_FALSE(LibraryIsLoaded()) << "round " << round << ": the library stayed in the process after close";
    }
    // Two services per round with six cases each: 200 * 2 * 6 = 2400 releases.
    EXPECT_EQ(ledger.Releases(), static_cast<std::size_t>(kRounds) * 2 * 6);
    EXPECT_EQ(ledger.Messages(), ledger.Releases());
    std::printf("load/unload: %d rounds, %d services, %zu messages relayed and released once each\n", kRounds,
                kRounds * 2, ledger.Releases());
}

}  // namespace
