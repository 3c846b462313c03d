/*
 * Draws and erases a single terminal line that is rewritten in place during a long run. Checked()
 * and Played() build the text, Due() decides from the clock whether it may be written, and Show()
 * writes it. They share showing_, which Show() sets and Clear() resets; ClearsProgress calls
 * Clear() before it passes output on.
 */
#include "tools/tiber-host/progress.h"

#include <cstdio>
#include <utility>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tiberhost {

Progress::Progress(std::ostream& out, bool enabled, Now now)
    : out_(out), enabled_(enabled), now_(std::move(now)), start_(now_()), shown_(start_) {}

// At 2999 ms nothing is due. After a line shown at 3000 ms, a call at 3400 ms is turned away and
// one at 3500 ms passes. Once Clear() has erased the line, the second test no longer applies and
// the next call redraws at once.
bool Progress::Due(Clock::time_point now) {
    if (now - start_ < kQuiet) return false;
    if (showing_ && now - shown_ < kEvery) return false;
    shown_ = now;
    return true;
}

void Progress::Show(const std::string& text) {
    // Back to the start of the line, the text, and erase what an older,
    // longer text left.
    out_ << "\rtiber-host: " << text << "\x1b[K" << std::flush;
    showing_ = true;
}

void Progress::Checked(int64_t lines, uint64_t bytes, uint64_t size) {
    if (!enabled_) return;
    const Clock::time_point now = now_();
    if (!Due(now)) return;
    std::string text = "checked " + std::to_string(lines) + " lines";
    if (size > 0) text += ", " + std::to_string(bytes * 100 / size) + "% of the script";
    Show(text);
}

void Progress::Played(uint64_t steps, uint64_t total) {
    if (!enabled_) return;
    const Clock::time_point now = now_();
    if (!playing_) {
        // Set before Due() can return, so that the rate also covers the quiet time.
        playing_ = true;
        playStart_ = now;
    }
    if (!Due(now)) return;
    std::string text = "played " + std::to_string(steps);
    if (total > 0) text += " of " + std::to_string(total);
    text += " steps";
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - playStart_).count();
    // 5000 steps in 2500 ms give 2000 steps/s; the test keeps a zero out of the division.
    if (elapsed > 0) text += ", " + std::to_string(steps * 1000 / static_cast<uint64_t>(elapsed)) + " steps/s";
    Show(text);
}

void Progress::Clear() {
    if (!showing_) return;
    out_ << "\r\x1b[K" << std::flush;
    showing_ = false;
}

ClearsProgress::int_type ClearsProgress::overflow(int_type c) {
    progress_.Clear();
    // An eof argument carries no character to write; not_eof() reports success for it.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    return target_->sputc(traits_type::to_char_type(c));
}

std::streamsize ClearsProgress::xsputn(const char* text, std::streamsize count) {
    progress_.Clear();
    return target_->sputn(text, count);
}

int ClearsProgress::sync() {
    return target_->pubsync();
}

bool StandardErrorIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

bool StandardOutputIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(fileno(stdout)) != 0;
#endif
}

}  // namespace tiberhost
