// Standard output kept for the report alone.
//
// With --json, standard output holds nothing but JSON lines. A module writes
// where it likes (the service base's worker pool prints a line to standard
// output as each worker ends; a module may use printf or std::cout), so the
// report gets a descriptor of its own: a duplicate of standard output, and
// descriptor 1 is pointed at standard error, where whatever else anybody
// writes to "standard output" lands. Both C stdio and C++ streams of the
// host and of modules loaded into it write through descriptor 1, so all of
// them follow.
#ifndef TOOLS_TIBER_HOST_OUTPUT_H
#define TOOLS_TIBER_HOST_OUTPUT_H

#include <memory>
#include <ostream>
#include <streambuf>

namespace tiberhost {

class ReportOutput {
public:
    // Takes standard output for the report when `separate`; otherwise the
    // report writes to std::cout. When the descriptors cannot be arranged,
    // the report writes to std::cout too, and error() says why.
    explicit ReportOutput(bool separate);
    ReportOutput(const ReportOutput&) = delete;
    ReportOutput& operator=(const ReportOutput&) = delete;
    // Flushes and puts descriptor 1 back.
    ~ReportOutput();

    std::ostream& stream() { return *stream_; }
    const char* error() const { return error_; }

private:
    class Buffer final : public std::streambuf {
    public:
        Buffer() { setp(data_, data_ + sizeof data_); }
        ~Buffer() override { sync(); }
        void Use(int fd) { fd_ = fd; }

    protected:
        int_type overflow(int_type c) override;
        int sync() override;

    private:
        bool Drain();

        int fd_ = -1;
        char data_[1 << 14];
    };

    int saved_ = -1;  // the original standard output, which the report uses
    std::unique_ptr<Buffer> buffer_;
    std::ostream own_{nullptr};
    std::ostream* stream_;
    const char* error_ = nullptr;
};

}  // namespace tiberhost

#endif
