// What the code under test writes to stdout or stderr, caught for a test.
// One capture of each stream can be open at a time. A capture left open by
// a failed ASSERT is closed when its guard goes, so the next test's capture
// still starts cleanly.
#ifndef TESTS_SUPPORT_CAPTURE_H
#define TESTS_SUPPORT_CAPTURE_H

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tiber_test {

enum class Stream { kStdout, kStderr };

// Catches one stream from construction until Text() (or destruction, where
// the text is dropped).
template <Stream S>
class Captured {
public:
    Captured() {
        if (S == Stream::kStdout) {
            testing::internal::CaptureStdout();
        } else {
            testing::internal::CaptureStderr();
        }
    }
    ~Captured() {
        if (m_open) Text();
    }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;

    // Ends the capture and answers what was written; a second call answers "".
    std::string Text() {
        if (!m_open) return std::string();
        m_open = false;
        return S == Stream::kStdout ? testing::internal::GetCapturedStdout() : testing::internal::GetCapturedStderr();
    }

private:
    bool m_open = true;
};

using CapturedStdout = Captured<Stream::kStdout>;
using CapturedStderr = Captured<Stream::kStderr>;

// What fn writes to stderr (stdout) while it runs.
template <class Fn>
std::string StderrOf(Fn&& fn) {
    CapturedStderr captured;
    std::forward<Fn>(fn)();
    return captured.Text();
}

template <class Fn>
std::string StdoutOf(Fn&& fn) {
    CapturedStdout captured;
    std::forward<Fn>(fn)();
    return captured.Text();
}

}  // namespace tiber_test

#endif  // TESTS_SUPPORT_CAPTURE_H
