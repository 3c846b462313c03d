// The worker-count rule (rules/worker_count.h): the count a pool gets from
// the preset and the "thread_num" text. The service base's OnInit keeps the
// cases of its own part (test_service_init); what each text reads as is the
// number rule's (test_number).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "rules/worker_count.h"

namespace {

// `asked` is what a service keeps when its initialisation stops before the
// pool (so a retry does not read "thread_num" again).
TEST(CountWorkers, PresetThenThreadNumThenNormalisedAndLimited) {
    const struct {
        int32_t preset;
        const char* threadNum;  // null: absent
        int32_t asked;
        int32_t workers;
        bool refused;
    } cases[] = {
        {0, nullptr, 0, 1, false},
        {0, "0", 1, 1, false},
        {0, "", 1, 1, false},
        {0, "many", 1, 1, false},
        {0, "3", 3, 3, false},
        {0, " +2 workers", 2, 2, false},
        {0, "-3", -3, 0, false},
        {0, "-99999999999", INT32_MIN, 0, false},
        {0, "1024", 1024, 1024, false},
        {0, "1025", 1025, 0, true},
        {0, "99999999999", INT32_MAX, 0, true},
        {2, "5", 2, 2, false},
        {-1, "5", -1, 0, false},
        {-1, nullptr, -1, 0, false},
        {INT32_MIN, nullptr, INT32_MIN, 0, false},
        {1024, nullptr, 1024, 1024, false},
        {1025, "1", 1025, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("preset " + std::to_string(c.preset) + ", thread_num " +
                     (c.threadNum != nullptr ? "\"" + std::string(c.threadNum) + "\"" : std::string("absent")));
        const tiber::WorkerCount count = tiber::CountWorkers(c.preset, c.threadNum);
        EXPECT_EQ(count.asked, c.asked);
        EXPECT_EQ(count.workers, c.workers);
        EXPECT_EQ(count.refused, c.refused);
    }
}

}  // namespace
