#include "t_os/epoch.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#include <windows.h>
#else
#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

// Why an object is never freed while a section can still read it
// -------------------------------------------------------------
// Reader R (EnterEpoch): reads the epoch a (acquire), stores announce := a
// (never 0: epochs start at 2 and only grow; the lowest bit is the fixed
// ordering flag, the same in every value, so it changes no comparison),
// fence F_R, then loads published pointers. LeaveEpoch stores announce := 0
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
// Where the process-wide barrier is not known to work, the reader pays the
// full fence: a sanitizer build (ThreadSanitizer does not see the barrier),
// Linux without the expedited private membarrier, and Windows under Wine,
// whose FlushProcessWriteBuffers orders nothing.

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

// The barrier of the platform: true when every running thread of the
// process has passed a full fence by the time it returns.
#if defined(_WIN32)
[[maybe_unused]] bool ProcessBarrierWorks() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // Wine's FlushProcessWriteBuffers is a stub.
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}
bool ProcessBarrier() noexcept {
    FlushProcessWriteBuffers();
    return true;
}
#else
long Membarrier(int command) {
    return syscall(SYS_membarrier, command, 0, 0);
}
[[maybe_unused]] bool ProcessBarrierWorks() {
    const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}
bool ProcessBarrier() noexcept {
    return Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}
#endif

// Decided when the library loads, before any section can open.
bool DecideAnnounce() noexcept {
#if defined(TIBER_EPOCH_TSAN)
    const bool barrier = false;
#else
    const bool barrier = ProcessBarrierWorks();
#endif
    if (barrier) g_epoch.fetch_and(~kEpochFenced, std::memory_order_relaxed);
    return barrier;
}
// Run once, as the library loads.
[[maybe_unused]] const bool g_decided = DecideAnnounce();

// The pool of records: a list that only grows while the library is loaded.
struct Pool {
    std::atomic<CEpochRecord*> head{nullptr};
    std::atomic<std::uint32_t> made{0};
#if !defined(_WIN32)
    pthread_key_t key{};
    bool haveKey = false;
#endif
    Pool() noexcept;
    ~Pool();
};

// Set while the pool exists: a thread's clean-up that runs after the
// library's static objects were destroyed (Windows runs the fiber-local
// clean-ups at unload) leaves the records alone.
std::atomic<Pool*> g_pool{nullptr};

#if !defined(_WIN32)
void ReleaseAtThreadEnd(void* block) {
    ReleaseEpochRecord(*static_cast<ThreadBlock*>(block));
}
#endif

Pool::Pool() noexcept {
#if !defined(_WIN32)
    haveKey = pthread_key_create(&key, &ReleaseAtThreadEnd) == 0;
#endif
    g_pool.store(this, std::memory_order_release);
}

Pool::~Pool() {
    g_pool.store(nullptr, std::memory_order_release);
#if !defined(_WIN32)
    // No clean-up may call into an unloaded library.
    if (haveKey) pthread_key_delete(key);
#endif
    CEpochRecord* record = head.exchange(nullptr);
    while (record != nullptr) {
        CEpochRecord* next = record->next;
        delete record;
        record = next;
    }
}

Pool& ThePool() noexcept {
    static Pool pool;
    return pool;
}

// The least announce of an open section; UINT64_MAX when none is open.
std::uint64_t OldestOpenEpoch() noexcept {
    std::uint64_t oldest = UINT64_MAX;
    for (CEpochRecord* record = ThePool().head.load(std::memory_order_acquire); record != nullptr;
         record = record->next) {
        const std::uint64_t announce = record->announce.load(std::memory_order_acquire);
        if (announce != 0 && announce < oldest) oldest = announce;
    }
    return oldest;
}

}  // namespace

bool EpochUsesProcessBarrier() noexcept {
    return !Fenced();
}

std::size_t EpochRecordsMade() noexcept {
    return ThePool().made.load(std::memory_order_relaxed);
}

namespace epoch_detail {

CEpochRecord* AcquireRecord(ThreadBlock& thread) noexcept {
    Pool& pool = ThePool();
    CEpochRecord* record = nullptr;
    for (CEpochRecord* r = pool.head.load(std::memory_order_acquire); r != nullptr; r = r->next) {
        std::uint32_t free = 0;
        if (r->inUse.load(std::memory_order_relaxed) == 0 &&
            r->inUse.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
            record = r;
            break;
        }
    }
    if (record == nullptr) {
        record = new (std::nothrow) CEpochRecord();
        if (record == nullptr) {
            std::fputs("t_os: no memory for a thread's epoch record\n", stderr);
            std::abort();
        }
        record->inUse.store(1, std::memory_order_relaxed);
        record->index = pool.made.fetch_add(1, std::memory_order_relaxed);
        CEpochRecord* first = pool.head.load(std::memory_order_relaxed);
        do {
            record->next = first;
        } while (!pool.head.compare_exchange_weak(first, record, std::memory_order_release, std::memory_order_relaxed));
    }
    thread.epochRecord = record;
#if !defined(_WIN32)
    // The record goes back to the pool when the thread ends. A thread that
    // opens a section during its own clean-up gets a record again and
    // another clean-up round (the C library runs a few).
    if (pool.haveKey) pthread_setspecific(pool.key, &thread);
#endif
    return record;
}

}  // namespace epoch_detail

void ReleaseEpochRecord(ThreadBlock& thread) noexcept {
    CEpochRecord* record = thread.epochRecord;
    if (record == nullptr) return;
    thread.epochRecord = nullptr;
    if (g_pool.load(std::memory_order_acquire) == nullptr) return;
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
    // later epoch and do not hold this object back.
    object->m_retiredAt = g_epoch.fetch_add(kEpochStep, std::memory_order_acq_rel);
    object->m_bytes = bytes;
    object->m_nextRetired = m_head;
    m_head = object;
    ++m_objects;
    m_bytes += bytes;
    if (m_objects >= m_nextRoundObjects || m_bytes >= m_nextRoundBytes) Reclaim();
}

void CRetireList::Reclaim() noexcept {
    if (m_head == nullptr) return;
    g_epoch.fetch_add(kEpochStep, std::memory_order_seq_cst);
    bool ordered = true;
    if (Fenced()) {
        epoch_detail::FullFence();
    } else {
        ordered = ProcessBarrier();
    }
    if (ordered) {
        const std::uint64_t oldest = OldestOpenEpoch();
        const CRetired** link = &m_head;
        while (*link != nullptr) {
            const CRetired* object = *link;
            if (object->m_retiredAt < oldest) {
                *link = object->m_nextRetired;
                --m_objects;
                m_bytes -= object->m_bytes;
                delete object;
            } else {
                link = &object->m_nextRetired;
            }
        }
    }
    // What stays waits for a batch as big again (see the class comment).
    m_nextRoundObjects = m_objects * 2 > kBatchObjects ? m_objects * 2 : kBatchObjects;
    m_nextRoundBytes = m_bytes * 2 > kBatchBytes ? m_bytes * 2 : kBatchBytes;
}

}  // namespace TIBER2
