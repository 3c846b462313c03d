// Libraries the loader tests open: one every test machine has (with a C
// export to look up), and a path that names no file.
#ifndef TESTS_SUPPORT_LIBRARIES_H
#define TESTS_SUPPORT_LIBRARIES_H

namespace tiber_test {

#ifdef _WIN32
constexpr char kSystemLibrary[] = "kernel32.dll";
#else
constexpr char kSystemLibrary[] = "libc.so.6";
#endif
constexpr char kMissingPath[] = "/nonexistent/dir/no_such_module.so";

}  // namespace tiber_test

#endif
