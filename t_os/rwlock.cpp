// How the lock works, and why it is correct.
//
// Readers. Each thread has one of kSlots cache-line sized counters. A
// reader adds 1 to its counter, then reads the writer flag; while the flag
// is clear it is in. If the flag is set and the thread does not hold the
// read side already, it takes its 1 back, waits until no writer holds the
// lock, and tries again. Release takes 1 from the same counter (the thread's
// slot never changes). Threads that share a counter are still counted
// correctly; they only contend.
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
// Re-entry. A thread that holds the read side through a guard and takes it
// again gets in even when it finds the flag set. That keeps the exclusion:
// its first hold keeps its own counter above 0 from before the flag was set
// (or it would not have got in) until that hold ends, so the writer is still
// waiting at or before that counter and cannot pass it while the nested hold
// adds to it. Backing off instead would deadlock: the writer waits for the
// outer hold, which waits for the nested read to end. The thread's holds are
// a list in its block, so the test runs only on the slow path, and a hold is
// recognised only once it is fully in (a reader's 1 that is merely passing
// through its counter, while it backs off, is never taken for a hold).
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
// seq_cst on those four operations; on x86 the flag store must be an
// exchange, not a plain store). Data visibility: the writer's release store
// clearing the flag is read by the acquire (seq_cst) load of a reader that
// enters afterwards, so the reader sees everything the writer wrote; a
// reader's release of 1 from its counter is read by the writer's acquire
// load that finds the counter at 0 (the counter's read-modify-writes carry
// the release sequence of every earlier reader of that counter), so every
// read done under the read side happens before the writer's changes.
#include "t_os/rwlock.h"

#include <thread>

namespace TIBER2 {

namespace {

// Loads of a counter or the flag before the waiting thread yields or sleeps
// (some microseconds). A writer's section and a read are both short, so most
// waits end in the spin; and a writer that gives up its processor while its
// flag is set holds up every new reader until it runs again, so it spins
// this long before it yields.
constexpr int kSpinsBeforeYield = 4096;

template <typename Done>
void SpinThenYield(Done&& done) {
    for (int spins = 0; !done(); ++spins) {
        if (spins >= kSpinsBeforeYield) std::this_thread::yield();
    }
}

// Tickets handed to threads as they first read, for all locks of this
// library: a thread's counter index is the same in every lock.
std::atomic<std::uint32_t> g_nextTicket{0};

}  // namespace

std::uintptr_t CReadWriteLock::AssignSlot(ThreadBlock& thread) noexcept {
    const std::uint32_t ticket = g_nextTicket.fetch_add(1, std::memory_order_relaxed);
    thread.readerSlot = (ticket & (kSlots - 1)) + 1;
    return thread.readerSlot;
}

bool CReadWriteLock::HeldBy(const ThreadBlock& thread) const noexcept {
    for (const CReadHold* hold = thread.reads; hold != nullptr; hold = hold->outer) {
        if (hold->lock == this) return true;
    }
    return false;
}

void CReadWriteLock::WaitForWriters(const ThreadBlock& thread, std::atomic<int32_t>& readers) noexcept {
    if (HeldBy(thread)) return;
    do {
        // Back off so that the writer's wait for this counter can end.
        readers.fetch_sub(1, std::memory_order_seq_cst);
        int spins = 0;
        while (m_writing.load(std::memory_order_acquire) != 0) {
            if (++spins < kSpinsBeforeYield) continue;
            // The writer holds its mutex for as long as it holds the lock:
            // sleep on it rather than spin through the writer's section.
            m_writer.lock();
            m_writer.unlock();
            spins = 0;
        }
        readers.fetch_add(1, std::memory_order_seq_cst);
    } while (m_writing.load(std::memory_order_seq_cst) != 0);
}

void CReadWriteLock::WriteAcquire() noexcept {
    m_writer.lock();
    m_writing.store(1, std::memory_order_seq_cst);
    for (unsigned i = 1; i <= kSlots; ++i) {
        Slot& slot = m_slots[i];
        SpinThenYield([&slot] { return slot.readers.load(std::memory_order_seq_cst) == 0; });
    }
}

void CReadWriteLock::WriteRelease() noexcept {
    m_writing.store(0, std::memory_order_release);
    m_writer.unlock();
}

}  // namespace TIBER2
