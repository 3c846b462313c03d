// Loading a module library and reading its record.
//
// A module NAME exports Get<NAME>Info; LoadedModule opens the library, calls
// that export for entry 0 with a record pre-filled with a sentinel, and
// accepts the record only when the export answered 1 and wrote the name and
// the init, instance and dependency entry points.
//
// Ownership: the LoadedModule keeps the library open; the record's texts and
// entry points, and every service object made through them, are invalid once
// it is closed or destroyed, so end those first. Movable, not copyable.
//
// Threads: one object is used by one thread at a time.
#ifndef HOST_MODULE_LOADER_H
#define HOST_MODULE_LOADER_H

#include <string>

#include "host/dynlib.h"
#include "tiber/module.h"

namespace host {

// Asks `info` for entry 0 and checks the answer as described above. True
// when `*record` was accepted; otherwise false with `*error` saying why,
// naming `exportName` (the export `info` came from). `*record` is left as
// the export wrote it either way.
bool ReadModuleInfo(TiberInfoFn info, const std::string& exportName, ModuleInfo* record, std::string* error);

class LoadedModule {
public:
    LoadedModule() = default;
    LoadedModule(LoadedModule&&) noexcept = default;
    LoadedModule& operator=(LoadedModule&&) noexcept = default;

    // Opens `path` and reads the record of module `entryName` (e.g.
    // "ChgErrInfo" reads export "GetChgErrInfoInfo"). False on failure, with
    // error() naming the library path or the missing export; the library is
    // closed again then.
    bool Open(const std::string& path, const std::string& entryName);
    void Close() noexcept;

    bool IsOpen() const { return library_.IsOpen(); }
    // The accepted record; zero-filled unless Open() succeeded.
    const ModuleInfo& info() const { return info_; }
    const std::string& entryName() const { return entryName_; }
    // "Get" + entryName + suffix, e.g. ExportName("Init").
    std::string ExportName(const char* suffix) const;
    const std::string& error() const { return error_; }
    DynamicLibrary& library() { return library_; }

private:
    DynamicLibrary library_;
    ModuleInfo info_{};
    std::string entryName_;
    std::string error_;
};

}  // namespace host

#endif
