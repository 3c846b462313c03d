// Finding the library file of a module instance.
//
// A <module> names its library in one of two ways:
//  - path="FILE": a file; a relative path starts from the directory of the
//    configuration file, so a configuration can sit beside its module.
//  - library="NAME": a library name such as "vqs_chg_errinfo", looked for as
//    NAME + suffix (".so", ".dll"; a NAME that already ends in the suffix is
//    taken as it is) in each search directory in turn.
#ifndef REFHOST_LIBRARY_SEARCH_H
#define REFHOST_LIBRARY_SEARCH_H

#include <string>
#include <vector>

#include "refhost/host_config.h"

namespace refhost {

struct LibrarySearch {
    std::vector<std::string> directories;  // in the order they are tried
    std::string suffix;                    // the platform's loadable-module suffix
};

// The file to open for `decl`. Throws Error at the module's line when a path
// names no file, or when a library name is found in none of the directories
// (the message lists where it looked).
std::string ResolveLibrary(const HostConfig& config, const ModuleDecl& decl, const LibrarySearch& search);

}  // namespace refhost

#endif
