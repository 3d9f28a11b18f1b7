// The checker's address rule on literal addresses only: nothing here opens a connection.

#include <gtest/gtest.h>

#include "kserver/AddressPolicy.h"

using namespace lintara::kserver;

TEST(AddressPolicy, EveryLiteralFallsInItsClass) {
    // Each block is bracketed by its edges and the first addresses outside it: 172.16 through
    // 172.31 are private while .15 and .32 are public, and fe80 through febf are link-local while
    // fec0 is public. A bracketed IPv6 literal is accepted as well.
    const std::pair<const char*, AddressClass> cases[] = {
        {"8.8.8.8", AddressClass::kPublic},
        {"93.184.216.34", AddressClass::kPublic},
        {"2606:4700::6810:85e5", AddressClass::kPublic},
        {"127.0.0.1", AddressClass::kLoopback},
        {"127.255.255.254", AddressClass::kLoopback},
        {"::1", AddressClass::kLoopback},
        {"[::1]", AddressClass::kLoopback},
        {"10.0.0.1", AddressClass::kPrivate},
        {"172.16.0.1", AddressClass::kPrivate},
        {"172.31.255.255", AddressClass::kPrivate},
        {"172.32.0.1", AddressClass::kPublic},
        {"172.15.255.255", AddressClass::kPublic},
        {"192.168.1.1", AddressClass::kPrivate},
        {"169.254.169.254", AddressClass::kLinkLocal},
        {"fe80::1", AddressClass::kLinkLocal},
        {"febf::1", AddressClass::kLinkLocal},
        {"fec0::1", AddressClass::kPublic},
        {"100.64.0.1", AddressClass::kShared},
        {"100.127.255.255", AddressClass::kShared},
        {"100.128.0.1", AddressClass::kPublic},
        {"100.63.255.255", AddressClass::kPublic},
        {"fc00::1", AddressClass::kUniqueLocal},
        {"fd12:3456::1", AddressClass::kUniqueLocal},
        {"224.0.0.1", AddressClass::kMulticast},
        {"239.255.255.250", AddressClass::kMulticast},
        {"ff02::1", AddressClass::kMulticast},
        {"0.0.0.0", AddressClass::kUnspecified},
        {"0.1.2.3", AddressClass::kUnspecified},
        {"::", AddressClass::kUnspecified},
        // IPv4 written in IPv6 reaches the IPv4 address.
        {"::ffff:127.0.0.1", AddressClass::kLoopback},
        {"::ffff:7f00:1", AddressClass::kLoopback},
        {"::ffff:169.254.169.254", AddressClass::kLinkLocal},
        {"::ffff:10.1.2.3", AddressClass::kPrivate},
        {"::ffff:8.8.8.8", AddressClass::kPublic},
        {"::127.0.0.1", AddressClass::kLoopback},
        {"::192.168.0.1", AddressClass::kPrivate},
        {"::0.0.0.2", AddressClass::kUnspecified},
    };
    // SCOPED_TRACE tags any failure with the literal, so one bad row names itself instead of only
    // failing the loop.
    for (const auto& [literal, expected] : cases) {
        SCOPED_TRACE(literal);
        auto address = ParseIpAddress(literal);
        ASSERT_TRUE(address);
        // Comparing class names rather than enum values makes a failure print readable names.
        EXPECT_EQ(ClassName(Classify(*address)), ClassName(expected));
    }
}

// Only strict dotted quads and standard IPv6 parse. Short, hex, whole-number and trailing-dot IPv4
// spellings, an octet above 255, a zone id, an unbalanced bracket and host names all give no
// address.
TEST(AddressPolicy, NamesAndMalformedLiteralsAreNoAddress) {
    for (const char* text : {"", "localhost", "127.1", "0x7f.0.0.1", "2130706433", "127.0.0.1.", "1.2.3.256", "fe80::1%eth0",
                             "[::1", "::1]", "example.com"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseIpAddress(text));
    }
}

// An entry is an address with an optional port, and a port of 0 in the result means any port. A
// given port must be decimal and within 1 to 65535. IPv6 needs brackets to carry a port, and a
// mapped IPv4 address is stored as its IPv4 form.
TEST(AddressPolicy, AllowPrivateOpensExactlyTheAddressAndPortNamed) {
    struct Entry {
        const char* text;
        bool valid;
        const char* address;
        int port;
    };
    const Entry entries[] = {
        {"127.0.0.1:5966", true, "127.0.0.1", 5966},
        {"10.0.0.7", true, "10.0.0.7", 0},
        {"[::1]:8080", true, "::1", 8080},
        {"::1", true, "::1", 0},
        {"[fd00::5]", true, "fd00::5", 0},
        {"::ffff:127.0.0.1", true, "127.0.0.1", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:http", false, "", 0},
        {"localhost:5966", false, "", 0},
        {"[::1]x", false, "", 0},
        {"", false, "", 0},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.text);
        auto parsed = ParseAllowedAddress(e.text);
        ASSERT_EQ(parsed.has_value(), e.valid);
        if (!parsed) continue;
        EXPECT_EQ(ToString(parsed->address), e.address);
        EXPECT_EQ(parsed->port, e.port);
    }

    const std::vector<AllowedAddress> allowed = {*ParseAllowedAddress("127.0.0.1:5966"),
                                                 *ParseAllowedAddress("10.0.0.7")};
    // Public addresses pass with no entry. An entry with a port matches only that port, and the
    // mapped form matches the IPv4 entry. Loopback ::1 is refused because only the IPv4 loopback
    // address was allowed.
    const std::tuple<const char*, int, bool> checks[] = {
        {"127.0.0.1", 5966, true},         {"127.0.0.1", 5967, false},  {"127.0.0.2", 5966, false},
        {"::ffff:127.0.0.1", 5966, true},  {"10.0.0.7", 22, true},      {"10.0.0.8", 80, false},
        {"169.254.169.254", 80, false},    {"8.8.8.8", 443, true},      {"::1", 5966, false},
    };
    for (const auto& [literal, port, ok] : checks) {
        SCOPED_TRACE(std::string(literal) + ":" + std::to_string(port));
        auto reason = RefusalReason(*ParseIpAddress(literal), port, allowed);
        EXPECT_EQ(!reason.has_value(), ok) << reason.value_or("");
    }
    // With an empty list the reason names the address and its class; the exact wording is pinned
    // here.
    EXPECT_EQ(RefusalReason(*ParseIpAddress("169.254.169.254"), 80, {}).value_or(""),
              "169.254.169.254 is a link-local address (not allowed by --allow-private)");
}
