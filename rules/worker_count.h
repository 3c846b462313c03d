// How many workers a service's pool gets.
#ifndef TIBER_RULES_WORKER_COUNT_H
#define TIBER_RULES_WORKER_COUNT_H

#include <cstdint>

namespace tiber {

// The most workers a pool may have; a larger count is refused rather than
// trying to build billions of threads.
constexpr int32_t kMaxWorkers = 1024;

struct WorkerCount {
    // The count asked for: the preset when it is not 0, else "thread_num"
    // read as a number (0 read as 1), else 0. A service keeps it when its
    // initialisation stops before the pool is made, so a later one starts
    // from it and does not read "thread_num" again.
    int32_t asked;
    // Workers to make: 0 (no pool) for a negative count, 1 for 0, the
    // count itself up to kMaxWorkers; 0 when refused.
    int32_t workers;
    // Whether `asked` is above kMaxWorkers and no pool may be made.
    bool refused;
};

// What a module's "args" section says of the pool: its texts and numbers as
// read at initialisation (all absent: null and 0).
struct PoolSettings {
    const char* threadNum = nullptr;  // "thread_num"; null when absent or not read
    int32_t maxWaiting = 0;           // "max_waiting_messages", negative read as 0
    int32_t maxDelay = 0;             // "max_delay_times", negative read as 0
};

// The worker count from the count preset before initialisation (0: none;
// negative: no pool) and the "thread_num" text (null when absent or not
// read: it is read only while the preset is 0). Never fails.
WorkerCount CountWorkers(int32_t preset, const char* threadNum) noexcept;

}  // namespace tiber

#endif
