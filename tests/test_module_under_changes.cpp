// The rewriter while operators change the table: a listing is the table of
// one instant, and relays write whole texts while changes replace them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/endpoint.h"
#include "support/capture.h"
#include "support/deadline.h"
#include "support/module_fixture.h"

namespace {

using tiber_test::kDeadline;
using tiber_test::ModuleService;
using namespace std::chrono_literals;

// The listing while the table changes

// Texts carry their number and version, and are long enough to tell a torn
// copy: "<n>/<v>:" then a fill that depends on both.
std::string VersionedText(int32_t number, int version, size_t length = 64) {
    const std::string head = std::to_string(number) + "/" + std::to_string(version) + ":";
    return head + std::string(length, static_cast<char>('a' + (number + version) % 26));
}
bool IsVersionOf(const std::string& text, int32_t number) {
    const size_t slash = text.find('/');
    const size_t colon = text.find(':');
    if (slash == std::string::npos || colon == std::string::npos || text.substr(0, slash) != std::to_string(number)) {
        return false;
    }
    const int version = std::atoi(text.substr(slash + 1, colon - slash - 1).c_str());
    const size_t length = text.size() - colon - 1;
    return text == VersionedText(number, version, length);
}

// A listing is the table of one instant, whatever changes run meanwhile.
// Even numbers stay, each with one text (some far longer than the others).
// One odd number at a time moves down through them in long steps: the
// changer adds the odd number kStep lower, then removes the one it had, so
// at every instant one or two movers are in the table, and two only as a
// pair n, n + kStep (or, at the wrap, the top and a low one). A walk of the
// table in pieces lists the mover twice or not at all when it steps over
// the place where one piece ends.
TEST(ModuleListingUnderChanges, EachListingIsTheTableOfOneInstant) {
    constexpr int32_t kStaying = 3000;
    constexpr int32_t kTop = 2 * kStaying - 1;
    constexpr int32_t kStep = 2 * 97;
    std::string xml = "<plugin><transforms>";
    for (int32_t n = 0; n < 2 * kStaying; n += 2) {
        const size_t length = n % 1000 == 0 ? 70 * 1024 : 64;
        xml += "<item errno=\"" + std::to_string(n) + "\" error_info=\"" + VersionedText(n, 0, length) + "\"/>";
    }
    xml += "<item errno=\"" + std::to_string(kTop) + "\" error_info=\"" + VersionedText(kTop, 0) + "\"/>";
    xml += "</transforms></plugin>";
    ModuleService module;
    ASSERT_EQ(module.Start(xml), 0);

    std::atomic<bool> stop{false};
    std::thread changer;
    // Ends the changer however the listings end (an assertion returns early).
    const std::unique_ptr<void, std::function<void(void*)>> joinChanger(&stop, [&](void*) {
        stop = true;
        if (changer.joinable()) changer.join();
    });
    changer = std::thread([&] {
        int32_t mover = kTop;
        for (int version = 1; !stop; ++version) {
            const int32_t next = mover - kStep < 1 ? kTop : mover - kStep;
            module.Add(std::to_string(next), VersionedText(next, version));
            module.Remove(std::to_string(mover));
            mover = next;
        }
    });
    for (int listing = 0; listing < 30; ++listing) {
        SCOPED_TRACE("listing " + std::to_string(listing));
        const std::vector<tiber_test::TableRow> rows = module.Table();
        size_t staying = 0;
        std::vector<int32_t> movers;
        for (size_t i = 0; i < rows.size(); ++i) {
            if (i > 0) {
                ASSERT_LT(rows[i - 1].number, rows[i].number) << "row " << i;
            }
            ASSERT_TRUE(IsVersionOf(rows[i].text, rows[i].number)) << "row " << i << ": " << rows[i].text.substr(0, 40);
            if (rows[i].number % 2 == 0) {
                ++staying;
                ASSERT_EQ(rows[i].text.rfind(std::to_string(rows[i].number) + "/0:", 0), 0u);
            } else {
                movers.push_back(rows[i].number);
            }
        }
        EXPECT_EQ(staying, static_cast<size_t>(kStaying)) << "every entry that stays is listed once";
        ASSERT_GE(movers.size(), 1u) << "the mover was in the table at every instant";
        ASSERT_LE(movers.size(), 2u);
        if (movers.size() == 2) {
            EXPECT_TRUE(movers[1] - movers[0] == kStep || movers[1] == kTop)
                << movers[0] << " and " << movers[1] << " were never in the table together";
        }
    }
}

// Relays rewrite while changers replace the same numbers and add and remove
// others (the index is rebuilt again and again): every text a relay writes
// is one that number had, whole. The relayers start once both changers have
// made a change, and every kStride relays each waits for the next
// replacement, so changes fall between every relayer's relays. Under AddressSanitizer this is also the
// test that nothing is freed while a relay may still read it.
TEST(ModuleReclamationUnderTraffic, RelaysWriteWholeTextsWhileChangesReplaceThem) {
    constexpr int kRelayers = 4;
    constexpr int kPerRelayer = 3000;
    constexpr int32_t kHot = 8;  // numbers 0..7 are replaced all the time
    constexpr int kStride = 500;
    ModuleService module;
    ASSERT_EQ(module.Start(tiber_test::TransformsXml({{"0", VersionedText(0, 0)}})), 0);
    for (int32_t n = 1; n < kHot; ++n) module.Add(std::to_string(n), VersionedText(n, 0));
    host::Endpoint father("F");
    std::atomic<int> torn{0};
    std::atomic<int> delivered{0};
    host::Endpoint child("A");
    child.SetHandler([&](IEsbMessage* message, IMessageService*) {
        const auto* m = static_cast<host::Message*>(message);
        if (!IsVersionOf(m->Text(tiber_test::kItemErrorText, 0), m->Int(tiber_test::kItemErrorNumber, 0))) ++torn;
        ++delivered;
        message->Release();
    });
    module.Wire(&father, &child);

    std::atomic<bool> stop{false};
    std::atomic<long> replaced{0};
    std::atomic<long> rounds{0};
    std::vector<std::thread> changers;
    changers.emplace_back([&] {
        for (int version = 1; !stop; ++version) {
            const int32_t n = version % kHot;
            module.Add(std::to_string(n), VersionedText(n, version, 16 + version % 200));
            replaced.fetch_add(1);
        }
    });
    changers.emplace_back([&] {
        for (int32_t round = 0; !stop; ++round) {
            const int32_t n = 1000 + round % 5000;
            module.Add(std::to_string(n), "cold");
            if (round % 3 != 0) module.Remove(std::to_string(n));
            rounds.fetch_add(1);
        }
    });
    // Waits until `done` has moved past `seen`; false after the deadline.
    const auto waitPast = [](const std::atomic<long>& done, long seen) {
        const auto limit = std::chrono::steady_clock::now() + kDeadline;
        while (done.load() <= seen) {
            if (std::chrono::steady_clock::now() >= limit) return false;
            std::this_thread::yield();
        }
        return true;
    };
    std::atomic<int> stalled{0};
    std::vector<std::thread> relayers;
    for (int r = 0; r < kRelayers; ++r) {
        relayers.emplace_back([&, r] {
            if (!waitPast(replaced, 0) || !waitPast(rounds, 0)) ++stalled;
            for (int i = 0; i < kPerRelayer; ++i) {
                if (i % kStride == kStride - 1 && !waitPast(replaced, replaced.load())) ++stalled;
                module.Post(tiber_test::RelayMessage(nullptr, "A", 1, (i + r) % kHot), &father);
            }
        });
    }
    for (std::thread& relayer : relayers) relayer.join();
    stop = true;
    for (std::thread& changer : changers) changer.join();
    EXPECT_EQ(stalled.load(), 0) << "a changer made no change within the deadline";
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(delivered.load(), kRelayers * kPerRelayer);
}

}  // namespace
