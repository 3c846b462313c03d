// The rewriter under parallel use: several host threads relay through
// several pipes in both directions while an operator's thread changes and
// lists the table and reads the pipes and counters. Every message must end
// exactly once (taken by one destination, or released by the service), the
// counters must match, and a rewritten text must always be one that the
// table held whole.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/endpoint.h"
#include "support/module_fixture.h"

namespace {

using tiber_test::ModuleService;

constexpr int kPosters = 4;
constexpr int kMessagesPerPoster = 3000;
constexpr int kMinOperatorRounds = 200;
constexpr int kVersions = 6;
constexpr int32_t kFirstChanging = 10;  // 10, 11 and 12 change while relaying
constexpr int kChanging = 3;
constexpr int32_t kFixed = 13;  // configured once, never changed

// Texts long enough that a partly copied one could not pass for another.
std::string TextFor(int32_t number, int version) {
    const char fill = static_cast<char>('a' + (number * kVersions + version) % 26);
    return "<" + std::to_string(number) + "/" + std::to_string(version) + ">" + std::string(400, fill) + "</" +
           std::to_string(number) + "/" + std::to_string(version) + ">";
}
const std::string kFixedText = "fixed:" + std::string(300, 'z');
const std::string kOriginal = "original";

// What a message is sent as, and where it must end.
enum Kind : int {
    kDownRewritten,   // F1 -> c1, code 1, a changing number: c1 takes it
    kUpRewritten,     // c2 -> F1, code 1, the fixed number: F1 takes it
    kDownPlain,       // F1 -> c2, code 0: c2 takes it unchanged
    kDownRefused,     // F2 -> c3, which refuses
    kUpRefused,       // c3 -> F2, which refuses
    kNoChildOfThat,   // F1 -> "nobody"
    kFromAStranger,   // a service in no pipe
    kKinds
};

struct Sent {
    uint64_t id;
    Kind kind;
    int32_t number;
};

class ModuleConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        std::string xml = "<plugin><transforms>";
        for (int n = 0; n < kChanging; ++n) {
            xml += "<item errno=\"" + std::to_string(kFirstChanging + n) + "\" error_info=\"" +
                   TextFor(kFirstChanging + n, 0) + "\"/>";
        }
        xml += "<item errno=\"13\" error_info=\"" + kFixedText + "\"/></transforms></plugin>";
        ASSERT_EQ(m_service.Start(xml), 0);
        m_f2.RefuseWith(5);
        m_c3.RefuseWith(5);
        m_service.Wire(&m_f1, &m_c1);
        m_service.Wire(&m_f1, &m_c2);
        m_service.Wire(&m_f2, &m_c3);
        ASSERT_EQ(m_service.Pipes().size(), 3u);
    }

    Sent PostOne(int poster, int i) {
        const Kind kind = static_cast<Kind>((poster + i) % kKinds);
        const int32_t changing = kFirstChanging + i % kChanging;
        struct Plan {
            host::Endpoint* from;
            const char* destination;
            int32_t code;
            int32_t number;
        };
        const Plan plans[kKinds] = {
            {&m_f1, "c1", 1, changing}, {&m_c2, "x", 1, kFixed},  {&m_f1, "c2", 0, changing}, {&m_f2, "c3", 1, changing},
            {&m_c3, "", 1, changing},   {&m_f1, "nobody", 1, changing}, {&m_stranger, "c1", 1, changing},
        };
        const Plan& plan = plans[kind];
        host::Message* message = tiber_test::RelayMessage(&m_log, plan.destination, plan.code, plan.number, kOriginal);
        const Sent sent{message->id(), kind, plan.number};
        if (m_service.Post(message, plan.from) != 0) m_failures.Add("PostMsg answered non-zero");
        return sent;
    }

    // The operator: changes the changing numbers, and checks every listing
    // it reads, until the posters are done.
    void Operate(const std::atomic<bool>& postersDone) {
        std::pair<int32_t, int32_t> lastCounters{0, 0};
        for (int round = 0; round < kMinOperatorRounds || !postersDone.load(); ++round) {
            const int32_t number = kFirstChanging + round % kChanging;
            switch (round % 4) {
                case 0:
                    if (m_service.Add(std::to_string(number), TextFor(number, 1 + (round / 4) % (kVersions - 1))) !=
                        "successful") {
                        m_failures.Add("add refused");
                    }
                    break;
                case 1:
                    if (m_service.Remove(std::to_string(number)) != "successful") m_failures.Add("remove refused");
                    break;
                case 2:
                    for (const tiber_test::TableRow& row : m_service.Table()) {
                        if (!Configured(row.number, row.text)) m_failures.Add("listed a text never configured");
                    }
                    break;
                default: {
                    if (m_service.Pipes().size() != 3) m_failures.Add("pipe listing changed");
                    const std::pair<int32_t, int32_t> counters = m_service.Counters();
                    if (counters.first < lastCounters.first || counters.second < lastCounters.second) {
                        m_failures.Add("a counter went down");
                    }
                    lastCounters = counters;
                }
            }
        }
    }

    static bool Configured(int32_t number, const std::string& text) {
        if (number == kFixed) return text == kFixedText;
        if (number < kFirstChanging || number >= kFirstChanging + kChanging) return false;
        for (int version = 0; version < kVersions; ++version) {
            if (text == TextFor(number, version)) return true;
        }
        return false;
    }

    // Failures seen on other threads, reported by the test's own thread.
    struct Failures {
        void Add(const std::string& what) {
            std::lock_guard<std::mutex> lock(mutex);
            ++counts[what];
        }
        std::mutex mutex;
        std::map<std::string, int> counts;
    };

    host::ReleaseLog m_log;
    host::Endpoint m_f1{"F1"};
    host::Endpoint m_f2{"F2"};
    host::Endpoint m_c1{"c1"};
    host::Endpoint m_c2{"c2"};
    host::Endpoint m_c3{"c3"};
    host::Endpoint m_stranger{"S"};
    Failures m_failures;
    ModuleService m_service;
};

TEST_F(ModuleConcurrency, EveryMessageEndsOnceWhileTheTableChanges) {
    std::atomic<bool> go{false};
    std::atomic<int> postersLeft{kPosters};
    std::atomic<bool> postersDone{false};
    std::vector<std::vector<Sent>> sent(kPosters);
    std::vector<std::thread> threads;
    for (int poster = 0; poster < kPosters; ++poster) {
        threads.emplace_back([&, poster] {
            while (!go.load()) std::this_thread::yield();
            sent[poster].reserve(kMessagesPerPoster);
            for (int i = 0; i < kMessagesPerPoster; ++i) sent[poster].push_back(PostOne(poster, i));
            if (postersLeft.fetch_sub(1) == 1) postersDone.store(true);
        });
    }
    threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        Operate(postersDone);
    });
    go.store(true);
    for (std::thread& thread : threads) thread.join();

    for (const auto& failure : m_failures.counts) ADD_FAILURE() << failure.first << " (" << failure.second << " times)";

    std::map<uint64_t, Sent> byId;
    std::array<int, kKinds> perKind{};
    for (const auto& list : sent) {
        for (const Sent& s : list) {
            byId.emplace(s.id, s);
            ++perKind[s.kind];
        }
    }
    ASSERT_EQ(byId.size(), static_cast<std::size_t>(kPosters * kMessagesPerPoster));

    // Where each message ended: released by the service, or in one inbox.
    std::map<uint64_t, std::vector<std::string>> ends;
    for (uint64_t id : m_log.ids()) ends[id].push_back("released");
    struct Destination {
        host::Endpoint* endpoint;
        Kind kind;
    };
    const Destination destinations[] = {{&m_c1, kDownRewritten}, {&m_f1, kUpRewritten}, {&m_c2, kDownPlain},
                                        {&m_c3, kKinds},         {&m_f2, kKinds},       {&m_stranger, kKinds}};
    int wrongText = 0;
    for (const Destination& destination : destinations) {
        for (IEsbMessage* taken : destination.endpoint->TakeInbox()) {
            auto* message = static_cast<host::Message*>(taken);
            ends[message->id()].push_back(destination.endpoint->GetServiceName());
            auto it = byId.find(message->id());
            if (it != byId.end()) {
                EXPECT_EQ(it->second.kind, destination.kind) << "message " << message->id() << " in "
                                                             << destination.endpoint->GetServiceName();
                const std::string text = tiber_test::ErrorText(message);
                bool rightText = text == kOriginal || Configured(it->second.number, text);
                if (it->second.kind == kDownPlain) rightText = text == kOriginal;
                if (it->second.kind == kUpRewritten) rightText = text == kFixedText;  // never removed
                if (!rightText && ++wrongText <= 5) {
                    ADD_FAILURE() << "message " << message->id() << " kind " << it->second.kind << " has \""
                                  << text.substr(0, 60) << "...\" (" << text.size() << " bytes)";
                }
            }
            message->Release();
        }
    }
    EXPECT_EQ(wrongText, 0);

    int endedTwice = 0;
    for (const auto& end : ends) {
        if (byId.count(end.first) == 0) ADD_FAILURE() << "an unknown message " << end.first << " ended";
        if (end.second.size() != 1 && ++endedTwice <= 5) {
            ADD_FAILURE() << "message " << end.first << " ended " << end.second.size() << " times";
        }
        const auto sentAs = byId.find(end.first);
        const Kind kind = sentAs != byId.end() ? sentAs->second.kind : kKinds;
        const bool releasedByService = end.second.front() == "released";
        EXPECT_EQ(releasedByService, kind >= kDownRefused) << "message " << end.first << " kind " << kind;
    }
    EXPECT_EQ(ends.size(), byId.size()) << "messages that never ended: " << byId.size() - ends.size();

    EXPECT_EQ(m_c3.postCount(), static_cast<std::size_t>(perKind[kDownRefused]));
    EXPECT_EQ(m_f2.postCount(), static_cast<std::size_t>(perKind[kUpRefused]));
    EXPECT_EQ(m_c1.postCount(), static_cast<std::size_t>(perKind[kDownRewritten]));
    EXPECT_EQ(m_stranger.postCount(), 0u);
    EXPECT_EQ(m_service.Counters(), std::make_pair(perKind[kDownRefused] + perKind[kUpRefused],
                                                   perKind[kNoChildOfThat] + perKind[kFromAStranger]));
    EXPECT_EQ(m_log.count(), byId.size()) << "every message released once in the end";
}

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
