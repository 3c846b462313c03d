// What the module's changes retire is reclaimed: memory stays bounded under
// a loop of changes, waits while a relay's call-back keeps a section open
// (nothing is freed that it may read), is freed once it has left, and a
// listing waiting in its host's answer holds nothing back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chg_errinfo/chg_errinfo.h"

namespace {

using chgerrinfo::CChgErrInfo;

using namespace std::chrono_literals;

struct ServiceDeleter {
    void operator()(CChgErrInfo* service) const { service->Release(); }
};
using Service = std::unique_ptr<CChgErrInfo, ServiceDeleter>;

TEST(ModuleReclamation, RetiredMemoryStaysBoundedUnderAChangeLoop) {
    Service service(new CChgErrInfo());
    const std::string text(1000, 'x');
    size_t peak = 0;
    for (int i = 0; i < 50000; ++i) {
        service->SetErrorText(i % 10, text.c_str());
        if (i % 7 == 0) service->EraseErrorText(i % 10);
        const size_t held = service->RetiredBytes();
        if (held > peak) peak = held;
    }
    // One batch of nodes at most (no section is open to hold any back).
    EXPECT_LE(peak, TIBER2::CRetireList::kBatchObjects * (sizeof(chgerrinfo::TextNode) + 2 * text.size()));
    EXPECT_GT(peak, 0u);
}

TEST(ModuleReclamation, AnOpenSectionHoldsBackWhatWasRetiredAfterItOpened) {
    Service service(new CChgErrInfo());
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool close = false;
    std::thread sleeper([&] {
        TIBER2::CEpochSection section(TIBER2::ThisThreadBlock());
        std::unique_lock<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
        changed.wait_for(lock, 30s, [&] { return close; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return open; }));
    }
    const std::string text(1000, 'y');
    for (int i = 0; i < 5000; ++i) service->SetErrorText(1, text.c_str());
    const size_t held = service->RetiredBytes();
    EXPECT_GE(held, 4999 * text.size()) << "every replaced text is kept while the section is open";
    {
        std::lock_guard<std::mutex> lock(mutex);
        close = true;
        changed.notify_all();
    }
    sleeper.join();
    // The first change after the section closed runs a round: it frees
    // everything, whatever the rounds before could not.
    int changes = 0;
    while (service->RetiredBytes() >= held / 10 && changes < 20000) {
        service->SetErrorText(1, text.c_str());
        ++changes;
    }
    EXPECT_LT(service->RetiredBytes(), held / 10) << "freed by a round after the section closed";
    EXPECT_EQ(changes, 1) << "the round came with the first change after the section closed";
}

// A listing whose host answer waits (an AddString that blocks) holds no
// section there: changes meanwhile are freed as if no listing ran, and the
// listing still answers the table as it stood when it began.
TEST(ModuleReclamation, AListingWaitingInItsAnswerHoldsNothingBack) {
    Service service(new CChgErrInfo());
    for (int n = 0; n < 10; ++n) service->SetErrorText(n, ("text " + std::to_string(n)).c_str());

    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool go = false;
    std::vector<std::pair<int32_t, std::string>> rows;
    std::thread lister([&] {
        service->ListErrorTexts([&](int32_t number, const char* text) {
            rows.emplace_back(number, text);
            if (rows.size() > 1) return;
            std::unique_lock<std::mutex> lock(mutex);
            inside = true;
            changed.notify_all();
            changed.wait_for(lock, 30s, [&] { return go; });
        });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return inside; }));
    }
    const std::string text(1000, 'z');
    for (int i = 0; i < 5000; ++i) service->SetErrorText(i % 10, text.c_str());
    EXPECT_LE(service->RetiredBytes(),
              TIBER2::CRetireList::kBatchObjects * (sizeof(chgerrinfo::TextNode) + 2 * text.size()))
        << "no more than a batch waits";
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
        changed.notify_all();
    }
    lister.join();
    ASSERT_EQ(rows.size(), 10u);
    for (int n = 0; n < 10; ++n) {
        EXPECT_EQ(rows[n].first, n);
        EXPECT_EQ(rows[n].second, "text " + std::to_string(n));
    }
}

}  // namespace
