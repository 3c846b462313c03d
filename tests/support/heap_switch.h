// Switches of the program's replaced global operator new and delete
// (support/heap_switch.cpp): a test makes the heap refuse memory, or fail
// one allocation, or counts allocations, while code under test runs.
//
// A program that links heap_switch.cpp gets the replacement for every
// allocation in the process that resolves to the program's operator new;
// the set is defined once per program, so link the source into the test
// executable itself, never into a library two programs share. With every
// switch off it is the plain heap.
#ifndef TESTS_SUPPORT_HEAP_SWITCH_H
#define TESTS_SUPPORT_HEAP_SWITCH_H

#include <atomic>

namespace tiber_test {

// While true, every allocation of the thread that set it fails.
extern thread_local bool t_heapRefuses;
// While set, every allocation of every thread fails.
extern std::atomic<bool> g_heapRefuses;
// When above 0: allocations left before one fails (the one that takes it
// to 0 answers null, so operator new throws std::bad_alloc).
extern std::atomic<long> g_allocationFailsIn;
// While set, each allocation adds one to g_allocations.
extern std::atomic<bool> g_countingAllocations;
extern std::atomic<long> g_allocations;

}  // namespace tiber_test

#endif  // TESTS_SUPPORT_HEAP_SWITCH_H
