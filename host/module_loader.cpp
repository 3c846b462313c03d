/*
 * Opens a module library, calls its Info export for entry 0 and keeps the record only when it was
 * answered with 1 and its required fields were filled. LoadedModule::Open builds the export name,
 * looks it up and has ReadModuleInfo check a local record, which is copied into info_ as the last
 * step. A failure after the library has opened closes it again and leaves the reason in error_.
 */
#include "host/module_loader.h"

#include <cstddef>
#include <cstring>

namespace host {
namespace {

constexpr unsigned char kSentinel = 0xA5;

// True when the field at [offset, offset + size) still holds the sentinel
// or is all zero (null).
bool Unfilled(const ModuleInfo& record, std::size_t offset, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record) + offset;
    // Both flags must survive each byte, so a field mixing the two values, such as A5 00, counts
    // as filled.
    bool sentinel = true;
    bool zero = true;
    for (std::size_t i = 0; i < size; ++i) {
        sentinel = sentinel && bytes[i] == kSentinel;
        zero = zero && bytes[i] == 0;
    }
    return sentinel || zero;
}

}  // namespace

// `error` must not be null: it is written without a check on each failure and left alone on
// success.
bool ReadModuleInfo(TiberInfoFn info, const std::string& exportName, ModuleInfo* record, std::string* error) {
    if (info == nullptr || record == nullptr) {
        *error = exportName + " cannot be called: no function or no record";
        return false;
    }
    // The fill has to come before the call, since afterwards an untouched field could not be told
    // from a written one.
    std::memset(record, kSentinel, sizeof *record);
    const int32_t answer = info(0, record);
    if (answer != 1) {
        *error = exportName + "(0) answered " + std::to_string(answer) +
                 (answer == 0 ? ": the module has no entry 0" : " instead of 1");
        return false;
    }
    struct Field {
        const char* name;
        std::size_t offset;
        std::size_t size;
    };
    const Field fields[] = {
        {"name", offsetof(ModuleInfo, name), sizeof record->name},
        {"init", offsetof(ModuleInfo, init), sizeof record->init},
        {"instance", offsetof(ModuleInfo, instance), sizeof record->instance},
        {"depend", offsetof(ModuleInfo, depend), sizeof record->depend},
    };
    // Gathers the names first so that one error lists them together, for example "init, depend".
    std::string missing;
    for (const Field& field : fields) {
        if (!Unfilled(*record, field.offset, field.size)) continue;
        if (!missing.empty()) missing += ", ";
        missing += field.name;
    }
    if (!missing.empty()) {
        *error = exportName + "(0) answered 1 but did not fill the record's " + missing;
        return false;
    }
    return true;
}

bool LoadedModule::Open(const std::string& path, const std::string& entryName) {
    // Reopening drops the earlier library and record first, so a failed Open leaves info_
    // zero-filled.
    Close();
    entryName_ = entryName;
    error_.clear();
    if (!library_.Open(path)) {
        error_ = library_.error();
        return false;
    }
    const std::string exportName = ExportName("Info");
    const auto info = library_.Function<TiberInfoFn>(exportName.c_str());
    if (info == nullptr) {
        error_ = "module library '" + path + "' does not export '" + exportName + "'";
        library_.Close();
        return false;
    }
    ModuleInfo record{};
    if (!ReadModuleInfo(info, exportName, &record, &error_)) {
        error_ = "module library '" + path + "': " + error_;
        library_.Close();
        return false;
    }
    info_ = record;
    return true;
}

void LoadedModule::Close() noexcept {
    library_.Close();
    // The record's pointers lead into the library just closed, so they are cleared with it.
    info_ = ModuleInfo{};
}

std::string LoadedModule::ExportName(const char* suffix) const {
    return "Get" + entryName_ + (suffix == nullptr ? "" : suffix);
}

}  // namespace host
