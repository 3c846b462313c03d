/*
 * Decides a pool's size from a preset or, when that is 0, from the configured text.
 */
#include "rules/worker_count.h"

#include "rules/number.h"

namespace tiber {

WorkerCount CountWorkers(int32_t preset, const char* threadNum) noexcept {
    int32_t asked = preset;
    if (asked == 0 && threadNum != nullptr) {
        asked = ParseInt32(threadNum);
        if (asked == 0) asked = 1;
    }
    if (asked > kMaxWorkers) return WorkerCount{asked, 0, true};
    // An asked count of 0 stays 0 in the result but makes one worker; -3 makes none.
    const int32_t workers = asked == 0 ? 1 : asked < 0 ? 0 : asked;
    return WorkerCount{asked, workers, false};
}

}  // namespace tiber
