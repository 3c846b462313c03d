// Busy heap blocks over every heap of the process (the C runtime's
// included), for tests that hold a library to giving back what it took.
// Windows only: elsewhere the heap cannot be walked from the program.
#ifndef TESTS_SUPPORT_HEAP_BLOCKS_H
#define TESTS_SUPPORT_HEAP_BLOCKS_H

#if defined(_WIN32)
#include <windows.h>

#include <vector>

namespace tiber_test {

inline long BusyHeapBlocks() {
    std::vector<HANDLE> heaps(256);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    long busy = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) ++busy;
        }
        HeapUnlock(heaps[i]);
    }
    return busy;
}

}  // namespace tiber_test

#endif  // _WIN32

#endif  // TESTS_SUPPORT_HEAP_BLOCKS_H
