// The relay's bounds on one thread, at their edges. A message may pass
// through one service 64 times (pipes wired into a loop) and relays may nest
// 1024 deep (a chain of services, each posting into the next); at one pass
// or one relay more the message is counted once as having no destination
// and released once, by the service that refused to go deeper.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/endpoint.h"
#include "host/message.h"
#include "support/module_fixture.h"

namespace {

using tiber_test::ModuleService;

enum class Shape { kLoop, kChain };

struct Edge {
    const char* name;
    Shape shape;
    int relays;  // passes through the loop's service, or services the chain's message crosses
    bool delivered;
};

void PrintTo(const Edge& edge, std::ostream* os) {
    *os << edge.name;
}

const Edge kEdges[] = {
    {"SixtyFourPasses", Shape::kLoop, 64, true},
    {"SixtyFivePasses", Shape::kLoop, 65, false},
    {"OneThousandTwentyFourNested", Shape::kChain, 1024, true},
    {"OneThousandTwentyFiveNested", Shape::kChain, 1025, false},
};
constexpr int kChainServices = 1025;

// One loop and one chain for every case: the loop's service with an
// endpoint L as father and child of one pipe, so that every message L posts
// comes back to L; a chain of services, each the father of the one before
// (a child's message goes to its father whatever it names), from the
// endpoint "start" up to the endpoint "end".
class RelayBounds : public testing::TestWithParam<Edge> {
protected:
    static void SetUpTestSuite() {
        s_loop = new Loop();
        s_chain = new Chain();
    }
    static void TearDownTestSuite() {
        delete s_chain;
        delete s_loop;
    }

    struct Loop {
        Loop() {
            EXPECT_EQ(service.Start(), 0);
            service.Wire(&endpoint, &endpoint);
        }
        ModuleService service;
        host::Endpoint endpoint{"L"};
    };
    struct Chain {
        Chain() {
            for (int i = 0; i < kChainServices; ++i) {
                services.push_back(std::make_unique<ModuleService>());
                EXPECT_EQ(services.back()->Start(), 0);
            }
            for (int i = 0; i < kChainServices; ++i) {
                services[i]->Wire(i + 1 == kChainServices ? static_cast<IMessageService*>(&end) : Service(i + 1),
                                  Child(i));
            }
        }
        IMessageService* Service(int i) const { return services[i]->service(); }
        // The sender whose message service i relays to its father.
        IMessageService* Child(int i) { return i == 0 ? static_cast<IMessageService*>(&start) : Service(i - 1); }
        std::vector<std::pair<int32_t, int32_t>> Counters() const {
            std::vector<std::pair<int32_t, int32_t>> counters;
            for (const auto& service : services) counters.push_back(service->Counters());
            return counters;
        }
        host::Endpoint start{"start"};
        host::Endpoint end{"end"};
        std::vector<std::unique_ptr<ModuleService>> services;
    };

    static Loop* s_loop;
    static Chain* s_chain;
};

RelayBounds::Loop* RelayBounds::s_loop = nullptr;
RelayBounds::Chain* RelayBounds::s_chain = nullptr;

TEST_P(RelayBounds, AtTheBoundTheMessageArrivesAndOneStepPastItIsCountedAndReleasedOnce) {
    const Edge& edge = GetParam();
    host::ReleaseLog log;
    host::Message* message = tiber_test::RelayMessage(&log, "L", 1, 7);
    const uint64_t id = message->id();

    if (edge.shape == Shape::kLoop) {
        Loop& loop = *s_loop;
        const auto before = loop.service.Counters();
        // L posts the message back until the service has relayed it
        // edge.relays times, and keeps it at the last delivery.
        int deliveries = 0;
        loop.endpoint.SetHandler([&](IEsbMessage* arrived, IMessageService* sender) {
            ++deliveries;
            if (deliveries < edge.relays) {
                EXPECT_EQ(sender->PostMsg(arrived, &loop.endpoint), 0);
            } else {
                arrived->Release();
            }
        });
        EXPECT_EQ(loop.service.Post(message, &loop.endpoint), 0);
        loop.endpoint.SetHandler(nullptr);
        EXPECT_EQ(deliveries, edge.delivered ? edge.relays : edge.relays - 1);
        const auto after = loop.service.Counters();
        EXPECT_EQ(after.first, before.first);
        EXPECT_EQ(after.second - before.second, edge.delivered ? 0 : 1);
    } else {
        Chain& chain = *s_chain;
        const auto before = chain.Counters();
        // Entered edge.relays services before the chain's end.
        const int first = kChainServices - edge.relays;
        EXPECT_EQ(chain.services[first]->Post(message, chain.Child(first)), 0);
        const std::vector<IEsbMessage*> arrived = chain.end.TakeInbox();
        ASSERT_EQ(arrived.size(), edge.delivered ? 1u : 0u);
        for (IEsbMessage* at : arrived) at->Release();
        std::vector<std::pair<int32_t, int32_t>> expected = before;
        if (!edge.delivered) ++expected.back().second;
        EXPECT_EQ(chain.Counters(), expected) << "only the last service counts, once";
    }
    EXPECT_EQ(log.CountOf(id), 1u);
}

INSTANTIATE_TEST_SUITE_P(Edges, RelayBounds, testing::ValuesIn(kEdges),
                         [](const testing::TestParamInfo<Edge>& c) { return std::string(c.param.name); });

}  // namespace
