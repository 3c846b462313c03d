// The lines of a step script, one at a time, so that a script of any length
// is read in bounded memory.
//
// A regular file (named, or given as standard input) can be read again from
// where it started: `run` checks every line of it before it plays the
// first. Anything else (a terminal, a pipe, a socket) is read once, each
// line as soon as it is complete, and nothing of it is kept: no copy is
// made in memory or on disk, so a stream that never ends costs what one
// line costs.
//
// Reads go straight to the file descriptor, never through a stdio buffer: a
// stdio read waits for its whole buffer, so a line typed at a terminal
// would not be seen before the next ones, and end of input would need to
// be typed twice.
//
// Threads: one thread uses a StepFile.
#ifndef TOOLS_TIBER_HOST_STEP_FILE_H
#define TOOLS_TIBER_HOST_STEP_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tiberhost {

// The longest line read, without its line end; a step is one line of JSON.
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

class StepFile {
public:
    // `path` "" or "-" reads the file descriptor `standardInput`, which stays
    // open. Throws refhost::Error "<path>: is a directory (...)" or
    // "<path>: cannot open: <the system's reason>".
    explicit StepFile(const std::string& path, int standardInput = 0, std::size_t maxLineBytes = kMaxLineBytes);
    StepFile(const StepFile&) = delete;
    StepFile& operator=(const StepFile&) = delete;
    ~StepFile();

    // The path, or "<stdin>".
    const std::string& source() const { return source_; }

    // The next line, without "\n" or "\r\n", and its number (from 1); false
    // after the last. A line may hold maxLineBytes bytes besides its line
    // end. Throws refhost::Error for a read error (with the system's reason)
    // or a longer line, naming the line.
    bool Next(std::string& text, int64_t* line);

    // Whether Rewind can start the reading again: the input is a regular file.
    bool replayable() const { return replayable_; }
    // Starts again from the first line. Only when replayable(), after Next
    // answered false.
    void Rewind();

    // Bytes read in this reading, and the file's size (0 when it is not a
    // regular file).
    uint64_t bytesRead() const { return bytesRead_; }
    uint64_t size() const { return size_; }

private:
    bool Fill();
    [[noreturn]] void Fail(const std::string& what, int error) const;

    std::string source_;
    std::size_t maxLineBytes_;
    int fd_ = -1;
    bool owned_ = false;  // fd_ was opened here
    bool replayable_ = false;
    int64_t start_ = 0;  // where a replayable input began
    std::vector<char> buffer_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    int64_t line_ = 0;
    uint64_t bytesRead_ = 0;
    uint64_t size_ = 0;
};

}  // namespace tiberhost

#endif
