// The operating-system part of DynamicLibrary; dynlib_posix.cpp and
// dynlib_windows.cpp each implement it for one platform. Internal to the
// host objects.
#ifndef HOST_DYNLIB_OS_H
#define HOST_DYNLIB_OS_H

#include <string>

namespace host {
namespace os {

// The library handle, or null with `*error` set to the system's reason.
void* OpenLibrary(const std::string& path, std::string* error);
// The export's address, or null with `*error` set.
void* FindSymbol(void* handle, const char* name, std::string* error);
void CloseLibrary(void* handle) noexcept;

}  // namespace os
}  // namespace host

#endif
