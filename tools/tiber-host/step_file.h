// The lines of a step script, one at a time, so that a script of any length
// is read in bounded memory, and twice: `run` checks every line before it
// plays the first.
//
// A file is read again from its start. Standard input cannot be, so on the
// first reading every byte of it is copied to a temporary file (deleted when
// the StepFile ends), and the second reading comes from the copy: the lines
// played are exactly the lines checked.
//
// Threads: one thread uses a StepFile.
#ifndef TOOLS_TIBER_HOST_STEP_FILE_H
#define TOOLS_TIBER_HOST_STEP_FILE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tiberhost {

// The longest line read; a step is one line of JSON.
constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;

class StepFile {
 public:
  // `path` "" or "-" reads `standardInput`. Throws refhost::Error
  // "<path>: is a directory" or "<path>: cannot open: <the system's reason>".
  explicit StepFile(const std::string& path, std::FILE* standardInput = stdin,
                    std::size_t maxLineBytes = kMaxLineBytes);
  StepFile(const StepFile&) = delete;
  StepFile& operator=(const StepFile&) = delete;
  ~StepFile();

  // The path, or "<stdin>".
  const std::string& source() const { return source_; }

  // The next line, without "\n" or "\r\n", and its number (from 1); false
  // after the last. Throws refhost::Error for a read error (with the
  // system's reason), a line longer than maxLineBytes, or a failed copy of
  // standard input.
  bool Next(std::string& text, int64_t* line);
  // Starts again from the first line. Only after Next answered false.
  void Rewind();

  // Bytes read in this reading, and the file's size (0 when unknown, e.g.
  // while standard input is read for the first time).
  uint64_t bytesRead() const { return bytesRead_; }
  uint64_t size() const { return size_; }

 private:
  bool Fill();
  void OpenSpool();
  [[noreturn]] void Fail(const std::string& what, int error) const;

  std::string source_;
  std::size_t maxLineBytes_;
  std::FILE* file_ = nullptr;   // read from
  bool owned_ = false;          // file_ was opened here
  std::FILE* spool_ = nullptr;  // the copy of standard input, once made
  std::string spoolPath_;       // when spool_ is a named file, to remove
  bool spooling_ = false;       // what is read is copied to spool_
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
