// Where `tiber-host serve` listens for its admin endpoint, and where
// `tiber-host mgr --connect` finds it:
//   127.0.0.1:PORT   an IPv4 address (any of 127.0.0.0/8 is the loopback)
//   [::1]:PORT       an IPv6 address, in brackets
//   unix:PATH        a Unix domain socket (not on Windows)
// PORT is 0 to 65535; 0 lets the system pick a free port (serve only).
// Only numeric addresses are taken: a name would be looked up, and what it
// stands for could change between the check for loopback and the bind.
#ifndef TOOLS_TIBER_HOST_ADMIN_ADDRESS_H
#define TOOLS_TIBER_HOST_ADMIN_ADDRESS_H

#include <string>

namespace tiberhost {

constexpr char kDefaultAdminAddress[] = "127.0.0.1:9901";

struct AdminAddress {
    enum class Kind { kIpv4, kIpv6, kUnix };
    Kind kind = Kind::kIpv4;
    std::string host;  // the address without brackets, or the socket's path
    int port = 0;      // not used for kUnix
    bool loopback = false;

    // As written on the command line: "127.0.0.1:9901", "[::1]:9901", "unix:/run/t.sock".
    std::string ToString() const;
};

// Throws refhost::Error "<option> 'text': ..." saying what is wrong.
AdminAddress ParseAdminAddress(const std::string& text, const std::string& option);

}  // namespace tiberhost

#endif
