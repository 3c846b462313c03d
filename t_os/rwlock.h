// TIBER2::CReadWriteLock: many readers or one writer. Neither side is
// recursive; a reader must not take the write side while reading, nor the
// read side a second time. A side is released on the thread that acquired it.
//
// Made for data that is read on every message and changed rarely: the read
// side touches one counter of its own and reads one flag, so readers on
// different cores do not write to a shared cache line; the write side is
// slow (it visits every reader counter) and waits for the readers present.
//
// Readers. Each thread is mapped, by the address of a thread-local
// variable, to one of kSlots cache-line sized counters. A reader adds 1 to
// its counter, then reads the writer flag; while the flag is clear it is in.
// If the flag is set it takes its 1 back, waits until no writer holds the
// lock, and tries again. ReadRelease takes 1 from the same counter: the same
// thread gives the same address and so the same counter (the guard keeps the
// index instead of computing it again). Threads that share a counter are
// still counted correctly; they only contend.
//
// Writers. Writers exclude each other with a mutex. A writer then sets the
// flag, which turns away every reader that arrives from then on, and waits
// for every counter to drain to 0. Readers present when the flag was set
// finish their reads; none can enter after it, so a writer waits at most for
// the reads that were already under way and is never starved by a stream of
// readers. A reader that was preempted while holding the lock delays a
// waiting writer until it runs again; the writer yields the processor while
// it waits, so such a reader gets to run.
//
// Memory ordering. The reader's "add 1, then read the flag" and the writer's
// "set the flag, then read each counter" are all sequentially consistent.
// In the single total order of these operations either the reader's add
// comes before the writer's setting of the flag, and then the writer's later
// read of that counter sees the add and the writer waits for the reader; or
// the setting of the flag comes before the reader's read of it, and then the
// reader sees the flag and backs off. Both missing each other would need each
// load to come before the other thread's store, which that order forbids (a
// store-load pattern that acquire/release alone does not forbid, hence
// seq_cst on those four operations). Data visibility: the writer's release
// store clearing the flag is read by the acquire (seq_cst) load of a reader
// that enters afterwards, so the reader sees everything the writer wrote; a
// reader's release of 1 from its counter is read by the writer's acquire
// load that finds the counter at 0 (the counter's read-modify-writes carry
// the release sequence of every earlier reader of that counter), so every
// read done under the read side happens before the writer's changes.
#ifndef TIBER_T_OS_RWLOCK_H
#define TIBER_T_OS_RWLOCK_H

#include <atomic>
#include <cstdint>
#include <mutex>

namespace TIBER2 {

class alignas(128) CReadWriteLock {
public:
    CReadWriteLock() = default;
    CReadWriteLock(const CReadWriteLock&) = delete;
    CReadWriteLock& operator=(const CReadWriteLock&) = delete;

    void ReadAcquire() noexcept { ReadAcquireSlot(); }
    void ReadRelease() noexcept { ReadReleaseSlot(ThisThreadSlot()); }
    // Blocks until no reader and no other writer holds the lock.
    void WriteAcquire() noexcept;
    void WriteRelease() noexcept;

    // The read side with the counter index handed back, so that a holder
    // that keeps it (CReadGuard) need not compute it again on release.
    // ReadReleaseSlot must get what ReadAcquireSlot returned on this thread.
    unsigned ReadAcquireSlot() noexcept {
        const unsigned slot = ThisThreadSlot();
        m_slots[slot].readers.fetch_add(1, std::memory_order_seq_cst);
        if (m_writing.load(std::memory_order_seq_cst) != 0) WaitForWriters(slot);
        return slot;
    }
    void ReadReleaseSlot(unsigned slot) noexcept { m_slots[slot].readers.fetch_sub(1, std::memory_order_release); }

    // Number of reader counters; a power of two.
    static constexpr unsigned kSlots = 128;

    // The counter of the calling thread, picked from the address of a
    // variable of the thread's own: unique among running threads and the
    // same for the whole life of a thread, and reached without a call of
    // the thread library (a thread id would need one, and that call makes
    // every caller set up a stack frame). Per-thread blocks are commonly
    // laid out at a fixed stride of pages; adding the page number to
    // itself shifted by 11 keeps such neighbours on different counters.
    // Any other layout works too, only with more sharing.
    // Cost: in an executable the address is the thread pointer plus a
    // constant; in a shared library it takes the TLS descriptor call
    // (-mtls-dialect=gnu2, as the module is built) or, without descriptors,
    // a call of __tls_get_addr, which is dearer than fetching the thread id.
    static unsigned ThisThreadSlot() noexcept {
        static thread_local char key;
        const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(&key) >> 12;
        return static_cast<unsigned>((page + (page >> 11)) & (kSlots - 1));
    }

private:
    // Slow path of the read side: the flag was seen set while this thread's
    // 1 was in `slot`. Returns with the 1 in `slot` and the flag seen clear.
    void WaitForWriters(unsigned slot) noexcept;

    struct alignas(128) Slot {
        std::atomic<int32_t> readers{0};
    };

    Slot m_slots[kSlots];
    // Non-zero while a writer wants or holds the lock. Read by every reader,
    // written only by writers; nothing that readers write shares its line.
    alignas(128) std::atomic<int32_t> m_writing{0};
    // Held by the writer from WriteAcquire to WriteRelease.
    std::mutex m_writer;
};

// Scoped holders of either side.
class CReadGuard {
public:
    explicit CReadGuard(CReadWriteLock& lock) noexcept : m_lock(lock), m_slot(lock.ReadAcquireSlot()) {}
    ~CReadGuard() { m_lock.ReadReleaseSlot(m_slot); }
    CReadGuard(const CReadGuard&) = delete;
    CReadGuard& operator=(const CReadGuard&) = delete;

private:
    CReadWriteLock& m_lock;
    const unsigned m_slot;
};

class CWriteGuard {
public:
    explicit CWriteGuard(CReadWriteLock& lock) : m_lock(lock) { m_lock.WriteAcquire(); }
    ~CWriteGuard() { m_lock.WriteRelease(); }
    CWriteGuard(const CWriteGuard&) = delete;
    CWriteGuard& operator=(const CWriteGuard&) = delete;

private:
    CReadWriteLock& m_lock;
};

}  // namespace TIBER2

#endif
