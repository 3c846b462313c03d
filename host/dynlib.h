// Loading a shared library and finding its exports.
//
// Ownership: a DynamicLibrary owns one open library handle and closes it in
// its destructor (or Close()); anything obtained through Symbol() is invalid
// once the library is closed. Movable, not copyable.
//
// Threads: one object is used by one thread at a time; different objects may
// be used concurrently (error texts are taken right after the failing call).
#ifndef HOST_DYNLIB_H
#define HOST_DYNLIB_H

#include <cstring>
#include <string>

namespace host {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    ~DynamicLibrary();

    // Opens `path` (closing what was open before). False on failure, with
    // error() naming the path and giving the system's reason.
    bool Open(const std::string& path);
    // Closes the library, if one is open.
    void Close() noexcept;

    // The address of export `name`, or null when it is missing or nothing is
    // open (error() then says which).
    void* Symbol(const char* name);
    // The same, converted to a function pointer type.
    template <typename Fn>
    Fn Function(const char* name) {
        static_assert(sizeof(Fn) == sizeof(void*), "a function pointer type");
        void* address = Symbol(name);
        Fn fn = nullptr;
        std::memcpy(&fn, &address, sizeof fn);
        return fn;
    }

    bool IsOpen() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }
    // The reason of the last failed Open() or Symbol(); "" when none failed.
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string path_;
    std::string error_;
};

}  // namespace host

#endif
