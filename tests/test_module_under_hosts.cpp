// The rewriter as real hosts use it, beyond the plain sequence of calls:
// messages whose GetItem creates items, hosts that call back into the
// service from the calls it makes (a relay, a listing, wiring), operators who list big
// tables while changes and traffic go on, and hosts that wire while
// messages flow.
//
// A call-back that would deadlock cannot be stopped from inside the test,
// so each such scenario runs on a thread of its own under a deadline; when
// the deadline passes, the program reports the hang and ends with a failure
// instead of hanging ctest.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/endpoint.h"
#include "support/capture.h"
#include "support/module_fixture.h"

namespace {

using tiber_test::ModuleService;
using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

// Runs `scenario` on a thread of its own; if it has not returned by the
// deadline, the scenario is stuck for good (its threads cannot be stopped),
// so the program says so and ends with a failure.
void RunWithDeadline(const char* what, std::function<void()> scenario) {
    std::packaged_task<void()> task(std::move(scenario));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(kDeadline) != std::future_status::ready) {
        // Standard output: a test may be capturing standard error.
        std::printf("HANG: %s did not end within %lld s (deadlock)\n", what,
                    static_cast<long long>(std::chrono::seconds(kDeadline).count()));
        std::fflush(stdout);
        std::_Exit(1);
    }
    runner.join();
    done.get();
}

// ---------------------------------------------------------------------------
// Messages the relay does not rewrite stay as they were

struct UntouchedCase {
    const char* name;
    bool fromChild;                 // child to father, else father to child
    int32_t code;                   // item 3
    std::optional<int32_t> number;  // item 19
    bool rewritten;                 // item 20 written with the table's text
};

void PrintTo(const UntouchedCase& c, std::ostream* os) {
    *os << c.name;
}

class ModuleUntouched : public testing::TestWithParam<UntouchedCase> {};

// host::Message creates an item on GetItem: a relay that fetched item 20
// without writing it would leave an empty item 20 behind.
TEST_P(ModuleUntouched, Item20IsFetchedOnlyWhenItIsWritten) {
    const UntouchedCase& c = GetParam();
    host::Endpoint father("F");
    host::Endpoint child("A");
    ModuleService module;
    ASSERT_EQ(module.Start(tiber_test::TransformsXml({{"7", "seven"}})), 0);
    module.Wire(&father, &child);

    host::Message* message = host::Message::Create();
    message->SetText(tiber_test::kItemDestination, tiber_test::kDestinationIndex, "A");
    message->SetInt(tiber_test::kItemCode, 0, c.code);
    if (c.number) message->SetInt(tiber_test::kItemErrorNumber, 0, *c.number);
    module.Post(message, c.fromChild ? static_cast<IMessageService*>(&child) : &father);

    host::Endpoint& destination = c.fromChild ? father : child;
    ASSERT_EQ(destination.TakeInbox(), std::vector<IEsbMessage*>{message});
    EXPECT_EQ(message->Has(tiber_test::kItemErrorText), c.rewritten);
    if (c.rewritten) {
        EXPECT_EQ(message->Text(tiber_test::kItemErrorText, 0), "seven");
    }
    EXPECT_EQ(message->Has(tiber_test::kItemErrorNumber), c.number.has_value()) << "item 19 is tested, not made";
    message->Release();
}

const UntouchedCase kUntouchedCases[] = {
    {"DownNumberNotInTable", false, 1, 8, false}, {"UpNumberNotInTable", true, 1, 8, false},
    {"DownCodeNotOne", false, 2, 7, false},       {"UpNoErrorNumber", true, 1, std::nullopt, false},
    {"DownRewritten", false, 1, 7, true},         {"UpRewritten", true, 1, 7, true},
};

INSTANTIATE_TEST_SUITE_P(Relay, ModuleUntouched, testing::ValuesIn(kUntouchedCases),
                         [](const testing::TestParamInfo<UntouchedCase>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------
// Call-backs from the host calls a relay, a listing or a wiring call makes

// Where a relay calls the host after it found its route: the message's
// calls, in the relay's order.
enum class HookAt { kGetItem3, kGetInt3, kIsExist19, kGetItem19, kGetInt19, kSetString20 };

// A message with the four items the relay uses that runs a hook, once, at
// one of the calls the relay makes after finding its route.
class HookedMessage final : public IEsbMessage {
public:
    class Item final : public IEsbItem {
    public:
        Item(HookedMessage& owner, int32_t tag) : m_owner(owner), m_tag(tag) {}
        const char* GetString(int32_t) noexcept override { return m_text.c_str(); }
        int32_t GetInt(int32_t) noexcept override {
            if (m_tag == tiber_test::kItemCode) m_owner.Reached(HookAt::kGetInt3);
            if (m_tag == tiber_test::kItemErrorNumber) m_owner.Reached(HookAt::kGetInt19);
            return m_number;
        }
        int32_t SetString(const char* text, int32_t) noexcept override {
            m_text = text != nullptr ? text : "";
            if (m_tag == tiber_test::kItemErrorText) m_owner.Reached(HookAt::kSetString20);
            return 0;
        }
        std::string m_text;
        int32_t m_number = 0;

    private:
        HookedMessage& m_owner;
        const int32_t m_tag;
    };

    HookedMessage(const char* destination, int32_t number, std::function<void()> hook, HookAt at = HookAt::kSetString20)
        : m_destination(*this, tiber_test::kItemDestination),
          m_code(*this, tiber_test::kItemCode),
          m_number(*this, tiber_test::kItemErrorNumber),
          m_text(*this, tiber_test::kItemErrorText),
          m_other(*this, 0),
          m_hook(std::move(hook)),
          m_at(at) {
        m_destination.m_text = destination;
        m_code.m_number = 1;
        m_number.m_number = number;
        m_text.m_text = "original";
    }

    int32_t QueryInterface(const char*, void** out) noexcept override {
        if (out != nullptr) *out = nullptr;
        return 0;
    }
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override {
        ++m_releases;
        return 0;
    }
    IEsbItem* GetItem(int32_t tag) noexcept override {
        switch (tag) {
            case tiber_test::kItemDestination:
                return &m_destination;
            case tiber_test::kItemCode:
                Reached(HookAt::kGetItem3);
                return &m_code;
            case tiber_test::kItemErrorNumber:
                Reached(HookAt::kGetItem19);
                return &m_number;
            case tiber_test::kItemErrorText:
                return &m_text;
            default:
                return &m_other;
        }
    }
    int32_t IsExist(int32_t tag) noexcept override {
        if (tag == tiber_test::kItemErrorNumber) Reached(HookAt::kIsExist19);
        return tag == tiber_test::kItemErrorNumber ? 1 : 0;
    }
    int32_t AddTrace(const char*) noexcept override { return 0; }

    const std::string& text() const { return m_text.m_text; }
    std::atomic<int> m_releases{0};

private:
    void Reached(HookAt at) {
        if (at == m_at && m_hook) std::exchange(m_hook, nullptr)();
    }

    Item m_destination, m_code, m_number, m_text, m_other;
    std::function<void()> m_hook;
    const HookAt m_at;
};

// An answer that runs a hook at its first text.
class HookedAnswer final : public IMgrAnswer {
public:
    explicit HookedAnswer(std::function<void()> hook) : m_hook(std::move(hook)) {}
    int32_t AddField(const char* name, char type, int32_t width, int32_t scale) noexcept override {
        return m_answer.AddField(name, type, width, scale);
    }
    int32_t AddString(const char* text) noexcept override {
        if (m_hook) std::exchange(m_hook, nullptr)();
        return m_answer.AddString(text);
    }
    int32_t AddInt(int32_t value) noexcept override { return m_answer.AddInt(value); }
    host::MgrAnswer m_answer;

private:
    std::function<void()> m_hook;
};

class ModuleCallBacks : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_module.Start(tiber_test::TransformsXml({{"7", "seven"}, {"8", "eight"}})), 0);
        m_module.Wire(&m_father, &m_child);
    }

    // Makes an operator's change on another thread and waits for it: a
    // relay under way on this thread holds nothing the change waits for.
    void ChangeOnAnotherThread() {
        m_change = std::async(std::launch::async, [this] { return m_module.Add("9", "nine"); });
        m_changeDone = m_change.wait_for(kDeadline / 2) == std::future_status::ready;
    }
    void JoinWriter() {
        if (m_change.valid()) m_writerResult = m_change.get();
        EXPECT_TRUE(m_changeDone) << "the change waited for the relay under way";
    }

    // A rewritten relay from father to child, made from inside a call-back.
    void RelayInside() {
        host::Message* inner = tiber_test::RelayMessage(nullptr, "A", 1, 8);
        m_module.Post(inner, &m_father);
    }

    host::Endpoint m_father{"F"};
    host::Endpoint m_child{"A"};
    ModuleService m_module;
    std::future<std::string> m_change;
    std::string m_writerResult;
    bool m_changeDone = false;
};

TEST_F(ModuleCallBacks, SetStringRelaysAgainAfterAChangeOnAnotherThread) {
    HookedMessage message("A", 7, [this] {
        ChangeOnAnotherThread();
        RelayInside();
    });
    RunWithDeadline("a relay from inside SetString", [&] {
        m_module.Post(&message, &m_father);
        JoinWriter();
    });
    EXPECT_EQ(message.text(), "seven");
    EXPECT_EQ(m_writerResult, "successful");
    std::vector<IEsbMessage*> atChild = m_child.TakeInbox();
    ASSERT_EQ(atChild.size(), 2u) << "the inner message, then the outer one";
    EXPECT_EQ(tiber_test::ErrorText(atChild[0]), "eight");
    atChild[0]->Release();
    EXPECT_EQ(atChild[1], &message);
    EXPECT_EQ(m_module.Table().size(), 3u);
}

TEST_F(ModuleCallBacks, SetStringListsAfterAChangeOnAnotherThread) {
    size_t listed = 0;
    HookedMessage message("A", 7, [&] {
        ChangeOnAnotherThread();
        listed = m_module.Table().size();
    });
    RunWithDeadline("a listing from inside SetString", [&] {
        m_module.Post(&message, &m_father);
        JoinWriter();
    });
    EXPECT_EQ(listed, 3u) << "the listing sees the change made before it";
    EXPECT_EQ(m_writerResult, "successful");
    EXPECT_EQ(m_child.TakeInbox(), std::vector<IEsbMessage*>{&message});
}

TEST_F(ModuleCallBacks, ListingWhoseAnswerRelaysAfterAChangeOnAnotherThread) {
    HookedAnswer answer([this] {
        ChangeOnAnotherThread();
        RelayInside();
    });
    int32_t result = -2;
    RunWithDeadline("a relay from inside the listing's AddString", [&] {
        host::MgrRequest request;
        request.SetInt("function_id", tiber_test::kGetTable);
        result = m_module.manager()->ProcessRequest(&request, &answer);
        JoinWriter();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(answer.m_answer.rowCount(), 2u) << answer.m_answer;
    EXPECT_EQ(m_writerResult, "successful");
    std::vector<IEsbMessage*> atChild = m_child.TakeInbox();
    ASSERT_EQ(atChild.size(), 1u);
    EXPECT_EQ(tiber_test::ErrorText(atChild[0]), "eight");
    atChild[0]->Release();
}

TEST_F(ModuleCallBacks, PipeListingWhoseAnswerWiresTheService) {
    host::Endpoint otherFather("G");
    host::Endpoint otherChild("B");
    HookedAnswer answer([&] { m_module.Wire(&otherFather, &otherChild); });
    int32_t result = -2;
    RunWithDeadline("a wiring from inside the pipe listing's AddString", [&] {
        host::MgrRequest request;
        request.SetInt("function_id", tiber_test::kAllPipes);
        result = m_module.manager()->ProcessRequest(&request, &answer);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(answer.m_answer.rowCount(), 1u) << "the list as it was when the listing began";
    EXPECT_EQ(m_module.Pipes(), (std::vector<tiber_test::PipeRow>{{"F", "A"}, {"G", "B"}}));
}

// Every operation of the service from inside each host call that a relay
// makes after finding its route: the changes answer "successful" and take
// effect, and so does wiring; the relay itself goes on to its destination.
TEST_F(ModuleCallBacks, ChangesAndWiringFromInsideEachHostCallOfARelayTakeEffect) {
    const HookAt points[] = {HookAt::kGetItem3,  HookAt::kGetInt3,  HookAt::kIsExist19,
                             HookAt::kGetItem19, HookAt::kGetInt19, HookAt::kSetString20};
    for (const HookAt at : points) {
        SCOPED_TRACE("hook at call " + std::to_string(static_cast<int>(at)));
        ModuleService module;
        ASSERT_EQ(module.Start(tiber_test::TransformsXml({{"7", "seven"}, {"8", "eight"}})), 0);
        host::Endpoint father("F");
        host::Endpoint child("A");
        host::Endpoint otherFather("G");
        host::Endpoint otherChild("B");
        module.Wire(&father, &child);
        tiber_test::Reply added;
        tiber_test::Reply removed;
        HookedMessage message(
            "A", 7,
            [&] {
                added = module.Request(tiber_test::kAddItem, {{"errno", "9"}, {"errorinfo", "nine"}});
                removed = module.Request(tiber_test::kRemoveItem, {{"errno", "8"}});
                module.Wire(&otherFather, &otherChild);
            },
            at);
        RunWithDeadline("changes from inside a relay's host call", [&] { module.Post(&message, &father); });

        EXPECT_EQ(added.result, 0);
        EXPECT_EQ(ModuleService::ResultOf(added), "successful");
        EXPECT_EQ(ModuleService::ResultOf(removed), "successful");
        EXPECT_EQ(module.Table(), (std::vector<tiber_test::TableRow>{{7, "seven"}, {9, "nine"}}));
        EXPECT_EQ(module.Pipes(), (std::vector<tiber_test::PipeRow>{{"F", "A"}, {"G", "B"}}));
        EXPECT_EQ(child.TakeInbox(), std::vector<IEsbMessage*>{&message});
        EXPECT_EQ(message.m_releases.load(), 0);
    }
}

// JoinNeighbours from inside SetString unwires at once: the relay under way
// still reaches the end it had found, later messages have no destination.
TEST_F(ModuleCallBacks, JoinNeighboursFromInsideSetStringUnwires) {
    HookedMessage message("A", 7, [this] { m_module.service()->JoinNeighbours(); });
    RunWithDeadline("JoinNeighbours from inside SetString", [&] { m_module.Post(&message, &m_father); });
    EXPECT_EQ(m_child.TakeInbox(), std::vector<IEsbMessage*>{&message});
    EXPECT_EQ(m_module.Pipes(), std::vector<tiber_test::PipeRow>{});
    EXPECT_EQ(m_father.child(), &m_child) << "the father is linked to its child again";
    host::ReleaseLog released;
    m_module.Post(tiber_test::RelayMessage(&released, "A", 1, 7), &m_father);
    EXPECT_EQ(released.count(), 1u);
    EXPECT_EQ(m_module.Counters(), std::make_pair(0, 1));
}

// A neighbour that holds the first caller of one of its calls there (on
// GetServiceName or SetChild, once armed) until the test lets it go: the
// service's wiring calls make these without the mutex, and the hold shows
// that nothing waits for them.
class HeldNeighbour final : public IMessageService {
public:
    enum class At { kGetServiceName, kSetChild };
    HeldNeighbour(const char* name, At at) : m_end(name), m_at(at) {}

    void Arm() { m_armed = true; }
    // True once a caller is held, false after the deadline.
    bool WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kDeadline, [this] { return m_held; });
    }
    void LetGo() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_letGo = true;
        }
        m_changed.notify_all();
    }

    int32_t QueryInterface(const char* id, void** out) noexcept override { return m_end.QueryInterface(id, out); }
    int32_t AddRef() noexcept override { return 1; }
    int32_t Release() noexcept override { return 1; }
    int32_t PostMsg(IEsbMessage* message, IMessageService* sender) noexcept override {
        return m_end.PostMsg(message, sender);
    }
    int32_t SetFather(IMessageService* service) noexcept override { return m_end.SetFather(service); }
    int32_t SetChild(IMessageService* service) noexcept override {
        Hold(At::kSetChild);
        return m_end.SetChild(service);
    }
    int32_t JoinNeighbours() noexcept override { return m_end.JoinNeighbours(); }
    const char* GetServiceName() noexcept override {
        Hold(At::kGetServiceName);
        return m_end.GetServiceName();
    }
    void SetServiceName(const char* name) noexcept override { m_end.SetServiceName(name); }
    int32_t GetStatus() noexcept override { return m_end.GetStatus(); }
    int32_t ReservedHookA() noexcept override { return 0; }
    int32_t ReservedHookB() noexcept override { return 0; }

    host::Endpoint m_end;

private:
    void Hold(At at) {
        if (at != m_at || !m_armed.exchange(false)) return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, kDeadline, [this] { return m_letGo; });
    }

    const At m_at;
    std::atomic<bool> m_armed{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_letGo = false;
};

// A call-back lists the pipes or wires the service while another thread is
// held inside a host call of its own wiring call (SetFather asking the new
// father its name, JoinNeighbours telling a father its new child): neither
// waits for the other (a pipe lock held by the wiring thread while it waited
// once deadlocked these), and each sees the other's work as of that point.
TEST_F(ModuleCallBacks, CallBackWiringOrListingBesideWiringOnAnotherThread) {
    struct Shape {
        const char* name;
        bool callBackLists;  // else it calls SetChild
        bool otherJoins;     // else the other thread completes a pipe
        size_t listed;       // rows the call-back's listing shows
        std::vector<tiber_test::PipeRow> pipes;
    };
    const Shape shapes[] = {
        // SetFather is held before it forms G-P: the listing shows F-A only.
        {"list beside SetFather", true, false, 1, {{"F", "A"}, {"G", "P"}}},
        // JoinNeighbours took every pipe out before it called the father.
        {"list beside JoinNeighbours", true, true, 0, {}},
        // The pending child changes to L before SetFather forms its pipe.
        {"SetChild beside SetFather", false, false, 0, {{"F", "A"}, {"G", "L"}}},
        {"SetChild beside JoinNeighbours", false, true, 0, {}},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ModuleService module;
        ASSERT_EQ(module.Start(tiber_test::TransformsXml({{"7", "seven"}})), 0);
        HeldNeighbour father("F", HeldNeighbour::At::kSetChild);
        host::Endpoint child("A");
        host::Endpoint pendingChild("P");
        HeldNeighbour otherFather("G", HeldNeighbour::At::kGetServiceName);
        host::Endpoint lateChild("L");
        module.Wire(&father, &child);
        module.service()->SetChild(&pendingChild);
        HeldNeighbour& held = shape.otherJoins ? father : otherFather;
        held.Arm();
        std::thread other;
        size_t listedRows = 0;
        bool otherHeld = false;
        HookedMessage message("A", 7, [&] {
            other = std::thread([&] {
                if (shape.otherJoins) {
                    module.service()->JoinNeighbours();
                } else {
                    module.service()->SetFather(&otherFather);
                }
            });
            otherHeld = held.WaitUntilHeld();
            if (shape.callBackLists) {
                listedRows = module.Request(tiber_test::kAllPipes).answer.rowCount();
            } else {
                module.service()->SetChild(&lateChild);
            }
            held.LetGo();
        });
        RunWithDeadline(shape.name, [&] {
            module.Post(&message, &father);
            other.join();
        });
        EXPECT_TRUE(otherHeld) << "the other thread never reached its host call";
        EXPECT_EQ(child.TakeInbox(), std::vector<IEsbMessage*>{&message});
        if (shape.callBackLists) {
            EXPECT_EQ(listedRows, shape.listed);
        }
        EXPECT_EQ(module.Pipes(), shape.pipes);
    }
}

// A call-back that sleeps inside a relay holds nothing that others wait
// for: a change and relays on other threads complete while it sleeps.
TEST_F(ModuleCallBacks, AChangeAndOtherRelaysCompleteWhileACallBackSleeps) {
    bool changedInside = false;
    bool relayedInside = false;
    std::string changeResult;
    HookedMessage message("A", 7, [&] {
        std::future<std::string> change = std::async(std::launch::async, [this] { return m_module.Add("7", "new"); });
        std::future<void> relay = std::async(std::launch::async, [this] { RelayInside(); });
        changedInside = change.wait_for(10s) == std::future_status::ready;
        relayedInside = relay.wait_for(10s) == std::future_status::ready;
        changeResult = change.get();
        relay.get();
    });
    RunWithDeadline("a sleeping call-back", [&] { m_module.Post(&message, &m_father); });
    EXPECT_TRUE(changedInside) << "the change waited for the call-back";
    EXPECT_TRUE(relayedInside) << "another thread's relay waited for the call-back";
    EXPECT_EQ(changeResult, "successful");
    EXPECT_EQ(message.text(), "seven") << "the relay wrote the text it had found";
    std::vector<IEsbMessage*> atChild = m_child.TakeInbox();
    ASSERT_EQ(atChild.size(), 2u);
    EXPECT_EQ(tiber_test::ErrorText(atChild[0]), "eight");
    atChild[0]->Release();
}

// Many relays parked inside host calls at once (more threads than cores):
// changes and rewiring complete all the same, none of them waiting for a
// relay to come out.
TEST(ModuleUnderManyRelays, ChangesAndRewiringCompleteWhileThreeHundredRelaysAreInsideHostCalls) {
    constexpr int kRelays = 300;
    ModuleService module;
    ASSERT_EQ(module.Start(tiber_test::TransformsXml({{"7", "seven"}})), 0);
    host::Endpoint father("F");
    host::Endpoint child("A");
    host::Endpoint otherFather("G");
    host::Endpoint otherChild("B");
    module.Wire(&father, &child);

    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool open = false;
    std::vector<std::unique_ptr<HookedMessage>> messages;
    for (int i = 0; i < kRelays; ++i) {
        messages.push_back(std::make_unique<HookedMessage>("A", 7, [&] {
            std::unique_lock<std::mutex> lock(mutex);
            ++inside;
            changed.notify_all();
            // Longer than the test's own deadline, so that a change that
            // waits for the relays is caught before they give up.
            changed.wait_for(lock, 3 * kDeadline, [&] { return open; });
        }));
    }
    std::vector<std::thread> relays;
    for (int i = 0; i < kRelays; ++i) relays.emplace_back([&, i] { module.Post(messages[i].get(), &father); });
    const auto let = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    };
    bool allInside = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        allInside = changed.wait_for(lock, kDeadline, [&] { return inside == kRelays; });
    }
    bool done = false;
    if (allInside) {
        std::future<void> work = std::async(std::launch::async, [&] {
            for (int i = 0; i < 200; ++i) {
                module.Add(std::to_string(100 + i), "t");
                if (i % 2 == 1) module.Remove(std::to_string(100 + i));
                if (i % 10 == 0) {
                    module.Wire(&otherFather, &otherChild);
                    module.service()->JoinNeighbours();
                    module.Wire(&father, &child);
                }
            }
        });
        done = work.wait_for(kDeadline) == std::future_status::ready;
        let();
        if (done) work.get();
        if (!done) {
            std::printf("HANG: changes waited for relays inside host calls\n");
            std::fflush(stdout);
            std::_Exit(1);
        }
    }
    let();
    for (std::thread& relay : relays) relay.join();
    ASSERT_TRUE(allInside);
    EXPECT_TRUE(done);
    EXPECT_EQ(module.Table().size(), 101u);
    EXPECT_EQ(child.TakeInbox().size(), static_cast<size_t>(kRelays));
}

// ---------------------------------------------------------------------------
// The listing while the table changes

// Texts carry their number and version, and are long enough to tell a torn
// copy: "<n>/<v>:" then a fill that depends on both.
std::string VersionedText(int32_t number, int version, size_t length = 64) {
    const std::string head = std::to_string(number) + "/" + std::to_string(version) + ":";
    return head + std::string(length, static_cast<char>('a' + (number + version) % 26));
}
bool IsVersionOf(const std::string& text, int32_t number) {
    const size_t slash = text.find('/');
    const size_t colon = text.find(':');
    if (slash == std::string::npos || colon == std::string::npos || text.substr(0, slash) != std::to_string(number)) {
        return false;
    }
    const int version = std::atoi(text.substr(slash + 1, colon - slash - 1).c_str());
    const size_t length = text.size() - colon - 1;
    return text == VersionedText(number, version, length);
}

// A listing is the table of one instant, whatever changes run meanwhile.
// Even numbers stay, each with one text (some far longer than the others).
// One odd number at a time moves down through them in long steps: the
// changer adds the odd number kStep lower, then removes the one it had, so
// at every instant one or two movers are in the table, and two only as a
// pair n, n + kStep (or, at the wrap, the top and a low one). A walk of the
// table in pieces lists the mover twice or not at all when it steps over
// the place where one piece ends.
TEST(ModuleListingUnderChanges, EachListingIsTheTableOfOneInstant) {
    constexpr int32_t kStaying = 3000;
    constexpr int32_t kTop = 2 * kStaying - 1;
    constexpr int32_t kStep = 2 * 97;
    std::string xml = "<plugin><transforms>";
    for (int32_t n = 0; n < 2 * kStaying; n += 2) {
        const size_t length = n % 1000 == 0 ? 70 * 1024 : 64;
        xml += "<item errno=\"" + std::to_string(n) + "\" error_info=\"" + VersionedText(n, 0, length) + "\"/>";
    }
    xml += "<item errno=\"" + std::to_string(kTop) + "\" error_info=\"" + VersionedText(kTop, 0) + "\"/>";
    xml += "</transforms></plugin>";
    ModuleService module;
    ASSERT_EQ(module.Start(xml), 0);

    std::atomic<bool> stop{false};
    std::thread changer;
    // Ends the changer however the listings end (an assertion returns early).
    const std::unique_ptr<void, std::function<void(void*)>> joinChanger(&stop, [&](void*) {
        stop = true;
        if (changer.joinable()) changer.join();
    });
    changer = std::thread([&] {
        int32_t mover = kTop;
        for (int version = 1; !stop; ++version) {
            const int32_t next = mover - kStep < 1 ? kTop : mover - kStep;
            module.Add(std::to_string(next), VersionedText(next, version));
            module.Remove(std::to_string(mover));
            mover = next;
        }
    });
    for (int listing = 0; listing < 30; ++listing) {
        SCOPED_TRACE("listing " + std::to_string(listing));
        const std::vector<tiber_test::TableRow> rows = module.Table();
        size_t staying = 0;
        std::vector<int32_t> movers;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) {
                ASSERT_LT(rows[i - 1].number, rows[i].number) << "row " << i;
            }
            ASSERT_TRUE(IsVersionOf(rows[i].text, rows[i].number)) << "row " << i << ": " << rows[i].text.substr(0, 40);
            if (rows[i].number % 2 == 0) {
                ++staying;
                ASSERT_EQ(rows[i].text.rfind(std::to_string(rows[i].number) + "/0:", 0), 0u);
            } else {
                movers.push_back(rows[i].number);
            }
        }
        EXPECT_EQ(staying, static_cast<size_t>(kStaying)) << "every entry that stays is listed once";
        ASSERT_GE(movers.size(), 1u) << "the mover was in the table at every instant";
        ASSERT_LE(movers.size(), 2u);
        if (movers.size() == 2) {
            EXPECT_TRUE(movers[1] - movers[0] == kStep || movers[1] == kTop)
                << movers[0] << " and " << movers[1] << " were never in the table together";
        }
    }
}

// Relays rewrite while changers replace the same numbers and add and remove
// others (the index is rebuilt again and again): every text a relay writes
// is one that number had, whole. The relayers start once both changers have
// made a change, and every kStride relays each waits for the next
// replacement, so changes fall between every relayer's relays. Under AddressSanitizer this is also the
// test that nothing is freed while a relay may still read it.
TEST(ModuleReclamationUnderTraffic, RelaysWriteWholeTextsWhileChangesReplaceThem) {
    constexpr int kRelayers = 4;
    constexpr int kPerRelayer = 3000;
    constexpr int32_t kHot = 8;  // numbers 0..7 are replaced all the time
    constexpr int kStride = 500;
    ModuleService module;
    ASSERT_EQ(module.Start(tiber_test::TransformsXml({{"0", VersionedText(0, 0)}})), 0);
    for (int32_t n = 1; n < kHot; ++n) module.Add(std::to_string(n), VersionedText(n, 0));
    host::Endpoint father("F");
    std::atomic<int> torn{0};
    std::atomic<int> delivered{0};
    host::Endpoint child("A");
    child.SetHandler([&](IEsbMessage* message, IMessageService*) {
        const auto* m = static_cast<host::Message*>(message);
        if (!IsVersionOf(m->Text(tiber_test::kItemErrorText, 0), m->Int(tiber_test::kItemErrorNumber, 0))) ++torn;
        ++delivered;
        message->Release();
    });
    module.Wire(&father, &child);

    std::atomic<bool> stop{false};
    std::atomic<long> replaced{0};
    std::atomic<long> rounds{0};
    std::vector<std::thread> changers;
    changers.emplace_back([&] {
        for (int version = 1; !stop; ++version) {
            const int32_t n = version % kHot;
            module.Add(std::to_string(n), VersionedText(n, version, 16 + version % 200));
            replaced.fetch_add(1);
        }
    });
    changers.emplace_back([&] {
        for (int32_t round = 0; !stop; ++round) {
            const int32_t n = 1000 + round % 5000;
            module.Add(std::to_string(n), "cold");
            if (round % 3 != 0) module.Remove(std::to_string(n));
            rounds.fetch_add(1);
        }
    });
    // Waits until `done` has moved past `seen`; false after the deadline.
    const auto waitPast = [](const std::atomic<long>& done, long seen) {
        const auto limit = std::chrono::steady_clock::now() + kDeadline;
        while (done.load() <= seen) {
            if (std::chrono::steady_clock::now() >= limit) return false;
            std::this_thread::yield();
        }
        return true;
    };
    std::atomic<int> stalled{0};
    std::vector<std::thread> relayers;
    for (int r = 0; r < kRelayers; ++r) {
        relayers.emplace_back([&, r] {
            if (!waitPast(replaced, 0) || !waitPast(rounds, 0)) ++stalled;
            for (int i = 0; i < kPerRelayer; ++i) {
                if (i % kStride == kStride - 1 && !waitPast(replaced, replaced.load())) ++stalled;
                module.Post(tiber_test::RelayMessage(nullptr, "A", 1, (i + r) % kHot), &father);
            }
        });
    }
    for (std::thread& relayer : relayers) relayer.join();
    stop = true;
    for (std::thread& changer : changers) changer.join();
    EXPECT_EQ(stalled.load(), 0) << "a changer made no change within the deadline";
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(delivered.load(), kRelayers * kPerRelayer);
}

// ---------------------------------------------------------------------------
// Wiring while messages flow

// Posters relay through pairs that a wiring thread forms and unwires over
// and over. A relay must route by the wiring before or after a change:
// every message reaches the end it was meant for or is released by the
// service as unroutable, exactly once, and none reaches another. The
// wiring thread forms both pairs first and unwires nothing until each
// poster has posted its first kWiredPosts (a latch), so those are all
// delivered. (Under the sanitizers this is also the test that the
// route's look-up never reads an index that is being changed.)
TEST(ModuleWiringUnderTraffic, EveryMessageEndsOnceAtItsOwnEndOrAsUnroutable) {
    constexpr int kPosters = 3;
    constexpr int kPerPoster = 4000;
    constexpr int kWiredPosts = 200;
    constexpr int32_t kItemMeantFor = 50;  // which endpoint a message is for

    host::ReleaseLog released;
    std::vector<std::unique_ptr<host::Endpoint>> ends;
    std::atomic<int> misdelivered{0};
    std::atomic<int> delivered{0};
    for (int i = 0; i < 4; ++i) {
        ends.push_back(std::make_unique<host::Endpoint>(std::string(i % 2 == 0 ? "F" : "C") + std::to_string(i / 2)));
        host::Endpoint* self = ends.back().get();
        self->SetHandler([i, &misdelivered, &delivered](IEsbMessage* message, IMessageService*) {
            if (static_cast<host::Message*>(message)->Int(kItemMeantFor, 0) != i) ++misdelivered;
            ++delivered;
            message->Release();
        });
    }
    // ends: 0 F0, 1 C0 (pair 0, wired and unwired), 2 F1, 3 C1 (pair 1, likewise)
    ModuleService module;
    ASSERT_EQ(module.Start(tiber_test::TransformsXml({{"7", "seven"}})), 0);

    std::atomic<bool> stop{false};
    std::atomic<bool> wired{false};
    std::atomic<int> postersPastWired{0};
    std::thread wiring([&] {
        module.Wire(ends[0].get(), ends[1].get());
        module.Wire(ends[2].get(), ends[3].get());
        wired = true;
        const auto limit = std::chrono::steady_clock::now() + kDeadline;
        while (postersPastWired.load() < kPosters && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        for (int round = 0; !stop; ++round) {
            module.Wire(ends[0].get(), ends[1].get());
            module.Wire(ends[2].get(), ends[3].get());
            module.Pipes();
            if (round % 2 == 1) module.service()->JoinNeighbours();
        }
    });
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
        posters.emplace_back([&, p] {
            const auto limit = std::chrono::steady_clock::now() + kDeadline;
            while (!wired.load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
            for (int i = 0; i < kPerPoster; ++i) {
                if (i == kWiredPosts) postersPastWired.fetch_add(1);
                const int pair = (i + p) % 2;
                const bool up = i % 3 == 0;
                const int sender = 2 * pair + (up ? 1 : 0);
                const int meant = 2 * pair + (up ? 0 : 1);
                host::Message* message = tiber_test::RelayMessage(&released, "C" + std::to_string(pair), 1, 7);
                message->SetInt(kItemMeantFor, 0, meant);
                module.Post(message, ends[sender].get());
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    stop = true;
    wiring.join();

    const int total = kPosters * kPerPoster;
    const auto counters = module.Counters();
    EXPECT_EQ(misdelivered.load(), 0);
    EXPECT_EQ(counters.first, 0);
    EXPECT_EQ(delivered.load() + counters.second, total) << "delivered or unroutable, nothing else";
    EXPECT_EQ(released.count(), static_cast<size_t>(total)) << "each message released once, by its end or the service";
    EXPECT_GE(delivered.load(), kPosters * kWiredPosts) << "the posts made while both pairs were wired";
}

}  // namespace
