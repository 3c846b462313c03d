// The progress line on a terminal: shown only after a while, rewritten at
// most twice a second, erased before other output and at the end.
#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "tools/tiber-host/progress.h"

namespace {

// A clock the test moves.
struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    tiberhost::Progress::Now Reader() {
        return [this] { return now; };
    }
};

TEST(Progress, ShowsStepsAndRateOnlyAfterAWhileAndErasesItself) {
    using std::chrono::milliseconds;
    FakeClock clock;
    std::ostringstream out;
    tiberhost::Progress progress(out, true, clock.Reader());
    progress.Checked(10, 10, 100);
    clock.now += milliseconds(2900);
    progress.Played(1, 1000);
    EXPECT_EQ(out.str(), "") << "nothing during the first seconds";

    clock.now += milliseconds(1100);  // 4 s in, 1.1 s into playing
    progress.Played(550, 1000);
    EXPECT_EQ(out.str(), "\rtiber-host: played 550 of 1000 steps, 500 steps/s\x1b[K");
    out.str("");
    clock.now += milliseconds(100);
    progress.Played(600, 1000);
    EXPECT_EQ(out.str(), "") << "rewritten at most every half second";
    clock.now += milliseconds(500);
    progress.Played(900, 1000);
    EXPECT_EQ(out.str(), "\rtiber-host: played 900 of 1000 steps, 529 steps/s\x1b[K");
    out.str("");
    progress.Done();
    EXPECT_EQ(out.str(), "\r\x1b[K");
    out.str("");
    progress.Done();
    EXPECT_EQ(out.str(), "");
}

// The progress line and the output share a terminal: output that followed
// the line without erasing it read "...steps/s\x1b[Kline 209744: post".
TEST(Progress, OutputBesideItErasesTheLineFirst) {
    FakeClock clock;
    std::ostringstream terminal;
    tiberhost::Progress progress(terminal, true, clock.Reader());
    tiberhost::ClearsProgress buffer(progress, terminal.rdbuf());
    std::ostream out(&buffer);
    clock.now += std::chrono::seconds(5);
    progress.Played(7, 0);
    out << "line 8: post" << std::flush;
    out << "\n" << std::flush;
    EXPECT_EQ(terminal.str(), "\rtiber-host: played 7 steps\x1b[K\r\x1b[Kline 8: post\n");
}

TEST(Progress, TellsTheCheckPassByLinesAndShare) {
    FakeClock clock;
    std::ostringstream out;
    tiberhost::Progress progress(out, true, clock.Reader());
    clock.now += std::chrono::seconds(5);
    progress.Checked(2100000, 250, 1000);
    EXPECT_EQ(out.str(), "\rtiber-host: checked 2100000 lines, 25% of the script\x1b[K");
}

TEST(Progress, DisabledShowsNothing) {
    FakeClock clock;
    std::ostringstream out;
    tiberhost::Progress progress(out, false, clock.Reader());
    clock.now += std::chrono::seconds(60);
    progress.Checked(1, 1, 2);
    progress.Played(1, 2);
    progress.Done();
    EXPECT_EQ(out.str(), "");
}

}  // namespace
