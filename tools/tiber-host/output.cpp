#include "tools/tiber-host/output.h"

#include <cerrno>
#include <cstdio>
#include <iostream>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tiberhost {
namespace {

#if defined(_WIN32)
int Duplicate(int fd) {
    return _dup(fd);
}
int DuplicateOnto(int fd, int onto) {
    return _dup2(fd, onto);
}
long long WriteSome(int fd, const char* data, std::size_t count) {
    return _write(fd, data, static_cast<unsigned>(count));
}
void CloseFd(int fd) {
    _close(fd);
}
#else
int Duplicate(int fd) {
    return dup(fd);
}
int DuplicateOnto(int fd, int onto) {
    return dup2(fd, onto);
}
long long WriteSome(int fd, const char* data, std::size_t count) {
    return write(fd, data, count);
}
void CloseFd(int fd) {
    close(fd);
}
#endif

}  // namespace

bool ReportOutput::Buffer::Drain() {
    if (fd_ < 0) return pptr() == pbase();
    const char* at = pbase();
    while (at < pptr()) {
        const long long written = WriteSome(fd_, at, static_cast<std::size_t>(pptr() - at));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        at += written;
    }
    setp(data_, data_ + sizeof data_);
    return true;
}

ReportOutput::Buffer::int_type ReportOutput::Buffer::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

int ReportOutput::Buffer::sync() {
    return Drain() ? 0 : -1;
}

ReportOutput::ReportOutput(bool separate) : stream_(&std::cout) {
    if (!separate) return;
    buffer_ = std::make_unique<Buffer>();  // before anything that must be undone
    std::cout.flush();
    std::fflush(stdout);
    saved_ = Duplicate(1);
    if (saved_ < 0) {
        error_ = "cannot duplicate standard output";
        return;
    }
    if (DuplicateOnto(2, 1) < 0) {
        CloseFd(saved_);
        saved_ = -1;
        error_ = "cannot point standard output at standard error";
        return;
    }
    buffer_->Use(saved_);
    own_.rdbuf(buffer_.get());
    stream_ = &own_;
}

ReportOutput::~ReportOutput() {
    if (saved_ < 0) return;
    own_.flush();
    own_.rdbuf(nullptr);
    buffer_.reset();
    std::cout.flush();
    std::fflush(stdout);
    DuplicateOnto(saved_, 1);
    CloseFd(saved_);
}

}  // namespace tiberhost
