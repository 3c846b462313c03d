// The rewriter with hosts that call back into the service from the calls it
// makes (a relay, a listing, wiring): from inside each of them, changes,
// listings, relays and wiring complete and take effect.
//
// A call-back that would deadlock cannot be stopped from inside the test,
// so each such scenario runs under RunWithDeadline: when the deadline
// passes, the program reports the hang and ends with a failure instead of
// hanging ctest.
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
#include "support/deadline.h"
#include "support/module_fixture.h"

namespace {

using tiber_test::kDeadline;
using tiber_test::ModuleService;
using tiber_test::RunWithDeadline;
using namespace std::chrono_literals;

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

}  // namespace
