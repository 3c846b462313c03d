// Reads a file's version resource the way Windows shows it in the file's
// properties (GetFileVersionInfo, VerQueryValue) and compares it with the
// expectations given on the command line:
//
//   version_info FILE NAME=VALUE...
//
// NAME is a string of the resource's first translation (FileVersion,
// OriginalFilename, ...), or "fixed", the fixed part's file and product
// version as "a.b.c.d a.b.c.d". Prints every value it compares; exits 0 when
// all match, 1 when one does not, 2 when the resource cannot be read.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Converts UTF-8 text for the wide version calls. With length -1 the count includes the
// terminating null, so "abc" gives n = 4 and the last resize cuts the string to 3. When the
// conversion fails, n is 0 and the one-character string shrinks to empty, so size() - 1 never
// wraps.
std::wstring Wide(const std::string& text) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(n > 0 ? static_cast<size_t>(n) : 1u, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
    wide.resize(wide.size() - 1);
    return wide;
}

// The way back from Wide, with the same handling of the terminator and of failure. Resource
// strings are compared as UTF-8 bytes, so the text must end in a null.
std::string Narrow(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(n > 0 ? static_cast<size_t>(n) : 1u, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], n, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}

std::string Quad(DWORD high, DWORD low) {
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(high)),
                  static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                  static_cast<unsigned long>(LOWORD(low)));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: version_info FILE NAME=VALUE...\n");
        return 2;
    }
    const std::wstring file = Wide(argv[1]);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0) {
        std::fprintf(stderr, "%s: no version resource (error %lu)\n", argv[1],
                     static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    // VerQueryValueW hands out pointers into this block and copies nothing, so it has to stay
    // alive and unresized until the last comparison.
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
        std::fprintf(stderr, "%s: GetFileVersionInfo failed\n", argv[1]);
        return 2;
    }

    // Matches the layout of one entry in the resource's translation array, so the order and width
    // of the two fields must stay as they are. Only the first entry is used.
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                        &length) ||
        length < sizeof(Translation)) {
        std::fprintf(stderr, "%s: the resource has no translation\n", argv[1]);
        return 2;
    }
    // The strings sit under a key of eight hex digits, language before code page. Language 0x0409
    // with code page 0x04b0 gives \StringFileInfo\040904b0\, and %04x keeps the leading zeros that
    // the lookup needs.
    wchar_t prefix[64];
    std::swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translations[0].language, translations[0].codePage);

    int mismatches = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string expectation = argv[i];
        // The first '=' splits the argument, so a value may contain more of them: "Comments=a=b"
        // expects "a=b".
        const size_t equals = expectation.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "not NAME=VALUE: %s\n", argv[i]);
            return 2;
        }
        const std::string name = expectation.substr(0, equals);
        const std::string expected = expectation.substr(equals + 1);
        std::string actual;
        bool found = false;
        if (name == "fixed") {
            VS_FIXEDFILEINFO* fixed = nullptr;
            UINT fixedLength = 0;
            // Size and signature are checked before a field is read; if either does not fit, the
            // value counts as absent.
            if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedLength) &&
                fixedLength >= sizeof(VS_FIXEDFILEINFO) && fixed->dwSignature == 0xFEEF04BD) {
                actual = Quad(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + " " +
                         Quad(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
                found = true;
            }
        } else {
            wchar_t* value = nullptr;
            UINT valueLength = 0;
            const std::wstring path = prefix + Wide(name);
            if (VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &valueLength) &&
                value != nullptr) {
                actual = Narrow(value);
                found = true;
            }
        }
        // A missing string leaves `actual` empty, so `found` is what keeps "NAME=" from matching a
        // string that is not there.
        const bool match = found && actual == expected;
        std::printf("%-16s %s%s\n", name.c_str(), found ? ("\"" + actual + "\"").c_str() : "(absent)",
                    match ? "" : ("   EXPECTED \"" + expected + "\"").c_str());
        if (!match) ++mismatches;
    }
    return mismatches == 0 ? 0 : 1;
}
