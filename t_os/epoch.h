// Deferred reclamation by epochs: readers that never wait, writers that
// never wait for readers.
//
// A reader brackets its use of published objects with a CEpochSection. A
// writer unpublishes an object (stores a new pointer where readers find it)
// and hands the old one to its CRetireList, which frees it once no section
// that could have seen it is still open. Nothing in a section waits, spins
// or takes a lock; a writer never waits for a section either: what cannot
// be freed yet stays on the list for a later round.
//
// The domain is per library (each library that links t_os has its own):
// one global epoch, and one record per thread that announces the epoch the
// thread's outermost open section began in (0: none open). Records come
// from a pool of the library, are handed to a thread on its first section
// and back to the pool when the thread ends. The pool's first records are
// in static storage, so a thread's first section needs no heap; those
// beyond are made on the heap and freed when the library is unloaded. The
// pool is constant-initialised: it takes nothing from the process (no TLS
// index, no lock object) that the unload would not give back.
//
// Contract:
// - Sections nest on one thread (a host's call-back made inside a section
//   may open another); only the outermost announces.
// - A section may be open across any call, host calls included: what it
//   delays is reclamation, never a reader or a writer. What it holds back
//   is what was retired while it has been open; it is freed at the next
//   change (or few) after the section closes.
// - Nothing here aborts: a thread for which no record can be had (memory
//   ran out) still opens sections, on a slower path.
// - A CRetireList is used under its owner's writer exclusion; its owner
//   unpublishes an object before retiring it, and retires it once.
// - ~CRetireList frees everything at once: no reader may still use any of
//   it (the owner is being destroyed).
//
// The memory-ordering argument is in epoch.cpp.
#ifndef TIBER_T_OS_EPOCH_H
#define TIBER_T_OS_EPOCH_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "t_os/thread_block.h"

namespace TIBER2 {

// A thread's announcement. Lives in the library's pool, never freed while
// the library is loaded, so a reclaimer may read any record at any time.
struct alignas(64) CEpochRecord {
    // The epoch the outermost open section began in; 0 when none is open.
    // Written by the owning thread only.
    std::atomic<std::uint64_t> announce{0};
    // Whether a thread owns the record.
    std::atomic<std::uint32_t> inUse{0};
    // Position in the pool: 0, 1, 2, ... in the order records were made.
    std::uint32_t index = 0;
    // The next record of the pool; set before the record is published.
    CEpochRecord* next = nullptr;
};

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TIBER_EPOCH_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(TIBER_EPOCH_TSAN)
#define TIBER_EPOCH_TSAN 1
#endif

#if defined(__GNUC__)
#define TIBER_EPOCH_LIKELY(x) __builtin_expect(!!(x), 1)
#define TIBER_EPOCH_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define TIBER_EPOCH_LIKELY(x) (x)
#define TIBER_EPOCH_UNLIKELY(x) (x)
#endif

namespace epoch_detail {
#if defined(TIBER_EPOCH_TSAN)
// ThreadSanitizer does not model fences (GCC refuses them): a sequentially
// consistent read-modify-write of one shared word stands in for the fence
// on both sides, reader and reclaimer. That is sound, not merely quiet: the
// two read-modify-writes are ordered in the word's modification order, and
// the later one reads from the earlier, so whichever side comes second
// sees everything the first did before it (epoch.cpp gives the argument).
// The sanitizer sees those edges and checks the rest.
extern std::atomic<std::uint32_t> g_fenceWord;
inline void FullFence() noexcept {
    g_fenceWord.fetch_add(0, std::memory_order_seq_cst);
}
#else
inline void FullFence() noexcept {
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
#endif
#if defined(__GNUC__) && !defined(_WIN32)
// Reached directly, not through the library's global offset table.
#define TIBER_EPOCH_HIDDEN __attribute__((visibility("hidden")))
#else
#define TIBER_EPOCH_HIDDEN
#endif
// The global epoch, raised by 2 at every retirement and reclamation round.
// Its lowest bit says how an announce is ordered: 1 where no process-wide
// barrier is known to work, so an announce carries a full fence of its
// own; fixed before any section opens. One load gives the relay both.
constexpr std::uint64_t kEpochFenced = 1;
constexpr std::uint64_t kEpochStep = 2;
extern std::atomic<std::uint64_t> g_epoch TIBER_EPOCH_HIDDEN;

// How a section was opened, so that it knows how to close.
enum class SectionKind : std::uint32_t {
    kOutermost,  // announced in the thread's record
    kNested,     // inside an open section of the thread: nothing to undo
    kStandIn,    // no record could be had: counted in the process-wide count
};

// Announces the current epoch in `record` (the calling thread's, which
// announces nothing yet) and orders the announce before what follows.
inline void Announce(CEpochRecord& record) noexcept {
    const std::uint64_t epoch = g_epoch.load(std::memory_order_acquire);
    record.announce.store(epoch, std::memory_order_relaxed);
    // The announce must be visible before the section's first read of a
    // published pointer. With the barrier, the reclaimer's barrier orders
    // it and the compiler is only kept from moving the reads up.
    if ((epoch & kEpochFenced) != 0) {
        FullFence();
    } else {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
}

// Every section but an outermost one of a thread that has its record: a
// nested section, a thread's first (it gets a record here), and a thread
// for which no record could be had (its block then holds the stand-in).
SectionKind EnterSlow(ThreadBlock& thread) noexcept TIBER_EPOCH_HIDDEN;
// Closes a section of kind kStandIn.
void LeaveStandIn() noexcept TIBER_EPOCH_HIDDEN;
}  // namespace epoch_detail

// Gives the calling thread's record back to the pool: called when a thread
// ends (its block's clean-up), never while a section of it is open.
void ReleaseEpochRecord(ThreadBlock& thread) noexcept;

// Whether announces use the process-wide barrier (false: a full fence each).
bool EpochUsesProcessBarrier() noexcept;
// Records made so far (the pool's size): bounded by the most threads that
// were alive at once, however many came and went.
std::size_t EpochRecordsMade() noexcept;
// The record a thread's block holds while no record could be had for it
// (memory ran out): index 0, never announced in, never scanned. Sections of
// such a thread are counted process-wide instead, and a reclamation round
// frees nothing while any is open; its next section tries again to get a
// record.
const CEpochRecord& EpochStandInRecord() noexcept;

// The common case alone, for a caller whose other cases take a path of its
// own (the relay): opens the outermost section of a thread that has its
// record and answers true, or opens nothing and answers false (a section is
// open on the thread already, or the thread has no record yet). A true
// answer is closed by LeaveOutermost on the same thread, before the caller
// returns; nothing is kept between the two, so the caller holds no register
// for the section across the calls it makes inside it.
inline bool TryEnterOutermost(ThreadBlock& thread) noexcept {
    CEpochRecord* record = thread.epochRecord;
    if (TIBER_EPOCH_UNLIKELY(record == nullptr || record->announce.load(std::memory_order_relaxed) != 0)) return false;
    epoch_detail::Announce(*record);
    return true;
}

// Closes what TryEnterOutermost opened. The record is read again: a
// thread's record changes only in a section of another kind, or in its
// clean-up, where none is open, so it is the one the section announced in.
inline void LeaveOutermost(ThreadBlock& thread) noexcept {
    thread.epochRecord->announce.store(0, std::memory_order_release);
}

// A section for a scope: opens on construction, closes on destruction, on
// the calling thread (`thread` is its block). Once one has been
// constructed, `thread.epochRecord` is not null: the thread's record, or
// the stand-in.
//
// The outermost section of a thread that has its record (the common case)
// costs one test, the epoch load, the announce and its ordering, and one
// store on close; every other case is out of line.
class CEpochSection {
public:
    explicit CEpochSection(ThreadBlock& thread) noexcept : m_thread(thread) {
        if (TIBER_EPOCH_LIKELY(TryEnterOutermost(thread))) {
            m_kind = epoch_detail::SectionKind::kOutermost;
        } else {
            m_kind = epoch_detail::EnterSlow(thread);
        }
    }
    ~CEpochSection() {
        if (TIBER_EPOCH_LIKELY(m_kind == epoch_detail::SectionKind::kOutermost)) {
            LeaveOutermost(m_thread);
        } else if (m_kind == epoch_detail::SectionKind::kStandIn) {
            epoch_detail::LeaveStandIn();
        }
    }
    CEpochSection(const CEpochSection&) = delete;
    CEpochSection& operator=(const CEpochSection&) = delete;

private:
    ThreadBlock& m_thread;
    epoch_detail::SectionKind m_kind;
};

// Something readers may still use after it was unpublished. Destroyed
// through this base by the list it was retired to.
class CRetired {
public:
    CRetired() = default;
    CRetired(const CRetired&) = delete;
    CRetired& operator=(const CRetired&) = delete;
    virtual ~CRetired() = default;

private:
    friend class CRetireList;
    // The list's own bookkeeping, written while the object is retired
    // (what readers read stays untouched), so even a const object goes on
    // the list.
    mutable const CRetired* m_nextRetired = nullptr;
    mutable std::uint64_t m_retiredAt = 0;  // the epoch when it was retired
    mutable std::size_t m_bytes = 0;
};

// The objects one owner retired and has not freed yet, oldest first.
// Retire neither allocates nor throws (the list is threaded through the
// objects).
//
// A reclamation round costs a process-wide barrier (tens of microseconds),
// so it is paid once per batch: a round runs when kBatchObjects objects or
// kBatchBytes bytes have been retired since the last one. A round frees
// everything retired before the oldest open section began; when it cannot
// free all, it notes that section, and no round runs again until that
// section has closed (one load per Retire tells), when the next Retire runs
// one at once. So what waits is at most what was retired while the oldest
// open section has been open, plus a batch, and a parked section costs the
// changes no barriers.
class CRetireList {
public:
    static constexpr std::size_t kBatchObjects = 128;
    static constexpr std::size_t kBatchBytes = std::size_t{4} << 20;

    CRetireList() = default;
    CRetireList(const CRetireList&) = delete;
    CRetireList& operator=(const CRetireList&) = delete;
    ~CRetireList();

    // Takes `object`, already unpublished, of about `bytes` bytes.
    void Retire(const CRetired* object, std::size_t bytes) noexcept;
    // A round now: frees what no open section can still see.
    void Reclaim() noexcept;

    std::size_t PendingObjects() const noexcept { return m_objects; }
    std::size_t PendingBytes() const noexcept { return m_bytes; }

private:
    const CRetired* m_head = nullptr;  // oldest; tags rise towards the tail
    const CRetired* m_tail = nullptr;  // newest
    std::size_t m_objects = 0;
    std::size_t m_bytes = 0;
    // The next round by size: what was left after the last one, plus a batch.
    std::size_t m_roundAtObjects = kBatchObjects;
    std::size_t m_roundAtBytes = kBatchBytes;
    // What held the last round back: a word that keeps `m_blockerValue`
    // while that section stays open (the oldest section's announce, or the
    // count of stand-in sections); null when nothing did.
    const std::atomic<std::uint64_t>* m_blocker = nullptr;
    std::uint64_t m_blockerValue = 0;
};

}  // namespace TIBER2

#endif
