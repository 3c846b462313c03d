#include "tools/tiber-host/module_search.h"

#include <algorithm>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "tools/tiber-host/module_dirs.h"

namespace tiberhost {
namespace {

namespace fs = std::filesystem;

// The path as text for the platform: backslashes on Windows, in the narrow
// encoding the host's library loader takes.
std::string Shown(const fs::path& path) {
    fs::path shown = path.lexically_normal();
    shown.make_preferred();
#if defined(_WIN32)
    const std::wstring wide = shown.wstring();
    if (wide.empty()) return "";
    const int size =
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return shown.string();
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), narrow.data(), size, nullptr, nullptr);
    return narrow;
#else
    return shown.string();
#endif
}

void Add(std::vector<std::string>& directories, const fs::path& directory) {
    std::string shown = Shown(directory);
    // A trailing separator would make "dir/" and "dir" two places.
    while (shown.size() > 1 && (shown.back() == '/' || shown.back() == '\\')) shown.pop_back();
    if (shown.empty()) return;
    if (std::find(directories.begin(), directories.end(), shown) == directories.end()) {
        directories.push_back(std::move(shown));
    }
}

}  // namespace

fs::path ProgramDirectory() {
    std::error_code error;
#if defined(_WIN32)
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, file.data(), static_cast<DWORD>(file.size()));
        if (length == 0) return {};
        if (length < file.size()) {
            file.resize(length);
            break;
        }
        if (file.size() >= 32768) return {};  // the longest path Windows has
        file.resize(file.size() * 2);
    }
    fs::path self(file);
#else
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
#endif
    // The kernel's answer has no links left; a Windows path may still pass
    // through one, and canonical() resolves it where the system lets it.
    const fs::path resolved = fs::canonical(self, error);
    return (error ? self : resolved).parent_path();
}

refhost::LibrarySearch ModuleSearch(const std::vector<std::string>& moduleDirs, const char* environment,
                                    const fs::path& programDirectory) {
    refhost::LibrarySearch search;
    search.suffix = TIBER_HOST_MODULE_SUFFIX;
    for (const std::string& directory : moduleDirs) Add(search.directories, directory);
    if (environment != nullptr && environment[0] != '\0') Add(search.directories, environment);
    if (!programDirectory.empty()) {
        // Only a build tree has this directory beside the program; elsewhere it
        // is not a place to look, and the not-found error does not name it.
        const fs::path build = programDirectory / TIBER_HOST_BUILD_MODULE_DIR;
        std::error_code error;
        if (fs::is_directory(build, error)) Add(search.directories, build);
        Add(search.directories, programDirectory / TIBER_HOST_INSTALLED_MODULE_DIR);
    }
    Add(search.directories, TIBER_HOST_INSTALL_MODULE_DIR);
    return search;
}

std::string ModuleSearchHelp() {
#if defined(_WIN32)
    const std::string environment = "%TIBER_MODULE_DIR%";
#else
    const std::string environment = "$TIBER_MODULE_DIR";
#endif
    fs::path besideProgram(TIBER_HOST_INSTALLED_MODULE_DIR);
    besideProgram.make_preferred();
    std::string text =
        "Modules: a module that the configuration gives by library name (library=\"NAME\") is the file NAME" +
        std::string(TIBER_HOST_MODULE_SUFFIX) +
        "\nin the first of these directories that has it:\n"
        "  1. each --module-dir DIR, in the order given;\n"
        "  2. " +
        environment +
        ";\n"
        "  3. <program>" +
        std::string(1, static_cast<char>(fs::path::preferred_separator)) + besideProgram.string() +
        ", <program> being the directory of this program's own file, links\n"
        "     resolved (in a build tree, the build's module directory first)";
    const std::string prefix = TIBER_HOST_INSTALL_MODULE_DIR;
    if (!prefix.empty()) text += ";\n  4. " + Shown(prefix) + ", the module directory of the install prefix";
    return text + ".\nA module found in none of them is an error that names every place looked.";
}

}  // namespace tiberhost
