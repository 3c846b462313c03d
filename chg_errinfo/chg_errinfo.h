// CChgErrInfo: the error-information rewriter service.
//
// The service sits between pairs of services (pipes: a father upstream, a
// child downstream) and relays every message posted to it to the other end
// of the first matching pipe, on the posting thread. On the way, a message
// whose item 3 holds 1 and whose item 19 holds a number listed in the
// transform table gets that number's text in item 20.
//
// The host's rules are those of tiber/service.h, with one allowance more,
// which the integrators' guide promises: wiring may run on any thread, also
// while messages flow and requests run. The allowance is for each call, not
// for a pair: SetChild leaves its child in the one pending pipe, which the
// next SetFather of any thread completes, so two threads that wire pairs at
// once can cross them (the first father with the second child). A host that
// wires from several threads serialises its pairs. How the service keeps the
// rules (the reasoning is in chg_errinfo.cpp):
// - PostMsg/OnMessage run on any number of host threads at once and never
//   wait: a relay reads the published wiring (m_routes) and the published
//   text index (m_texts) inside an epoch section of its thread, takes no
//   lock, and spins, yields or sleeps nowhere.
// - Changes of the table, wiring (SetChild/SetFather/JoinNeighbours) and
//   the listings' copies are serialised by m_writer, which is never held
//   across a call into the host, and never wait for relays: a change
//   builds the new node or index, publishes it and retires what it
//   replaced, which is freed once no relay can still read it.
// - A relay sees a number's old or new text, and the old or new wiring,
//   never a mix.
#ifndef CHG_ERRINFO_CHG_ERRINFO_H
#define CHG_ERRINFO_CHG_ERRINFO_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Class/service_impl.h"
#include "chg_errinfo/pipe_index.h"
#include "chg_errinfo/text_index.h"
#include "t_os/epoch.h"
#if defined(CHGERRINFO_TABLE_LOCK_HEADER)
#include CHGERRINFO_TABLE_LOCK_HEADER
#else
#include "chg_errinfo/table_lock/ordinary.h"
#endif

namespace chgerrinfo {
// The module's name and every service's identifier.
constexpr const char kModuleName[] = "chgerrinfo";
constexpr int32_t kModuleVersion = 20141028;

// One father/child pair. Names are copied when the pipe is formed (at most
// kMaxServiceNameLength bytes, zero-filled field); pointers are not owned.
struct PipeRecord {
    char szFatherName[tiber::kServiceNameSize];
    IMessageService* lpFather;
    char szChildName[tiber::kServiceNameSize];
    IMessageService* lpChild;
};

// The wiring as relays read it: immutable once published.
struct RouteTable final : TIBER2::CRetired {
    PipeIndex index;
};

class CChgErrInfo final : public CMessageServiceImpl {
public:
    CChgErrInfo();
    ~CChgErrInfo() override;

    // The relay: sends `message` on to the other end of the first matching
    // pipe, or counts and releases it, on the posting thread. Returns 0,
    // also for a null message, which it leaves alone.
    int32_t PostMsg(IEsbMessage* message, IMessageService* sender) noexcept override;
    // Both answer 0 in every case. SetChild makes `child` the pending pipe's
    // child (a null child, or one named "ospf", changes nothing); SetFather
    // completes the pending pipe with `father` and appends it to the list,
    // if a child is pending (out of memory: reported, nothing formed, the
    // child still pending).
    int32_t SetFather(IMessageService* father) noexcept override;
    int32_t SetChild(IMessageService* child) noexcept override;
    // Answers 0. Takes the pipe list out, leaving it empty, before it calls
    // the first neighbour, and then links each pipe's father and child (a
    // pipe through this service itself: the other end gets null). The list
    // is emptied first, not after the calls, because each neighbour may call
    // back: pipes wired from a call-back belong to the new list and stay,
    // a JoinNeighbours from a call-back finds nothing to join again, and a
    // relay or listing meanwhile sees the pipes already gone, never a pipe
    // whose ends are being rewired. The pending pipe stays as it is.
    int32_t JoinNeighbours() noexcept override;
    int32_t OnInit() override;
    int32_t OnMessage(IEsbMessage* message, IMessageService* lpFromService, int32_t workerIndex) noexcept override;

    // The table. ListErrorTexts visits the table as it stood at one
    // instant, ascending; each text handed to `visit` is valid during that
    // call, and `visit` runs with nothing held that anyone waits for and no
    // epoch section open. May throw std::bad_alloc (the copy of the rows and
    // texts) before visiting any.
    template <typename Visit>
    void ListErrorTexts(Visit&& visit);
    // Both may throw std::bad_alloc, changing nothing.
    void SetErrorText(int32_t number, const char* text);
    void EraseErrorText(int32_t number);
    void LoadTransforms(IConfigObject* section);

    // How many passes through one service a message may make on one thread
    // (a loop of pipes), and how many relays may nest on one thread in all
    // (a chain of services, each posting into the next), the bound that
    // protects the thread's stack: beyond either the message counts as
    // having no destination. The module's own frame per nested relay is
    // about 80 bytes in a release build for x86-64 (the host's frames
    // between come on top), so the chain bound costs the module some
    // 80 KiB of stack, well within 1 MiB, the smallest default thread
    // stack of the target.
    static constexpr int32_t kMaxPassesPerService = 64;
    static constexpr int32_t kMaxNestedRelays = 1024;

    // Counter readings: sums of the shards (see CounterShard).
    int32_t PostErrCount() const noexcept { return Sum(&CounterShard::postErr); }
    int32_t NoDestCount() const noexcept { return Sum(&CounterShard::noDest); }

    // Calls visit(index, fatherName, childName) for each pipe in list order,
    // on a copy of the list taken under m_writer. May throw std::bad_alloc
    // (the copy) before visiting any.
    template <typename Visit>
    void ListPipes(Visit&& visit);

    // What waits for reclamation (for tests and measurements).
    std::size_t RetiredBytes();

private:
    // The counters are split by thread (by the index of its epoch record),
    // one cache line per shard: relays on different threads that count (a
    // flood of unroutable or refused messages) do not write one line. A
    // reading is the sum of the shards, each read at its own moment: every
    // increment made before the reading starts is in it. Unsigned
    // arithmetic: the sum wraps from 2147483647 to -2147483648 like a
    // single counter.
    static constexpr unsigned kCounterShards = 64;  // a power of two
    struct alignas(128) CounterShard {
        std::atomic<uint32_t> postErr{0};
        std::atomic<uint32_t> noDest{0};
    };
    // Adds 1 to the calling thread's shard of `counter`; the thread must
    // have opened an epoch section before, so that it has a record.
    void Count(const TIBER2::ThreadBlock& thread, std::atomic<uint32_t> CounterShard::*counter) noexcept {
        CountIn(thread.epochRecord->index, counter);
    }
    // The same in the shard of the record with index `record`.
    void CountIn(uint32_t record, std::atomic<uint32_t> CounterShard::*counter) noexcept {
        (m_counters[record & (kCounterShards - 1)].*counter).fetch_add(1, std::memory_order_relaxed);
    }
    int32_t Sum(const std::atomic<uint32_t> CounterShard::*counter) const noexcept {
        uint32_t sum = 0;
        for (const CounterShard& shard : m_counters) sum += (shard.*counter).load(std::memory_order_relaxed);
        return static_cast<int32_t>(sum);
    }

public:
    // One relay under way on a thread while the destination's PostMsg
    // runs: the thread's chain of these (ThreadBlock::frames, innermost
    // first) says which services a message is passing through.
    struct RelayFrame {
        const CChgErrInfo* service;
        const RelayFrame* outer;
    };

private:
    // Whether a relay of this service may nest once more on this thread.
    bool MayRelayOnce(const TIBER2::ThreadBlock& thread) const noexcept;
    // The relay of a message without a sender, off the hot path.
    int32_t RelayWithoutSender(IEsbMessage* message) noexcept;
    // The relay's steps: the destination found and the message rewritten
    // inside an epoch section (null: no pipe matches); a refused message
    // counted and released; an unroutable one counted and released.
    IMessageService* RouteAndRewrite(IEsbMessage* message, IMessageService* lpFromService) noexcept;
    void AfterPost(IEsbMessage* message, const TIBER2::ThreadBlock& thread, int32_t posted) noexcept;
    void Unroutable(IEsbMessage* message, const TIBER2::ThreadBlock& thread) noexcept;
    // Every relay but the common one (others of this library under way on the
    // thread, its first relay, or a section already open on it).
    int32_t RelayNested(IEsbMessage* message, IMessageService* lpFromService, TIBER2::ThreadBlock& thread) noexcept;

    // Writers' helpers, under m_writer.
    TextIndex* PublishTexts(TextIndex* index) TIBER_REQUIRES(m_writer);
    void RetireTexts(const TextIndex* index) noexcept TIBER_REQUIRES(m_writer);
    void PublishRoutes(const RouteTable* routes) TIBER_REQUIRES(m_writer);
    TextIndex* RebuildTextIndex(std::size_t entries) TIBER_REQUIRES(m_writer);
    void ClearTable() noexcept;

    // Serialises every writer: changes, wiring, the listings' copies.
    TIBER2::CThreadMutex m_writer TIBER_ACQUIRED_BEFORE(m_baselineLock);
    // Numbers with a text in the published index.
    std::size_t m_entries TIBER_GUARDED_BY(m_writer) = 0;
    std::vector<PipeRecord> m_pipes TIBER_GUARDED_BY(m_writer);
    PipeRecord m_pending TIBER_GUARDED_BY(m_writer);
    TIBER2::CRetireList m_retired TIBER_GUARDED_BY(m_writer);
    // What relays read: published with a release store, read with acquire
    // loads inside an epoch section. Never null: the empty ones below stand
    // for "nothing" and are never retired.
    // m_texts is the table itself: it owns its nodes (TextNode), and only
    // writers change it.
    std::atomic<TextIndex*> m_texts;
    std::atomic<const RouteTable*> m_routes;
    const std::unique_ptr<TextIndex> m_noTexts;
    const RouteTable m_noRoutes;
    // The measurement variant's lock; empty in what ships (chg_errinfo/table_lock/ordinary.h).
    TableLock m_baselineLock;
    // The frame of this service's outermost relay on any thread: the same
    // for every such relay, so putting it on the thread's chain is one store.
    const RelayFrame m_outermostFrame;
    CounterShard m_counters[kCounterShards];
};

// The rows are taken under m_writer (one instant of the table) and their
// texts copied outside it, inside the thread's epoch section, which keeps
// every node taken alive whatever changes run meanwhile. The section closes
// before the first visit: `visit` answers the host, which may take any
// time, and a section open there would hold back the freeing of everything
// changed meanwhile. The scan under m_writer reads the published index's
// slots (changes wait for it, so it is kept short: sequential memory, not a
// node a row); the copy and the ordering are done outside it.
template <typename Visit>
void CChgErrInfo::ListErrorTexts(Visit&& visit) {
    std::vector<std::pair<int32_t, std::size_t>> rows;  // number, offset of its text in `texts`
    std::vector<char> texts;
    {
        TIBER2::CEpochSection section(TIBER2::ThisThreadBlock());
        std::vector<std::pair<int32_t, const TextNode*>> nodes;
        {
            TIBER2::CMutexGuard guard(m_writer);
            TableReadGuard baseline(m_baselineLock);
            nodes.reserve(m_entries);
            m_texts.load(std::memory_order_relaxed)->ForEach([&nodes](int32_t number, const TextNode* node) {
                nodes.emplace_back(number, node);
            });
        }
        std::size_t bytes = 0;
        for (const auto& node : nodes) bytes += std::strlen(node.second->Text()) + 1;
        texts.reserve(bytes);
        rows.reserve(nodes.size());
        for (const auto& node : nodes) {
            rows.emplace_back(node.first, texts.size());
            const char* text = node.second->Text();
            texts.insert(texts.end(), text, text + std::strlen(text) + 1);
        }
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& row : rows) visit(row.first, texts.data() + row.second);
}

// The list is copied under m_writer and visited outside it: `visit` fills
// a host's answer, and the host may wire this service from there.
template <typename Visit>
void CChgErrInfo::ListPipes(Visit&& visit) {
    std::vector<PipeRecord> pipes;
    {
        TIBER2::CMutexGuard guard(m_writer);
        pipes = m_pipes;
    }
    const size_t count = pipes.size();
    for (size_t i = 0; i < count; ++i) visit(static_cast<int32_t>(i), pipes[i].szFatherName, pipes[i].szChildName);
}

}  // namespace chgerrinfo

#endif
