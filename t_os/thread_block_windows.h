// ThisThreadBlock on Windows.
#ifndef TIBER_T_OS_THREAD_BLOCK_WINDOWS_H
#define TIBER_T_OS_THREAD_BLOCK_WINDOWS_H

namespace TIBER2 {

inline ThreadBlock& ThisThreadBlock() noexcept {
    static thread_local ThreadBlock block;
    return block;
}

}  // namespace TIBER2

#endif
