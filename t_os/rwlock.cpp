#include "t_os/rwlock.h"

#include <thread>

namespace TIBER2 {

namespace {

// Loads of a counter or the flag before the waiting thread yields; a
// writer's section and a read are both short, so most waits end in the spin.
constexpr int kSpinsBeforeYield = 64;

template <typename Done>
void SpinThenYield(Done&& done) {
    for (int spins = 0; !done(); ++spins) {
        if (spins >= kSpinsBeforeYield) std::this_thread::yield();
    }
}

}  // namespace

void CReadWriteLock::WaitForWriters(unsigned slot) noexcept {
    std::atomic<int32_t>& readers = m_slots[slot].readers;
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
    for (Slot& slot : m_slots) {
        SpinThenYield([&slot] { return slot.readers.load(std::memory_order_seq_cst) == 0; });
    }
}

void CReadWriteLock::WriteRelease() noexcept {
    m_writing.store(0, std::memory_order_release);
    m_writer.unlock();
}

}  // namespace TIBER2
