// The rewriter while a host wires and unwires it with messages flowing.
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
using namespace std::chrono_literals;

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
