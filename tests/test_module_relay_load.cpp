// The rewriter under load, loaded the way a host loads it.
//
// Several host threads relay through eight pipes in both directions: messages
// that are rewritten, passed through unchanged, refused by their destination
// (a child going down, a father going up), bounced back by a destination from inside its PostMsg, and unroutable (no
// pipe, a stranger, the ignored "ospf" child, a null sender). Meanwhile an
// operator thread adds, replaces and removes table entries, lists the table,
// the pipes and the counters.
//
// At the end every message has been released exactly once, by the
// destination the plan named or, for refused and unroutable ones, by the
// module, after one offer to the destination that refused it; the counters
// equal the plan; every item 20 seen anywhere is the
// original text or a whole text that the table held for its number at some
// time. Texts encode their number and version and end in a checksum, and
// their lengths vary by version, so a torn or mixed copy cannot pass.
//
// The load runs once for the suite; each test checks one of these properties
// of that run. TIBER_LOAD_SEED and TIBER_LOAD_MESSAGES (per thread) change
// the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/endpoint.h"
#include "reliability/ledger.h"
#include "support/module_fixture.h"

namespace {

using reliability::Ledger;
using tiber_test::ModuleService;

// Items the test adds to each message for the checks at its destination.
constexpr int32_t kItemExpectedHolder = 90;  // the endpoint that must accept it
constexpr int32_t kItemTextRule = 91;        // what item 20 may hold at the end
constexpr int32_t kItemOriginal = 93;        // a copy of the original item 20

constexpr int kThreads = 6;
constexpr int kDefaultMessagesPerThread = 8000;

// Error numbers: always in the table (replaced, never removed), in and out of
// the table as the operator goes, and never in it.
constexpr std::array<int32_t, 3> kStable = {100, 101, -102};
constexpr std::array<int32_t, 4> kFlipping = {200, 201, -7, 2147483647};
constexpr int32_t kNeverListed = 300;

enum TextRule : int32_t {
    kMustBeOriginal = 0,   // not eligible for a rewrite, or not relayed at all
    kMustBeRewritten = 1,  // relayed with code 1 and a number always listed
    kEither = 2,           // relayed with code 1 and a number that comes and goes
};

uint32_t Checksum(const std::string& text) {
    uint32_t sum = 2166136261u;
    for (unsigned char c : text) sum = (sum ^ c) * 16777619u;
    return sum;
}

// The table text for `number` at `version`: "E<number>v<version>:<payload>#<checksum>".
std::string VersionText(int32_t number, uint32_t version) {
    std::string text = "E" + std::to_string(number) + "v" + std::to_string(version) + ":";
    const std::size_t length = (static_cast<uint32_t>(number) * 131u + version * 977u) % 1500u + 1u;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + (i * 7 + version) % 26);
    char sum[16];
    std::snprintf(sum, sizeof sum, "#%08x", static_cast<unsigned>(Checksum(text)));
    return text + sum;
}

// Versions handed to the table so far, per number; version 0 is the
// configured one.
class Versions {
public:
    static int Slot(int32_t number) {
        for (std::size_t i = 0; i < kStable.size(); ++i)
            if (kStable[i] == number) return static_cast<int>(i);
        for (std::size_t i = 0; i < kFlipping.size(); ++i)
            if (kFlipping[i] == number) return static_cast<int>(kStable.size() + i);
        return -1;
    }
    // The next version of `number`, counted as issued before it is used.
    uint32_t Issue(int32_t number) { return m_issued[Slot(number)].fetch_add(1) + 1; }
    // True when `text` is exactly a version of `number`'s text issued so far.
    bool IsIssuedText(int32_t number, const std::string& text) const {
        const int slot = Slot(number);
        if (slot < 0) return false;
        const std::string head = "E" + std::to_string(number) + "v";
        if (text.compare(0, head.size(), head) != 0) return false;
        char* end = nullptr;
        const unsigned long version = std::strtoul(text.c_str() + head.size(), &end, 10);
        if (end == nullptr || *end != ':' || version > m_issued[slot].load()) return false;
        return text == VersionText(number, static_cast<uint32_t>(version));
    }

private:
    std::array<std::atomic<uint32_t>, kStable.size() + kFlipping.size()> m_issued{};
};

// What each property of the run is checked by; problems are filed under
// the property they break.
enum class Property : int {
    kPostResult,      // every PostMsg answers 0
    kDelivery,        // an accepting endpoint gets its own messages, from the service
    kFinalText,       // item 20 as a message leaves: the original or a whole table text
    kOperatorResult,  // every add, replace and remove answers "successful"
    kListing,         // a listing shows exactly the numbers the operator left, with whole texts
    kCounters,        // the counters never go back nor past the plan while read
    kPipes,           // the pipe listing does not change under traffic
    kCount,
};

// Problems seen on other threads, reported by the test of their property.
class Anomalies {
public:
    void Add(Property property, const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        Kind& kind = m_kinds[static_cast<int>(property)];
        if (kind.samples.size() < 10) kind.samples.push_back(what);
        ++kind.count;
    }
    std::size_t Count(Property property) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_kinds[static_cast<int>(property)].count;
    }
    std::size_t Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::size_t all = 0;
        for (const Kind& kind : m_kinds) all += kind.count;
        return all;
    }
    std::string Samples(Property property) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string all;
        for (const std::string& s : m_kinds[static_cast<int>(property)].samples) all += "  " + s + "\n";
        return all;
    }

private:
    struct Kind {
        std::vector<std::string> samples;
        std::size_t count = 0;
    };
    mutable std::mutex m_mutex;
    std::array<Kind, static_cast<int>(Property::kCount)> m_kinds;
};

// Endpoints, by index (the ledger's holder numbers).
enum Peer : int {
    F0,
    F1,
    F2,  // fathers
    C0,
    C1,
    C2,
    C3,  // children that accept
    R,   // a child that refuses with 5
    B,   // a child that posts every message back into the service
    S,   // a stranger, in no pipe
    O,   // named "ospf": offered as a child, never in a pipe
    Q,   // a father that refuses with 5
    C4,  // Q's child, which accepts
    kPeers,
    kNone = -2,  // the sender is null
};
const char* const kPeerNames[kPeers] = {"F0", "F1", "F2",       "C0",   "C1", "C2", "C3",
                                        "R",  "B",  "stranger", "ospf", "Q",  "C4"};

enum class Outcome { kAccepted, kRefused, kUnroutable };

// One kind of message: who posts it, the name it carries, where it must end.
struct Route {
    int sender;
    const char* destination;
    Outcome outcome;
    int holder;  // for kAccepted
};
const Route kRoutes[] = {
    {F0, "C0", Outcome::kAccepted, C0},
    {F0, "C1", Outcome::kAccepted, C1},
    {F1, "C2", Outcome::kAccepted, C2},
    {F1, "R", Outcome::kRefused, Ledger::kOther},
    {F1, "B", Outcome::kAccepted, F1},
    {F2, "C0", Outcome::kAccepted, C0},
    {F2, "C3", Outcome::kAccepted, C3},
    {C0, "any", Outcome::kAccepted, F0},
    {C1, "", Outcome::kAccepted, F0},
    {C2, "C2", Outcome::kAccepted, F1},
    {C3, "C0", Outcome::kAccepted, F2},
    {R, "R", Outcome::kAccepted, F1},
    {B, "F1", Outcome::kAccepted, F1},
    {F0, "C2", Outcome::kUnroutable, Ledger::kOther},
    {F2, "ospf", Outcome::kUnroutable, Ledger::kOther},
    {F0, "C0 ", Outcome::kUnroutable, Ledger::kOther},
    {F1, "c2", Outcome::kUnroutable, Ledger::kOther},
    {S, "C0", Outcome::kUnroutable, Ledger::kOther},
    {O, "F2", Outcome::kUnroutable, Ledger::kOther},
    {C4, "Q", Outcome::kRefused, Ledger::kOther},
    {Q, "C4", Outcome::kAccepted, C4},
};

// The endpoint that refuses a route planned as refused.
int RefuserOf(const Route& route) {
    return route.sender == C4 ? Q : R;
}
constexpr int kNullSenderEvery = 97;  // every so many messages of a thread come from no sender

struct Planned {
    uint64_t id;
    Outcome outcome;
    int holder;
};

int MessagesPerThread() {
    const char* text = std::getenv("TIBER_LOAD_MESSAGES");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : kDefaultMessagesPerThread;
}

uint32_t Seed() {
    const char* text = std::getenv("TIBER_LOAD_SEED");
    return text != nullptr ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : 20141028u;
}

struct OperatorFigures {
    int adds = 0;
    int replaces = 0;
    int removes = 0;
    int listings = 0;
    int counterReadings = 0;
    int pipeListings = 0;
};

// One run of the load: the module, its neighbours and the plan, what each
// thread posted, and the figures the plan predicts. Made once for the suite;
// each test checks one property of the same run.
class LoadRun {
public:
    // Configures and wires the service; `ready` only if all of it worked.
    void Prepare() {
        m_ledger.SetInspector([this](host::Message& message, int) { CheckFinalText(message); });
        for (int i = 0; i < kPeers; ++i) m_peers[i] = std::make_unique<host::Endpoint>(kPeerNames[i]);
        m_peers[R]->RefuseWith(5);
        m_peers[Q]->RefuseWith(5);
        for (int i : {F0, F1, F2, C0, C1, C2, C3, C4}) {
            m_peers[i]->SetHandler(
                [this, i](IEsbMessage* message, IMessageService* sender) { Arrive(i, message, sender); });
        }
        m_peers[B]->SetHandler([this](IEsbMessage* message, IMessageService* sender) {
            if (sender != m_module->service()) m_anomalies.Add(Property::kDelivery, "B got a message from a stranger");
            m_module->service()->PostMsg(message, m_peers[B].get());
        });

        m_module = std::make_unique<ModuleService>();
        ASSERT_NE(m_module->service(), nullptr);
        std::vector<std::pair<std::string, std::string>> entries;
        for (int32_t n : kStable) entries.emplace_back(std::to_string(n), VersionText(n, 0));
        for (int32_t n : {kFlipping[0], kFlipping[2]}) entries.emplace_back(std::to_string(n), VersionText(n, 0));
        std::string plugin = "<plugin><transforms>";
        for (const auto& e : entries) plugin += "<e errno=\"" + e.first + "\" error_info=\"" + e.second + "\"/>";
        plugin += "</transforms></plugin>";
        startResult = m_module->Start(plugin);
        ASSERT_EQ(startResult, 0);

        m_module->Wire(Peer(F0), Peer(C0));
        m_module->Wire(Peer(F0), Peer(C1));
        m_module->Wire(Peer(F1), Peer(C2));
        m_module->Wire(Peer(F1), Peer(R));
        m_module->Wire(Peer(F1), Peer(B));
        m_module->Wire(Peer(F2), Peer(C0));
        m_module->Wire(Peer(Q), Peer(C4));
        m_module->service()->SetChild(Peer(C3));
        m_module->service()->SetChild(Peer(O));  // ignored: C3 stays pending
        m_module->service()->SetFather(Peer(F2));
        m_module->service()->SetFather(Peer(F0));  // nothing pending: no pipe
        pipesBefore = m_module->Pipes();
        ASSERT_EQ(pipesBefore, ExpectedPipes());
        m_ready = true;
    }

    ~LoadRun() {
        m_module.reset();  // the service ends before the endpoints
    }

    static std::vector<tiber_test::PipeRow> ExpectedPipes() {
        return {{"F0", "C0"}, {"F0", "C1"}, {"F1", "C2"}, {"F1", "R"},
                {"F1", "B"},  {"F2", "C0"}, {"Q", "C4"},  {"F2", "C3"}};
    }

    host::Endpoint* Peer(int index) { return m_peers[index].get(); }

    // An accepting endpoint's handler: the message is its own now.
    void Arrive(int self, IEsbMessage* message, IMessageService* sender) {
        auto* m = static_cast<host::Message*>(message);
        if (sender != m_module->service())
            m_anomalies.Add(Property::kDelivery, std::string(kPeerNames[self]) + " got a message from a stranger");
        if (m->Int(kItemExpectedHolder, 0) != self) {
            m_anomalies.Add(Property::kDelivery, "message " + std::to_string(m->id()) + " reached " + kPeerNames[self] +
                                                     " instead of " + kPeerNames[m->Int(kItemExpectedHolder, 0)]);
        }
        Ledger::As as(self);
        message->Release();
    }

    // Item 20 as the message leaves the system, wherever that is.
    void CheckFinalText(host::Message& m) {
        const std::string text = m.Text(tiber_test::kItemErrorText, 0);
        const std::string original = m.Text(kItemOriginal, 0);
        const int32_t number = m.Int(tiber_test::kItemErrorNumber, 0);
        bool ok = false;
        switch (m.Int(kItemTextRule, 0)) {
            case kMustBeOriginal:
                ok = text == original;
                break;
            case kMustBeRewritten:
                ok = m_versions.IsIssuedText(number, text);
                break;
            case kEither:
                ok = text == original || m_versions.IsIssuedText(number, text);
                break;
        }
        if (ok && text != original) m_rewritten.fetch_add(1);
        if (!ok) {
            m_anomalies.Add(Property::kFinalText,
                            "message " + std::to_string(m.id()) + " (number " + std::to_string(number) + ", rule " +
                                std::to_string(m.Int(kItemTextRule, 0)) + ") ends with item 20 \"" +
                                text.substr(0, 60) + "...\" of " + std::to_string(text.size()) + " bytes");
        }
    }

    struct Plan {
        int route;  // index into kRoutes, or -1 for a null sender
        int32_t code;
        bool hasNumber;
        int32_t number;
    };

    static std::vector<std::vector<Plan>> MakePlans(int perThread, uint32_t seed) {
        std::vector<std::vector<Plan>> plans(kThreads);
        std::mt19937 rng(seed);
        constexpr int kRouteCount = static_cast<int>(sizeof kRoutes / sizeof kRoutes[0]);
        for (auto& plan : plans) {
            for (int i = 0; i < perThread; ++i) {
                Plan p{};
                p.route = (i % kNullSenderEvery == kNullSenderEvery - 1) ? -1 : static_cast<int>(rng() % kRouteCount);
                const uint32_t c = rng() % 10;
                p.code = c < 7 ? 1 : (c == 7 ? 0 : 2);
                const uint32_t k = rng() % 10;
                p.hasNumber = k != 0;
                if (k <= 4)
                    p.number = kStable[rng() % kStable.size()];
                else if (k <= 8)
                    p.number = kFlipping[rng() % kFlipping.size()];
                else
                    p.number = kNeverListed;
                plan.push_back(p);
            }
        }
        return plans;
    }

    // The planned fate of a message, and the rule for its final item 20.
    static Route RouteOf(const Plan& p) {
        return p.route < 0 ? Route{kNone, "C0", Outcome::kUnroutable, Ledger::kOther} : kRoutes[p.route];
    }
    static TextRule RuleOf(const Plan& p) {
        if (RouteOf(p).outcome == Outcome::kUnroutable || p.code != 1 || !p.hasNumber) return kMustBeOriginal;
        if (Versions::Slot(p.number) < 0) return kMustBeOriginal;
        return Versions::Slot(p.number) < static_cast<int>(kStable.size()) ? kMustBeRewritten : kEither;
    }

    // Posts every planned message from the host threads while the operator
    // works, then tallies each message's fate and prints the figures.
    void Go() {
        const int perThread = MessagesPerThread();
        seed = Seed();
        const auto plans = MakePlans(perThread, seed);
        for (const auto& plan : plans) {
            for (const Plan& p : plan) {
                plannedRefused += RouteOf(p).outcome == Outcome::kRefused;
                plannedUnroutable += RouteOf(p).outcome == Outcome::kUnroutable;
                if (RouteOf(p).outcome == Outcome::kRefused) ++plannedRefusedAt[RefuserOf(RouteOf(p))];
                withoutNumber += !p.hasNumber;
                otherCode += p.code != 1;
                eligible += RuleOf(p) != kMustBeOriginal;
                nullSender += p.route < 0;
                bounced += p.route >= 0 && kRoutes[p.route].sender == F1 && kRoutes[p.route].holder == F1;
            }
        }

        std::atomic<int> running{kThreads};
        std::atomic<bool> go{false};
        posted.assign(kThreads, {});
        std::vector<std::thread> hosts;
        for (int t = 0; t < kThreads; ++t) {
            hosts.emplace_back([&, t] {
                while (!go.load()) std::this_thread::yield();
                posted[t].reserve(plans[t].size());
                int i = 0;
                for (const Plan& p : plans[t]) {
                    const Route route = RouteOf(p);
                    const std::string original = "orig-" + std::to_string(t) + "-" + std::to_string(i++);
                    host::Message* m = tiber_test::RelayMessage(
                        &m_ledger, route.destination, p.code,
                        p.hasNumber ? std::optional<int32_t>(p.number) : std::nullopt, original);
                    m->SetInt(kItemExpectedHolder, 0, route.holder);
                    m->SetInt(kItemTextRule, 0, RuleOf(p));
                    m->SetText(kItemOriginal, 0, original);
                    posted[t].push_back(Planned{m->id(), route.outcome, route.holder});
                    IMessageService* sender = route.sender == kNone ? nullptr : Peer(route.sender);
                    const int32_t result = m_module->Post(m, sender);
                    if (result != 0)
                        m_anomalies.Add(Property::kPostResult, "PostMsg answered " + std::to_string(result));
                }
                running.fetch_sub(1);
            });
        }

        // The operator, on a thread of its own, until the hosts are done.
        std::thread operatorThread([&] {
            std::mt19937 rng(seed ^ 0x5eedu);
            std::array<bool, kFlipping.size()> listed = {true, false, true, false};
            int32_t lastPostErr = 0;
            int32_t lastNoDest = 0;
            go.store(true);
            while (running.load() > 0 || ops.adds + ops.replaces + ops.removes < 300) {
                const uint32_t action = rng() % 20;
                if (action < 7) {
                    const std::size_t k = rng() % kFlipping.size();
                    const int32_t n = kFlipping[k];
                    const std::string result = m_module->Add(std::to_string(n), VersionText(n, m_versions.Issue(n)));
                    if (result != "successful") m_anomalies.Add(Property::kOperatorResult, "add answered " + result);
                    listed[k] = true;
                    ++ops.adds;
                } else if (action < 11) {
                    const std::size_t k = rng() % kFlipping.size();
                    const std::string result = m_module->Remove(std::to_string(kFlipping[k]));
                    if (result != "successful") m_anomalies.Add(Property::kOperatorResult, "remove answered " + result);
                    listed[k] = false;
                    ++ops.removes;
                } else if (action < 14) {
                    const int32_t n = kStable[rng() % kStable.size()];
                    const std::string result = m_module->Add(std::to_string(n), VersionText(n, m_versions.Issue(n)));
                    if (result != "successful")
                        m_anomalies.Add(Property::kOperatorResult, "replace answered " + result);
                    ++ops.replaces;
                } else if (action < 17) {
                    // Only the operator changes the table, so the listing must
                    // show exactly the numbers it left there, with whole texts.
                    const auto rows = m_module->Table();
                    std::vector<int32_t> expected(kStable.begin(), kStable.end());
                    for (std::size_t k = 0; k < kFlipping.size(); ++k)
                        if (listed[k]) expected.push_back(kFlipping[k]);
                    std::sort(expected.begin(), expected.end());
                    std::vector<int32_t> numbers;
                    for (const auto& row : rows) {
                        numbers.push_back(row.number);
                        if (!m_versions.IsIssuedText(row.number, row.text))
                            m_anomalies.Add(Property::kListing,
                                            "listing shows a text never given for " + std::to_string(row.number));
                    }
                    if (numbers != expected)
                        m_anomalies.Add(Property::kListing, "listing shows other numbers than the operator left");
                    ++ops.listings;
                } else if (action < 19) {
                    const auto counters = m_module->Counters();
                    if (counters.first < lastPostErr || counters.second < lastNoDest ||
                        counters.first > plannedRefused || counters.second > plannedUnroutable) {
                        m_anomalies.Add(Property::kCounters,
                                        "counters went back or past the plan: " + std::to_string(counters.first) +
                                            ", " + std::to_string(counters.second));
                    }
                    lastPostErr = counters.first;
                    lastNoDest = counters.second;
                    ++ops.counterReadings;
                } else {
                    if (m_module->Pipes() != ExpectedPipes())
                        m_anomalies.Add(Property::kPipes, "pipe listing changed under traffic");
                    ++ops.pipeListings;
                }
                std::this_thread::yield();
            }
        });
        for (auto& h : hosts) h.join();
        operatorThread.join();

        // The fate of every message, against the plan.
        for (const auto& list : posted) {
            for (const Planned& p : list) {
                ++total;
                const Ledger::Fate fate = m_ledger.FateOf(p.id);
                const bool right = fate.releases == 1 && fate.holder == p.holder;
                if (!right && wrong++ == 0) {
                    firstWrong = "message " + std::to_string(p.id) + ": " + std::to_string(fate.releases) +
                                 " releases, last by holder " + std::to_string(fate.holder) + ", planned " +
                                 std::to_string(p.holder);
                }
                accepted += p.outcome == Outcome::kAccepted;
                refused += p.outcome == Outcome::kRefused;
                unroutable += p.outcome == Outcome::kUnroutable;
            }
        }

        std::printf(
            "relay load: %zu messages from %d host threads through %zu pipes (seed %" PRIu32
            ")\n"
            "  accepted %zu (%d bounced back by a destination), refused %zu, unroutable %zu (%d from a null sender)\n"
            "  %d eligible for a rewrite, %d rewritten; %d without item 19, %d with a code other than 1\n"
            "  operator: %d adds, %d replacements, %d removals (%d changes), %d table listings, %d counter readings, "
            "%d pipe listings\n"
            "  lost or repeated: %zu, anomalies: %zu\n",
            total, kThreads, ExpectedPipes().size(), seed, accepted, bounced, refused, unroutable, nullSender, eligible,
            m_rewritten.load(), withoutNumber, otherCode, ops.adds, ops.replaces, ops.removes,
            ops.adds + ops.replaces + ops.removes, ops.listings, ops.counterReadings, ops.pipeListings, wrong,
            m_anomalies.Count());
    }

    bool Ready() const { return m_ready; }

    // The plan.
    uint32_t seed = 0;
    int32_t plannedRefused = 0;
    int32_t plannedUnroutable = 0;
    std::array<std::size_t, kPeers> plannedRefusedAt{};
    int withoutNumber = 0, otherCode = 0, eligible = 0, nullSender = 0, bounced = 0;

    // What happened.
    int32_t startResult = -1;
    std::vector<tiber_test::PipeRow> pipesBefore;
    std::vector<std::vector<Planned>> posted;
    OperatorFigures ops;
    std::size_t total = 0;
    std::size_t accepted = 0, refused = 0, unroutable = 0, wrong = 0;
    std::string firstWrong;
    bool m_ready = false;

    Ledger m_ledger;  // outlives every message
    Versions m_versions;
    std::atomic<int> m_rewritten{0};
    Anomalies m_anomalies;
    std::unique_ptr<host::Endpoint> m_peers[kPeers];
    std::unique_ptr<ModuleService> m_module;
};

// The suite shares one run: the load is what costs, the checks are cheap.
class RelayLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_run = new LoadRun();
        s_run->Prepare();
        if (s_run->Ready()) s_run->Go();
    }
    static void TearDownTestSuite() {
        delete s_run;
        s_run = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_run != nullptr && s_run->Ready()) << "the service was not set up"; }

    static LoadRun* s_run;
};
LoadRun* RelayLoad::s_run = nullptr;

TEST_F(RelayLoad, TheServiceStartsAndFormsThePlannedPipes) {
    EXPECT_EQ(s_run->startResult, 0);
    EXPECT_EQ(s_run->pipesBefore, LoadRun::ExpectedPipes());
}

TEST_F(RelayLoad, EveryPostAnswersZero) {
    EXPECT_EQ(s_run->m_anomalies.Count(Property::kPostResult), 0u) << s_run->m_anomalies.Samples(Property::kPostResult);
}

TEST_F(RelayLoad, EveryAcceptedMessageReachesItsPlannedHolderFromTheService) {
    EXPECT_EQ(s_run->m_anomalies.Count(Property::kDelivery), 0u) << s_run->m_anomalies.Samples(Property::kDelivery);
}

TEST_F(RelayLoad, EveryFinalItem20IsTheOriginalOrAWholeTextTheTableHeld) {
    EXPECT_EQ(s_run->m_anomalies.Count(Property::kFinalText), 0u) << s_run->m_anomalies.Samples(Property::kFinalText);
}

TEST_F(RelayLoad, EveryOperatorChangeSucceedsUnderTraffic) {
    EXPECT_EQ(s_run->m_anomalies.Count(Property::kOperatorResult), 0u)
        << s_run->m_anomalies.Samples(Property::kOperatorResult);
}

TEST_F(RelayLoad, ListingsShowExactlyWhatTheOperatorLeftWithWholeTexts) {
    EXPECT_EQ(s_run->m_anomalies.Count(Property::kListing), 0u) << s_run->m_anomalies.Samples(Property::kListing);
}

TEST_F(RelayLoad, CountersNeverGoBackNorPastThePlanWhileRead) {
    EXPECT_EQ(s_run->m_anomalies.Count(Property::kCounters), 0u) << s_run->m_anomalies.Samples(Property::kCounters);
}

TEST_F(RelayLoad, PipeListingDoesNotChangeUnderTraffic) {
    EXPECT_EQ(s_run->m_anomalies.Count(Property::kPipes), 0u) << s_run->m_anomalies.Samples(Property::kPipes);
}

// Every message: released once, by the holder the plan named.
TEST_F(RelayLoad, EveryMessageIsReleasedOnceByThePlannedHolder) {
    EXPECT_EQ(s_run->wrong, 0u) << s_run->firstWrong;
}

TEST_F(RelayLoad, NoOtherMessageIsReleased) {
    EXPECT_EQ(s_run->m_ledger.Releases(), s_run->total) << "releases of messages the test never made, or repeated ones";
}

TEST_F(RelayLoad, CountersEqualThePlan) {
    EXPECT_EQ(s_run->m_module->Counters(), std::make_pair(s_run->plannedRefused, s_run->plannedUnroutable));
}

// A refused message was offered once, to the destination that refused it.
TEST_F(RelayLoad, ARefusedMessageIsOfferedOnceToTheDestinationThatRefusedIt) {
    EXPECT_EQ(s_run->Peer(R)->postCount(), s_run->plannedRefusedAt[R]);
    EXPECT_EQ(s_run->Peer(Q)->postCount(), s_run->plannedRefusedAt[Q]);
    EXPECT_GT(s_run->plannedRefusedAt[Q], 0u) << "the plan sent nothing up to the refusing father";
}

TEST_F(RelayLoad, NothingIsOfferedToTheStrangerOrTheOspfChild) {
    EXPECT_EQ(s_run->Peer(S)->postCount(), 0u);
    EXPECT_EQ(s_run->Peer(O)->postCount(), 0u);
}

}  // namespace
