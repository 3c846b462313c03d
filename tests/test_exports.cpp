// Reading a library's exported names from its file: the module as built,
// a small PE image made here, and images cut short or pointing outside
// themselves, which must answer "cannot tell" and read nothing outside.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/tiber-host/exports.h"

namespace {

using tiberhost::EntryNames;
using tiberhost::ExportedNames;

std::string ReadFile(const char* path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void Put(std::string& image, std::size_t at, unsigned size, uint64_t value) {
    for (unsigned i = 0; i < size; ++i) image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Offsets of the fields of MakePe's image that the cases below change.
constexpr std::size_t kPeHeader = 0x40;
constexpr std::size_t kOptional = kPeHeader + 24;
constexpr std::size_t kSections = kOptional + 240;
constexpr std::size_t kRaw = 0x200;       // the one section's data in the file
constexpr uint32_t kVirtual = 0x1000;     // ... and in memory
constexpr std::size_t kDirectory = kRaw;  // the export directory, at the section's start
constexpr std::size_t kNames = kRaw + 40;

// A PE32+ image with one section holding an export directory of `names`.
std::string MakePe(const std::vector<std::string>& names) {
    std::string image(kRaw + 0x200, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    Put(image, 0x3C, 4, kPeHeader);
    image.replace(kPeHeader, 4, std::string("PE\0\0", 4));
    Put(image, kPeHeader + 6, 2, 1);     // one section
    Put(image, kPeHeader + 20, 2, 240);  // the optional header's size
    Put(image, kOptional, 2, 0x20B);     // PE32+
    Put(image, kOptional + 108, 4, 16);  // data directories
    Put(image, kOptional + 112, 4, kVirtual);
    Put(image, kOptional + 116, 4, 0x100);
    Put(image, kSections + 8, 4, 0x200);  // virtual size
    Put(image, kSections + 12, 4, kVirtual);
    Put(image, kSections + 16, 4, 0x200);  // size in the file
    Put(image, kSections + 20, 4, kRaw);
    Put(image, kDirectory + 24, 4, names.size());
    Put(image, kDirectory + 32, 4, kVirtual + (kNames - kRaw));
    std::size_t text = kNames + 4 * names.size();
    for (std::size_t i = 0; i < names.size(); ++i) {
        Put(image, kNames + 4 * i, 4, kVirtual + (text - kRaw));
        image.replace(text, names[i].size() + 1, names[i] + '\0');
        text += names[i].size() + 1;
    }
    return image;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ExportedNames, TheBuiltModuleExportsItsFourEntryPoints) {
    const std::string image = ReadFile(TIBER_MODULE_PATH);
    ASSERT_FALSE(image.empty()) << TIBER_MODULE_PATH;
    const std::optional<std::vector<std::string>> names = ExportedNames(image);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(Sorted(*names), (std::vector<std::string>{"GetChgErrInfoDependSvr", "GetChgErrInfoInfo",
                                                        "GetChgErrInfoInit", "GetChgErrInfoInstance"}));
    EXPECT_EQ(EntryNames(*names), std::vector<std::string>{"ChgErrInfo"});
}

TEST(ExportedNames, ReadsThePeExportDirectory) {
    const std::vector<std::string> names{"GetAInfo", "GetAInit", "Helper", "GetBInfo", "GetInfo"};
    EXPECT_EQ(ExportedNames(MakePe(names)), names);
    // "GetInfo" names no entry: an entry name has at least one character.
    EXPECT_EQ(EntryNames(names), (std::vector<std::string>{"A", "B"}));
}

// An image whose tables reach past its end, or whose fields point outside
// it, cannot be told; the sanitizers see that nothing outside is read.
TEST(ExportedNames, AnImageThatDoesNotHoldItsTablesCannotBeTold) {
    const std::string module = ReadFile(TIBER_MODULE_PATH);
    ASSERT_GT(module.size(), 4096u);
    const std::string pe = MakePe({"GetAInfo"});
    struct Case {
        const char* name;
        std::string image;
    };
    std::vector<Case> cases{
        {"a PE cut inside its optional header", pe.substr(0, kOptional + 50)},
        {"a PE cut inside its name texts", pe.substr(0, kNames + 6)},
    };
    if (tiberhost::ImageFormat(module) == "ELF") {
        // The section headers, which lead to the symbols, come last.
        cases.push_back({"the module without its last byte", module.substr(0, module.size() - 1)});
        cases.push_back({"the module's first 4096 bytes", module.substr(0, 4096)});
    }
    cases.push_back({"the module's first 64 bytes", module.substr(0, 64)});
    const auto changed = [&](std::size_t at, unsigned size, uint64_t value) {
        std::string image = pe;
        Put(image, at, size, value);
        return image;
    };
    cases.push_back({"a PE header outside the file", changed(0x3C, 4, 0xFFFFFFF0)});
    cases.push_back({"4 billion names", changed(kDirectory + 24, 4, 0xFFFFFFFF)});
    cases.push_back({"a name outside every section", changed(kNames, 4, 0x7FFFFFFF)});
    cases.push_back({"a section's data outside the file", changed(kSections + 20, 4, 0xFFFFFF00)});
    cases.push_back({"an export directory outside every section", changed(kOptional + 112, 4, 0x9000)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExportedNames(c.image), std::nullopt);
    }
}

TEST(ExportedNames, NeitherElfNorPeIsNotALibrary) {
    for (const std::string& image : {std::string(), std::string("<host/>"),
                                     std::string("\x7f"
                                                 "ELF",
                                                 4)}) {
        EXPECT_EQ(ExportedNames(image), std::nullopt) << image;
    }
    EXPECT_EQ(tiberhost::ImageFormat("<host/>"), "");
}

}  // namespace
