// A module service driven through its life by host::Session: each step's
// calls, in order, as the module sees them and as the trace tells them; the
// failure of each step that can fail, said in error(); the shut-down steps
// run only when due; a borrowed module left open. The small modules of
// cli/fake_modules.cpp record what they are handed; the built module is
// driven once from its own library to a relayed message.
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/config.h"
#include "host/endpoint.h"
#include "host/manager.h"
#include "host/message.h"
#include "host/module_loader.h"
#include "host/queue.h"
#include "host/session.h"
#include "tiber/tiber.h"

#ifndef TIBER_FAKES_PATH
#error "TIBER_FAKES_PATH names the library of tests/cli/fake_modules.cpp"
#endif

namespace {

using std::chrono::milliseconds;
using testing::HasSubstr;

const std::string kFakes = TIBER_FAKES_PATH;
const char kPub[] = "<common><AppInfo AppName=\"a\" AppID=\"1\" SvrName=\"s\" SvrID=\"1\"/></common>";

// What the configuration, the factory and the neighbours of a session are:
// the caller's, alive longer than the service. Declared before the session,
// so that they are destroyed after it.
class Session : public testing::Test {
protected:
    // Opens fake module `entry` and makes its service.
    void OpenAndMake(const char* entry) {
        ASSERT_TRUE(m_session.Open(kFakes, entry)) << m_session.error();
        ASSERT_TRUE(m_session.Make()) << m_session.error();
    }

    host::Session::Setup SetupNamed(const std::string& name) {
        host::Session::Setup setup;
        setup.plugin = m_plugin->Root();
        setup.pub = m_pub->Root();
        setup.factory = &m_factory;
        setup.name = name;
        setup.pluginShown = "<config>";
        setup.pubShown = "<common>";
        return setup;
    }

    // What the fake module recorded of the host's calls (its function 1).
    std::vector<std::string> ModuleCalls() {
        host::MgrRequest request;
        request.SetInt("function_id", 1);
        host::MgrAnswer answer;
        EXPECT_EQ(m_session.manager()->ProcessRequest(&request, &answer), 0);
        std::vector<std::string> calls;
        for (const host::AnswerValue& value : answer.values()) calls.push_back(value.text);
        return calls;
    }

    std::vector<std::string> TakeTrace() { return std::exchange(m_trace, {}); }

    std::vector<std::string> m_trace;
    std::unique_ptr<host::ConfigDocument> m_plugin = host::ConfigDocument::FromString("<config><args/></config>");
    std::unique_ptr<host::ConfigDocument> m_pub = host::ConfigDocument::FromString(kPub);
    host::MsgFactory m_factory;
    host::Endpoint m_up{"up"};
    host::Endpoint m_down{"down"};
    host::Session m_session{[this](const std::string& line) { m_trace.push_back(line); }};
};

TEST_F(Session, DrivesAModuleThroughEveryStepInOrder) {
    OpenAndMake("Recorder");
    EXPECT_EQ(m_session.Prepare(SetupNamed("rec")), 0);
    EXPECT_TRUE(m_session.Wire(&m_up, &m_down, "up", "down")) << m_session.error();
    m_session.Start();
    EXPECT_TRUE(m_session.started());
    EXPECT_EQ(m_session.library(), kFakes);
    EXPECT_STREQ(m_session.info().name, "recorder");

    // The Recorder depends on the log service: it gets the factory under that
    // id as well as under the factory's own. SetChild comes before SetFather.
    const std::vector<std::string> seen = {
        "SetConfigObject plugin",
        "SetConfigObject pub AppName=a",
        "SetDependService com.quarnel.tiber.log",
        "SetDependService com.quarnel.tiber.esbmessagefactory",
        "SetServiceName rec",
        "init",
        "SetChild down",
        "SetFather up",
        "Control 1 0 0",
    };
    EXPECT_EQ(ModuleCalls(), seen);

    m_session.End();
    EXPECT_FALSE(m_session.started());
    EXPECT_EQ(m_session.known(), nullptr);
    EXPECT_EQ(m_session.service(), nullptr);
    EXPECT_EQ(m_session.ioc(), nullptr);
    EXPECT_EQ(m_session.manager(), nullptr);
    EXPECT_FALSE(m_session.module().IsOpen());

    const std::vector<std::string> trace = {
        "open " + kFakes + ", export GetRecorderInfo",
        "record 0: recorder version 1, built Jan  1 2000 00:00:00",
        "instance",
        "QueryInterface(\"com.quarnel.tiber.messageservice\")",
        "QueryInterface(\"com.quarnel.tiber.IoC\")",
        "QueryInterface(\"com.quarnel.tiber.Manager\")",
        "SetConfigObject(\"plugin\", <config>)",
        "SetConfigObject(\"pub\", <common>)",
        "SetDependService(\"com.quarnel.tiber.log\", message factory)",
        "SetDependService(\"com.quarnel.tiber.esbmessagefactory\", message factory)",
        "SetServiceName(\"rec\")",
        "init",
        "init answered 0",
        "SetChild(down), SetFather(up)",
        "Control(1, 0, 0)",
        "Control(2, 0, 0)",
        "JoinNeighbours",
        "Release",
        "unload " + kFakes,
    };
    EXPECT_EQ(TakeTrace(), trace);
}

// A null node is not handed in, and a module whose dependency is the
// factory's own id gets the factory once.
TEST_F(Session, LeavesOutANullNodeAndHandsTheFactoryOnceUnderItsOwnId) {
    OpenAndMake("Holder");
    TakeTrace();
    host::Session::Setup setup = SetupNamed("h");
    setup.plugin = nullptr;
    EXPECT_EQ(m_session.Prepare(setup), 0);
    const std::vector<std::string> trace = {
        "no <config>: SetConfigObject(\"plugin\") left out",
        "SetConfigObject(\"pub\", <common>)",
        "SetDependService(\"com.quarnel.tiber.esbmessagefactory\", message factory)",
        "SetServiceName(\"h\")",
        "init",
        "init answered 0",
    };
    EXPECT_EQ(TakeTrace(), trace);
    const std::vector<std::string> seen = {"SetConfigObject pub AppName=a",
                                           "SetDependService com.quarnel.tiber.esbmessagefactory", "SetServiceName h",
                                           "init"};
    EXPECT_EQ(ModuleCalls(), seen);
}

// A library that does not open, or whose record is refused, leaves nothing
// open: no service can be made and nothing is unloaded at the end.
TEST_F(Session, OpenFailureSaysWhyAndLeavesNothingOpen) {
    struct Case {
        const char* name;
        std::string path;
        const char* entry;
        const char* error;  // a part of error()
    };
    const Case cases[] = {
        {"no such file", "/nonexistent/dir/no_such_module.so", "Recorder", "/nonexistent/dir/no_such_module.so"},
        {"no such module in the library", kFakes, "Nope", "'GetNopeInfo'"},
        {"a record without entry points", kFakes, "HalfRecord", "init, instance, depend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> trace;
        {
            host::Session session([&](const std::string& line) { trace.push_back(line); });
            EXPECT_FALSE(session.Open(c.path, c.entry));
            EXPECT_THAT(session.error(), HasSubstr(c.error));
            EXPECT_FALSE(session.module().IsOpen());
            EXPECT_FALSE(session.Make());
            EXPECT_EQ(session.error(), "no module is open");
        }
        EXPECT_EQ(trace, std::vector<std::string>{"open " + c.path + ", export Get" + c.entry + "Info"});
    }
}

TEST_F(Session, MakeFailsWhenTheModuleMakesNoService) {
    ASSERT_TRUE(m_session.Open(kFakes, "NoService")) << m_session.error();
    EXPECT_FALSE(m_session.Make());
    EXPECT_EQ(m_session.error(), "the record's instance entry point made no service");
    EXPECT_EQ(m_session.known(), nullptr);
    EXPECT_EQ(m_session.Release(), 0) << "nothing to release";
}

// The service made is kept, so that the end still releases it.
TEST_F(Session, MakeFailsAtTheFirstMissingFacetAndKeepsTheServiceForRelease) {
    ASSERT_TRUE(m_session.Open(kFakes, "NoFacets")) << m_session.error();
    TakeTrace();
    EXPECT_FALSE(m_session.Make());
    EXPECT_EQ(m_session.error(), "the service does not answer QueryInterface(\"com.quarnel.tiber.IoC\")");
    EXPECT_NE(m_session.known(), nullptr);
    EXPECT_NE(m_session.service(), nullptr);
    EXPECT_EQ(m_session.ioc(), nullptr);
    EXPECT_EQ(m_session.manager(), nullptr);
    m_session.End();
    const std::vector<std::string> trace = {
        "instance",
        "QueryInterface(\"com.quarnel.tiber.messageservice\")",
        "QueryInterface(\"com.quarnel.tiber.IoC\"): no such facet",
        "JoinNeighbours",
        "Release",
        "unload " + kFakes,
    };
    EXPECT_EQ(TakeTrace(), trace);
}

TEST_F(Session, InitFailureIsItsResultNamedByTheExport) {
    OpenAndMake("Refuser");
    EXPECT_EQ(m_session.Prepare(SetupNamed("no")), 7);
    EXPECT_EQ(m_session.error(), "init failed: GetRefuserInit answered 7");
    EXPECT_EQ(m_trace.back(), "init answered 7");
    EXPECT_FALSE(m_session.started());
}

// SetFather is not called after a refused SetChild; each refusal is named
// with the neighbour and the answer.
TEST_F(Session, WireStopsAtTheFirstRefusal) {
    OpenAndMake("Refuser");
    ASSERT_EQ(m_session.Prepare(SetupNamed("r")), 0) << m_session.error();
    host::Endpoint no("no");
    EXPECT_FALSE(m_session.Wire(&m_up, &no, "up", "no"));
    EXPECT_EQ(m_session.error(), "SetChild(no) answered 4");
    EXPECT_FALSE(m_session.Wire(&no, &m_down, "no", "down"));
    EXPECT_EQ(m_session.error(), "SetFather(no) answered 5");
    EXPECT_TRUE(m_session.Wire(&m_up, &m_down, "up", "down"));

    std::vector<std::string> calls = ModuleCalls();
    ASSERT_GE(calls.size(), 5u);
    calls.erase(calls.begin(), calls.end() - 5);
    const std::vector<std::string> wiring = {"SetChild no", "SetChild down", "SetFather no", "SetChild down",
                                             "SetFather up"};
    EXPECT_EQ(calls, wiring);
}

// Each shut-down step runs once and only when due: Stop for a started
// service, Join and Release while there is a service, Unload while the
// library is open.
TEST_F(Session, ShutDownStepsRunOnlyWhenDue) {
    OpenAndMake("Recorder");
    ASSERT_EQ(m_session.Prepare(SetupNamed("rec")), 0);
    TakeTrace();
    m_session.Stop();
    EXPECT_TRUE(TakeTrace().empty()) << "a service never started is not stopped";

    m_session.Start();
    m_session.Stop();
    m_session.Stop();
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"Control(1, 0, 0)", "Control(2, 0, 0)"}));

    EXPECT_EQ(m_session.Release(), 1) << "the fake's answer to Release";
    EXPECT_EQ(m_session.Release(), 0);
    m_session.Join();
    m_session.Unload();
    m_session.Unload();
    m_session.End();
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"Release", "unload " + kFakes}));
}

// A session on a module opened elsewhere neither opens a library nor closes
// the module it borrowed.
TEST_F(Session, LeavesABorrowedModuleOpen) {
    host::LoadedModule module;
    ASSERT_TRUE(module.Open(kFakes, "Recorder")) << module.error();
    std::vector<std::string> trace;
    {
        host::Session session(module, [&](const std::string& line) { trace.push_back(line); });
        EXPECT_FALSE(session.Open(kFakes, "Recorder"));
        EXPECT_EQ(session.error(), "the session works on a module opened elsewhere");
        EXPECT_EQ(session.library(), "");
        EXPECT_EQ(&session.module(), &module);
        ASSERT_TRUE(session.Make()) << session.error();
    }
    EXPECT_TRUE(module.IsOpen());
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), "instance");
    EXPECT_EQ(trace.back(), "Release");
}

// The shipped module, opened by the session itself and prepared with a
// table, relays a father's message to its child with the text rewritten.
TEST(SessionOnTheBuiltModule, PreparesWiresAndStartsItToRelay) {
#ifndef TIBER_MODULE_PATH
    GTEST_SKIP() << "the module is not part of this build";
#else
    const auto plugin = host::ConfigDocument::FromString(
        "<config><transforms><transform errno=\"7\" error_info=\"seven\"/></transforms></config>");
    const auto pub = host::ConfigDocument::FromString(kPub);
    host::MsgFactory factory;
    host::Endpoint up("up");
    host::Endpoint down("down");
    host::Session session;
    ASSERT_TRUE(session.Open(TIBER_MODULE_PATH, "ChgErrInfo")) << session.error();
    ASSERT_TRUE(session.Make()) << session.error();
    host::Session::Setup setup;
    setup.plugin = plugin->Root();
    setup.pub = pub->Root();
    setup.factory = &factory;
    setup.name = "rewriter";
    ASSERT_EQ(session.Prepare(setup), 0) << session.error();
    ASSERT_TRUE(session.Wire(&up, &down, "up", "down")) << session.error();
    session.Start();

    host::Message* message = host::Message::Create();
    message->SetText(100, 2, "down");
    message->SetInt(3, 0, 1);
    message->SetInt(19, 0, 7);
    message->SetText(20, 0, "original");
    EXPECT_EQ(session.service()->PostMsg(message, &up), 0);
    ASSERT_TRUE(down.WaitForPosts(1, milliseconds(20000)));
    EXPECT_EQ(message->Text(20, 0), "seven");
    session.End();
    EXPECT_FALSE(session.module().IsOpen());
#endif
}

}  // namespace
