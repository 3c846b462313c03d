// The names a library file exports, read from the file itself: nothing is
// loaded, so no code of the library runs. `check` uses them to tell a
// module's entry name that the library does not have, and the names it has.
//
// ELF (64-bit and 32-bit, little-endian): the defined global and weak
// functions of the dynamic symbol table, default or protected visibility.
// PE (PE32+ and PE32): the names of the export directory.
#ifndef TOOLS_TIBER_HOST_EXPORTS_H
#define TOOLS_TIBER_HOST_EXPORTS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiberhost {

// The exported names of the library image `image`, in table order; nullopt
// when it is neither ELF nor PE or its tables do not fit in it. Every
// offset is checked against the image: any bytes are safe to pass.
std::optional<std::vector<std::string>> ExportedNames(std::string_view image);

// "ELF" or "PE" by the image's first bytes; "" for anything else.
std::string ImageFormat(std::string_view image);

// The entry names of the module entry points among `exports`: NAME for each
// "Get<NAME>Info", in the order given.
std::vector<std::string> EntryNames(const std::vector<std::string>& exports);

}  // namespace tiberhost

#endif
