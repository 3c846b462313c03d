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
// Writers. Writers exclude each other with a lock of their own. A writer
// then sets the flag, which turns away every reader that arrives from then
// on, and waits for every counter to drain to 0. Readers present when the
// flag was set finish their reads; none can enter after it, so a writer
// waits at most for the reads that were already under way and is never
// starved by a stream of readers. A writer that leaves while another waits
// for the writers' lock leaves the flag set for it (the next one finds it
// set and its counters drained or draining), so writers that follow one
// another keep the readers out until the last of them leaves. A reader that
// was preempted while holding the lock delays a waiting writer until it
// runs again; the writer sleeps while it waits, so such a reader gets to
// run.
//
// Sleeping. Every wait spins for a bounded number of loads, then sleeps on
// the word it waits for: a counter, the writer flag, the writers' lock. A
// sleep is entered only while the word still holds the value seen (the
// futex compares it in the kernel; on Windows it is compared under the slim
// lock that the waker also takes), so a change made before the sleep is
// never missed. Whoever changes a word that someone sleeps on wakes them,
// and only then: a writer about to sleep on a counter adds kWriterAsleep to
// it, and the read that leaves it at that value wakes it (a counter can
// only reach it through that decrement, one read at a time); a reader about
// to sleep on the flag turns kTaken into kTakenWithSleepers, and the writer
// whose release finds that value wakes one of them, which wakes the next
// when it leaves its wait (WaitForWriters); the writers' lock is the classic
// three-state futex mutex. The added kWriterAsleep changes
// nothing else: readers never read their counter's value, and the writer
// compares with its own mark.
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
// exchange, not a plain store). A writer handed the flag set relies on the
// store of the writer that set it: the flag has stayed set since, every read
// begun after that store backs off, and that writer waited out the earlier
// ones.
// Data visibility: the writer's release exchange clearing the flag is read
// by the acquire (seq_cst) load of a reader that enters afterwards, so the
// reader sees everything the writer wrote (a writer handed the flag sees
// the last one's through the writers' lock); a reader's release of 1 from
// its counter is read by the writer's acquire load that finds the counter
// drained (the counter's read-modify-writes carry the release sequence of
// every earlier reader of that counter), so every read done under the read
// side happens before the writer's changes.
#include "t_os/rwlock.h"

#include <climits>

#if defined(_WIN32)
#include <windows.h>
#else
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace TIBER2 {

namespace {

// Loads of a word before the waiting thread sleeps (some microseconds). A
// writer's section and a read are both short, so most waits end in the
// spin; and a writer that sleeps while its flag is set holds up every new
// reader until it runs again, so it spins this long first.
constexpr int kSpinsBeforeSleep = 4096;

template <typename Done>
bool SpinUntil(Done&& done) {
    for (int spins = 0; spins < kSpinsBeforeSleep; ++spins) {
        if (done()) return true;
    }
    return false;
}

#if defined(_WIN32)
// Sleepers grouped by the address they sleep on, for every lock of this
// library; a wake-up wakes the whole group and each sleeper compares its
// own word again. All-zero is the initial state of both members, so the
// table needs no initialiser and nothing to free.
struct SleepGroup {
    SRWLOCK lock;
    CONDITION_VARIABLE woken;
};
constexpr std::uintptr_t kSleepGroups = 64;
SleepGroup g_sleepGroups[kSleepGroups];

SleepGroup& GroupOf(const std::atomic<int32_t>& word) noexcept {
    // The words are 128-byte aligned (the flag, the counters), or next to one.
    return g_sleepGroups[(reinterpret_cast<std::uintptr_t>(&word) >> 7) % kSleepGroups];
}

// Returns once `word` no longer holds `value`, or earlier.
void SleepWhile(std::atomic<int32_t>& word, int32_t value) noexcept {
    SleepGroup& group = GroupOf(word);
    AcquireSRWLockExclusive(&group.lock);
    while (word.load(std::memory_order_relaxed) == value)
        SleepConditionVariableSRW(&group.woken, &group.lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&group.lock);
}

// Wakes threads asleep on `word`, which the caller has changed: at least
// one if there are any. Here all of the group: a single wake-up could go to
// a sleeper on another word of the group.
void Wake(std::atomic<int32_t>& word, int /*threads*/) noexcept {
    SleepGroup& group = GroupOf(word);
    // A sleeper compares the word under the group's lock: once the lock has
    // been free after the change, each one either saw the change or sleeps.
    AcquireSRWLockExclusive(&group.lock);
    ReleaseSRWLockExclusive(&group.lock);
    WakeAllConditionVariable(&group.woken);
}
#else
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "the futex calls take the atomic word's address as a plain int");

int* FutexWord(std::atomic<int32_t>& word) noexcept {
    return reinterpret_cast<int*>(&word);
}

// Returns once `word` no longer holds `value`, or earlier (a signal, a
// spurious wake-up).
void SleepWhile(std::atomic<int32_t>& word, int32_t value) noexcept {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

// Wakes up to `threads` threads asleep on `word`, which the caller has
// changed: at least one if there are any.
void Wake(std::atomic<int32_t>& word, int threads) noexcept {
    syscall(SYS_futex, FutexWord(word), FUTEX_WAKE_PRIVATE, threads, nullptr, nullptr, 0);
}
#endif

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

// Only the writer that holds the writers' lock sleeps on a counter.
void CReadWriteLock::WakeWriter(std::atomic<int32_t>& readers) noexcept {
    Wake(readers, 1);
}

void CReadWriteLock::WaitForWriters(const ThreadBlock& thread, std::atomic<int32_t>& readers) noexcept {
    if (HeldBy(thread)) return;
    do {
        // Back off so that the writer's wait for this counter can end (and
        // wake it, should it sleep on the counter).
        LeaveRead(&readers);
        // Readers are woken one at a time, each by the one before, so that
        // a writer that comes back at once finds most of them still asleep
        // (they would take the processors it needs). A reader that slept
        // holds the turn to wake the next: it hands it on when it finds the
        // flag clear, or marks the flag again and sleeps, and then the
        // release that clears it wakes one.
        bool slept = false;
        for (int spins = 0;; ++spins) {
            int32_t writing = m_writing.load(std::memory_order_acquire);
            if (writing == kFree) break;
            if (spins < kSpinsBeforeSleep) continue;
            if (writing == kTaken &&
                !m_writing.compare_exchange_weak(writing, kTakenWithSleepers, std::memory_order_relaxed)) {
                continue;
            }
            SleepWhile(m_writing, kTakenWithSleepers);
            slept = true;
        }
        if (slept) Wake(m_writing, 1);
        readers.fetch_add(1, std::memory_order_seq_cst);
    } while (m_writing.load(std::memory_order_seq_cst) != kFree);
}

void CReadWriteLock::WaitUntilDrained(std::atomic<int32_t>& readers) noexcept {
    if (SpinUntil([&readers] { return readers.load(std::memory_order_seq_cst) == 0; })) return;
    readers.fetch_add(kWriterAsleep, std::memory_order_seq_cst);
    for (;;) {
        const int32_t seen = readers.load(std::memory_order_seq_cst);
        if (seen == kWriterAsleep) break;
        SleepWhile(readers, seen);
    }
    // Reads that start from here on find the flag set and back off; the
    // mark only makes their backing off wake nobody.
    readers.fetch_sub(kWriterAsleep, std::memory_order_relaxed);
}

void CReadWriteLock::LockWriters() noexcept {
    int32_t state = kFree;
    if (m_writer.compare_exchange_strong(state, kTaken, std::memory_order_acquire, std::memory_order_relaxed)) return;
    const bool taken = SpinUntil([this] {
        int32_t free = kFree;
        return m_writer.load(std::memory_order_relaxed) == kFree &&
               m_writer.compare_exchange_weak(free, kTaken, std::memory_order_acquire, std::memory_order_relaxed);
    });
    if (taken) return;
    // From here on the lock is marked as having sleepers, also when this
    // thread takes it: its release must then wake whoever came meanwhile.
    while (m_writer.exchange(kTakenWithSleepers, std::memory_order_acquire) != kFree) {
        SleepWhile(m_writer, kTakenWithSleepers);
    }
}

void CReadWriteLock::UnlockWriters() noexcept {
    if (m_writer.exchange(kFree, std::memory_order_release) == kTakenWithSleepers) Wake(m_writer, 1);
}

void CReadWriteLock::WriteAcquire() noexcept {
    m_writersWaiting.fetch_add(1, std::memory_order_seq_cst);
    LockWriters();
    m_writersWaiting.fetch_sub(1, std::memory_order_relaxed);
    // The flag is up already when the last writer handed the lock on; a
    // read-modify-write either way, so that it is ordered like a store.
    int32_t writing = kFree;
    m_writing.compare_exchange_strong(writing, kTaken, std::memory_order_seq_cst);
    for (unsigned i = 1; i <= kSlots; ++i) WaitUntilDrained(m_slots[i].readers);
}

void CReadWriteLock::WriteRelease() noexcept {
    // A writer that waits for this one gets the lock with the flag still
    // up: the readers sleep on until no writer wants it, instead of waking
    // between two writes to take the processors from the next writer. A
    // writer counted here is bound to take the writers' lock and to pass
    // this test in its own release, so the flag always comes down.
    if (m_writersWaiting.load(std::memory_order_seq_cst) == 0 &&
        m_writing.exchange(kFree, std::memory_order_release) == kTakenWithSleepers) {
        Wake(m_writing, 1);
    }
    UnlockWriters();
}

}  // namespace TIBER2
