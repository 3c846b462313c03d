// ThisThreadBlock on POSIX: a thread-local with a constant initialiser, so
// no guard and no constructor call on access. In an executable the block is
// the thread pointer plus a constant; in a shared library it takes the TLS
// descriptor call where the library is built with descriptors
// (-mtls-dialect=gnu2), otherwise a call of __tls_get_addr.
#ifndef TIBER_T_OS_THREAD_BLOCK_POSIX_H
#define TIBER_T_OS_THREAD_BLOCK_POSIX_H

namespace TIBER2 {

inline ThreadBlock& ThisThreadBlock() noexcept {
    static thread_local ThreadBlock block;
    ThreadBlock* address = &block;
#if defined(__GNUC__)
    // Opaque from here on: the compiler keeps the address it computed once
    // instead of making the TLS call again at every use after a call.
    __asm__("" : "+r"(address));
#endif
    return *address;
}

}  // namespace TIBER2

#endif
