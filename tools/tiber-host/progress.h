// A progress line on standard error for a long `run`:
//   tiber-host: checked 2100000 lines, 25% of the script
//   tiber-host: played 1234567 of 8100000 steps, 98765 steps/s
// Shown only when enabled (standard error is a terminal), and not before
// the run has taken kQuiet; then rewritten in place at most every kEvery,
// and erased by Done(), so that the terminal keeps only the output.
//
// Threads: one thread uses a Progress.
#ifndef TOOLS_TIBER_HOST_PROGRESS_H
#define TOOLS_TIBER_HOST_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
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
  // The play pass: `steps` of `total` played. The rate counts from the
  // first call.
  void Played(uint64_t steps, uint64_t total);
  // Erases the line, if one is shown.
  void Done();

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

// Whether standard error is a terminal.
bool StandardErrorIsTerminal();

}  // namespace tiberhost

#endif
