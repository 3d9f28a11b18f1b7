#pragma once
// Which network addresses the page checker may connect to. Watched pages come from any user
// of the service, so the checker must not become a way into the service's own network: every
// address that is not on the public internet is refused unless the operator named it with
// --allow-private (a one-machine install watching its own pages). Pure functions on literal
// addresses; resolving names and connecting is the proxy's business (FilteringProxy).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace lintara::kserver {

struct IpAddress {
    bool v6 = false;
    std::array<uint8_t, 16> bytes{};  // IPv4: the first four
    bool operator==(const IpAddress&) const = default;
};

enum class AddressClass {
    kPublic,
    kLoopback,
    kPrivate,
    kLinkLocal,
    kShared,
    kUniqueLocal,
    kMulticast,
    kUnspecified,
};

// A literal IPv4 or IPv6 address (IPv6 optionally in brackets); none for anything else.
std::optional<IpAddress> ParseIpAddress(std::string_view text);
std::optional<IpAddress> FromSockaddr(const sockaddr* address);
std::string ToString(const IpAddress& address);

// An IPv4 address written in IPv6 (mapped ::ffff:a.b.c.d or compatible ::a.b.c.d) is judged
// as the IPv4 address it reaches.
AddressClass Classify(const IpAddress& address);
// "loopback", "private", ... as the log says it.
std::string_view ClassName(AddressClass c);

// One --allow-private entry: ADDR or ADDR:PORT ([ADDR]:PORT for IPv6); port 0 is any port.
struct AllowedAddress {
    IpAddress address;
    int port = 0;
};
std::optional<AllowedAddress> ParseAllowedAddress(std::string_view text);

// Why the checker may not connect to address:port, or none when it may.
std::optional<std::string> RefusalReason(const IpAddress& address, int port,
                                         const std::vector<AllowedAddress>& allowed);

}  // namespace lintara::kserver
