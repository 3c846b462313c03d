/*
 * Turns a module declaration into the path of an existing regular file, or throws an Error that
 * says where it looked. A declared path is decisive: when it names no file, the search directories
 * are not tried. Otherwise the first directory that holds the library name with its suffix wins.
 */
#include "refhost/library_search.h"

#include <filesystem>
#include <system_error>

#include "refhost/error.h"

namespace refhost {
namespace {

namespace fs = std::filesystem;

bool IsFile(const fs::path& path) {
    // With an error_code, a path that cannot be examined counts as no file instead of throwing a
    // filesystem exception.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string ResolveLibrary(const HostConfig& config, const ModuleDecl& decl, const LibrarySearch& search) {
    const std::string where = config.WhereModule(decl) + ": ";
    if (!decl.path.empty()) {
        fs::path path(decl.path);
        if (path.is_relative()) path = fs::path(config.directory()) / path;
        path.make_preferred();
        if (!IsFile(path)) {
            throw Error(where + "library file " + Quoted(path.string()) + " does not exist (path=" + Quoted(decl.path) +
                        ", relative to the configuration's directory)");
        }
        return path.string();
    }
    const std::string file =
        search.suffix.empty() || EndsWith(decl.library, search.suffix) ? decl.library : decl.library + search.suffix;
    std::string looked;
    for (const std::string& directory : search.directories) {
        const fs::path candidate = (fs::path(directory) / file).make_preferred();
        if (IsFile(candidate)) return candidate.string();
        // The leading blank joins the list to "looked for" in the final message. It also makes the
        // text non-empty after any miss, so an empty text below means there were no directories.
        looked += (looked.empty() ? " " : ", ") + candidate.string();
    }
    if (looked.empty()) {
        throw Error(where + "library " + Quoted(file) +
                    " not found: no directory to search (give --module-dir or set TIBER_MODULE_DIR)");
    }
    throw Error(
        where + "library " + Quoted(file) + " not found; looked for" + looked +
        " (to look elsewhere, give --module-dir DIR or set TIBER_MODULE_DIR; path=\"FILE\" names the file itself)");
}

}  // namespace refhost
