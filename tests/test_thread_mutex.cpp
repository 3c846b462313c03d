// TIBER2::CThreadMutex and its guard: updates under it are not lost, whether
// it is taken through the guard or by hand.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "t_os/t_os.h"

namespace {

TEST(CThreadMutex, SerialisesUpdates) {
    TIBER2::CThreadMutex mutex;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&mutex, &counter, t] {
            for (int i = 0; i < 20000; ++i) {
                if (t % 2 == 0) {
                    TIBER2::CMutexGuard guard(mutex);
                    ++counter;
                } else {
                    mutex.Acquire();
                    ++counter;
                    mutex.Release();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 4 * 20000);
}

}  // namespace
