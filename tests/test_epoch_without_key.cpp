// The epoch domain when the process has no thread key left for it: the
// want is reported once, and the records of threads that end still go back
// to the pool, so it stays the size of the threads alive at once.
//
// Alone in its program: the domain makes its key on the first record it
// hands out, so no section may have opened before this test takes every key.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "support/capture.h"
#include "t_os/epoch.h"

namespace {

#if !defined(_WIN32)
// Takes every key the process has left; gives them back when it goes.
class AllKeysTaken {
public:
    AllKeysTaken() {
        pthread_key_t key;
        while (m_keys.size() < 100000 && pthread_key_create(&key, nullptr) == 0) m_keys.push_back(key);
    }
    ~AllKeysTaken() {
        for (pthread_key_t key : m_keys) pthread_key_delete(key);
    }
    AllKeysTaken(const AllKeysTaken&) = delete;
    AllKeysTaken& operator=(const AllKeysTaken&) = delete;
    bool AnyTaken() const { return !m_keys.empty(); }

private:
    std::vector<pthread_key_t> m_keys;
};
#endif

TEST(EpochWithoutKey, ReportsItOnceAndStillGivesRecordsBack) {
#if defined(_WIN32)
    GTEST_SKIP() << "records go back through the thread block's fiber-local clean-up there";
#else
    AllKeysTaken keys;
    ASSERT_TRUE(keys.AnyTaken());
    std::string written;
    {
        tiber_test::CapturedStderr captured;
        for (int i = 0; i < 2000; ++i) {
            std::thread([] { TIBER2::CEpochSection section(TIBER2::ThisThreadBlock()); }).join();
        }
        written = captured.Text();
    }
    EXPECT_LE(TIBER2::EpochRecordsMade(), 2u) << "one thread alive at a time";
    const std::string report = "t_os: no thread key left";
    const std::size_t first = written.find(report);
    EXPECT_NE(first, std::string::npos) << written;
    EXPECT_EQ(written.find(report, first + 1), std::string::npos) << "reported once: " << written;
#endif
}

}  // namespace
