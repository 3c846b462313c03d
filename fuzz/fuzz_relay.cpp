// Random wiring and random traffic through one service, checked against a
// model of its pipes, its table and its counters.
//
// Each step of the input is one of: a new peer service (any name: any bytes,
// any length, "ospf" and near misses, copies of other names) that accepts,
// refuses with some code, or posts what it gets back into the service;
// SetChild / SetFather with a peer, null or the service itself;
// JoinNeighbours; renaming a peer or the service; adding or removing a
// table entry; a message with random items from a peer, null, a stranger or
// the service itself; a comparison of the listings with the model.
//
// Every message must end exactly once, where the model says (accepted by
// one peer, or released by the module when refused or unroutable), with the
// item 20 the model says; the counters and the pipe listing must equal the
// model at every check; JoinNeighbours must make exactly the calls the
// model expects. The harness never forms a pipe whose father and child are
// both the service: such a pipe hands the service's own messages back to it
// without end.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chg_errinfo/vocabulary.h"
#include "fuzz/harness.h"
#include "reliability/ledger.h"
#include "rules/mgr_fields.h"
#include "rules/number.h"

namespace {

using reliability::Ledger;

constexpr int kMaxPeers = 12;
constexpr int kMaxSteps = 200;
// An item of the harness's own, outside those the rewriter's vocabulary names. The count travels
// inside the message, so all bouncing peers share it.
constexpr int32_t kItemHops = 7;
// Ends the bouncing: two such peers joined by a pipe would otherwise pass a message back and forth
// without end. With 2, the third delivery to a bouncing peer is kept.
constexpr int32_t kMaxHops = 2;

// Participants that are not peers.
constexpr int kNull = -1;
// Participants that are not peers have negative values, so a value of 0 or more is an index into
// m_peers.
constexpr int kSelf = -3;
constexpr int kStranger = -4;

// Accepting releases the message and answers 0. Refusing answers a nonzero code and leaves the
// message to the service. Bouncing posts it back until the hop limit is reached, then accepts.
enum class Behaviour { kAccept, kRefuse, kBounce };

// The argument is compared as a pointer and never followed.
struct Call {
    char op;  // 'C' SetChild, 'F' SetFather
    IMessageService* argument;
    bool operator==(const Call& other) const { return op == other.op && argument == other.argument; }
};

// A scripted neighbour of the service. Relay owns it through a unique_ptr, so AddRef and Release
// keep no count and end nothing. Wiring calls are only recorded, for Join to compare.
class Peer final : public IMessageService {
public:
    // The module comes as a reference to Relay's own pointer, because the stranger is built before
    // the service has supplied it; each use reads the current value. Passing a temporary here
    // would leave the reference dangling.
    Peer(int index, std::string name, Behaviour behaviour, int32_t refusal, IMessageService* const& module)
        : m_index(index), m_name(std::move(name)), m_behaviour(behaviour), m_refusal(refusal), m_module(module) {}

    int32_t QueryInterface(const char*, void** out) override {
        if (out != nullptr) *out = nullptr;
        return 0;
    }
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }

    int32_t PostMsg(IEsbMessage* message, IMessageService* sender) override {
        FUZZ_REQUIRE(message != nullptr && sender == m_module, "a peer got a message from someone else");
        // The message is left untouched and unreleased: after a refusal the release is the
        // service's, and Route expects a holder that is no peer.
        if (m_behaviour == Behaviour::kRefuse) return m_refusal;
        auto* m = static_cast<host::Message*>(message);
        if (m_behaviour == Behaviour::kBounce && m->Int(kItemHops, 0) < kMaxHops) {
            // The count goes up before the post, because the nested call may reach this peer again
            // before it returns. Ownership goes with the post, so the message must not be used
            // afterwards.
            m->SetInt(kItemHops, 0, m->Int(kItemHops, 0) + 1);
            FUZZ_REQUIRE(m_module->PostMsg(message, this) == 0, "the service's PostMsg did not answer 0");
            return 0;
        }
        // Puts the release below down to this peer's index, the holder that Route predicts for an
        // accepted message.
        Ledger::As as(m_index);
        message->Release();
        return 0;
    }
    int32_t SetFather(IMessageService* service) override {
        m_calls.push_back(Call{'F', service});
        return 0;
    }
    int32_t SetChild(IMessageService* service) override {
        m_calls.push_back(Call{'C', service});
        return 0;
    }
    int32_t JoinNeighbours() override { return 0; }
    const char* GetServiceName() override { return m_name.c_str(); }
    void SetServiceName(const char* name) override { m_name = name != nullptr ? name : ""; }
    int32_t GetStatus() override { return 0; }
    int32_t ReservedHookA() override { return 0; }
    int32_t ReservedHookB() override { return 0; }

    const std::string& name() const { return m_name; }
    Behaviour behaviour() const { return m_behaviour; }
    std::vector<Call> TakeCalls() { return std::exchange(m_calls, {}); }

private:
    int m_index;
    std::string m_name;
    Behaviour m_behaviour;
    int32_t m_refusal;
    IMessageService* const& m_module;
    std::vector<Call> m_calls;
};

// The names are copies, the child's taken at SetChild and the father's at SetFather, so a later
// rename changes neither the routing nor the listing.
struct PipeModel {
    std::string fatherName;
    int father;
    std::string childName;
    int child;
};

// What Route needs to know of a message. It changes text and hops on the way, as the service and
// the bouncing peers do with the real items.
struct MessageModel {
    std::string destination;
    int32_t code;
    bool hasNumber;
    int32_t number;
    std::string text;
    int32_t hops = 0;
};

// Keeps the real service and a model of it side by side. Every step that changes one changes the
// other, and each message is routed through the model first, then posted for real.
class Relay {
public:
    Relay() {
        const int32_t init = m_service.Init(fuzz::kPub, R"(<plugin><transforms><e errno="5" error_info="five"/>
            <e errno="-5" error_info="minus five"/><e errno="2147483647" error_info="max"/></transforms></plugin>)");
        FUZZ_REQUIRE(init == 0, "init failed");
        // From here on the peers see the service, through their reference to this member.
        m_module = m_service.service();
        m_table = {{5, "five"}, {-5, "minus five"}, {2147483647, "max"}};
        // Item 20 is noted here because Post compares it after the message has been released and
        // can no longer be read.
        m_ledger.SetInspector(
            [this](host::Message& message, int) { m_lastText = message.Text(chgerrinfo::kTagErrorText, 0); });
    }

    void Run(fuzz::Bytes& in) {
        for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
            // SetChild and posting have two cases each, and so twice the share of the other steps.
            switch (in.Byte() % 10) {
                case 0:
                    NewPeer(in);
                    break;
                case 1:
                case 2:
                    SetChild(Participant(in.Byte()));
                    break;
                case 3:
                    SetFather(Participant(in.Byte()));
                    break;
                case 4:
                    Join();
                    break;
                case 5:
                    Rename(in);
                    break;
                case 6:
                    ChangeTable(in);
                    break;
                case 7:
                case 8:
                    Post(in);
                    break;
                case 9:
                    CheckListings();
                    break;
            }
        }
        // The input may end without a comparison step, so the final state is checked in any case.
        CheckListings();
        m_service.End();
        // Compared after the end, when the service may hold nothing back: each message made must
        // have been released by now.
        FUZZ_REQUIRE(m_ledger.Releases() == m_made && m_ledger.Messages() == m_made,
                     "messages made and released differ");
    }

private:
    IMessageService* Pointer(int who) {
        switch (who) {
            case kNull:
                return nullptr;
            case kSelf:
                return m_module;
            case kStranger:
                return m_stranger.get();
            default:
                return m_peers[static_cast<std::size_t>(who)].get();
        }
    }
    // c_str() cuts a peer's name at its first zero byte, which is all GetServiceName can convey.
    // Only for the service or an index of a peer: null and the stranger have no entry in m_peers.
    std::string NameOf(int who) { return who == kSelf ? m_selfName : std::string(m_peers[who]->name().c_str()); }

    // A peer, null or the service itself.
    int Participant(uint8_t byte) {
        const int n = static_cast<int>(m_peers.size());
        // With n peers, n stands for null and n + 1 for the service: with 3 peers, byte 9 gives 9
        // % 5 = 4, the service. Without peers the modulus is still 2.
        const int pick = byte % (n + 2);
        return pick < n ? pick : (pick == n ? kNull : kSelf);
    }

    void NewPeer(fuzz::Bytes& in) {
        if (m_peers.size() >= kMaxPeers) return;
        std::string name;
        switch (in.Byte() % 8) {
            // Exactly "ospf" keeps a peer from becoming a child (see SetChild); the near misses
            // below must not have that effect.
            case 0:
                name = "ospf";
                break;
            case 1:
                name = "OSPF";
                break;
            case 2:
                name = "ospf" + in.Text();
                break;
            case 3:
                // A copied name lets several children answer to one destination, which tests that
                // the first matching pipe wins.
                name = m_peers.empty() ? std::string() : m_peers[in.Byte() % m_peers.size()]->name();
                break;
            default:
                name = in.Text();
                break;
        }
        const uint8_t kind = in.Byte();
        const Behaviour behaviour =
            kind % 4 == 2 ? Behaviour::kRefuse : (kind % 4 == 3 ? Behaviour::kBounce : Behaviour::kAccept);
        int32_t refusal = in.I32();
        // A refusal of 0 would read as an acceptance, and then nobody would release the message.
        if (refusal == 0) refusal = 1;
        const int index = static_cast<int>(m_peers.size());
        // Peers are added but never removed, and each has its own allocation, so the service's raw
        // pointers and the model's indexes stay valid while the vector grows.
        m_peers.push_back(std::make_unique<Peer>(index, name, behaviour, refusal, m_module));
    }

    void SetChild(int who) {
        // Null, or a child named exactly "ospf", leaves an earlier pending child in place; another
        // child replaces it.
        if (who != kNull && NameOf(who) != "ospf") {
            m_pending = true;
            m_pendingChild = who;
            m_pendingName = fuzz::AsName(NameOf(who));
        }
        // Called even when the model ignores the child, since the service has to ignore it by
        // itself.
        m_module->SetChild(Pointer(who));
    }

    void SetFather(int who) {
        // The real call is left out as well, so the service stays pending in both and a later
        // father can still complete the pipe.
        if (who == kSelf && m_pending && m_pendingChild == kSelf) return;  // see the top of the file
        // A null father leaves the child pending, and a father without a pending child forms
        // nothing. A completed pipe uses the child up, so the next one needs a new SetChild.
        if (who != kNull && m_pending) {
            m_pipes.push_back(PipeModel{fuzz::AsName(NameOf(who)), who, m_pendingName, m_pendingChild});
            m_pending = false;
        }
        m_module->SetFather(Pointer(who));
    }

    void Join() {
        std::vector<std::vector<Call>> expected(m_peers.size());
        for (const PipeModel& pipe : m_pipes) {
            // When one end is the service, the peer at the other end is told null. A pipe from
            // peer 0 to the service thus expects one call, SetChild(null) on peer 0.
            const bool withSelf = pipe.father == kSelf || pipe.child == kSelf;
            if (pipe.father != kSelf)
                expected[pipe.father].push_back(Call{'C', withSelf ? nullptr : Pointer(pipe.child)});
            if (pipe.child != kSelf)
                expected[pipe.child].push_back(Call{'F', withSelf ? nullptr : Pointer(pipe.father)});
        }
        // Drops calls recorded earlier, so that the comparison sees this join alone.
        for (auto& peer : m_peers) peer->TakeCalls();
        FUZZ_REQUIRE(m_module->JoinNeighbours() == 0, "JoinNeighbours did not answer 0");
        for (std::size_t i = 0; i < m_peers.size(); ++i) {
            FUZZ_REQUIRE(m_peers[i]->TakeCalls() == expected[i], "JoinNeighbours made other calls on a peer");
        }
        // Joining uses up the pipes: messages find no route until new ones are formed. A pending
        // child is kept.
        m_pipes.clear();
    }

    void Rename(fuzz::Bytes& in) {
        const uint8_t which = in.Byte();
        const std::string name = in.Text();
        // Without peers the service is renamed whatever the byte says, which also keeps the
        // modulus below from being 0.
        if (m_peers.empty() || which % 4 == 0) {
            m_module->SetServiceName(name.c_str());
            // NameOf uses this name when the service itself is wired, so a service renamed to
            // "ospf" is ignored as a child too.
            m_selfName = fuzz::AsName(name);
            FUZZ_REQUIRE(m_module->GetServiceName() == m_selfName, "the service's name reads back otherwise");
        } else {
            m_peers[which % m_peers.size()]->SetServiceName(name.c_str());
        }
    }

    void ChangeTable(fuzz::Bytes& in) {
        const bool add = in.Bit();
        const std::string number = in.Text();
        const std::string text = in.Text();
        host::MgrRequest request;
        request.SetInt(tiber::kFunctionIdField,
                       add ? chgerrinfo::kAddTransformItem.number : chgerrinfo::kRemoveTransformItem.number);
        request.Set(chgerrinfo::kNumberParameter, number);
        if (add) request.Set(chgerrinfo::kTextParameter, text);
        int32_t result = 0;
        m_service.Request(request, &result);
        FUZZ_REQUIRE(result == 0, "a table change answered " + std::to_string(result));
        const char* seenNumber = request.GetString(chgerrinfo::kNumberParameter);
        const char* seenText = request.GetString(chgerrinfo::kTextParameter);
        // An invalid request still answers 0 but must leave the table alone. The text is looked at
        // only when adding, because a removal sets none.
        if (seenNumber[0] == '\0' || (add && seenText[0] == '\0')) return;
        if (add) {
            m_table[tiber::ParseInt32(seenNumber)] = seenText;
        } else {
            m_table.erase(tiber::ParseInt32(seenNumber));
        }
    }

    int Sender(uint8_t byte) {
        const int n = static_cast<int>(m_peers.size());
        // After the n peers come null, the stranger and the service: with 2 peers, byte 8 gives 8
        // % 5 = 3, the stranger. Participant never returns the stranger, so it is in no pipe and
        // its messages have no route.
        const int pick = byte % (n + 3);
        if (pick < n) return pick;
        return pick == n ? kNull : (pick == n + 1 ? kStranger : kSelf);
    }

    void Post(fuzz::Bytes& in) {
        const int sender = Sender(in.Byte());
        host::Message* message = host::Message::Create(&m_ledger);
        ++m_made;
        MessageModel model{};
        const uint8_t shape = in.Byte();
        const std::string some = m_peers.empty() ? std::string("x") : m_peers[in.Byte() % m_peers.size()]->name();
        switch (shape % 6) {
            case 0:
                message->SetText(chgerrinfo::kTagDestination, chgerrinfo::kDestinationIndex, in.Text());
                break;
            case 1:
                message->SetText(chgerrinfo::kTagDestination, chgerrinfo::kDestinationIndex, some);
                break;
            case 2:
                message->SetText(chgerrinfo::kTagDestination, chgerrinfo::kDestinationIndex, some + in.Text());
                break;
            case 3:
                message->SetText(chgerrinfo::kTagDestination, chgerrinfo::kDestinationIndex, fuzz::AsName(some));
                break;
            case 4:
                break;  // no item 100
            case 5:
                message->SetText(chgerrinfo::kTagDestination, shape % 2, some);
                break;  // not where the destination is read
        }
        // Read back from the message, so that one line serves all the cases above, also those that
        // put nothing where the destination is read.
        model.destination = fuzz::AsName(message->Text(chgerrinfo::kTagDestination, chgerrinfo::kDestinationIndex));
        const uint8_t code = in.Byte();
        // Half of the byte's values give the rewrite code, a quarter 0 and a quarter an arbitrary
        // number.
        model.code = code % 4 < 2 ? chgerrinfo::kRewriteCode : (code % 4 == 2 ? 0 : in.I32());
        // Byte 2 leaves the item out and byte 6 writes an explicit 0; the model holds 0 for both,
        // and neither may cause a rewrite.
        if (model.code != 0 || code % 8 != 2)
            message->SetInt(chgerrinfo::kTagCode, 0, model.code);  // sometimes no item 3 at all
        const uint8_t number = in.Byte();
        model.hasNumber = number % 4 != 0;
        if (model.hasNumber) {
            const int32_t known[] = {5, -5, 2147483647};
            // Picks one of the three starting numbers (perhaps removed since), an arbitrary one,
            // or the smallest now in the table. Byte 9 has 9 % 4 = 1 and 9 / 4 % 3 = 2, so it
            // gives 2147483647.
            model.number = number % 4 == 1
                               ? known[number / 4 % 3]
                               : (number % 4 == 2 ? in.I32() : (m_table.empty() ? 0 : m_table.begin()->first));
            message->SetInt(chgerrinfo::kTagErrorNumber, 0, model.number);
        }
        // Numbered, so a text left over from an earlier message cannot pass for this one's.
        model.text = "original " + std::to_string(m_made);
        message->SetText(chgerrinfo::kTagErrorText, 0, model.text);
        // Taken before the post, since the message may be gone when PostMsg returns.
        const uint64_t id = message->id();

        const auto [holder, text] = Route(model, sender);
        // The answer is 0 even for a message that is refused or has no route; the ledger and the
        // counters tell those apart.
        FUZZ_REQUIRE(m_module->PostMsg(message, Pointer(sender)) == 0, "PostMsg did not answer 0");
        const Ledger::Fate fate = m_ledger.FateOf(id);
        FUZZ_REQUIRE(fate.releases == 1, "a message was released " + std::to_string(fate.releases) + " times");
        FUZZ_REQUIRE(fate.holder == holder, "a message ended with holder " + std::to_string(fate.holder) +
                                                ", the model says " + std::to_string(holder));
        FUZZ_REQUIRE(m_lastText == text, "a message ended with item 20 " + fuzz::Shown(m_lastText) +
                                             ", the model says " + fuzz::Shown(text));
    }

    // Where the message ends and with what item 20; counts as the module does.
    std::pair<int, std::string> Route(MessageModel& m, int sender) {
        int target = kNull;
        if (sender != kNull) {
            // The first fitting pipe wins, in the order of forming. A child's message goes to its
            // father whatever the destination; a father's needs the child's recorded name. With
            // pipes 0 to 1 and 1 to 2, a message from 1 goes to 0 even when it names 2.
            for (const PipeModel& pipe : m_pipes) {
                if (sender == pipe.child) {
                    target = pipe.father;
                    break;
                }
                if (sender == pipe.father && pipe.childName == m.destination) {
                    target = pipe.child;
                    break;
                }
            }
        }
        if (target == kNull) {
            ++m_noDest;
            return {Ledger::kOther, m.text};
        }
        // Rewriting comes after the route is found and before delivery: an unroutable message
        // keeps its text, while a refused one ends with the new text.
        if (m.code == chgerrinfo::kRewriteCode && m.hasNumber) {
            auto it = m_table.find(m.number);
            if (it != m_table.end()) m.text = it->second;
        }
        // The service posts to itself and is the sender of the next pass. That pass cannot choose
        // the service again, because SetFather keeps out pipes with it at both ends.
        if (target == kSelf) return Route(m, kSelf);
        const Peer& peer = *m_peers[target];
        if (peer.behaviour() == Behaviour::kRefuse) {
            ++m_postErr;
            return {Ledger::kOther, m.text};
        }
        // The same test as in Peer::PostMsg. If 0 and 1 both bounce and 0 sends to 1, the message
        // goes to 1, 0 and 1 again, which keeps it with hops at 2.
        if (peer.behaviour() == Behaviour::kBounce && m.hops < kMaxHops) {
            ++m.hops;
            return Route(m, target);
        }
        return {target, m.text};
    }

    void CheckListings() {
        std::vector<std::pair<std::string, std::string>> expected;
        // Compared in the order of forming. A pending child is not listed until a father completes
        // its pipe.
        for (const PipeModel& pipe : m_pipes) expected.emplace_back(pipe.fatherName, pipe.childName);
        FUZZ_REQUIRE(m_service.Pipes() == expected, "the pipe listing differs from the model");
        FUZZ_REQUIRE(m_service.Counters() == std::make_pair(m_postErr, m_noDest), "the counters differ from the model");
        FUZZ_REQUIRE(m_service.Table() == m_table, "the table differs from the model");
    }

    // Members end in reverse order: the service before the peers, the
    // peers before the ledger.
    Ledger m_ledger;
    // Only binds a reference to m_module, which is declared further down; its value is not read
    // before the constructor has set it.
    std::unique_ptr<Peer> m_stranger = std::make_unique<Peer>(kStranger, "stranger", Behaviour::kAccept, 1, m_module);
    std::vector<std::unique_ptr<Peer>> m_peers;
    IMessageService* m_module = nullptr;
    fuzz::Service m_service;

    std::map<int32_t, std::string> m_table;
    std::vector<PipeModel> m_pipes;
    bool m_pending = false;
    int m_pendingChild = kNull;
    std::string m_pendingName;
    // Must equal the name the service has after initialisation, since pipes formed before a rename
    // are listed under it.
    std::string m_selfName = "rewriter";
    int32_t m_postErr = 0;
    int32_t m_noDest = 0;
    std::size_t m_made = 0;
    std::string m_lastText;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes in(data, size);
    // Service, peers and model are made anew for each input, so no state carries over from one run
    // to the next.
    Relay relay;
    relay.Run(in);
    return 0;
}
