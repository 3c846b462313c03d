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
// and back to the pool when the thread ends, and are freed when the library
// is unloaded.
//
// Contract:
// - Sections nest on one thread (a host's call-back made inside a section
//   may open another); only the outermost announces.
// - A section may be open across any call, host calls included: what it
//   delays is reclamation, never a reader or a writer.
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

namespace epoch_detail {
#if defined(TIBER_EPOCH_TSAN)
// ThreadSanitizer does not model fences (GCC refuses them): a sequentially
// consistent read-modify-write of a word of its own stands in, which it
// does see. It runs threads in one interleaving, so what the fence orders
// cannot go wrong there anyway; the sanitizer checks the happens-before
// edges the epoch reads and announces give.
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
// Gives the thread a record (never fails; ends the process when no memory
// is left for one, 64 bytes).
CEpochRecord* AcquireRecord(ThreadBlock& thread) noexcept TIBER_EPOCH_HIDDEN;
}  // namespace epoch_detail

// Gives the calling thread's record back to the pool: called when a thread
// ends (its block's clean-up), never while a section of it is open.
void ReleaseEpochRecord(ThreadBlock& thread) noexcept;

// Whether announces use the process-wide barrier (false: a full fence each).
bool EpochUsesProcessBarrier() noexcept;
// Records made so far (the pool's size): bounded by the most threads that
// were alive at once, however many came and went.
std::size_t EpochRecordsMade() noexcept;

// Opens a section on `thread` (the calling thread's block).
inline void EnterEpoch(ThreadBlock& thread) noexcept {
    if (thread.epochDepth != 0) {
        ++thread.epochDepth;
        return;
    }
    thread.epochDepth = 1;
    CEpochRecord* record = thread.epochRecord;
    if (record == nullptr) record = epoch_detail::AcquireRecord(thread);
    const std::uint64_t epoch = epoch_detail::g_epoch.load(std::memory_order_acquire);
    record->announce.store(epoch, std::memory_order_relaxed);
    // The announce must be visible before the section's first read of a
    // published pointer. With the barrier, the reclaimer's barrier orders
    // it and the compiler is only kept from moving the reads up.
    if ((epoch & epoch_detail::kEpochFenced) != 0) {
        epoch_detail::FullFence();
    } else {
        std::atomic_signal_fence(std::memory_order_seq_cst);
    }
}

inline void LeaveEpoch(ThreadBlock& thread) noexcept {
    if (--thread.epochDepth == 0) thread.epochRecord->announce.store(0, std::memory_order_release);
}

// A section for a scope.
class CEpochSection {
public:
    explicit CEpochSection(ThreadBlock& thread) noexcept : m_thread(thread) { EnterEpoch(thread); }
    ~CEpochSection() { LeaveEpoch(m_thread); }
    CEpochSection(const CEpochSection&) = delete;
    CEpochSection& operator=(const CEpochSection&) = delete;

private:
    ThreadBlock& m_thread;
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

// The objects one owner retired and has not freed yet. Retire neither
// allocates nor throws (the list is threaded through the objects).
//
// A reclamation round runs when kBatchObjects objects or kBatchBytes bytes
// are waiting and at least twice as many as after the last round: a round
// costs a process-wide barrier (tens of microseconds), so it is paid once
// per batch, and a section that stays open long (a sleeping call-back)
// makes rounds rarer instead of making every change pay one.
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
    const CRetired* m_head = nullptr;  // newest first
    std::size_t m_objects = 0;
    std::size_t m_bytes = 0;
    std::size_t m_nextRoundObjects = kBatchObjects;
    std::size_t m_nextRoundBytes = kBatchBytes;
};

}  // namespace TIBER2

#endif
