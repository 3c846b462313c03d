/*
 * Holds at most one open library handle and turns the reasons given by the os functions into full
 * error texts. Open, move assignment and the destructor give the handle back through Close, and a
 * moved-from object holds null, so a handle is not closed twice. A successful Symbol leaves an
 * older error text in place, while Open clears it.
 */
#include "host/dynlib.h"

#include <utility>

#include "host/dynlib_os.h"

namespace host {

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    // Without this test, self-assignment would close the library and lose its handle.
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() {
    Close();
}

bool DynamicLibrary::Open(const std::string& path) {
    // The old library goes first, so a failed open leaves nothing open and path_ naming the file
    // that failed.
    Close();
    path_ = path;
    error_.clear();
    std::string reason;
    handle_ = os::OpenLibrary(path, &reason);
    if (handle_ == nullptr) {
        error_ = "cannot load library '" + path + "': " + reason;
        return false;
    }
    return true;
}

void DynamicLibrary::Close() noexcept {
    if (handle_ != nullptr) os::CloseLibrary(std::exchange(handle_, nullptr));
}

void* DynamicLibrary::Symbol(const char* name) {
    const std::string shown = name == nullptr ? "(null)" : name;
    if (handle_ == nullptr) {
        error_ = "cannot look up '" + shown + "': no library is open";
        return nullptr;
    }
    if (name == nullptr) {
        error_ = "cannot look up a null name in '" + path_ + "'";
        return nullptr;
    }
    std::string reason;
    void* address = os::FindSymbol(handle_, name, &reason);
    if (address == nullptr) error_ = "'" + path_ + "' has no export '" + shown + "': " + reason;
    return address;
}

}  // namespace host
