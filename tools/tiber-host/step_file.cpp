#include "tools/tiber-host/step_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "refhost/error.h"

namespace tiberhost {
namespace {

constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

std::string Reason(int error) {
    return std::strerror(error);
}

#if defined(_WIN32)
using StatBuffer = struct _stat64;
int StatOf(int fd, StatBuffer* buffer) {
    return _fstat64(fd, buffer);
}
// Binary mode keeps the C runtime from translating "\r\n", so byte counts match the file size;
// Next() removes the '\r' itself.
int OpenForReading(const std::string& path) {
    return _open(path.c_str(), _O_RDONLY | _O_BINARY);
}
long long ReadSome(int fd, char* into, std::size_t count) {
    return _read(fd, into, static_cast<unsigned>(count));
}
int64_t Seek(int fd, int64_t offset, int whence) {
    return _lseeki64(fd, offset, whence);
}
void CloseFile(int fd) {
    _close(fd);
}
#else
using StatBuffer = struct stat;
int StatOf(int fd, StatBuffer* buffer) {
    return fstat(fd, buffer);
}
int OpenForReading(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
long long ReadSome(int fd, char* into, std::size_t count) {
    return read(fd, into, count);
}
int64_t Seek(int fd, int64_t offset, int whence) {
    return lseek(fd, static_cast<off_t>(offset), whence);
}
void CloseFile(int fd) {
    close(fd);
}
#endif

refhost::Error IsADirectory(const std::string& source) {
    return refhost::Error(source + ": is a directory (MESSAGES is a file of JSON lines)");
}

#if defined(_WIN32)
bool IsDirectory(const StatBuffer& status) {
    return (status.st_mode & _S_IFMT) == _S_IFDIR;
}
bool IsRegular(const StatBuffer& status) {
    return (status.st_mode & _S_IFMT) == _S_IFREG;
}
#else
bool IsDirectory(const StatBuffer& status) {
    return (status.st_mode & S_IFMT) == S_IFDIR;
}
bool IsRegular(const StatBuffer& status) {
    return (status.st_mode & S_IFMT) == S_IFREG;
}
#endif

}  // namespace

// Only a descriptor opened here is marked as owned; standard input is left open for the caller.
// The destructor does not run when a constructor throws, so the failure paths below close an owned
// descriptor themselves.
StepFile::StepFile(const std::string& path, int standardInput, std::size_t maxLineBytes)
    : maxLineBytes_(maxLineBytes), buffer_(kBufferBytes) {
    if (path.empty() || path == "-") {
        source_ = "<stdin>";
        fd_ = standardInput;
    } else {
        source_ = path;
        // Before opening: some systems refuse to open a directory at all.
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) throw IsADirectory(path);
        errno = 0;
        fd_ = OpenForReading(path);
        if (fd_ < 0) throw refhost::Error(path + ": cannot open: " + Reason(errno));
        owned_ = true;
    }
    StatBuffer status{};
    if (StatOf(fd_, &status) != 0) {
        // Saved first, because closing the file may change errno.
        const int error = errno;
        if (owned_) CloseFile(fd_);
        fd_ = -1;
        throw refhost::Error(source_ + ": cannot open: " + Reason(error));
    }
    if (IsDirectory(status)) {
        if (owned_) CloseFile(fd_);
        fd_ = -1;
        throw IsADirectory(source_);
    }
    if (IsRegular(status)) {
        // Redirected standard input may already stand past the beginning, so the current offset
        // counts as the start. For a 1000-byte file at offset 200, size_ is 800 and Rewind() goes
        // back to 200.
        start_ = Seek(fd_, 0, SEEK_CUR);
        replayable_ = start_ >= 0;
        if (replayable_) size_ = static_cast<uint64_t>(status.st_size) - static_cast<uint64_t>(start_);
    }
}

StepFile::~StepFile() {
    if (owned_ && fd_ >= 0) CloseFile(fd_);
}

void StepFile::Fail(const std::string& what, int error) const {
    throw refhost::Error(source_ + ": " + what + ": " + Reason(error));
}

bool StepFile::Fill() {
    at_ = 0;
    end_ = 0;
    // Once the end was seen it is not read again, since a terminal could deliver more input after
    // it.
    if (ended_ || fd_ < 0) return false;
    for (;;) {
        errno = 0;
        const long long count = ReadSome(fd_, buffer_.data(), buffer_.size());
        // A signal interrupted the read before any data came; this is no error, so try again.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) Fail("cannot read", errno);
        if (count == 0) {
            ended_ = true;
            return false;
        }
        end_ = static_cast<std::size_t>(count);
        bytesRead_ += end_;
        return true;
    }
}

bool StepFile::Next(std::string& text, int64_t* line) {
    text.clear();
    bool any = false;
    // One byte beyond the limit may be the '\r' of "\r\n"; what the line
    // holds without it is measured once the line is complete.
    const std::size_t most = maxLineBytes_ + 1;
    const auto tooLong = [&] {
        throw refhost::Error(refhost::Where(source_, line_ + 1) + ": the line is longer than " +
                             std::to_string(maxLineBytes_) +
                             " bytes, the cap on a step (a step is one line of JSON; --max-step-bytes raises the cap)");
    };
    for (;;) {
        if (at_ == end_ && !Fill()) break;
        any = true;
        const char* start = buffer_.data() + at_;
        const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
        const std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - start) : end_ - at_;
        if (text.size() + length > most) tooLong();
        text.append(start, length);
        at_ += length;
        if (newline != nullptr) {
            ++at_;
            break;
        }
    }
    if (!any) return false;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.size() > maxLineBytes_) tooLong();
    *line = ++line_;
    return true;
}

void StepFile::Rewind() {
    if (!replayable_) throw refhost::Error(source_ + ": cannot be read twice (it is not a regular file)");
    errno = 0;
    if (Seek(fd_, start_, SEEK_SET) < 0) Fail("cannot read again from the start", errno);
    // Buffered bytes belong to the old position and the end mark would stop Fill(), so both go.
    // Restarting line_ gives the second pass the same line numbers.
    ended_ = false;
    at_ = 0;
    end_ = 0;
    line_ = 0;
    bytesRead_ = 0;
}

}  // namespace tiberhost
