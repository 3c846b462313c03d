// CChgErrInfo: the error-information rewriter service.
//
// The service sits between pairs of services (pipes: a father upstream, a
// child downstream) and relays every message posted to it to the other end
// of the first matching pipe, on the posting thread. On the way, a message
// whose item 3 holds 1 and whose item 19 holds a number listed in the
// transform table gets that number's text in item 20.
//
// Thread-safety contract:
// - PostMsg/OnMessage run on any number of host threads at once. One read
//   side of the service's lock covers the route (the pipe index) and, when
//   the message is rewritten, the look-up and the writing of item 20; it is
//   released before the destination's PostMsg, and no lock is held while
//   that runs, so a destination may post back in. The read side is
//   re-entrant: a host call made under it (SetString) may reach this
//   service again (a relay, a listing), also while a change waits.
// - Wiring (SetChild/SetFather/JoinNeighbours) may run while messages flow:
//   the pipe index changes under the write side, so a relay routes by the
//   wiring before or after a change, never a torn one. The pipe list and the
//   pending pipe are guarded by m_pipeMutex, shared with the pipe listing.
//   Releasing a service while messages flow through it stays the host's
//   fault.
// - Management functions may run on any thread, alongside relays. A change
//   of the table holds the write side only for the swap-in (memory is made
//   and freed outside it); the listing reads the table in bounded chunks and
//   calls the host's answer outside the lock, so neither stalls traffic.
// - Code running under the read side on this thread (a host's call-back
//   from SetString) must not change the table or the wiring: that would
//   wait for itself. Such a change is refused with a line on standard error.
// - LoadTransforms takes no lock: OnInit runs before any traffic.
#ifndef CHG_ERRINFO_CHG_ERRINFO_H
#define CHG_ERRINFO_CHG_ERRINFO_H

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Class/service_impl.h"
#include "chg_errinfo/number_index.h"
#include "chg_errinfo/pipe_index.h"
#include "table_lock.h"

namespace chgerrinfo {
// The module's name and every service's identifier.
constexpr const char kModuleName[] = "chgerrinfo";
constexpr int32_t kModuleVersion = 20141028;
}  // namespace chgerrinfo

// Replacement error texts by error number, ascending.
using TransformTable = std::map<int32_t, std::string>;

// One father/child pair. Names are copied when the pipe is formed (at most
// kMaxServiceNameLength bytes, zero-filled field); pointers are not owned.
struct PipeRecord {
    char szFatherName[kServiceNameSize];
    IMessageService* lpFather;
    char szChildName[kServiceNameSize];
    IMessageService* lpChild;
};

class CChgErrInfo final : public CMessageServiceImpl {
public:
    CChgErrInfo();
    ~CChgErrInfo() override;

    // The relay: sends `message` on to the other end of the first matching
    // pipe, or counts and releases it, on the posting thread. Returns 0.
    int32_t PostMsg(IEsbMessage* message, IMessageService* sender) override;
    int32_t SetFather(IMessageService* father) override;
    int32_t SetChild(IMessageService* child) override;
    int32_t JoinNeighbours() override;
    int32_t OnInit() override;
    int32_t OnMessage(IEsbMessage* message, IMessageService* lpFromService, int32_t workerIndex) override;

    // The table. A number's text is looked up by the relay inside its own
    // read section (PostMsg). The texts handed to `visit` are valid only
    // during that call; `visit` runs without the lock (see below).
    template <typename Visit>
    void ListErrorTexts(Visit&& visit);
    // Both answer false, changing nothing, when the calling thread reads
    // under the lock (a call-back from a relay): the change would wait for
    // itself.
    bool SetErrorText(int32_t number, const char* text);
    bool EraseErrorText(int32_t number);
    void LoadTransforms(IConfigObject* section);

    // Rows the listing copies under one read side, and the text bytes after
    // which it stops copying (a row is never cut): bounds how long a listing
    // holds off a change, and so how long relays wait behind that change.
    static constexpr size_t kListRowsPerChunk = 128;
    static constexpr size_t kListBytesPerChunk = 16 * 1024;

    // Counter readings: sums of the per-thread shards (see CounterShard).
    int32_t PostErrCount() const { return Sum(&CounterShard::postErr); }
    int32_t NoDestCount() const { return Sum(&CounterShard::noDest); }

    // Calls visit(index, fatherName, childName) for each pipe in list order,
    // on a copy of the list taken under the pipe mutex.
    template <typename Visit>
    void ListPipes(Visit&& visit);

private:
    // The counters are split by thread, one cache line per reader slot of
    // the table lock: relays on different threads that count (a flood of
    // unroutable or refused messages) do not write one line. A reading is
    // the sum of the shards, each read at its own moment: every increment
    // made before the reading starts is in it. Unsigned arithmetic: the
    // sum wraps from 2147483647 to -2147483648 like a single counter.
    struct alignas(128) CounterShard {
        std::atomic<uint32_t> postErr{0};
        std::atomic<uint32_t> noDest{0};
    };
    // Adds 1 to the calling thread's shard of `counter`.
    void Count(TIBER2::ThreadBlock& thread, std::atomic<uint32_t> CounterShard::*counter) noexcept {
        (m_counters[TIBER2::CReadWriteLock::SlotOf(thread)].*counter).fetch_add(1, std::memory_order_relaxed);
    }
    int32_t Sum(const std::atomic<uint32_t> CounterShard::*counter) const noexcept {
        uint32_t sum = 0;
        for (const CounterShard& shard : m_counters) sum += (shard.*counter).load(std::memory_order_relaxed);
        return static_cast<int32_t>(sum);
    }

    // Whether this thread may take the write side; reports when not.
    bool MayChange(const char* what);

    // For a change while it prepares, without the table lock (see
    // m_changeMutex): false when the number index has room for one more
    // entry; else true, with a copy of the index that has room in `grown`.
    bool GrowIndexForOneMore(NumberIndex& grown) const TIBER_REQUIRES(m_changeMutex);
    // LoadTransforms' store of one entry, and OnInit's emptying of the table
    // when the load fails: without the lock, before any traffic.
    void StoreBeforeTraffic(int32_t number, const char* text);
    void ClearTableBeforeTraffic();

    // Guards the table, its number index and the pipe index.
    TableLock m_tableLock;
    TransformTable m_transforms TIBER_GUARDED_BY(m_tableLock);
    NumberIndex m_numbers TIBER_GUARDED_BY(m_tableLock);  // m_transforms by number, kept with it
    // One change of the table at a time: held from before the write side
    // until after it, so that a change may read the table and the index
    // without the lock while it prepares (only changes write them).
    TIBER2::CThreadMutex m_changeMutex TIBER_ACQUIRED_BEFORE(m_tableLock);
    std::vector<PipeRecord> m_pipes TIBER_GUARDED_BY(m_pipeMutex);
    PipeIndex m_index TIBER_GUARDED_BY(m_tableLock);
    PipeRecord m_pending TIBER_GUARDED_BY(m_pipeMutex);
    TIBER2::CThreadMutex m_pipeMutex;
    // PostErrCount and NoDestCount, by reader slot (1 to kSlots; 0 unused).
    CounterShard m_counters[TIBER2::CReadWriteLock::kSlots + 1];
};

// The walk goes in chunks: under one read side it copies at most
// kListRowsPerChunk rows (and stops once kListBytesPerChunk text bytes are
// copied), releases the lock, hands the rows to `visit`, and goes on after
// the last number it copied. So the rows ascend and no number comes twice;
// each row is a number with a text it had at one instant; an entry added or
// removed during the walk is listed or not depending on where the walk was.
// A change waiting for the lock waits for one chunk's copy at most, and the
// host's answer is filled without the lock held.
template <typename Visit>
void CChgErrInfo::ListErrorTexts(Visit&& visit) {
    std::vector<std::pair<int32_t, size_t>> rows;  // number, offset into texts
    std::string texts;                              // the chunk's texts, each zero-terminated
    rows.reserve(kListRowsPerChunk);
    texts.reserve(kListBytesPerChunk);
    bool started = false;
    int32_t last = 0;
    for (bool more = true; more;) {
        rows.clear();
        texts.clear();
        {
            TableReadGuard guard(m_tableLock);
            auto it = started ? m_transforms.upper_bound(last) : m_transforms.begin();
            for (; it != m_transforms.end() && rows.size() < kListRowsPerChunk && texts.size() < kListBytesPerChunk;
                 ++it) {
                rows.emplace_back(it->first, texts.size());
                texts.append(it->second.c_str());
                texts.push_back('\0');
            }
            more = it != m_transforms.end();
        }
        for (const auto& row : rows) visit(row.first, texts.c_str() + row.second);
        if (!rows.empty()) last = rows.back().first;
        started = true;
    }
}

// The list is copied under the pipe mutex and visited outside it: `visit`
// fills a host's answer, and the host may wire this service from there.
template <typename Visit>
void CChgErrInfo::ListPipes(Visit&& visit) {
    std::vector<PipeRecord> pipes;
    {
        TIBER2::CMutexGuard guard(m_pipeMutex);
        pipes = m_pipes;
    }
    const size_t count = pipes.size();
    for (size_t i = 0; i < count; ++i) visit(static_cast<int32_t>(i), pipes[i].szFatherName, pipes[i].szChildName);
}

#endif
