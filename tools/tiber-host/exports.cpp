#include "tools/tiber-host/exports.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tiberhost {
namespace {

// Reads little-endian fields of `image`, each checked against its end.
class Reader {
public:
    explicit Reader(std::string_view image) : image_(image) {}

    bool Fits(uint64_t offset, uint64_t size) const {
        return offset <= image_.size() && size <= image_.size() - offset;
    }

    // false when the field does not fit.
    bool Get(uint64_t offset, unsigned size, uint64_t* value) const {
        if (!Fits(offset, size)) return false;
        uint64_t result = 0;
        for (unsigned i = size; i > 0; --i) {
            result = (result << 8) | static_cast<unsigned char>(image_[static_cast<std::size_t>(offset) + i - 1]);
        }
        *value = result;
        return true;
    }

    // The NUL-terminated text at `offset`, within `limit` bytes of it.
    bool Text(uint64_t offset, uint64_t limit, std::string* text) const {
        if (offset >= image_.size()) return false;
        const std::size_t begin = static_cast<std::size_t>(offset);
        const std::size_t most = static_cast<std::size_t>(std::min<uint64_t>(limit, image_.size() - offset));
        const void* end = std::memchr(image_.data() + begin, '\0', most);
        if (end == nullptr) return false;
        text->assign(image_.data() + begin, static_cast<const char*>(end) - (image_.data() + begin));
        return true;
    }

private:
    std::string_view image_;
};

constexpr uint32_t kDynamicSymbols = 11;  // SHT_DYNSYM
constexpr unsigned kFunction = 2;         // STT_FUNC
constexpr unsigned kGlobal = 1;           // STB_GLOBAL
constexpr unsigned kWeak = 2;             // STB_WEAK

std::optional<std::vector<std::string>> ElfExports(const Reader& file, bool wide) {
    // Offsets of the fields used, for the 64-bit layout and the 32-bit one.
    const uint64_t sectionsAt = wide ? 0x28 : 0x20;
    const uint64_t headerSizeAt = wide ? 0x3A : 0x2E;
    const uint64_t countAt = wide ? 0x3C : 0x30;
    const unsigned word = wide ? 8 : 4;
    uint64_t sections = 0, headerSize = 0, count = 0;
    if (!file.Get(sectionsAt, word, &sections) || !file.Get(headerSizeAt, 2, &headerSize) ||
        !file.Get(countAt, 2, &count) || headerSize < (wide ? 64u : 40u)) {
        return std::nullopt;
    }
    const auto section = [&](uint64_t index, uint64_t* type, uint64_t* offset, uint64_t* size, uint64_t* link,
                             uint64_t* entrySize) {
        const uint64_t at = sections + index * headerSize;
        return index < count && file.Get(at + 4, 4, type) && file.Get(at + (wide ? 0x18 : 0x10), word, offset) &&
               file.Get(at + (wide ? 0x20 : 0x14), word, size) && file.Get(at + (wide ? 0x28 : 0x18), 4, link) &&
               file.Get(at + (wide ? 0x38 : 0x24), word, entrySize);
    };
    std::vector<std::string> names;
    for (uint64_t index = 0; index < count; ++index) {
        uint64_t type = 0, offset = 0, size = 0, link = 0, entrySize = 0;
        if (!section(index, &type, &offset, &size, &link, &entrySize)) return std::nullopt;
        if (type != kDynamicSymbols) continue;
        uint64_t stringsType = 0, strings = 0, stringsSize = 0, unused = 0;
        if (!section(link, &stringsType, &strings, &stringsSize, &unused, &unused) ||
            !file.Fits(strings, stringsSize) || !file.Fits(offset, size) || entrySize < (wide ? 24u : 16u)) {
            return std::nullopt;
        }
        for (uint64_t symbol = offset; symbol + entrySize <= offset + size; symbol += entrySize) {
            uint64_t name = 0, info = 0, other = 0, sectionIndex = 0;
            file.Get(symbol, 4, &name);
            file.Get(symbol + (wide ? 4 : 12), 1, &info);
            file.Get(symbol + (wide ? 5 : 13), 1, &other);
            file.Get(symbol + (wide ? 6 : 14), 2, &sectionIndex);
            const unsigned binding = static_cast<unsigned>(info >> 4);
            const unsigned visibility = static_cast<unsigned>(other & 3);
            if (sectionIndex == 0 || (info & 0xF) != kFunction || (binding != kGlobal && binding != kWeak) ||
                (visibility != 0 && visibility != 3) || name >= stringsSize) {
                continue;
            }
            std::string text;
            if (file.Text(strings + name, stringsSize - name, &text)) names.push_back(std::move(text));
        }
    }
    return names;
}

std::optional<std::vector<std::string>> PeExports(const Reader& file) {
    uint64_t header = 0, signature = 0, sectionCount = 0, optionalSize = 0, magic = 0;
    if (!file.Get(0x3C, 4, &header) || !file.Get(header, 4, &signature) || signature != 0x4550 ||
        !file.Get(header + 6, 2, &sectionCount) || !file.Get(header + 20, 2, &optionalSize) ||
        !file.Get(header + 24, 2, &magic)) {
        return std::nullopt;
    }
    const uint64_t optional = header + 24;
    const uint64_t directories = optional + (magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0);
    if (directories == optional) return std::nullopt;
    uint64_t directoryCount = 0, exportRva = 0, exportSize = 0;
    if (!file.Get(directories - 4, 4, &directoryCount)) return std::nullopt;
    if (directoryCount == 0) return std::vector<std::string>{};
    if (!file.Get(directories, 4, &exportRva) || !file.Get(directories + 4, 4, &exportSize)) return std::nullopt;
    if (exportRva == 0) return std::vector<std::string>{};
    const uint64_t table = optional + optionalSize;
    // A relative virtual address as an offset into the file.
    const auto offsetOf = [&](uint64_t rva, uint64_t* offset) {
        for (uint64_t i = 0; i < sectionCount; ++i) {
            const uint64_t at = table + i * 40;
            uint64_t virtualSize = 0, address = 0, rawSize = 0, raw = 0;
            if (!file.Get(at + 8, 4, &virtualSize) || !file.Get(at + 12, 4, &address) ||
                !file.Get(at + 16, 4, &rawSize) || !file.Get(at + 20, 4, &raw)) {
                return false;
            }
            if (rva >= address && rva - address < rawSize) {
                *offset = raw + (rva - address);
                return true;
            }
        }
        return false;
    };
    uint64_t directory = 0, nameCount = 0, namesRva = 0, names = 0;
    if (!offsetOf(exportRva, &directory) || !file.Get(directory + 24, 4, &nameCount) ||
        !file.Get(directory + 32, 4, &namesRva) || !offsetOf(namesRva, &names) || !file.Fits(names, nameCount * 4)) {
        return std::nullopt;
    }
    std::vector<std::string> result;
    for (uint64_t i = 0; i < nameCount; ++i) {
        uint64_t nameRva = 0, name = 0;
        std::string text;
        file.Get(names + i * 4, 4, &nameRva);
        if (!offsetOf(nameRva, &name) || !file.Text(name, 4096, &text)) return std::nullopt;
        result.push_back(std::move(text));
    }
    return result;
}

}  // namespace

std::optional<std::vector<std::string>> ExportedNames(std::string_view image) {
    const Reader file(image);
    if (image.size() >= 6 &&
        image.compare(0, 4,
                      "\x7f"
                      "ELF") == 0 &&
        image[5] == 1) {
        if (image[4] == 2) return ElfExports(file, true);
        if (image[4] == 1) return ElfExports(file, false);
        return std::nullopt;
    }
    if (image.size() >= 2 && image.compare(0, 2, "MZ") == 0) return PeExports(file);
    return std::nullopt;
}

std::string ImageFormat(std::string_view image) {
    if (image.size() >= 4 && image.compare(0, 4,
                                           "\x7f"
                                           "ELF") == 0)
        return "ELF";
    if (image.size() >= 2 && image.compare(0, 2, "MZ") == 0) return "PE";
    return "";
}

std::vector<std::string> EntryNames(const std::vector<std::string>& exports) {
    std::vector<std::string> names;
    for (const std::string& name : exports) {
        if (name.size() > 7 && name.compare(0, 3, "Get") == 0 && name.compare(name.size() - 4, 4, "Info") == 0) {
            names.push_back(name.substr(3, name.size() - 7));
        }
    }
    return names;
}

}  // namespace tiberhost
