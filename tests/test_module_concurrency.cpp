// The pipe listing under parallel use: an operator lists the pipes while the
// host wires and unwires. (Relaying under parallel use, with the table
// changing, is test_relay_load.)
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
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

}  // namespace
