// ThisThreadBlock on POSIX: a thread-local with a constant initialiser, so
// no guard and no constructor call on access, in the initial-exec model:
// the block is the thread pointer plus a constant, in an executable and in
// a loaded library alike. A library loaded at run time takes that space
// from the loader's static TLS reserve, a few hundred bytes that the block
// (a few words) must stay well within; a block grown past it would make the
// library fail to load ("cannot allocate memory in static TLS block").
#ifndef TIBER_T_OS_THREAD_BLOCK_POSIX_H
#define TIBER_T_OS_THREAD_BLOCK_POSIX_H

#if defined(__GNUC__)
#define TIBER_INITIAL_EXEC_TLS __attribute__((tls_model("initial-exec")))
#else
#define TIBER_INITIAL_EXEC_TLS
#endif

namespace TIBER2 {

inline ThreadBlock& ThisThreadBlock() noexcept {
    static thread_local ThreadBlock block TIBER_INITIAL_EXEC_TLS;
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
