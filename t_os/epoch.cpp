#include "t_os/epoch.h"

#include "t_os/epoch_platform.h"

#include <new>

// Why an object is never freed while a section can still read it
// -------------------------------------------------------------
// Reader R (CEpochSection): reads the epoch a (acquire), stores announce :=
// a (never 0: epochs start at 2 and only grow; the lowest bit is the fixed
// ordering flag, the same in every value, so it changes no comparison),
// fence F_R, then loads published pointers. Closing stores announce := 0
// (release).
// Writer W: stores the new pointer (release), then reads the epoch r and
// raises it with an acquire-release read-modify-write (Retire), so the
// store is before every later epoch in the view of a reader that reads
// one; the object is tagged r.
// Reclaimer (W, later): raises the epoch (read-modify-write), barrier F_W,
// then loads every announce (acquire) and frees objects tagged r < m, m the
// least non-zero announce (all of them when none is open).
//
// Take an object P tagged r and a reader R. Either:
// 1. The reclaimer read R's announce as 0 or as a value from before R's
//    current section. R's announce store is then not visible to the loads
//    after F_W; since F_R and F_W are both full fences (F_W the
//    process-wide barrier, which acts as a full fence on every running
//    thread, or a seq_cst fence in both places where no such barrier is
//    known to work), R's loads after F_R see every store before F_W, the
//    unpublishing of P included: R cannot reach P. If instead R's section
//    had ended, its release store of 0 makes all its reads of P happen
//    before the reclaimer's acquire load, hence before the free.
// 2. The reclaimer read R's current announce a. P is freed only if a > r:
//    R read an epoch written after W read r; RMWs continue W's release
//    sequence, so W's unpublishing happens before R's loads, and R sees
//    the new pointer, not P.
// So no reader that can reach P is open when P is freed.
//
// The unpublishing store need not be the retiring writer's own: an owner
// may retire what an earlier writer unpublished (an index's nodes, dropped
// with the index that held them). The writers follow one another under the
// owner's exclusion, so that store happens before the retiring writer's
// read-modify-write and before its barrier, and both cases hold with
// "happens before" where they say "before": in case 2 the store happens
// before the head of the release sequence R reads from; in case 1, had R
// loaded the pointer P was reached through from before that store, F_R
// (sequenced before that load) would precede F_W (which the store happens
// before) in the fences' single order, and F_W's loads would then see R's
// announce, against the premise.
//
// A thread with no record (the stand-in) counts its section in a
// process-wide word with a read-modify-write, then F_R, and takes it out
// again (release) when the section closes; the reclaimer loads the word
// after F_W and frees nothing while it counts a section. This is case 1
// again with the count in place of the announce: a count the reclaimer does
// not see cannot keep a reader from seeing the unpublishing.
//
// Where the process-wide barrier is not known to work, the reader pays the
// full fence: a sanitizer build (ThreadSanitizer does not see the barrier),
// Linux without the expedited private membarrier, and Windows under Wine,
// whose FlushProcessWriteBuffers orders nothing.
//
// In the ThreadSanitizer build both fences are a seq_cst read-modify-write
// of one word (epoch.h). Those two operations are in that word's
// modification order one after the other, and the later reads from the
// earlier and synchronises with it: if the reader's comes first, its
// announce happens before the reclaimer's loads (case 2, or the section
// is seen open); if the reclaimer's comes first, the unpublishing happens
// before the reader's loads (case 1). The build is sound on its own terms,
// and the sanitizer checks exactly those edges.

namespace TIBER2 {

namespace epoch_detail {
#if defined(TIBER_EPOCH_TSAN)
std::atomic<std::uint32_t> g_fenceWord{0};
#endif
// Fenced until the library's load has found the barrier to work.
std::atomic<std::uint64_t> g_epoch{kEpochStep | kEpochFenced};
}  // namespace epoch_detail

namespace {

using epoch_detail::g_epoch;
using epoch_detail::kEpochFenced;
using epoch_detail::kEpochStep;

bool Fenced() noexcept {
    return (g_epoch.load(std::memory_order_relaxed) & kEpochFenced) != 0;
}

// Decided when the library loads, before any section can open.
bool DecideAnnounce() noexcept {
#if defined(TIBER_EPOCH_TSAN)
    const bool barrier = false;
#else
    const bool barrier = epoch_detail::ProcessBarrierWorks();
#endif
    if (barrier) g_epoch.fetch_and(~kEpochFenced, std::memory_order_relaxed);
    return barrier;
}
// Run once, as the library loads.
[[maybe_unused]] const bool g_decided = DecideAnnounce();

// Records in static storage, taken before any is made on the heap: enough
// for the threads of most hosts, and a thread's first section needs no
// allocation while one is left.
constexpr std::uint32_t kStaticRecords = 64;

// The stand-in's announce is never 0, so the inline path never takes it;
// it is on no list, so no round reads it.
CEpochRecord g_standIn{{UINT64_MAX}, {1}, 0, nullptr};

// Sections open on threads that hold the stand-in: the low 32 bits count
// them; the high bits count entries, so the word never returns to a value
// it had while a section entered or left meanwhile (CRetireList's blocker).
constexpr std::uint64_t kStandInCount = 0xffffffffu;
constexpr std::uint64_t kStandInEntry = std::uint64_t{1} << 32;
std::atomic<std::uint64_t> g_standInSections{0};

// The pool of records: a list that only grows while the library is loaded.
// Constant-initialised (no constructor runs, no guard is taken); the
// destructor frees the records made on the heap as the library unloads.
struct Pool {
    CEpochRecord statics[kStaticRecords];
    std::atomic<std::uint32_t> staticsTaken{0};
    std::atomic<CEpochRecord*> head{nullptr};
    std::atomic<std::uint32_t> made{0};
    constexpr Pool() noexcept = default;
    ~Pool();
    bool IsStatic(const CEpochRecord* record) const noexcept {
        return record >= statics && record < statics + kStaticRecords;
    }
};
Pool g_pool;
// Set once the pool has been destroyed: a thread's clean-up that runs after
// the library's static objects were destroyed (Windows runs the fiber-local
// clean-ups at unload) leaves the records alone.
std::atomic<bool> g_poolGone{false};

Pool::~Pool() {
    g_poolGone.store(true, std::memory_order_release);
    epoch_detail::StopThreadEndHooks();
    CEpochRecord* record = head.exchange(nullptr);
    while (record != nullptr) {
        CEpochRecord* next = record->next;
        if (!IsStatic(record)) delete record;
        record = next;
    }
}

// The oldest open section, as a round needs it: the least announce (or 0
// while a stand-in section is open; UINT64_MAX when none is open) and the
// word that keeps its value while that section stays open.
struct OldestSection {
    std::uint64_t epoch = UINT64_MAX;
    const std::atomic<std::uint64_t>* word = nullptr;
    std::uint64_t value = 0;
};

OldestSection FindOldestSection() noexcept {
    OldestSection oldest;
    const std::uint64_t standIns = g_standInSections.load(std::memory_order_acquire);
    if ((standIns & kStandInCount) != 0) {
        oldest.epoch = 0;
        oldest.word = &g_standInSections;
        oldest.value = standIns;
        return oldest;
    }
    for (CEpochRecord* record = g_pool.head.load(std::memory_order_acquire); record != nullptr; record = record->next) {
        const std::uint64_t announce = record->announce.load(std::memory_order_acquire);
        if (announce != 0 && announce < oldest.epoch) {
            oldest.epoch = announce;
            oldest.word = &record->announce;
            oldest.value = announce;
        }
    }
    return oldest;
}

// A record for the calling thread: a free one of the pool, a static one not
// yet taken, or one made on the heap; the stand-in when memory ran out.
CEpochRecord* AcquireRecord(ThreadBlock& thread) noexcept {
    if (g_poolGone.load(std::memory_order_acquire)) return &g_standIn;
    CEpochRecord* record = nullptr;
    for (CEpochRecord* r = g_pool.head.load(std::memory_order_acquire); r != nullptr; r = r->next) {
        std::uint32_t free = 0;
        if (r->inUse.load(std::memory_order_relaxed) == 0 &&
            r->inUse.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
            record = r;
            break;
        }
    }
    if (record == nullptr) {
        std::uint32_t taken = g_pool.staticsTaken.load(std::memory_order_relaxed);
        while (taken < kStaticRecords &&
               !g_pool.staticsTaken.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed)) {}
        record = taken < kStaticRecords ? &g_pool.statics[taken] : new (std::nothrow) CEpochRecord();
        if (record == nullptr) return &g_standIn;
        record->inUse.store(1, std::memory_order_relaxed);
        record->index = g_pool.made.fetch_add(1, std::memory_order_relaxed);
        CEpochRecord* first = g_pool.head.load(std::memory_order_relaxed);
        do {
            record->next = first;
        } while (
            !g_pool.head.compare_exchange_weak(first, record, std::memory_order_release, std::memory_order_relaxed));
    }
    thread.epochRecord = record;
    epoch_detail::ReleaseWhenThreadEnds(thread);
    return record;
}

}  // namespace

bool EpochUsesProcessBarrier() noexcept {
    return !Fenced();
}

std::size_t EpochRecordsMade() noexcept {
    return g_pool.made.load(std::memory_order_relaxed);
}

const CEpochRecord& EpochStandInRecord() noexcept {
    return g_standIn;
}

namespace epoch_detail {

SectionKind EnterSlow(ThreadBlock& thread) noexcept {
    CEpochRecord* record = thread.epochRecord;
    if (record != nullptr && record != &g_standIn) return SectionKind::kNested;
    // A first section, or one more try after memory ran out.
    record = AcquireRecord(thread);
    if (record != &g_standIn) {
        Announce(*record);
        return SectionKind::kOutermost;
    }
    thread.epochRecord = record;
    g_standInSections.fetch_add(kStandInEntry + 1, std::memory_order_seq_cst);
    FullFence();
    return SectionKind::kStandIn;
}

void LeaveStandIn() noexcept {
    g_standInSections.fetch_sub(1, std::memory_order_release);
}

}  // namespace epoch_detail

void ReleaseEpochRecord(ThreadBlock& thread) noexcept {
    CEpochRecord* record = thread.epochRecord;
    if (record == nullptr) return;
    thread.epochRecord = nullptr;
    if (record == &g_standIn || g_poolGone.load(std::memory_order_acquire)) return;
    record->announce.store(0, std::memory_order_release);
    record->inUse.store(0, std::memory_order_release);
}

CRetireList::~CRetireList() {
    while (m_head != nullptr) {
        const CRetired* next = m_head->m_nextRetired;
        delete m_head;
        m_head = next;
    }
}

void CRetireList::Retire(const CRetired* object, std::size_t bytes) noexcept {
    if (object == nullptr) return;
    // A read-modify-write, not a load (see the argument above, case 2); it
    // also raises the epoch, so sections that open from now on announce a
    // later epoch and do not hold this object back. Under the owner's
    // exclusion the tags rise along the list.
    object->m_retiredAt = g_epoch.fetch_add(kEpochStep, std::memory_order_acq_rel);
    object->m_bytes = bytes;
    object->m_nextRetired = nullptr;
    if (m_tail != nullptr) {
        m_tail->m_nextRetired = object;
    } else {
        m_head = object;
    }
    m_tail = object;
    ++m_objects;
    m_bytes += bytes;
    if (m_blocker != nullptr) {
        // Everything waiting was retired after the blocking section began:
        // nothing can be freed until it closes.
        if (m_blocker->load(std::memory_order_relaxed) == m_blockerValue) return;
        Reclaim();
        return;
    }
    if (m_objects >= m_roundAtObjects || m_bytes >= m_roundAtBytes) Reclaim();
}

void CRetireList::Reclaim() noexcept {
    m_blocker = nullptr;
    if (m_head != nullptr) {
        g_epoch.fetch_add(kEpochStep, std::memory_order_seq_cst);
        bool ordered = true;
        if (Fenced()) {
            epoch_detail::FullFence();
        } else {
            ordered = epoch_detail::ProcessBarrier();
        }
        if (ordered) {
            const OldestSection oldest = FindOldestSection();
            while (m_head != nullptr && m_head->m_retiredAt < oldest.epoch) {
                const CRetired* object = m_head;
                m_head = object->m_nextRetired;
                --m_objects;
                m_bytes -= object->m_bytes;
                delete object;
            }
            if (m_head == nullptr) {
                m_tail = nullptr;
            } else {
                m_blocker = oldest.word;
                m_blockerValue = oldest.value;
            }
        }
    }
    m_roundAtObjects = m_objects + kBatchObjects;
    m_roundAtBytes = m_bytes + kBatchBytes;
}

}  // namespace TIBER2
