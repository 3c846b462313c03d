// A progress line on standard error for a long `run`:
//   tiber-host: checked 2100000 lines, 25% of the script
//   tiber-host: played 1234567 of 8100000 steps, 98765 steps/s
//   tiber-host: played 1234567 steps, 98765 steps/s       (a stream)
// Shown only when enabled (standard error is a terminal), and not before
// the run has taken kQuiet; then rewritten in place at most every kEvery,
// and erased by Clear() (and Done()), so that the terminal keeps only the
// output. Whatever else goes to the same terminal goes through a
// ClearsProgress stream buffer, which erases the line before the first
// byte written: the output never continues the progress line.
//
// Threads: one thread uses a Progress.
#ifndef TOOLS_TIBER_HOST_PROGRESS_H
#define TOOLS_TIBER_HOST_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <streambuf>
#include <string>

namespace tiberhost {

class Progress {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    static constexpr std::chrono::milliseconds kQuiet{3000};
    static constexpr std::chrono::milliseconds kEvery{500};

    // The run starts now, as `now` tells it.
    Progress(std::ostream& out, bool enabled, Now now = &Clock::now);

    // The check pass: `lines` read, `bytes` of `size` (0: unknown).
    void Checked(int64_t lines, uint64_t bytes, uint64_t size);
    // The play pass: `steps` of `total` (0: not known, a stream) played. The
    // rate counts from the first call.
    void Played(uint64_t steps, uint64_t total);
    // Erases the line, if one is shown; the next call may show it again.
    void Clear();
    // The run is over: erases the line.
    void Done() { Clear(); }

private:
    // Whether it is time to (re)write the line.
    bool Due(Clock::time_point now);
    void Show(const std::string& text);

    std::ostream& out_;
    bool enabled_;
    Now now_;
    Clock::time_point start_;
    Clock::time_point shown_;
    bool showing_ = false;
    bool playing_ = false;
    Clock::time_point playStart_;
};

// A stream buffer that writes to `target`, erasing `progress` first.
class ClearsProgress final : public std::streambuf {
public:
    ClearsProgress(Progress& progress, std::streambuf* target) : progress_(progress), target_(target) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    Progress& progress_;
    std::streambuf* target_;
};

// Whether standard error, standard output is a terminal.
bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();

}  // namespace tiberhost

#endif
