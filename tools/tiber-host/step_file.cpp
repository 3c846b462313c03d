#include "tools/tiber-host/step_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "refhost/error.h"

namespace tiberhost {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBufferBytes = std::size_t{1} << 16;

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

StepFile::StepFile(const std::string& path, std::FILE* standardInput, std::size_t maxLineBytes)
    : maxLineBytes_(maxLineBytes), buffer_(kBufferBytes) {
  if (path.empty() || path == "-") {
    source_ = "<stdin>";
    file_ = standardInput;
    spooling_ = true;
    return;
  }
  source_ = path;
  std::error_code error;
  if (fs::is_directory(path, error)) throw refhost::Error(path + ": is a directory (MESSAGES is a file of JSON lines)");
  errno = 0;
  file_ = std::fopen(path.c_str(), "rb");
  if (file_ == nullptr) throw refhost::Error(path + ": cannot open: " + Reason(errno));
  owned_ = true;
  const uintmax_t size = fs::file_size(path, error);
  size_ = error ? 0 : static_cast<uint64_t>(size);
}

StepFile::~StepFile() {
  if (owned_ && file_ != nullptr) std::fclose(file_);
  if (spool_ != nullptr && spool_ != file_) std::fclose(spool_);
  if (!spoolPath_.empty()) {
    std::error_code error;
    fs::remove(spoolPath_, error);
  }
}

void StepFile::Fail(const std::string& what, int error) const {
  throw refhost::Error(source_ + ": " + what + ": " + Reason(error));
}

void StepFile::OpenSpool() {
  errno = 0;
  spool_ = std::tmpfile();
  if (spool_ != nullptr) return;
  // Some systems' tmpfile() writes where a user may not (the root of the
  // drive); a file of our own in the temporary directory does as well.
  int error = errno;
  std::error_code pathError;
  const fs::path directory = fs::temp_directory_path(pathError);
  if (!pathError) {
    std::random_device random;
    const fs::path candidate =
        directory / ("tiber-host-stdin-" + std::to_string(random()) + std::to_string(random()) + ".jsonl");
    errno = 0;
    spool_ = std::fopen(candidate.string().c_str(), "w+b");
    if (spool_ != nullptr) {
      spoolPath_ = candidate.string();
      return;
    }
    error = errno;
  }
  Fail("cannot make a temporary file to hold a copy of standard input", error);
}

bool StepFile::Fill() {
  at_ = 0;
  end_ = 0;
  if (ended_ || file_ == nullptr) return false;
  errno = 0;
  const std::size_t count = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  if (count == 0) {
    if (std::ferror(file_)) Fail("cannot read", errno);
    ended_ = true;
    return false;
  }
  if (spooling_) {
    if (spool_ == nullptr) OpenSpool();
    errno = 0;
    if (std::fwrite(buffer_.data(), 1, count, spool_) != count) {
      Fail("cannot write the temporary copy of standard input", errno);
    }
  }
  end_ = count;
  bytesRead_ += count;
  return true;
}

bool StepFile::Next(std::string& text, int64_t* line) {
  text.clear();
  bool any = false;
  for (;;) {
    if (at_ == end_ && !Fill()) break;
    any = true;
    const char* start = buffer_.data() + at_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - at_));
    const std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - start) : end_ - at_;
    if (text.size() + length > maxLineBytes_) {
      throw refhost::Error(refhost::Where(source_, line_ + 1) + ": the line is longer than " +
                           std::to_string(maxLineBytes_) + " bytes (a step is one line of JSON)");
    }
    text.append(start, length);
    at_ += length;
    if (newline != nullptr) {
      ++at_;
      break;
    }
  }
  if (!any) return false;
  if (!text.empty() && text.back() == '\r') text.pop_back();
  *line = ++line_;
  return true;
}

void StepFile::Rewind() {
  if (spooling_) {
    spooling_ = false;
    if (spool_ == nullptr) {  // standard input was empty
      file_ = nullptr;
    } else {
      errno = 0;
      if (std::fflush(spool_) != 0) Fail("cannot write the temporary copy of standard input", errno);
      file_ = spool_;
      size_ = bytesRead_;
    }
  }
  if (file_ != nullptr) {
    std::rewind(file_);
    ended_ = false;
  }
  at_ = 0;
  end_ = 0;
  line_ = 0;
  bytesRead_ = 0;
}

}  // namespace tiberhost
