// The rewriter as real hosts use it, beyond the plain sequence of calls:
// messages whose GetItem creates items, hosts that call back into the
// service from the calls it makes under its lock, operators who list big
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
    bool fromChild;                   // child to father, else father to child
    int32_t code;                     // item 3
    std::optional<int32_t> number;    // item 19
    bool rewritten;                   // item 20 written with the table's text
};

void PrintTo(const UntouchedCase& c, std::ostream* os) { *os << c.name; }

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
    {"DownNumberNotInTable", false, 1, 8, false},
    {"UpNumberNotInTable", true, 1, 8, false},
    {"DownCodeNotOne", false, 2, 7, false},
    {"UpNoErrorNumber", true, 1, std::nullopt, false},
    {"DownRewritten", false, 1, 7, true},
    {"UpRewritten", true, 1, 7, true},
};

INSTANTIATE_TEST_SUITE_P(Relay, ModuleUntouched, testing::ValuesIn(kUntouchedCases),
                         [](const testing::TestParamInfo<UntouchedCase>& c) { return std::string(c.param.name); });

// ---------------------------------------------------------------------------
// Call-backs from host calls made under the lock, with a writer waiting

// A message with the four items the relay uses whose item 20 runs a hook,
// once, when the relay writes it (the call made under the read side).
class HookedMessage final : public IEsbMessage {
public:
    class TextItem final : public IEsbItem {
    public:
        explicit TextItem(HookedMessage& owner) : m_owner(owner) {}
        const char* GetString(int32_t) noexcept override { return m_text.c_str(); }
        int32_t GetInt(int32_t) noexcept override { return 0; }
        int32_t SetString(const char* text, int32_t) noexcept override {
            m_text = text != nullptr ? text : "";
            if (m_owner.m_hook) std::exchange(m_owner.m_hook, nullptr)();
            return 0;
        }
        std::string m_text = "original";

    private:
        HookedMessage& m_owner;
    };
    class PlainItem final : public IEsbItem {
    public:
        const char* GetString(int32_t) noexcept override { return m_text.c_str(); }
        int32_t GetInt(int32_t) noexcept override { return m_number; }
        int32_t SetString(const char* text, int32_t) noexcept override {
            m_text = text != nullptr ? text : "";
            return 0;
        }
        std::string m_text;
        int32_t m_number = 0;
    };

    HookedMessage(const char* destination, int32_t number, std::function<void()> hook)
        : m_text(*this), m_hook(std::move(hook)) {
        m_destination.m_text = destination;
        m_code.m_number = 1;
        m_number.m_number = number;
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
            case tiber_test::kItemDestination: return &m_destination;
            case tiber_test::kItemCode: return &m_code;
            case tiber_test::kItemErrorNumber: return &m_number;
            case tiber_test::kItemErrorText: return &m_text;
            default: return &m_other;
        }
    }
    int32_t IsExist(int32_t tag) noexcept override { return tag == tiber_test::kItemErrorNumber ? 1 : 0; }
    int32_t AddTrace(const char*) noexcept override { return 0; }

    const std::string& text() const { return m_text.m_text; }
    std::atomic<int> m_releases{0};

private:
    PlainItem m_destination, m_code, m_number, m_other;
    TextItem m_text;
    std::function<void()> m_hook;
};

// An answer that runs a hook at its first text: the listing's call that
// the old listing made under the read side.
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

    // Starts an operator's change on another thread and gives it time to
    // reach the lock, where it waits for the read side this thread holds.
    void StartWaitingWriter() {
        std::atomic<bool> started{false};
        m_writer = std::thread([this, &started] {
            started = true;
            m_writerResult = m_module.Add("9", "nine");
        });
        while (!started) std::this_thread::yield();
        std::this_thread::sleep_for(100ms);
    }
    void JoinWriter() {
        if (m_writer.joinable()) m_writer.join();
    }

    // A rewritten relay from father to child, made from inside a call-back.
    void RelayInside() {
        host::Message* inner = tiber_test::RelayMessage(nullptr, "A", 1, 8);
        m_module.Post(inner, &m_father);
    }

    host::Endpoint m_father{"F"};
    host::Endpoint m_child{"A"};
    ModuleService m_module;
    std::thread m_writer;
    std::string m_writerResult;
};

TEST_F(ModuleCallBacks, SetStringThatRelaysAgainWhileAWriterWaits) {
    HookedMessage message("A", 7, [this] {
        StartWaitingWriter();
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

TEST_F(ModuleCallBacks, SetStringThatListsWhileAWriterWaits) {
    size_t listed = 0;
    HookedMessage message("A", 7, [&] {
        StartWaitingWriter();
        listed = m_module.Table().size();
    });
    RunWithDeadline("a listing from inside SetString", [&] {
        m_module.Post(&message, &m_father);
        JoinWriter();
    });
    EXPECT_GE(listed, 2u);
    EXPECT_EQ(m_writerResult, "successful");
    EXPECT_EQ(m_child.TakeInbox(), std::vector<IEsbMessage*>{&message});
}

TEST_F(ModuleCallBacks, ListingWhoseAnswerRelaysWhileAWriterWaits) {
    HookedAnswer answer([this] {
        StartWaitingWriter();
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

// A change or a wiring made from under the read side on the same thread
// would wait for itself: it is refused (a line on standard error), not
// waited for, and nothing changes.
TEST_F(ModuleCallBacks, ChangesFromInsideSetStringAreRefusedNotWaitedFor) {
    host::Endpoint otherFather("G");
    host::Endpoint otherChild("B");
    tiber_test::Reply added;
    tiber_test::Reply removed;
    HookedMessage message("A", 7, [&] {
        added = m_module.Request(tiber_test::kAddItem, {{"errno", "9"}, {"errorinfo", "nine"}});
        removed = m_module.Request(tiber_test::kRemoveItem, {{"errno", "8"}});
        m_module.Wire(&otherFather, &otherChild);
        m_module.service()->JoinNeighbours();
    });
    const std::string err = tiber_test::StderrOf(
        [&] { RunWithDeadline("changes from inside SetString", [&] { m_module.Post(&message, &m_father); }); });

    EXPECT_EQ(added.result, -1);
    EXPECT_EQ(removed.result, -1);
    EXPECT_EQ(m_module.Table(), (std::vector<tiber_test::TableRow>{{7, "seven"}, {8, "eight"}}));
    EXPECT_EQ(m_module.Pipes(), (std::vector<tiber_test::PipeRow>{{"F", "A"}}));
    EXPECT_NE(err.find("called back from within a relay"), std::string::npos) << err;
    EXPECT_EQ(m_child.TakeInbox(), std::vector<IEsbMessage*>{&message});
    // After the relay the same calls work.
    EXPECT_EQ(m_module.Add("9", "nine"), "successful");
    m_module.Wire(&otherFather, &otherChild);
    EXPECT_EQ(m_module.Pipes().size(), 2u);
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

TEST(ModuleListingUnderChanges, RowsAscendOnceEachWithATextTheNumberHad) {
    // Even numbers stay, each with one text; odd ones are added, replaced
    // and removed while the listings run. Some texts are longer than a
    // chunk's byte budget.
    constexpr int32_t kStaying = 3000;
    std::string xml = "<plugin><transforms>";
    for (int32_t n = 0; n < 2 * kStaying; n += 2) {
        const size_t length = n % 1000 == 0 ? 70 * 1024 : 64;
        xml += "<item errno=\"" + std::to_string(n) + "\" error_info=\"" + VersionedText(n, 0, length) + "\"/>";
    }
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
        for (int round = 1; !stop; ++round) {
            for (int32_t n = 1 + 2 * (round % 7); n < 2 * kStaying && !stop; n += 2 * 37) {
                if ((n + round) % 3 == 0) {
                    module.Remove(std::to_string(n));
                } else {
                    module.Add(std::to_string(n), VersionedText(n, round));
                }
            }
        }
    });
    for (int listing = 0; listing < 10; ++listing) {
        const std::vector<tiber_test::TableRow> rows = module.Table();
        size_t staying = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) {
                ASSERT_LT(rows[i - 1].number, rows[i].number) << "listing " << listing << ", row " << i;
            }
            ASSERT_TRUE(IsVersionOf(rows[i].text, rows[i].number)) << "row " << i << ": " << rows[i].text.substr(0, 40);
            if (rows[i].number % 2 == 0) {
                ++staying;
                ASSERT_EQ(rows[i].text.rfind(std::to_string(rows[i].number) + "/0:", 0), 0u);
            }
        }
        EXPECT_EQ(staying, static_cast<size_t>(kStaying)) << "every entry that stays is listed once";
    }
}

// ---------------------------------------------------------------------------
// Wiring while messages flow

// Posters relay through a pipe that stays and through pairs that a wiring
// thread forms and unwires over and over. A relay must route by the wiring
// before or after a change: every message reaches the end it was meant
// for or is released by the service as unroutable, exactly once, and none
// reaches another. (Under the sanitizers this is also the test that the
// route's look-up never reads an index that is being changed.)
TEST(ModuleWiringUnderTraffic, EveryMessageEndsOnceAtItsOwnEndOrAsUnroutable) {
    constexpr int kPosters = 3;
    constexpr int kPerPoster = 4000;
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
    std::thread wiring([&] {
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
            for (int i = 0; i < kPerPoster; ++i) {
                const int pair = (i + p) % 2;
                const bool up = i % 3 == 0;
                const int sender = 2 * pair + (up ? 1 : 0);
                const int meant = 2 * pair + (up ? 0 : 1);
                host::Message* message =
                    tiber_test::RelayMessage(&released, "C" + std::to_string(pair), 1, 7);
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
    EXPECT_GT(delivered.load(), 0);
}

}  // namespace
