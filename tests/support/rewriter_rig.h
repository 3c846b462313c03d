// A rewriter service of a module the test loaded itself, wired between two
// endpoints and relaying with the table {7: "seven"}; the child releases
// what arrives and counts what arrives rewritten. For tests that load and
// unload the library around the service (module_fixture.h's services use
// the one library of the whole program).
#ifndef TESTS_SUPPORT_REWRITER_RIG_H
#define TESTS_SUPPORT_REWRITER_RIG_H

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "host/config.h"
#include "host/endpoint.h"
#include "host/message.h"
#include "host/module_loader.h"
#include "host/queue.h"
#include "host/session.h"
#include "support/module_fixture.h"

namespace tiber_test {

class RewriterRig {
public:
    explicit RewriterRig(host::LoadedModule& module) : m_session(module) {
        EXPECT_TRUE(m_session.Make()) << m_session.error();
        m_plugin = host::ConfigDocument::FromString(TransformsXml({{"7", "seven"}}));
        m_pub = host::ConfigDocument::FromString(kPubXml);
        host::Session::Setup setup;
        setup.plugin = m_plugin->Root();
        setup.pub = m_pub->Root();
        setup.factory = &m_factory;
        setup.name = "rewriter";
        EXPECT_EQ(m_session.Prepare(setup), 0);
        m_session.Start();
        m_session.Wire(&m_father, &m_child);
        m_child.SetHandler([this](IEsbMessage* message, IMessageService*) {
            if (ErrorText(message) == "seven") m_rewritten.fetch_add(1);
            message->Release();
        });
    }
    RewriterRig(const RewriterRig&) = delete;
    RewriterRig& operator=(const RewriterRig&) = delete;
    // The host's shut-down (stop, join, release), while the child that
    // counts is still here; the library stays loaded.
    ~RewriterRig() { m_session.End(); }

    // One message of code 7 from the father to "A", relayed on the calling
    // thread.
    void RelayOne() { m_session.service()->PostMsg(RelayMessage(nullptr, "A", 1, 7), &m_father); }
    int Rewritten() const { return m_rewritten.load(); }

private:
    host::MsgFactory m_factory;
    std::unique_ptr<host::ConfigDocument> m_plugin;
    std::unique_ptr<host::ConfigDocument> m_pub;
    host::Endpoint m_father{"F"};
    host::Endpoint m_child{"A"};
    host::Session m_session;
    std::atomic<int> m_rewritten{0};
};

}  // namespace tiber_test

#endif  // TESTS_SUPPORT_REWRITER_RIG_H
