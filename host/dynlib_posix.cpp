// The POSIX part of DynamicLibrary: dlopen, dlsym, dlclose.
#include <dlfcn.h>

#include "host/dynlib_os.h"

namespace host {
namespace os {
namespace {

std::string LastError(const char* fallback) {
    // dlerror returns null when no error is pending, and a std::string must not be built from
    // null.
    const char* reason = dlerror();
    return reason != nullptr ? reason : fallback;
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string* error) {
    dlerror();
    // RTLD_NOW makes an unresolved function fail here instead of at its first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) *error = LastError("dlopen failed");
    return handle;
}

void* FindSymbol(void* handle, const char* name, std::string* error) {
    // A symbol can exist with a null value. Dropping any older error first means that case gets
    // the fallback text, not a stale reason.
    dlerror();
    void* address = dlsym(handle, name);
    if (address == nullptr && error != nullptr) *error = LastError("the symbol's value is null");
    return address;
}

void CloseLibrary(void* handle) noexcept {
    dlclose(handle);
}

}  // namespace os
}  // namespace host
