#include "t_os/epoch_platform.h"

#include "t_os/epoch.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace TIBER2 {
namespace epoch_detail {

namespace {

long Membarrier(int command) noexcept {
    return syscall(SYS_membarrier, command, 0, 0);
}

// The key whose destructor gives a thread's record back when the thread
// ends. Made on the first record's hand-out, once per library load.
pthread_once_t g_keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t g_key;
std::atomic<bool> g_haveKey{false};

void ReleaseAtThreadEnd(void* block) {
    ReleaseEpochRecord(*static_cast<ThreadBlock*>(block));
}

void MakeKey() {
    if (pthread_key_create(&g_key, &ReleaseAtThreadEnd) == 0) {
        g_haveKey.store(true, std::memory_order_release);
    } else {
        std::fputs("t_os: no thread key left: records of ending threads are given back by a thread-exit handler\n",
                   stderr);
    }
}

// Where no key could be made: a thread-exit handler of the C++ runtime
// gives the record back instead. It needs no key, but it keeps the library
// loaded until the threads that registered it have ended, so it is the
// fallback only.
struct ReleaseAtExit {
    ThreadBlock* block = nullptr;
    ~ReleaseAtExit() {
        if (block != nullptr) ReleaseEpochRecord(*block);
    }
};
thread_local ReleaseAtExit t_releaseAtExit;

}  // namespace

// The expedited private membarrier, registered here.
bool ProcessBarrierWorks() noexcept {
    const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

bool ProcessBarrier() noexcept {
    return Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0;
}

// A thread that opens a section during its own clean-up gets a record
// again and another clean-up round (the C library runs a few).
void ReleaseWhenThreadEnds(ThreadBlock& thread) noexcept {
    pthread_once(&g_keyOnce, &MakeKey);
    if (g_haveKey.load(std::memory_order_acquire)) {
        pthread_setspecific(g_key, &thread);
    } else {
        t_releaseAtExit.block = &thread;
    }
}

void StopThreadEndHooks() noexcept {
    if (g_haveKey.load(std::memory_order_acquire)) pthread_key_delete(g_key);
}

}  // namespace epoch_detail
}  // namespace TIBER2
