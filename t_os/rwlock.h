// TIBER2::CReadWriteLock: many readers or one writer.
//
// Made for data that is read on every message and changed rarely: the read
// side touches one counter of the thread's own and reads one flag, so
// readers on different cores do not write to a shared cache line; the write
// side is slow (it visits every reader counter) and waits for the readers
// present.
//
// Contract:
// - A side is released on the thread that acquired it.
// - The read side is re-entrant through CReadGuard: a thread that holds it
//   through a guard may take it again (another guard) and gets in at once,
//   even while a writer waits. This is what lets code that runs under the
//   read side (a host's call-back) reach the same lock again. The bare
//   ReadAcquire/ReadRelease pair is not recorded: a second read on a thread
//   whose only hold is a bare one waits behind a waiting writer like any
//   new reader.
// - A waiting writer turns new readers away (threads that already read
//   excepted), so a stream of readers cannot starve it; it waits for the
//   reads under way.
// - The write side is not re-entrant, and a thread must not take it while
//   it reads (it would wait for itself): ReadHeldByThisThread tells.
// - Each thread has its own reader counter among kSlots, assigned once in
//   the order in which threads first read, so up to kSlots threads never
//   share a counter; beyond that they share, which is still correct.
// - A thread that must wait spins for a bounded time, then sleeps in the
//   system until the thread it waits for is done (a futex on Linux, a slim
//   lock and condition variable on Windows), so waiters that outnumber the
//   processors do not take them from the holder.
//
// The memory-ordering argument is beside the code, in rwlock.cpp.
#ifndef TIBER_T_OS_RWLOCK_H
#define TIBER_T_OS_RWLOCK_H

#include <atomic>
#include <cstdint>

#include "t_os/thread_annotations.h"
#include "t_os/thread_block.h"

namespace TIBER2 {

class alignas(128) TIBER_CAPABILITY("reader-writer lock") CReadWriteLock {
public:
    CReadWriteLock() = default;
    CReadWriteLock(const CReadWriteLock&) = delete;
    CReadWriteLock& operator=(const CReadWriteLock&) = delete;

    void ReadAcquire() noexcept TIBER_ACQUIRE_SHARED() { EnterRead(ThisThreadBlock()); }
    // The release goes through the thread's counter, which the analysis
    // cannot tie to this lock.
    void ReadRelease() noexcept TIBER_RELEASE_SHARED() TIBER_NO_THREAD_SAFETY_ANALYSIS {
        LeaveRead(&m_slots[SlotOf(ThisThreadBlock())].readers);
    }
    // Blocks until no reader and no other writer holds the lock.
    void WriteAcquire() noexcept TIBER_ACQUIRE();
    void WriteRelease() noexcept TIBER_RELEASE();

    // Whether the calling thread holds the read side through a guard.
    bool ReadHeldByThisThread() const noexcept { return HeldBy(ThisThreadBlock()); }
    // Whether a writer sleeps until the reads in `reader`'s counter end: an
    // instant's answer, for diagnostics and tests. A writer spins a moment
    // before it sleeps, so one that waits for such a read shows here soon
    // after, and stays until the counter drains.
    bool WriterAsleepOn(ThreadBlock& reader) const noexcept {
        return m_slots[SlotOf(reader)].readers.load(std::memory_order_relaxed) >= kWriterAsleep;
    }

    // Number of reader counters; a power of two.
    static constexpr unsigned kSlots = 128;

    // The read side for a thread whose block the caller has at hand (the
    // guards use these). EnterRead answers the thread's counter, which
    // LeaveRead takes back; neither records the hold (see CReadRecord).
    // The analysis is off in EnterRead's body only: the lock is taken by an
    // add to a counter it does not see as the lock.
    std::atomic<int32_t>* EnterRead(ThreadBlock& thread) noexcept
        TIBER_ACQUIRE_SHARED() TIBER_NO_THREAD_SAFETY_ANALYSIS {
        std::atomic<int32_t>* readers = &m_slots[SlotOf(thread)].readers;
        readers->fetch_add(1, std::memory_order_seq_cst);
        if (m_writing.load(std::memory_order_seq_cst) != kFree) WaitForWriters(thread, *readers);
        return readers;
    }
    static void LeaveRead(std::atomic<int32_t>* readers) noexcept {
        if (readers->fetch_sub(1, std::memory_order_release) == kWriterAsleep + 1) WakeWriter(*readers);
    }

    // The counter index of a thread, 1 to kSlots (assigned on first use).
    static std::uintptr_t SlotOf(ThreadBlock& thread) noexcept {
        const std::uintptr_t slot = thread.readerSlot;
        return slot != 0 ? slot : AssignSlot(thread);
    }

private:
    // A reader counter holds the number of reads under way in it, plus
    // kWriterAsleep while a writer sleeps until it drains; the read that
    // leaves it at kWriterAsleep wakes the writer.
    static constexpr int32_t kWriterAsleep = int32_t{1} << 30;
    struct alignas(128) Slot {
        std::atomic<int32_t> readers{0};
    };
    // The states of m_writing and m_writer.
    enum : int32_t { kFree = 0, kTaken = 1, kTakenWithSleepers = 2 };

    // Gives the thread its counter: the next ticket, modulo kSlots, 1-based.
    static std::uintptr_t AssignSlot(ThreadBlock& thread) noexcept;
    bool HeldBy(const ThreadBlock& thread) const noexcept;
    // Slow path of the read side: the flag was seen set while this thread's
    // 1 was in its counter. Returns with the 1 in the counter and either the
    // flag seen clear or this thread found to hold the read side already.
    void WaitForWriters(const ThreadBlock& thread, std::atomic<int32_t>& readers) noexcept;
    // The writer's wait until a counter holds no read.
    static void WaitUntilDrained(std::atomic<int32_t>& readers) noexcept;
    static void WakeWriter(std::atomic<int32_t>& readers) noexcept;
    void LockWriters() noexcept;
    void UnlockWriters() noexcept;

    // Indexed 1 to kSlots, as the threads' blocks keep them (0 there means
    // "not assigned yet"); entry 0 is never used, which saves the relay a
    // subtraction on every read.
    Slot m_slots[kSlots + 1];
    // Non-zero while a writer wants or holds the lock (kTakenWithSleepers
    // once a reader sleeps until it is clear). Read by every reader, written
    // by writers and by readers about to sleep; nothing else that readers
    // write shares its line.
    alignas(128) std::atomic<int32_t> m_writing{kFree};
    // The writers' own lock, held from WriteAcquire to WriteRelease.
    std::atomic<int32_t> m_writer{kFree};
    // Writers inside WriteAcquire that do not hold the writers' lock yet.
    std::atomic<int32_t> m_writersWaiting{0};
};

// Holds the read side for a scope without recording the hold: for a
// section that makes no call that could take the same lock again. A
// CReadRecord inside it records the hold from where such calls begin.
class TIBER_SCOPED_CAPABILITY CReadSection {
public:
    CReadSection(CReadWriteLock& lock, ThreadBlock& thread) noexcept TIBER_ACQUIRE_SHARED(lock)
        : m_readers(lock.EnterRead(thread)) {}
    ~CReadSection() TIBER_RELEASE() { CReadWriteLock::LeaveRead(m_readers); }
    CReadSection(const CReadSection&) = delete;
    CReadSection& operator=(const CReadSection&) = delete;

private:
    std::atomic<int32_t>* const m_readers;
};

// Records, for its scope, that `thread` holds the read side of `lock` (it
// must hold it, through a CReadSection made before this record): from then
// on the thread gets in again at once. Records of one thread end in the
// reverse order of their making (scopes do that).
class CReadRecord {
public:
    CReadRecord(const CReadWriteLock& lock, ThreadBlock& thread) noexcept
        : m_hold{&lock, thread.reads}, m_thread(thread) {
        thread.reads = &m_hold;
    }
    ~CReadRecord() { m_thread.reads = m_hold.outer; }
    CReadRecord(const CReadRecord&) = delete;
    CReadRecord& operator=(const CReadRecord&) = delete;

private:
    CReadHold m_hold;
    ThreadBlock& m_thread;
};

// Scoped holder of the read side, recorded for the whole scope: what
// callers use unless they count instructions.
class TIBER_SCOPED_CAPABILITY CReadGuard {
public:
    explicit CReadGuard(CReadWriteLock& lock) noexcept TIBER_ACQUIRE_SHARED(lock)
        : CReadGuard(lock, ThisThreadBlock()) {}
    CReadGuard(CReadWriteLock& lock, ThreadBlock& thread) noexcept TIBER_ACQUIRE_SHARED(lock)
        : m_section(lock, thread), m_record(lock, thread) {}
    ~CReadGuard() TIBER_RELEASE() {}
    CReadGuard(const CReadGuard&) = delete;
    CReadGuard& operator=(const CReadGuard&) = delete;

private:
    CReadSection m_section;
    CReadRecord m_record;
};

class TIBER_SCOPED_CAPABILITY CWriteGuard {
public:
    explicit CWriteGuard(CReadWriteLock& lock) noexcept TIBER_ACQUIRE(lock) : m_lock(lock) { m_lock.WriteAcquire(); }
    ~CWriteGuard() TIBER_RELEASE() { m_lock.WriteRelease(); }
    CWriteGuard(const CWriteGuard&) = delete;
    CWriteGuard& operator=(const CWriteGuard&) = delete;

private:
    CReadWriteLock& m_lock;
};

}  // namespace TIBER2

#endif
