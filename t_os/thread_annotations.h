// Annotations for clang's thread-safety analysis (-Wthread-safety): which
// lock guards which member, which functions take or need which lock. With
// other compilers they expand to nothing.
//
// The analysis checks what each function does with the locks it can see; it
// does not check constructors and destructors. Where a function's locking
// cannot be told to it (a lock released through something other than the
// lock, data that one of two locks guards), that one function carries
// TIBER_NO_THREAD_SAFETY_ANALYSIS with a comment saying why.
#ifndef TIBER_T_OS_THREAD_ANNOTATIONS_H
#define TIBER_T_OS_THREAD_ANNOTATIONS_H

#if defined(__clang__)
#define TIBER_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TIBER_THREAD_ANNOTATION(x)
#endif

#define TIBER_CAPABILITY(kind) TIBER_THREAD_ANNOTATION(capability(kind))
#define TIBER_SCOPED_CAPABILITY TIBER_THREAD_ANNOTATION(scoped_lockable)
#define TIBER_GUARDED_BY(lock) TIBER_THREAD_ANNOTATION(guarded_by(lock))
#define TIBER_REQUIRES(...) TIBER_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TIBER_REQUIRES_SHARED(...) TIBER_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define TIBER_ACQUIRE(...) TIBER_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TIBER_ACQUIRE_SHARED(...) TIBER_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TIBER_RELEASE(...) TIBER_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TIBER_RELEASE_SHARED(...) TIBER_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TIBER_EXCLUDES(...) TIBER_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TIBER_ACQUIRED_BEFORE(...) TIBER_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TIBER_NO_THREAD_SAFETY_ANALYSIS TIBER_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif
