// A deadline for the tests' waits, and a way to run a scenario that could
// deadlock without hanging the test program.
#ifndef TIBER_TESTS_SUPPORT_DEADLINE_H
#define TIBER_TESTS_SUPPORT_DEADLINE_H

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <utility>

namespace tiber_test {

// How long any wait of a test may take before the test calls it a hang.
constexpr std::chrono::seconds kDeadline{20};

// Runs `scenario` on a thread of its own; if it has not returned by the
// deadline, the scenario is stuck for good (its threads cannot be stopped),
// so the program says so and ends with a failure.
inline void RunWithDeadline(const char* what, std::function<void()> scenario) {
    std::packaged_task<void()> task(std::move(scenario));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(kDeadline) != std::future_status::ready) {
        // Standard output: a test may be capturing standard error.
        std::printf("HANG: %s did not end within %lld s (deadlock)\n", what, static_cast<long long>(kDeadline.count()));
        std::fflush(stdout);
        std::_Exit(1);
    }
    runner.join();
    done.get();
}

}  // namespace tiber_test

#endif
