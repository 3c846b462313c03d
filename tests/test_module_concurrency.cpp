// The pipe listing under parallel use: an operator lists the pipes while the
// host wires and unwires. (Relaying under parallel use, with the table
// changing, is test_module_relay_load.)
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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

}  // namespace
