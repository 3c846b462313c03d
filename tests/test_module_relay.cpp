// The rewriter's pipes and relay, driven through IMessageService as a host
// drives them: wiring with SetChild then SetFather, PostMsg from fathers and
// children, unwiring with JoinNeighbours, and the management readings of
// pipes and counters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/endpoint.h"
#include "support/capture.h"
#include "support/mocks.h"
#include "support/module_fixture.h"
#include "support/results.h"

namespace {

using ::testing::_;
using ::testing::AnyNumber;
using ::testing::Ne;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrictMock;
using tiber_test::ModuleService;
using tiber_test::PipeRow;
using tiber_test::Reply;
using Pipes = std::vector<PipeRow>;

// A started service with the table {7: "seven"} and a few neighbours.
class ModuleRelay : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a service
    // that did not start.
    void SetUp() override { ASSERT_EQ(m_service.Start(tiber_test::TransformsXml({{"7", "seven"}})), 0); }

    // Each message is tied to m_log, which is how a test can still count its releases by id once
    // the message itself is gone. Left out, number means that the message carries no item 19 at
    // all, which is not the same as a number the table lacks.
    host::Message* NewMessage(const std::string& destination, int32_t code = 0,
                              std::optional<int32_t> number = std::nullopt) {
        return tiber_test::RelayMessage(&m_log, destination, code, number);
    }
    // The pointer a destination must see as sender: the service passes itself on, not the endpoint
    // that posted.
    IMessageService* self() const { return m_service.service(); }

    // Declared first and so destroyed last: a message released while the endpoints or the service
    // are torn down would still find its log.
    host::ReleaseLog m_log;
    host::Endpoint m_father{"F"};
    host::Endpoint m_a{"A"};
    host::Endpoint m_b{"B"};
    // SetUp wires nothing. Tests use this one as a sender that belongs to no pipe, or as the
    // father of a second pipe.
    host::Endpoint m_stranger{"S"};
    // Declared after the endpoints so that it is destroyed before them; its pipes refer to them.
    ModuleService m_service;
};

// ---------------------------------------------------------------------------
// Delivery and rewriting

TEST_F(ModuleRelay, RewritesInEitherDirectionOnlyWhenAsked) {
    struct Case {
        const char* what;
        bool down;  // from the father to child A, else from A to the father
        int32_t code;
        std::optional<int32_t> number;
        const char* expected;
    };
    // The text changes only if the code is exactly 1, item 19 is present and its number is in the
    // table. Each other row breaks one of these: code 0, 2 or -1, no number, or a number such as 8
    // or -7.
    const Case cases[] = {
        {"down, code 1, known number", true, 1, 7, "seven"},
        {"up, code 1, known number", false, 1, 7, "seven"},
        {"down, code 0", true, 0, 7, "original"},
        {"down, code 2", true, 2, 7, "original"},
        {"up, code 2", false, 2, 7, "original"},
        {"up, code -1", false, -1, 7, "original"},
        {"down, no item 19", true, 1, std::nullopt, "original"},
        {"up, no item 19", false, 1, std::nullopt, "original"},
        {"down, unknown number", true, 1, 8, "original"},
        {"up, unknown number", false, 1, -7, "original"},
    };
    m_service.Wire(&m_father, &m_a);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host::Endpoint& from = c.down ? m_father : m_a;
        host::Endpoint& to = c.down ? m_a : m_father;
        host::Message* message = NewMessage("A", c.code, c.number);
        // Read before posting, because a message that the service releases can no longer be asked
        // for its id.
        const uint64_t id = message->id();
        // The endpoints serve all the cases and their post counts only grow, so each case compares
        // with the count at its start.
        const std::size_t before = to.postCount();

        EXPECT_EQ(m_service.Post(message, &from), 0);

        // Fatal on purpose: the next lines read posts().back(), which is undefined on an empty
        // list.
        ASSERT_EQ(to.postCount(), before + 1);
        EXPECT_EQ(to.posts().back().message, message) << "the same message is passed on";
        EXPECT_EQ(to.posts().back().sender, self());
        EXPECT_EQ(m_log.CountOf(id), 0u) << "the destination owns it";
        // Taking the inbox hands the message to the test, which then has to release it at the end
        // of the case.
        std::vector<IEsbMessage*> inbox = to.TakeInbox();
        ASSERT_EQ(inbox.size(), 1u);
        EXPECT_EQ(message->Text(tiber_test::kItemErrorText, 0), c.expected);
        EXPECT_EQ(message->Text(tiber_test::kItemDestination, tiber_test::kDestinationIndex), "A");
        EXPECT_EQ(message->Has(tiber_test::kItemErrorNumber), c.number.has_value()) << "item 19 is not made";
        message->Release();
    }
    // Each case looks only at the intended receiver. Ten deliveries in total for ten cases show
    // that none also reached the other end.
    EXPECT_EQ(m_father.postCount() + m_a.postCount(), std::size(cases));
    // The pair is messages refused by their destination, then messages with no destination.
    EXPECT_EQ(m_service.Counters(), std::make_pair(0, 0));
}

TEST_F(ModuleRelay, RefusedMessageIsCountedAndReleasedOnce) {
    m_service.Wire(&m_father, &m_a);
    struct Case {
        bool down;
        int32_t refusal;
    };
    // Any answer but 0 is a refusal, whatever its sign: 5, 1 and -1 are counted alike.
    const Case cases[] = {{true, 5}, {false, 5}, {true, -1}, {false, 1}};
    int32_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.down ? "down " : "up ") + std::to_string(c.refusal));
        host::Endpoint& from = c.down ? m_father : m_a;
        host::Endpoint& to = c.down ? m_a : m_father;
        to.RefuseWith(c.refusal);
        host::Message* message = NewMessage("A", 1, 7);
        const uint64_t id = message->id();
        const std::size_t offered = to.postCount();
        std::string released;
        // The text must be read at the moment of release, since the message may not be touched
        // afterwards.
        m_log.SetInspector([&released](host::Message& m, int) { released = m.Text(tiber_test::kItemErrorText, 0); });

        EXPECT_EQ(m_service.Post(message, &from), 0) << "the poster never learns of a refusal";
        // The inspector refers to the local string released, so it is removed before that string
        // goes out of scope.
        m_log.SetInspector(nullptr);

        EXPECT_EQ(m_log.CountOf(id), 1u);
        EXPECT_EQ(released, "seven") << "rewritten before it was offered";
        EXPECT_EQ(to.postCount(), offered + 1) << "offered once";
        ASSERT_FALSE(to.posts().empty());
        EXPECT_EQ(to.posts().back().result, c.refusal);
        // A refusing endpoint keeps nothing, which leaves the service as the owner that has to
        // release the message.
        EXPECT_EQ(to.inboxSize(), 0u);
        // The counter runs on over the cases: (1, 0), (2, 0), (3, 0), (4, 0). EXPECT_EQ evaluates
        // its arguments once, so the increment inside it is sound.
        EXPECT_EQ(m_service.Counters(), std::make_pair(++refused, 0));
        to.RefuseWith(0);
    }
}

TEST_F(ModuleRelay, UnroutableMessageIsCountedReleasedAndNotInspected) {
    // A pipe exists, but the sender is neither its father nor its child, so even the valid
    // destination "A" leads nowhere.
    m_service.Wire(&m_father, &m_a);
    // Only the destination may be read: no code, no number, no text.
    host::Item destination;
    // The mock returns the address of this item, so it has to live as long as the message does.
    destination.SetText(tiber_test::kDestinationIndex, "A");
    // NiceMock lets calls without an expectation pass in silence, so what is forbidden has to be
    // spelled out with Times(0) below.
    NiceMock<tiber_test::MockEsbMessage> message;
    EXPECT_CALL(message, GetItem(tiber_test::kItemDestination)).Times(AnyNumber()).WillRepeatedly(Return(&destination));
    EXPECT_CALL(message, GetItem(Ne(tiber_test::kItemDestination))).Times(0);
    EXPECT_CALL(message, IsExist(_)).Times(0);
    // Checked when the mock is destroyed. The mock lives on the stack and its Release frees
    // nothing, so a second call would be reported rather than crash.
    EXPECT_CALL(message, Release()).Times(1);

    EXPECT_EQ(m_service.Post(&message, &m_stranger), 0);
    EXPECT_EQ(m_service.Counters(), std::make_pair(0, 1));
    EXPECT_EQ(m_father.postCount() + m_a.postCount() + m_stranger.postCount(), 0u);
}

TEST_F(ModuleRelay, FathersMessageForNoChildOfItsIsUnroutable) {
    m_service.Wire(&m_father, &m_a);
    m_service.Wire(&m_stranger, &m_b);
    struct Case {
        host::Endpoint* from;
        const char* destination;
    };
    // Names are compared byte for byte: "a" and "A " do not reach the child "A", and an empty
    // destination is no wildcard. "B" is a child in the list, but of another father, so the sender
    // has to match as well as the name.
    const Case cases[] = {
        {&m_father, "nobody"}, {&m_father, "a"}, {&m_father, "A "},
        {&m_father, ""},       {&m_father, "B"},  // B's father is another service
    };
    int32_t unroutable = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        host::Message* message = NewMessage(c.destination, 1, 7);
        const uint64_t id = message->id();
        EXPECT_EQ(m_service.Post(message, c.from), 0);
        EXPECT_EQ(m_log.CountOf(id), 1u);
        EXPECT_EQ(m_service.Counters(), std::make_pair(0, ++unroutable));
    }
    EXPECT_EQ(m_father.postCount() + m_a.postCount() + m_b.postCount() + m_stranger.postCount(), 0u);
}

TEST_F(ModuleRelay, NullSenderIsReportedAndCountedAsUnroutable) {
    m_service.Wire(&m_father, &m_a);
    // With code 1 and number 7 this message would become "seven" if it were routed, so finding
    // "original" at its release shows that the rewriting step was not reached.
    host::Message* message = NewMessage("A", 1, 7);
    const uint64_t id = message->id();

    std::string released;
    m_log.SetInspector([&released](host::Message& m, int) { released = m.Text(tiber_test::kItemErrorText, 0); });
    // The failed assertion only prints: the post goes on and returns 0, and the message is then
    // treated like any other without a destination.
    const std::string diagnostics = tiber_test::StderrOf([&] { EXPECT_EQ(m_service.Post(message, nullptr), 0); });
    m_log.SetInspector(nullptr);

    EXPECT_THAT(diagnostics, ::testing::HasSubstr("Assertion failed: lpFromService, file chg_errinfo, line 91\n"));
    EXPECT_EQ(m_log.CountOf(id), 1u);
    EXPECT_EQ(released, "original") << "an unroutable message is not rewritten";
    EXPECT_EQ(m_service.Counters(), std::make_pair(0, 1));
    EXPECT_EQ(m_father.postCount() + m_a.postCount(), 0u);
}

TEST_F(ModuleRelay, MonitorReportsBothCountersAsIntegers) {
    const Reply fresh = m_service.Request(tiber_test::kMonitor);
    EXPECT_EQ(fresh.result, 0);
    ASSERT_EQ(fresh.answer.columns().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const host::AnswerColumn& column = fresh.answer.columns()[i];
        EXPECT_EQ(column.name, i == 0 ? "PostErrCount" : "NoDestCount");
        EXPECT_EQ(column.type, 'I');
        EXPECT_EQ(column.width, 255);
        EXPECT_EQ(column.scale, 4);
    }
    // Two values under two columns make one row, present even before anything has been posted.
    ASSERT_EQ(fresh.answer.values().size(), 2u);
    EXPECT_EQ(fresh.answer.values()[0].kind, host::AnswerValue::Kind::kInt);
    EXPECT_EQ(fresh.answer.values()[1].kind, host::AnswerValue::Kind::kInt);
    EXPECT_EQ(m_service.Counters(), std::make_pair(0, 0));

    m_service.Wire(&m_father, &m_a);
    m_a.RefuseWith(5);
    // The first two posts reach the child and are refused, the next three come from outside any
    // pipe. The counters must read (2, 3), and all five messages end up released by the service.
    for (int i = 0; i < 2; ++i) m_service.Post(NewMessage("A"), &m_father);
    for (int i = 0; i < 3; ++i) m_service.Post(NewMessage("A"), &m_stranger);
    EXPECT_EQ(m_service.Counters(), std::make_pair(2, 3));
    EXPECT_EQ(m_log.count(), 5u);
}

// ---------------------------------------------------------------------------
// Which pipe a message takes

TEST_F(ModuleRelay, FirstMatchingPipeWins) {
    host::Endpoint x("X");
    host::Endpoint c("C");
    host::Endpoint otherA("A");  // a second child with the same name
    struct Case {
        const char* what;
        std::vector<std::pair<host::Endpoint*, host::Endpoint*>> pipes;  // father, child
        host::Endpoint* from;
        const char* destination;
        host::Endpoint* expected;
    };
    // A sender that is a pipe's child sends to that pipe's father, and the destination is ignored;
    // a sender that is the father needs the child's name. In the third case F posts to "C" over
    // the pipes X-F and F-C: the first has F as its child, so the message goes up to X although
    // the second would match by name.
    const Case cases[] = {
        {"a father's message goes to the named child", {{&m_father, &m_a}, {&m_father, &m_b}}, &m_father, "B", &m_b},
        {"a child's message goes to its father whatever it names",
         {{&m_father, &m_a}, {&m_father, &m_b}},
         &m_a,
         "B",
         &m_father},
        {"the child of X and father of C sends up first", {{&x, &m_father}, {&m_father, &c}}, &m_father, "C", &x},
        {"a child of two pipes goes to the earlier father", {{&m_father, &c}, {&x, &c}}, &c, "", &m_father},
        {"two children of one name: the earlier one", {{&m_father, &m_a}, {&m_father, &otherA}}, &m_father, "A", &m_a},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new service for each case, so that pipes of an earlier case cannot take the message.
        // The endpoints are shared, hence the counts noted below.
        ModuleService service;
        ASSERT_EQ(service.Start(), 0);
        for (const auto& pipe : k.pipes) service.Wire(pipe.first, pipe.second);
        std::map<host::Endpoint*, std::size_t> before;
        for (host::Endpoint* endpoint : {&m_father, &m_a, &m_b, &x, &c, &otherA})
            before[endpoint] = endpoint->postCount();

        host::Message* message = NewMessage(k.destination);
        EXPECT_EQ(service.Post(message, k.from), 0);

        for (const auto& entry : before) {
            // Every endpoint is checked, not just the expected one: one delivery there and none
            // elsewhere. The second "A" is marked because its name alone would not tell it from
            // the first.
            EXPECT_EQ(entry.first->postCount() - entry.second, entry.first == k.expected ? 1u : 0u)
                << entry.first->GetServiceName() << (entry.first == &otherA ? " (the second A)" : "");
        }
        EXPECT_EQ(service.Counters(), std::make_pair(0, 0));
    }
}

TEST_F(ModuleRelay, EmptyChildNameMatchesAnEmptyDestination) {
    host::Endpoint unnamed("");
    m_service.Wire(&m_father, &unnamed);
    EXPECT_EQ(m_service.Pipes(), (Pipes{{"F", ""}}));

    m_service.Post(NewMessage(""), &m_father);
    // This message has no destination item at all. It is routed as if the destination were empty
    // and so reaches the unnamed child.
    host::Message* withoutDestination = host::Message::Create(&m_log);
    m_service.Post(withoutDestination, &m_father);
    EXPECT_EQ(unnamed.postCount(), 2u);

    // The empty name is a name like others, not a catch-all: a message for "x" is dropped and
    // counted.
    m_service.Post(NewMessage("x"), &m_father);
    EXPECT_EQ(unnamed.postCount(), 2u);
    EXPECT_EQ(m_service.Counters(), std::make_pair(0, 1));
}

TEST_F(ModuleRelay, LongNamesAreCutTo261Bytes) {
    std::string head;
    // A repeating alphabet rather than one letter, so that a cut at a wrong place would show. 261
    // is 10 * 26 + 1, so the last byte is 'a' again.
    for (int i = 0; head.size() < 261; ++i) head += static_cast<char>('a' + i % 26);
    ASSERT_EQ(head.size(), 261u);
    host::Endpoint child(head + std::string(39, '#'));
    host::Endpoint father(std::string(300, 'F'));
    m_service.Wire(&father, &child);
    // Both names were 300 bytes long when wired and are listed with their first 261.
    EXPECT_EQ(m_service.Pipes(), (Pipes{{std::string(261, 'F'), head}}));

    struct Case {
        std::string destination;
        bool reaches;
    };
    // The destination is cut like the names before they are compared, so a different tail after
    // byte 261 still matches. 260 bytes are too few, and 260 bytes plus "#" have the right length
    // but differ in the last byte, which is 'a' in the child's name.
    const Case cases[] = {
        {head + std::string(39, '#'), true}, {head + "-another tail", true},     {head, true},
        {head.substr(0, 260), false},        {head.substr(0, 260) + "#", false},
    };
    std::size_t delivered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination.size());
        m_service.Post(NewMessage(c.destination), &father);
        if (c.reaches) ++delivered;
        // Checked after every post, so a wrong delivery is caught at its own case; the count ends
        // at 3.
        EXPECT_EQ(child.postCount(), delivered);
    }
}

// ---------------------------------------------------------------------------
// Wiring and the pipe listing

TEST_F(ModuleRelay, PendingChildWaitsForItsFather) {
    host::Endpoint g("G");
    host::Endpoint ospf("ospf");
    host::Endpoint upper("OSPF");
    host::Endpoint longer("ospfx");
    host::Endpoint shorter("osp");
    struct Step {
        bool child;             // SetChild, else SetFather
        IMessageService* with;  // may be null
    };
    auto child = [](IMessageService* s) { return Step{true, s}; };
    auto father = [](IMessageService* s) { return Step{false, s}; };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        Pipes expected;
    };
    // SetChild only notes a pending child; the next SetFather joins it to a father as a pipe and
    // clears the note. So child A, father F, father G gives the one pipe F-A, as nothing is
    // pending when G comes. Only the exact name "ospf" is passed over, and it leaves an earlier
    // pending child in place.
    const Case cases[] = {
        {"a father with nothing pending", {father(&m_father)}, {}},
        {"the later child replaces the pending one", {child(&m_a), child(&m_b), father(&m_father)}, {{"F", "B"}}},
        {"ospf is not taken as a child", {child(&m_a), child(&ospf), father(&m_father)}, {{"F", "A"}}},
        {"ospf alone leaves nothing pending", {child(&ospf), father(&m_father)}, {}},
        {"OSPF is another name", {child(&upper), father(&m_father)}, {{"F", "OSPF"}}},
        {"ospfx is another name", {child(&longer), father(&m_father)}, {{"F", "ospfx"}}},
        {"osp is another name", {child(&shorter), father(&m_father)}, {{"F", "osp"}}},
        {"a null child changes nothing", {child(&m_a), child(nullptr), father(&m_father)}, {{"F", "A"}}},
        {"a null father changes nothing", {child(&m_a), father(nullptr), father(&m_father)}, {{"F", "A"}}},
        {"a formed pipe empties the pending one", {child(&m_a), father(&m_father), father(&g)}, {{"F", "A"}}},
        {"the same pair twice is two pipes",
         {child(&m_a), father(&m_father), child(&m_a), father(&m_father)},
         {{"F", "A"}, {"F", "A"}}},
        {"a pending child is not listed", {child(&m_a), father(&m_father), child(&m_b)}, {{"F", "A"}}},
        {"pipes in the order formed",
         {child(&m_b), father(&g), child(&m_a), father(&m_father)},
         {{"G", "B"}, {"F", "A"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModuleService service;
        ASSERT_EQ(service.Start(), 0);
        for (const Step& step : c.steps) {
            // Success is the answer to each step, also to those that change nothing, such as a
            // null neighbour or "ospf". The caller can't tell from the result whether a pipe was
            // formed.
            EXPECT_THAT(step.child ? service.service()->SetChild(step.with) : service.service()->SetFather(step.with),
                        tiber_test::Succeeded());
        }
        EXPECT_EQ(service.Pipes(), c.expected);
    }
}

TEST_F(ModuleRelay, PipeNamesAreThoseAtWiringTime) {
    m_service.Wire(&m_father, &m_a);
    // Both ends are renamed after wiring. The listing and the routing must go on using the names
    // noted when the pipe was formed, so "A" still reaches this endpoint.
    m_a.SetServiceName("renamed");
    m_father.SetServiceName("renamed father");
    EXPECT_EQ(m_service.Pipes(), (Pipes{{"F", "A"}}));
    m_service.Post(NewMessage("A"), &m_father);
    EXPECT_EQ(m_a.postCount(), 1u) << "routing uses the recorded name";
}

TEST_F(ModuleRelay, PipeListingIsIndexedInListOrder) {
    // With no pipes the request still succeeds and describes its columns, so a host can lay out an
    // empty table.
    const Reply empty = m_service.Request(tiber_test::kAllPipes);
    EXPECT_EQ(empty.result, 0);
    ASSERT_EQ(empty.answer.columns().size(), 3u);
    const char* const names[] = {"Index", "Father", "Child"};
    const char types[] = {'I', 'S', 'S'};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(empty.answer.columns()[i].name, names[i]);
        EXPECT_EQ(empty.answer.columns()[i].type, types[i]);
        EXPECT_EQ(empty.answer.columns()[i].width, 255);
        EXPECT_EQ(empty.answer.columns()[i].scale, 4);
    }
    EXPECT_TRUE(empty.answer.values().empty());

    m_service.Wire(&m_father, &m_a);
    m_service.Wire(&m_father, &m_b);
    // A is now the child of two pipes. Each pipe gets a row of its own, numbered from 0 in the
    // order formed.
    m_service.Wire(&m_stranger, &m_a);
    const Reply listed = m_service.Request(tiber_test::kAllPipes);
    ASSERT_EQ(listed.answer.rowCount(), 3u) << listed.answer;
    const char* const rows[][2] = {{"F", "A"}, {"F", "B"}, {"S", "A"}};
    for (std::size_t row = 0; row < 3; ++row) {
        const host::AnswerValue* index = listed.answer.At(row, std::size_t{0});
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(index->kind, host::AnswerValue::Kind::kInt);
        EXPECT_EQ(index->number, static_cast<int32_t>(row));
        EXPECT_EQ(listed.answer.At(row, std::size_t{1})->text, rows[row][0]);
        EXPECT_EQ(listed.answer.At(row, std::size_t{2})->text, rows[row][1]);
    }
}

// ---------------------------------------------------------------------------
// Unwiring

// Neighbours that write every SetChild/SetFather into one shared log, as
// "F1.SetChild(C1)"; any other call but GetServiceName is a fault.
class ModuleJoin : public ::testing::Test {
protected:
    using Neighbour = StrictMock<tiber_test::MockMessageService>;

    void SetUp() override { ASSERT_EQ(m_service.Start(), 0); }

    // Makes a neighbour owned by the fixture. The reference stays good while more are made,
    // because the vector holds pointers and moves only those when it grows.
    Neighbour& Make(const std::string& name) {
        auto neighbour = std::make_unique<Neighbour>();
        Neighbour& n = *neighbour;
        m_names[&n] = name;
        m_owned.push_back(std::move(neighbour));
        // The name is returned from the map's own string. Adding entries to a std::map does not
        // move the others, so the pointer stays valid.
        EXPECT_CALL(n, GetServiceName()).Times(AnyNumber()).WillRepeatedly(Return(m_names[&n].c_str()));
        EXPECT_CALL(n, SetChild(_)).Times(AnyNumber()).WillRepeatedly([this, &n](IMessageService* s) {
            m_log.push_back(NameOf(&n) + ".SetChild(" + NameOf(s) + ")");
            return 7;  // the module does not look at it
        });
        EXPECT_CALL(n, SetFather(_)).Times(AnyNumber()).WillRepeatedly([this, &n](IMessageService* s) {
            m_log.push_back(NameOf(&n) + ".SetFather(" + NameOf(s) + ")");
            return 7;
        });
        return n;
    }

    // An unknown pointer becomes "?" so that it shows up in the compared log. find is used because
    // operator[] would add an entry for it.
    std::string NameOf(IMessageService* service) const {
        if (service == nullptr) return "null";
        if (service == m_service.service()) return "self";
        auto it = m_names.find(service);
        return it == m_names.end() ? "?" : it->second;
    }

    // Declared before the service and so destroyed after it: the mocks outlive the service that
    // was wired to them.
    std::vector<std::unique_ptr<Neighbour>> m_owned;
    std::map<IMessageService*, std::string> m_names;
    std::vector<std::string> m_log;
    ModuleService m_service;
};

TEST_F(ModuleJoin, RelinksEveryPipeInOrderThenForgetsThem) {
    Neighbour& f1 = Make("F1");
    Neighbour& c1 = Make("C1");
    Neighbour& f2 = Make("F2");
    Neighbour& c2 = Make("C2");
    m_service.Wire(&f1, &c1);
    m_service.Wire(&f2, &c2);
    ASSERT_EQ(m_service.Pipes().size(), 2u);
    ASSERT_TRUE(m_log.empty()) << "wiring tells the neighbours nothing";

    EXPECT_THAT(m_service.service()->JoinNeighbours(), tiber_test::Succeeded());
    // Pipe by pipe in the order formed, and within a pipe the father is told of its child before
    // the child is told of its father.
    EXPECT_EQ(m_log,
              (std::vector<std::string>{"F1.SetChild(C1)", "C1.SetFather(F1)", "F2.SetChild(C2)", "C2.SetFather(F2)"}));
    EXPECT_EQ(m_service.Pipes(), Pipes{});

    // Cleared so that the second call is seen alone; it succeeds and calls nobody, as the first
    // has used up the pipes.
    m_log.clear();
    EXPECT_THAT(m_service.service()->JoinNeighbours(), tiber_test::Succeeded());
    EXPECT_TRUE(m_log.empty()) << ::testing::PrintToString(m_log);
}

TEST_F(ModuleJoin, PipesThroughItselfAreCutAndThePendingChildStays) {
    Neighbour& f = Make("F");
    Neighbour& c = Make("C");
    Neighbour& f2 = Make("F2");
    Neighbour& c2 = Make("C2");
    Neighbour& pending = Make("P");
    Neighbour& g = Make("G");
    IMessageService* self = m_service.service();
    // The service is wired as the child of one pipe and as the father of the next. Leaving must
    // not hand out its own pointer: F and C are each told null instead, while F2 and C2 are joined
    // as usual.
    m_service.Wire(&f, self);
    m_service.Wire(self, &c);
    m_service.Wire(&f2, &c2);
    self->SetChild(&pending);
    ASSERT_EQ(m_service.Pipes(), (Pipes{{"F", "rewriter"}, {"rewriter", "C"}, {"F2", "C2"}}));

    EXPECT_THAT(self->JoinNeighbours(), tiber_test::Succeeded());
    EXPECT_EQ(m_log, (std::vector<std::string>{"F.SetChild(null)", "C.SetFather(null)", "F2.SetChild(C2)",
                                               "C2.SetFather(F2)"}));
    EXPECT_EQ(m_service.Pipes(), Pipes{});

    // The child noted before JoinNeighbours was not dropped with the pipes: a father set now forms
    // the pipe G-P.
    self->SetFather(&g);
    EXPECT_EQ(m_service.Pipes(), (Pipes{{"G", "P"}}));
}

// The list is taken out before the first neighbour is called, so that a
// neighbour that calls back from its SetChild finds it empty: a nested
// JoinNeighbours joins nothing twice, and a pipe wired from there stays.
TEST_F(ModuleJoin, ACallBackFromANeighbourFindsTheListAlreadyEmpty) {
    Neighbour& f1 = Make("F1");
    Neighbour& c1 = Make("C1");
    Neighbour& f2 = Make("F2");
    Neighbour& c2 = Make("C2");
    Neighbour& g = Make("G");
    Neighbour& d = Make("D");
    m_service.Wire(&f1, &c1);
    m_service.Wire(&f2, &c2);
    IMessageService* self = m_service.service();
    // Filled with a dummy pipe, so that finding it empty later proves the call-back ran and saw an
    // empty list.
    Pipes seenFromTheCallBack{{"?", "?"}};
    // gmock tries the newest expectation first, so this one overrides the general one from Make
    // and has to write the log line itself. WillOnce allows a single call: joining F1 and C1 twice
    // would fail here.
    EXPECT_CALL(f1, SetChild(&c1)).WillOnce([&](IMessageService*) {
        m_log.push_back("F1.SetChild(C1)");
        seenFromTheCallBack = m_service.Pipes();
        self->JoinNeighbours();
        m_service.Wire(&g, &d);
        return 0;
    });

    EXPECT_THAT(self->JoinNeighbours(), tiber_test::Succeeded());
    EXPECT_EQ(seenFromTheCallBack, Pipes{});
    EXPECT_EQ(m_log,
              (std::vector<std::string>{"F1.SetChild(C1)", "C1.SetFather(F1)", "F2.SetChild(C2)", "C2.SetFather(F2)"}));
    // The pipe formed during the call-back belongs to the new list: the outer JoinNeighbours
    // neither joins it nor clears it.
    EXPECT_EQ(m_service.Pipes(), (Pipes{{"G", "D"}}));
}

TEST_F(ModuleRelay, AfterJoinEveryMessageIsUnroutable) {
    m_service.Wire(&m_father, &m_a);
    m_service.Wire(&m_father, &m_b);
    EXPECT_THAT(self()->JoinNeighbours(), tiber_test::Succeeded());
    EXPECT_EQ(m_a.father(), &m_father);
    // F was told of A and then of B, and an endpoint keeps just the last child. Both children have
    // F as their father.
    EXPECT_EQ(m_father.child(), &m_b);

    // All three would have been delivered while the pipes stood, the last two because a child's
    // message goes to its father whatever it names.
    const std::pair<host::Endpoint*, const char*> posts[] = {{&m_father, "A"}, {&m_a, "F"}, {&m_b, ""}};
    for (const auto& post : posts) {
        host::Message* message = NewMessage(post.second, 1, 7);
        const uint64_t id = message->id();
        EXPECT_EQ(m_service.Post(message, post.first), 0);
        EXPECT_EQ(m_log.CountOf(id), 1u);
    }
    EXPECT_EQ(m_service.Counters(), std::make_pair(0, 3));
    EXPECT_EQ(m_father.postCount() + m_a.postCount() + m_b.postCount(), 0u);
}

// ---------------------------------------------------------------------------
// Re-entry

TEST_F(ModuleRelay, DestinationMayCallBackIntoTheServiceFromItsPostMsg) {
    m_service.Wire(&m_father, &m_a);
    // Inside its PostMsg the child changes the table, reads the listings,
    // sends the message back up and posts one that goes nowhere.
    std::vector<std::string> seenInside;
    // The handler runs inside the service's own PostMsg, with the outer call still unfinished. A
    // plain lock held by the service across the delivery would block the calls made here.
    m_a.SetHandler([&](IEsbMessage* message, IMessageService* sender) {
        EXPECT_EQ(sender, self());
        seenInside.push_back(tiber_test::ErrorText(message));
        // The message already carries "seven" from the way down. This changes the entry for number
        // 7 before the message is posted again, so the way up must look the text up afresh.
        EXPECT_EQ(m_service.Add("7", "changed inside"), "successful");
        EXPECT_EQ(m_service.Pipes().size(), 1u);
        EXPECT_EQ(m_service.Table().size(), 1u);
        sender->PostMsg(NewMessage("nobody"), &m_stranger);
        EXPECT_EQ(m_service.Counters(), std::make_pair(0, 1));
        // Posting the message back gives up ownership, so the handler neither releases nor touches
        // it afterwards. As A is the child, it goes to the father.
        EXPECT_EQ(sender->PostMsg(message, &m_a), 0);
    });

    host::Message* message = NewMessage("A", 1, 7);
    EXPECT_EQ(m_service.Post(message, &m_father), 0);

    EXPECT_EQ(seenInside, std::vector<std::string>{"seven"});
    std::vector<IEsbMessage*> atFather = m_father.TakeInbox();
    // The very message posted at the start comes back to its sender; nothing was copied on the
    // way.
    ASSERT_EQ(atFather, std::vector<IEsbMessage*>{message});
    EXPECT_EQ(message->Text(tiber_test::kItemErrorText, 0), "changed inside") << "rewritten again on the way up";
    message->Release();
    EXPECT_EQ(m_service.Counters(), std::make_pair(0, 1));
}

// Pipes wired into a loop would relay a message round for ever: the
// service passes it on 64 times, nested, and then drops it as having no
// destination. The endpoint also stops re-posting on its own after a few
// hundred rounds, so that without the service's limit the test fails
// instead of running out of stack.
TEST_F(ModuleRelay, MessageGoingRoundALoopIsDroppedAfterSixtyFourRelays) {
    constexpr std::size_t kRelays = 64;
    constexpr std::size_t kEndpointGivesUp = 4 * kRelays;
    host::Endpoint loop("L");
    // One endpoint is both father and child of the pipe, so everything it posts comes straight
    // back to it.
    m_service.Wire(&loop, &loop);
    std::size_t deliveries = 0;
    loop.SetHandler([&](IEsbMessage* message, IMessageService* sender) {
        ++deliveries;
        EXPECT_EQ(sender, self());
        if (deliveries < kEndpointGivesUp) {
            EXPECT_EQ(sender->PostMsg(message, &loop), 0);
        } else {
            // Once it stops posting, the endpoint owns the message and has to release it. With the
            // limit at work this branch is not reached, as 64 is below 256.
            message->Release();
        }
    });
    // A second message: the count starts again once the first has unwound.
    for (int32_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE("message " + std::to_string(round));
        deliveries = 0;
        host::Message* message = NewMessage("L");
        const uint64_t id = message->id();
        EXPECT_EQ(m_service.Post(message, &loop), 0);
        // The handler posts again on the 64th delivery too. That 65th pass is the one dropped, and
        // it still answers 0, so no level of the nesting learns of it.
        EXPECT_EQ(deliveries, kRelays);
        EXPECT_EQ(m_log.CountOf(id), 1u);
        // One drop for each message, however deep it was nested: (0, 1) after the first and (0, 2)
        // after the second.
        EXPECT_EQ(m_service.Counters(), std::make_pair(0, round));
    }
}

// The limit counts passes through one service, not relays on the thread:
// a chain of distinct services, each the father of the one before (a
// child's message goes to its father whatever it names), delivers at its
// end, rewritten once per service.
TEST(ModuleRelayChain, AChainOfTwoHundredFiftySixServicesDelivers) {
    constexpr int kServices = 256;
    std::vector<std::unique_ptr<ModuleService>> chain;
    for (int i = 0; i < kServices; ++i) {
        chain.push_back(std::make_unique<ModuleService>());
        // Every service has its own text for number 7, so the text that arrives tells which
        // service rewrote the message last.
        ASSERT_EQ(chain.back()->Start(tiber_test::TransformsXml({{"7", "seven " + std::to_string(i)}})), 0);
    }
    host::Endpoint start("start");
    host::Endpoint end("end");
    for (int i = 0; i < kServices; ++i) {
        // Service i has service i - 1 as child and service i + 1 as father, with the two endpoints
        // at the ends. A service passes itself on as sender, so the next one recognises its child
        // and sends the message further up.
        IMessageService* child = i == 0 ? static_cast<IMessageService*>(&start) : chain[i - 1]->service();
        IMessageService* father = i + 1 == kServices ? static_cast<IMessageService*>(&end) : chain[i + 1]->service();
        chain[i]->Wire(father, child);
    }
    host::ReleaseLog log;
    host::Message* message = tiber_test::RelayMessage(&log, "anyone", 1, 7);
    EXPECT_EQ(chain[0]->Post(message, &start), 0);
    const std::vector<IEsbMessage*> arrived = end.TakeInbox();
    ASSERT_EQ(arrived.size(), 1u) << "dropped on the way";
    // Each service overwrites the text of the one before, so the last one's, "seven 255", is left.
    EXPECT_EQ(tiber_test::ErrorText(arrived[0]), "seven " + std::to_string(kServices - 1));
    arrived[0]->Release();
    // This one release is the test's own: no service on the way released the message.
    EXPECT_EQ(log.count(), 1u);
    // A drop anywhere in the chain would show in that service's second counter, and the index
    // tells where it happened.
    for (int i = 0; i < kServices; ++i) EXPECT_EQ(chain[i]->Counters(), std::make_pair(0, 0)) << "service " << i;
}

}  // namespace
