// The Windows part of DynamicLibrary: LoadLibraryA, GetProcAddress,
// FreeLibrary.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>

#include "host/dynlib_os.h"

namespace host {
namespace os {
namespace {

std::string LastError() {
    // Read before anything else, because later system calls may overwrite the thread's error code.
    const DWORD code = GetLastError();
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast of &text; LocalFree gives it back below. IGNORE_INSERTS
    // leaves placeholders such as %1 alone, as no arguments are passed.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // A code without a system text still gives a usable reason: 126 would become "error 126".
    std::string reason = length != 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    // System messages usually end in a line break, which would split the caller's error line.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string* error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr && error != nullptr) *error = LastError();
    return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* handle, const char* name, std::string* error) {
    FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(handle), name);
    if (address == nullptr) {
        if (error != nullptr) *error = LastError();
        return nullptr;
    }
    void* result = nullptr;
    // Copies the bits of the function pointer into a void*; DynamicLibrary::Function does the
    // reverse.
    std::memcpy(&result, &address, sizeof result);
    return result;
}

void CloseLibrary(void* handle) noexcept {
    FreeLibrary(reinterpret_cast<HMODULE>(handle));
}

}  // namespace os
}  // namespace host
