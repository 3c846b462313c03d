// Where tiber-host looks for a module that a configuration gives by library
// name (library="NAME"). The order is stated once, in ModuleSearchHelp(),
// which --help prints and the operators' guide repeats.
#ifndef TOOLS_TIBER_HOST_MODULE_SEARCH_H
#define TOOLS_TIBER_HOST_MODULE_SEARCH_H

#include <filesystem>
#include <string>
#include <vector>

#include "refhost/library_search.h"

namespace tiberhost {

// The directory of this program's own file as the system knows it
// (/proc/self/exe on Linux, GetModuleFileNameW on Windows), every symbolic
// link resolved; empty when the system cannot tell. argv[0] is no help: a
// program found through PATH gets its bare name, and a link's path names
// the link's directory.
std::filesystem::path ProgramDirectory();

// The search, in order: each of `moduleDirs` (--module-dir), `environment`
// ($TIBER_MODULE_DIR, when not empty), then beside `programDirectory`: the
// build's module directory when the program runs from its build tree, and
// the installed layout's module directory; last the module directory of
// the install prefix the program was built for (not on Windows, whose zip
// has no fixed place). Each directory in the platform's own path syntax,
// none twice.
refhost::LibrarySearch ModuleSearch(const std::vector<std::string>& moduleDirs, const char* environment,
                                    const std::filesystem::path& programDirectory);

// One paragraph for --help: the order above with this build's directories.
std::string ModuleSearchHelp();

}  // namespace tiberhost

#endif
