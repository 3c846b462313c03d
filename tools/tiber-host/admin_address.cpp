#include "tools/tiber-host/admin_address.h"

#include <cstddef>
#include <string>
#include <vector>

#include "refhost/error.h"

namespace tiberhost {
namespace {

using refhost::Error;
using refhost::Quoted;

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Four decimal parts of 0 to 255, without leading zeros (which some readers
// take as octal); false for anything else. `*first` gets the first part.
bool ParseIpv4(const std::string& text, int* first) {
    std::vector<std::string> parts(1);
    for (const char c : text) {
        if (c == '.') {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    if (parts.size() != 4) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (!AllDigits(part) || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
        const int value = std::stoi(part);
        if (value > 255) return false;
        if (i == 0) *first = value;
    }
    return true;
}

// Up to eight groups of up to four hex digits, one "::" at most; an IPv4
// tail is not taken. Returns the 16 bytes, or an empty vector.
std::vector<unsigned> ParseIpv6(const std::string& text) {
    const std::size_t gap = text.find("::");
    if (gap != std::string::npos && text.find("::", gap + 1) != std::string::npos) return {};
    const auto groups = [](const std::string& part, std::vector<unsigned>* into) {
        if (part.empty()) return true;
        std::string group;
        for (std::size_t i = 0; i <= part.size(); ++i) {
            if (i == part.size() || part[i] == ':') {
                if (group.empty() || group.size() > 4) return false;
                into->push_back(static_cast<unsigned>(std::stoul(group, nullptr, 16)));
                group.clear();
                continue;
            }
            const char c = part[i];
            const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex) return false;
            group += c;
        }
        return true;
    };
    std::vector<unsigned> head;
    std::vector<unsigned> tail;
    if (gap == std::string::npos) {
        if (!groups(text, &head) || head.size() != 8) return {};
        return head;
    }
    if (!groups(text.substr(0, gap), &head) || !groups(text.substr(gap + 2), &tail)) return {};
    if (head.size() + tail.size() > 7) return {};
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace

std::string AdminAddress::ToString() const {
    switch (kind) {
        case Kind::kUnix:
            return "unix:" + host;
        case Kind::kIpv6:
            return "[" + host + "]:" + std::to_string(port);
        case Kind::kIpv4:
            break;
    }
    return host + ":" + std::to_string(port);
}

AdminAddress ParseAdminAddress(const std::string& text, const std::string& option) {
    const std::string what = option + " " + Quoted(text) + ": ";
    const std::string forms = " (give 127.0.0.1:PORT, [::1]:PORT or unix:PATH)";
    AdminAddress address;
    if (text.rfind("unix:", 0) == 0) {
#if defined(_WIN32)
        throw Error(what + "this build has no Unix domain sockets; give 127.0.0.1:PORT or [::1]:PORT");
#else
        address.kind = AdminAddress::Kind::kUnix;
        address.host = text.substr(5);
        address.loopback = true;
        if (address.host.empty()) throw Error(what + "give the socket's path after unix:");
        // sockaddr_un keeps 108 bytes on Linux, the terminating zero included.
        if (address.host.size() > 107) {
            throw Error(what + "the path is " + std::to_string(address.host.size()) +
                        " bytes; a socket's path has at most 107");
        }
        return address;
#endif
    }
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw Error(what + "no :PORT" + forms);
    const std::string port = text.substr(colon + 1);
    if (!AllDigits(port) || port.size() > 5 || std::stoi(port) > 65535) {
        throw Error(what + "the port is a number from 0 to 65535, not " + Quoted(port));
    }
    address.port = std::stoi(port);
    std::string host = text.substr(0, colon);
    if (!host.empty() && host.front() == '[') {
        if (host.back() != ']') throw Error(what + "an IPv6 address ends with ']'" + forms);
        host = host.substr(1, host.size() - 2);
        const std::vector<unsigned> groups = ParseIpv6(host);
        if (groups.empty()) throw Error(what + Quoted(host) + " is not an IPv6 address" + forms);
        address.kind = AdminAddress::Kind::kIpv6;
        address.host = host;
        address.loopback = groups == std::vector<unsigned>{0, 0, 0, 0, 0, 0, 0, 1};
        return address;
    }
    int first = 0;
    if (!ParseIpv4(host, &first)) {
        throw Error(what + Quoted(host) + " is not a numeric IPv4 address" + forms);
    }
    address.host = host;
    address.loopback = first == 127;
    return address;
}

}  // namespace tiberhost
