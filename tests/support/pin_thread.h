// Pinning a test's threads to processors, for tests that need two threads
// truly running at once on different cores (a memory-ordering fault of a
// lock shows only then). Where the platform offers no pinning the helpers
// answer "no processors" and "not pinned"; such a test still runs, only
// with the scheduler's placement.
#ifndef TESTS_SUPPORT_PIN_THREAD_H
#define TESTS_SUPPORT_PIN_THREAD_H

#include <vector>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace tiber_test {

// The processors this process may run on, in ascending order; empty when
// that cannot be learnt.
inline std::vector<int> UsableCpus() {
    std::vector<int> cpus;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
#elif defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) return cpus;
    for (int cpu = 0; cpu < static_cast<int>(8 * sizeof process); ++cpu) {
        if ((process >> cpu) & 1u) cpus.push_back(cpu);
    }
#endif
    return cpus;
}

// Keeps the calling thread on processor `cpu` (one of UsableCpus()).
// False when it could not be done; the thread then runs where it was.
inline bool PinThisThread(int cpu) {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
#elif defined(_WIN32)
    return SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu) != 0;
#else
    (void)cpu;
    return false;
#endif
}

}  // namespace tiber_test

#endif
