// The pipe listing under parallel use: an operator lists the pipes while the
// host wires and unwires; wiring from several threads. (Relaying under
// parallel use, with the table changing, is test_module_relay_load.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/endpoint.h"
#include "support/module_fixture.h"

namespace {

using tiber_test::ModuleService;

// An operator may list the pipes while the host wires or unwires: every
// listing must show a whole list, never one in the middle of a change.
TEST(ModulePipeListing, ListingDuringWiringSeesWholeLists) {
    constexpr int kRounds = 6;
    constexpr int kPipesPerRound = 150;
    host::Endpoint fathers[] = {host::Endpoint("F1"), host::Endpoint("F2")};
    host::Endpoint children[] = {host::Endpoint("c1"), host::Endpoint("c2"), host::Endpoint("c3")};
    ModuleService service;
    ASSERT_EQ(service.Start(), 0);

    std::atomic<bool> go{false};
    std::atomic<bool> wired{false};
    std::thread host([&] {
        while (!go.load()) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kPipesPerRound; ++i) service.Wire(&fathers[i % 2], &children[i % 3]);
            service.service()->JoinNeighbours();
        }
        wired.store(true);
    });

    std::map<std::string, int> faults;
    int listings = 0;
    go.store(true);
    while (!wired.load() || listings < 20) {
        ++listings;
        const tiber_test::Reply reply = service.Request(tiber_test::kAllPipes);
        const host::MgrAnswer& answer = reply.answer;
        if (answer.values().size() % 3 != 0) ++faults["a partial row"];
        if (answer.rowCount() > static_cast<std::size_t>(kPipesPerRound)) ++faults["more pipes than wired"];
        for (std::size_t row = 0; row < answer.rowCount(); ++row) {
            const host::AnswerValue* index = answer.At(row, std::size_t{0});
            const host::AnswerValue* father = answer.At(row, std::size_t{1});
            const host::AnswerValue* child = answer.At(row, std::size_t{2});
            if (index == nullptr || father == nullptr || child == nullptr) continue;
            if (index->number != static_cast<int32_t>(row)) ++faults["an index out of order"];
            const std::string expectedFather = row % 2 == 0 ? "F1" : "F2";
            const std::string expectedChild = "c" + std::to_string(row % 3 + 1);
            if (father->text != expectedFather || child->text != expectedChild) ++faults["a row not as wired"];
        }
    }
    host.join();
    for (const auto& fault : faults) ADD_FAILURE() << fault.first << " (" << fault.second << " listings)";
    EXPECT_EQ(service.Pipes(), std::vector<tiber_test::PipeRow>{});
    EXPECT_EQ(children[0].fatherCalls(), kRounds * kPipesPerRound / 3) << "each unwiring relinked every pipe";
}

// The counters are kept in shards by thread; a reading sums every shard.
// More threads than shards, all alive at once (so that each holds a record
// of its own, and the records' shards cover all of them), count refused
// and unroutable messages: nothing is lost.
TEST(ModuleCounters, ExactWhenMoreThreadsCountThanThereAreShards) {
    constexpr int kThreads = 150;
    constexpr int kEach = 40;
    ModuleService service;
    ASSERT_EQ(service.Start(), 0);
    host::Endpoint father("F");
    host::Endpoint child("A");
    child.RefuseWith(5);
    service.Wire(&father, &child);
    host::Endpoint stranger("X");

    std::mutex mutex;
    std::condition_variable all;
    int arrived = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            const auto postBoth = [&] {
                service.Post(tiber_test::RelayMessage(nullptr, "A", 0, std::nullopt), &father);    // refused by A
                service.Post(tiber_test::RelayMessage(nullptr, "A", 0, std::nullopt), &stranger);  // in no pipe
            };
            // The first relays give the thread its record; no thread ends
            // (and hands its record on) before every thread has one.
            postBoth();
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++arrived;
                all.notify_all();
                all.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == kThreads; });
            }
            for (int i = 1; i < kEach; ++i) postBoth();
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(service.Counters(), std::make_pair(kThreads * kEach, kThreads * kEach));
}

// Wiring from any thread holds for each call, not for a pair: the one pending
// pipe is shared by every thread, so two pairs that interleave cross. Each
// step runs on a thread of its own, one after the other.
TEST(ModuleWiring, PairsOfTwoThreadsThatInterleaveCross) {
    host::Endpoint f1("F1");
    host::Endpoint f2("F2");
    host::Endpoint a("A");
    host::Endpoint b("B");
    ModuleService service;
    ASSERT_EQ(service.Start(), 0);
    const auto onAThread = [](const std::function<void()>& step) { std::thread(step).join(); };
    onAThread([&] { service.service()->SetChild(&a); });    // the first host thread's pair begins
    onAThread([&] { service.service()->SetChild(&b); });    // the second's replaces its child
    onAThread([&] { service.service()->SetFather(&f1); });  // the first completes with B
    onAThread([&] { service.service()->SetFather(&f2); });  // nothing is pending any more
    EXPECT_EQ(service.Pipes(), (std::vector<tiber_test::PipeRow>{{"F1", "B"}}));
}

// Pairs that the host serialises, each SetChild with its SetFather under
// one host lock, come out whole from many threads while messages flow:
// every pair once, and each father's message reaches the child it names.
TEST(ModuleWiring, PairsThatTheHostSerialisesComeOutWholeFromManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kPairsEach = 40;
    ModuleService service;
    ASSERT_EQ(service.Start(), 0);
    std::vector<std::unique_ptr<host::Endpoint>> fathers;
    std::vector<std::vector<std::unique_ptr<host::Endpoint>>> children(kThreads);
    std::multiset<std::pair<std::string, std::string>> wanted;
    for (int t = 0; t < kThreads; ++t) {
        fathers.push_back(std::make_unique<host::Endpoint>("F" + std::to_string(t)));
        for (int k = 0; k < kPairsEach; ++k) {
            const std::string name = "C" + std::to_string(t) + "-" + std::to_string(k);
            children[t].push_back(std::make_unique<host::Endpoint>(name));
            wanted.emplace("F" + std::to_string(t), name);
        }
    }

    std::mutex pairLock;
    std::atomic<bool> wiring{true};
    std::thread poster([&] {
        while (wiring.load())
            service.Post(tiber_test::RelayMessage(nullptr, "C0-0", 0, std::nullopt), fathers[0].get());
    });
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t) {
        hosts.emplace_back([&, t] {
            for (int k = 0; k < kPairsEach; ++k) {
                std::lock_guard<std::mutex> pair(pairLock);
                service.Wire(fathers[t].get(), children[t][k].get());
            }
        });
    }
    for (std::thread& host : hosts) host.join();
    wiring.store(false);
    poster.join();

    std::multiset<std::pair<std::string, std::string>> formed;
    for (const tiber_test::PipeRow& row : service.Pipes()) formed.emplace(row.father, row.child);
    EXPECT_EQ(formed, wanted);
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kPairsEach; ++k) {
            host::Endpoint& child = *children[t][k];
            const std::size_t before = child.inboxSize();
            service.Post(tiber_test::RelayMessage(nullptr, child.GetServiceName(), 0, std::nullopt), fathers[t].get());
            EXPECT_EQ(child.inboxSize(), before + 1) << child.GetServiceName();
        }
    }
}

}  // namespace
