// The relay allocates nothing per message, on any of its paths.
//
// Also: an init that runs out of memory while it loads the table.
//
// This program replaces the global operator new and delete
// (support/heap_switch.h); the module is opened with the platform loader
// and its own allocations resolve to the same replacement (checked first,
// around a call known to allocate in the module). Allocations are counted
// only while the module's PostMsg runs.
//
// What runs inside that window besides the module is host code: the
// message's item calls, the destination's PostMsg, and, for a refused or
// unroutable message, the message's Release. The messages and destinations
// here allocate nothing in those calls (fixed item slots; a destination
// that keeps nothing), so every allocation counted is the module's own. A
// host's Release deletes the message, which is a free and not counted; the
// cases with host::Message messages show that, with items made before the
// window so that the host's GetItem finds them.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "host/endpoint.h"
#include "host/message.h"
#include "support/capture.h"
#include "support/heap_switch.h"
#include "support/module_fixture.h"

namespace {

using tiber_test::g_allocationFailsIn;
using tiber_test::g_allocations;
using tiber_test::g_countingAllocations;
using tiber_test::g_heapRefuses;

// Runs `work` with allocation number `n` (1-based, counted from its start)
// failing; the rest succeed.
template <typename Work>
void WithAllocationFailing(long n, Work&& work) {
    g_allocationFailsIn.store(n);
    work();
    g_allocationFailsIn.store(0);
}

// Allocations made while `work` runs.
template <typename Work>
long AllocationsDuring(Work&& work) {
    const long before = g_allocations.load();
    g_countingAllocations.store(true);
    work();
    g_countingAllocations.store(false);
    return g_allocations.load() - before;
}

}  // namespace

namespace {

using tiber_test::ModuleService;

constexpr int32_t kNumber = 56;
const char kText[] = "a replacement text longer than any short-string buffer";

TEST(RelayAllocations, ModuleAllocationsReachThisProgramsOperatorNew) {
    // A service object is made with new inside the module: if the module
    // used an operator new of its own, nothing would be counted here.
    const ModuleInfo& record = tiber_test::Record();
    ASSERT_NE(record.instance, nullptr);
    IKnown* service = nullptr;
    const long made = AllocationsDuring([&] { service = record.instance(); });
    ASSERT_NE(service, nullptr);
    EXPECT_GE(made, 1);
    service->Release();
}

enum class Path { kRewrite, kPassthrough, kChildToFather, kRefused, kNoDestination };

struct AllocationCase {
    const char* name;
    Path path;
    bool hostMessage;  // host::Message instead of the fixed-slot message
};

void PrintTo(const AllocationCase& c, std::ostream* os) {
    *os << c.name;
}

class RelayAllocationsPerPath : public testing::TestWithParam<AllocationCase> {};

// A host message with every item the relay reads already made.
host::Message* HostMessage(int32_t code) {
    return tiber_test::RelayMessage(nullptr, "child", code, kNumber, std::string(sizeof kText, 'x'));
}

void Fill(bench::BenchMessage& message, int32_t code) {
    message.Slot(bench::kTagDestination).SetString("child", 2);
    message.Slot(bench::kTagCode).SetInt(0, code);
    message.Slot(bench::kTagErrorNumber).SetInt(0, kNumber);
    message.Slot(bench::kTagErrorText).SetString("original", 0);
}

TEST_P(RelayAllocationsPerPath, NothingIsAllocatedPerMessage) {
    const AllocationCase& c = GetParam();
    constexpr int kWarmUp = 100;
    constexpr int kMessages = 20000;

    bench::BenchSink father("father");
    bench::BenchSink child("child");
    bench::BenchSink stranger("stranger");
    ModuleService module;
    ASSERT_EQ(module.Start(tiber_test::TransformsXml({{std::to_string(kNumber), kText}, {"7", "seven"}})), 0);
    module.Wire(&father, &child);
    if (c.path == Path::kRefused) child.RefuseWith(5);

    IMessageService* sender = &father;
    if (c.path == Path::kChildToFather) sender = &child;
    if (c.path == Path::kNoDestination) sender = &stranger;
    const int32_t code = c.path == Path::kPassthrough ? 0 : 1;
    // Refused and unroutable messages are released by the module, so a
    // host message is made anew for each; accepted ones are kept by nobody
    // and so can be posted again.
    const bool released = c.path == Path::kRefused || c.path == Path::kNoDestination;

    bench::BenchMessage fixed;
    Fill(fixed, code);
    host::Message* reused = c.hostMessage && !released ? HostMessage(code) : nullptr;
    long allocations = 0;
    for (int i = 0; i < kWarmUp + kMessages; ++i) {
        IEsbMessage* message = &fixed;
        if (c.hostMessage) message = released ? HostMessage(code) : reused;
        const long during = AllocationsDuring([&] { module.Post(message, sender); });
        if (i >= kWarmUp) allocations += during;
    }
    if (reused != nullptr) {
        if (code == 1) {
            EXPECT_EQ(tiber_test::ErrorText(reused), kText);
        }
        reused->Release();
    }
    if (!c.hostMessage) {
        EXPECT_EQ(fixed.releases(), released ? kWarmUp + kMessages : 0);
        if (c.path == Path::kRewrite || c.path == Path::kChildToFather) {
            EXPECT_STREQ(fixed.Slot(bench::kTagErrorText).GetString(0), kText);
        }
    }
    EXPECT_EQ(allocations, 0) << "over " << kMessages << " messages";
}

const AllocationCase kAllocationCases[] = {
    {"Rewrite", Path::kRewrite, false},
    {"Passthrough", Path::kPassthrough, false},
    {"ChildToFather", Path::kChildToFather, false},
    {"Refused", Path::kRefused, false},
    {"NoDestination", Path::kNoDestination, false},
    {"RewriteHostMessage", Path::kRewrite, true},
    {"RefusedHostMessage", Path::kRefused, true},
    {"NoDestinationHostMessage", Path::kNoDestination, true},
};

// A service whose table could not be loaded (memory ran out part-way) must
// not pass for initialised with part of its table: a second init would then
// answer 0 and keep the part.
TEST(InitOutOfMemory, LeavesNoPartialTableAndTheNextInitLoadsItAll) {
    std::string xml = "<plugin><transforms>";
    for (int n = 0; n < 64; ++n) xml += "<item errno=\"" + std::to_string(n) + "\" error_info=\"" + kText + "\"/>";
    xml += "</transforms></plugin>";

    // Hands everything in and makes the host's node objects (made on first
    // use, in calls that cannot fail), so that only the module allocates in
    // the init that follows.
    const auto prepare = [&xml](ModuleService& module) {
        module.UsePlugin(xml);
        module.UsePub(tiber_test::kPubXml);
        module.UseFactory();
        module.pub()->Root()->GetChild("AppInfo");
        module.plugin()->Root()->GetChild("args");
        IConfigObject* section = module.plugin()->Root()->GetChild("transforms");
        for (IConfigObject* child = section->FirstChild(); child != nullptr; child = child->NextSibling()) {}
    };

    // How many allocations a whole init makes, to fail one in the middle.
    long whole = 0;
    {
        ModuleService probe;
        prepare(probe);
        whole = AllocationsDuring([&] { ASSERT_EQ(probe.Init(), 0); });
        ASSERT_EQ(probe.Table().size(), 64u);
    }
    ASSERT_GT(whole, 64) << "each entry's text is allocated";

    for (const long failing : {whole / 2, whole}) {
        ModuleService module;
        prepare(module);
        int32_t result = 0;
        WithAllocationFailing(failing, [&] { result = module.Init(); });
        EXPECT_EQ(result, 1) << "allocation " << failing << " of " << whole << " failed";
        EXPECT_TRUE(module.Table().empty()) << "no partial table after allocation " << failing << " failed";
        {
            // Relayed before a second init: nothing may point at a text the
            // failed load made and dropped.
            host::Endpoint father("F");
            host::Endpoint child("A");
            module.Wire(&father, &child);
            host::Message* message = tiber_test::RelayMessage(nullptr, "A", 1, 5, "untouched");
            module.Post(message, &father);
            const std::vector<IEsbMessage*> arrived = child.TakeInbox();
            ASSERT_EQ(arrived.size(), 1u);
            EXPECT_EQ(tiber_test::ErrorText(arrived[0]), "untouched");
            arrived[0]->Release();
            module.service()->JoinNeighbours();
        }
        EXPECT_EQ(module.Init(), 0) << "a later init tries again";
        EXPECT_EQ(module.Table().size(), 64u);
    }
}

// Wiring when memory runs out: no exception leaves a slot, and nothing is
// half done. Unwiring allocates nothing at all; a pipe that cannot be made
// is not formed and its child stays pending.
TEST(WiringOutOfMemory, JoinNeighboursAllocatesNothingAndSetFatherFailsWhole) {
    ModuleService module;
    ASSERT_EQ(module.Start(), 0);
    // Neighbours that are services of the module too: linking them to each
    // other allocates nothing either (a host's endpoint would record it).
    ModuleService upstream;
    ModuleService downstream;
    ASSERT_EQ(upstream.Start("<plugin/>", "up"), 0);
    ASSERT_EQ(downstream.Start("<plugin/>", "down"), 0);
    module.Wire(upstream.service(), downstream.service());
    long allocations = -1;
    WithAllocationFailing(
        1, [&] { allocations = AllocationsDuring([&] { EXPECT_EQ(module.service()->JoinNeighbours(), 0); }); });
    EXPECT_EQ(allocations, 0);
    EXPECT_TRUE(module.Pipes().empty());
    // The unwiring made "down" the pending child of "up": a father completes it.
    upstream.service()->SetFather(downstream.service());
    EXPECT_EQ(upstream.Pipes(), (std::vector<tiber_test::PipeRow>{{"down", "down"}}));

    host::Endpoint father("F");
    host::Endpoint child("A");

    module.service()->SetChild(&child);
    // Each allocation SetFather makes, failing in turn.
    long whole = 0;
    {
        ModuleService probe;
        ASSERT_EQ(probe.Start(), 0);
        probe.service()->SetChild(&child);
        whole = AllocationsDuring([&] { probe.service()->SetFather(&father); });
    }
    ASSERT_GT(whole, 0);
    for (long failing = 1; failing <= whole; ++failing) {
        SCOPED_TRACE("allocation " + std::to_string(failing));
        const std::string written = tiber_test::StderrOf(
            [&] { WithAllocationFailing(failing, [&] { EXPECT_EQ(module.service()->SetFather(&father), 0); }); });
        if (!module.Pipes().empty()) {
            EXPECT_EQ(written, "") << "a pipe formed is not reported";
            break;  // this one did not fail: the rest would not either
        }
        EXPECT_THAT(written, testing::HasSubstr("SetFather")) << "the pipe that could not be formed is reported";
    }
    module.service()->SetFather(&father);
    EXPECT_EQ(module.Pipes(), (std::vector<tiber_test::PipeRow>{{"F", "A"}})) << "the child stayed pending";
}

// Meets `expected` threads inside a host call, each waiting (with a
// deadline) until all have come.
class Gathering {
public:
    explicit Gathering(int expected) : m_expected(expected) {}
    void Arrive() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (++m_arrived == m_expected) m_changed.notify_all();
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_arrived >= m_expected; })) {
            m_late = true;
        }
    }
    bool AllCame() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrived == m_expected && !m_late;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const int m_expected;
    int m_arrived = 0;
    bool m_late = false;
};

// Threads' first relays while no allocation succeeds, more at once than the
// records that need no heap: every message is delivered, none is lost or
// released, and nothing ends the process.
TEST(RelayOutOfMemory, FirstRelaysOfManyThreadsAtOnceAreDelivered) {
    constexpr int kThreads = 100;
    ModuleService module;
    ASSERT_EQ(module.Start(), 0);
    bench::BenchSink father("F");
    bench::BenchSink child("A");
    module.Wire(&father, &child);

    Gathering gathering(kThreads);
    // Each relay waits inside its epoch section until all are inside.
    std::vector<std::unique_ptr<bench::CodeHookMessage>> messages;
    for (int i = 0; i < kThreads; ++i) {
        messages.push_back(std::make_unique<bench::CodeHookMessage>([&gathering] { gathering.Arrive(); }, "A"));
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool start = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                if (!changed.wait_for(lock, std::chrono::seconds(30), [&] { return start; })) return;
            }
            module.Post(messages[static_cast<std::size_t>(i)].get(), &father);
        });
    }
    g_heapRefuses.store(true);
    {
        std::lock_guard<std::mutex> lock(mutex);
        start = true;
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
    g_heapRefuses.store(false);

    EXPECT_TRUE(gathering.AllCame()) << "all relays were inside at once";
    long released = 0;
    for (const auto& message : messages) released += message->releases();
    EXPECT_EQ(released, 0) << "every message was delivered";
    EXPECT_EQ(module.Counters(), (std::pair<int32_t, int32_t>{0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Paths, RelayAllocationsPerPath, testing::ValuesIn(kAllocationCases),
                         [](const testing::TestParamInfo<AllocationCase>& c) { return std::string(c.param.name); });

}  // namespace
