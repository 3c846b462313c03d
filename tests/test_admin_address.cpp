// Where the admin endpoint listens: the three forms, what counts as the
// loopback (the one thing that lets serve listen without
// --admin-allow-remote), and a refusal for each way to get one wrong.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "refhost/error.h"
#include "tools/tiber-host/admin_address.h"

namespace {

using testing::HasSubstr;
using tiberhost::AdminAddress;
using tiberhost::ParseAdminAddress;

TEST(AdminAddress, ReadsEachFormAndKnowsTheLoopback) {
    struct Case {
        const char* text;
        AdminAddress::Kind kind;
        const char* host;
        int port;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1:9901", AdminAddress::Kind::kIpv4, "127.0.0.1", 9901, true},
        {"127.255.0.9:0", AdminAddress::Kind::kIpv4, "127.255.0.9", 0, true},
        {"128.0.0.1:80", AdminAddress::Kind::kIpv4, "128.0.0.1", 80, false},
        {"0.0.0.0:65535", AdminAddress::Kind::kIpv4, "0.0.0.0", 65535, false},
        {"[::1]:9901", AdminAddress::Kind::kIpv6, "::1", 9901, true},
        {"[0:0:0:0:0:0:0:1]:1", AdminAddress::Kind::kIpv6, "0:0:0:0:0:0:0:1", 1, true},
        {"[::]:1", AdminAddress::Kind::kIpv6, "::", 1, false},
        {"[::1:0]:1", AdminAddress::Kind::kIpv6, "::1:0", 1, false},
        {"[fe80::1]:1", AdminAddress::Kind::kIpv6, "fe80::1", 1, false},
#if !defined(_WIN32)
        {"unix:/run/tiber/admin.sock", AdminAddress::Kind::kUnix, "/run/tiber/admin.sock", 0, true},
        {"unix:relative:with:colons", AdminAddress::Kind::kUnix, "relative:with:colons", 0, true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const AdminAddress address = ParseAdminAddress(c.text, "--admin");
        EXPECT_EQ(address.kind, c.kind);
        EXPECT_EQ(address.host, c.host);
        EXPECT_EQ(address.port, c.port);
        EXPECT_EQ(address.loopback, c.loopback);
        EXPECT_EQ(address.ToString(), c.text);
    }
}

TEST(AdminAddress, RefusesWhatIsNotANumericAddressAndPort) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"localhost:9901", "'localhost' is not a numeric IPv4 address"},
        {"127.0.0.1", "no :PORT"},
        {"127.0.0.1:", "the port is a number from 0 to 65535, not ''"},
        {"127.0.0.1:65536", "not '65536'"},
        {"127.0.0.1:-1", "not '-1'"},
        {"127.0.0.1:99999999999", "not '99999999999'"},
        {"127.0.0.01:1", "'127.0.0.01' is not a numeric IPv4 address"},
        {"127.0.0.256:1", "is not a numeric IPv4 address"},
        {"127.0.0:1", "is not a numeric IPv4 address"},
        {"::1:9901", "is not a numeric IPv4 address"},
        {"[::1:9901", "an IPv6 address ends with ']'"},
        {"[1::2::3]:1", "'1::2::3' is not an IPv6 address"},
        {"[1:2:3:4:5:6:7:8:9]:1", "is not an IPv6 address"},
        {"[12345::]:1", "is not an IPv6 address"},
        {"[::g]:1", "is not an IPv6 address"},
#if defined(_WIN32)
        {"unix:/run/admin.sock", "this build has no Unix domain sockets"},
#else
        {"unix:", "give the socket's path after unix:"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseAdminAddress(c.text, "--connect");
            ADD_FAILURE() << "taken";
        } catch (const refhost::Error& error) {
            EXPECT_THAT(error.what(), HasSubstr(std::string("--connect '") + c.text + "': "));
            EXPECT_THAT(error.what(), HasSubstr(c.message));
        }
    }
}

#if !defined(_WIN32)
TEST(AdminAddress, AUnixPathFitsTheSocketAddress) {
    EXPECT_EQ(ParseAdminAddress("unix:/" + std::string(106, 'a'), "--admin").host.size(), 107u);
    EXPECT_THROW(ParseAdminAddress("unix:/" + std::string(107, 'a'), "--admin"), refhost::Error);
}
#endif

}  // namespace
