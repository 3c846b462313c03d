// What the module's changes retire is reclaimed: memory stays bounded under
// a loop of changes, waits while a relay's call-back keeps a section open
// (nothing is freed that it may read), and is freed once it has left.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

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
    // The next round comes once the list has doubled (rounds grow rarer
    // while they cannot free): it frees everything.
    int changes = 0;
    while (service->RetiredBytes() >= held / 10 && changes < 20000) {
        service->SetErrorText(1, text.c_str());
        ++changes;
    }
    EXPECT_LT(service->RetiredBytes(), held / 10) << "freed by a round after the section closed";
    EXPECT_LE(changes, 5001) << "the round came once the list had doubled";
}

}  // namespace
