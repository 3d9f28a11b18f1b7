#include "kserver/AddressPolicy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "common/text/TextUtil.h"

namespace lintara::kserver {
namespace {

AddressClass ClassifyV4(const uint8_t* a) {
    if (a[0] == 0) return AddressClass::kUnspecified;  // "this network", 0.0.0.0 among it
    if (a[0] == 127) return AddressClass::kLoopback;
    if (a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168))
        return AddressClass::kPrivate;
    if (a[0] == 169 && a[1] == 254) return AddressClass::kLinkLocal;  // cloud metadata lives here
    if (a[0] == 100 && (a[1] & 0xC0) == 64) return AddressClass::kShared;
    // This covers 224 to 239 in the first byte: 239 & 0xF0 is 224, while 240 & 0xF0 is 240.
    if ((a[0] & 0xF0) == 224) return AddressClass::kMulticast;
    return AddressClass::kPublic;
}

// The IPv4 address an IPv6 address stands for (mapped or compatible), if any.
std::optional<IpAddress> EmbeddedV4(const IpAddress& address) {
    const auto& b = address.bytes;
    // Both embedded forms begin with ten zero bytes; bytes 10 and 11 then tell mapped (FF FF)
    // apart from compatible (00 00).
    if (!std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; })) return std::nullopt;
    const bool mapped = b[10] == 0xFF && b[11] == 0xFF;
    const bool compatible = b[10] == 0 && b[11] == 0;
    if (!mapped && !compatible) return std::nullopt;
    // :: and ::1 are IPv6's own unspecified and loopback addresses, not IPv4 ones.
    if (compatible && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] <= 1) return std::nullopt;
    IpAddress v4;
    std::copy(b.begin() + 12, b.end(), v4.bytes.begin());
    return v4;
}

IpAddress Canonical(const IpAddress& address) {
    if (address.v6)
        if (auto v4 = EmbeddedV4(address)) return *v4;
    return address;
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
    // Brackets are stripped first, so "[::1]" parses like "::1". IPv4 is tried before IPv6, and
    // any text with a '%' zone index is refused as IPv6.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
    const std::string s(text);
    IpAddress out;
    if (::inet_pton(AF_INET, s.c_str(), out.bytes.data()) == 1) return out;
    if (s.find('%') == std::string::npos && ::inet_pton(AF_INET6, s.c_str(), out.bytes.data()) == 1) {
        out.v6 = true;
        return out;
    }
    return std::nullopt;
}

std::optional<IpAddress> FromSockaddr(const sockaddr* address) {
    IpAddress out;
    if (address->sa_family == AF_INET) {
        std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
        return out;
    }
    if (address->sa_family == AF_INET6) {
        out.v6 = true;
        std::memcpy(out.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, 16);
        return out;
    }
    return std::nullopt;
}

std::string ToString(const IpAddress& address) {
    char buffer[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), buffer, sizeof buffer);
    return buffer;
}

AddressClass Classify(const IpAddress& address) {
    const IpAddress a = Canonical(address);
    if (!a.v6) return ClassifyV4(a.bytes.data());
    const auto& b = a.bytes;
    // :: and ::1 reach these checks because EmbeddedV4 declines them; zeroHead requires bytes 0 to
    // 14 to be all zero.
    const bool zeroHead = std::all_of(b.begin(), b.begin() + 15, [](uint8_t x) { return x == 0; });
    if (zeroHead && b[15] == 0) return AddressClass::kUnspecified;
    if (zeroHead && b[15] == 1) return AddressClass::kLoopback;
    // A first byte of FC or FD is unique local; FE followed by 80 to BF is link-local (fe80:: to
    // febf::).
    if ((b[0] & 0xFE) == 0xFC) return AddressClass::kUniqueLocal;
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::kLinkLocal;
    if (b[0] == 0xFF) return AddressClass::kMulticast;
    return AddressClass::kPublic;
}

std::string_view ClassName(AddressClass c) {
    switch (c) {
        case AddressClass::kPublic: return "public";
        case AddressClass::kLoopback: return "loopback";
        case AddressClass::kPrivate: return "private";
        case AddressClass::kLinkLocal: return "link-local";
        case AddressClass::kShared: return "shared";
        case AddressClass::kUniqueLocal: return "unique-local";
        case AddressClass::kMulticast: return "multicast";
        case AddressClass::kUnspecified: return "unspecified";
    }
    return "unknown";
}

std::optional<AllowedAddress> ParseAllowedAddress(std::string_view text) {
    AllowedAddress out;
    std::string_view host = text;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(0, close + 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (port.empty()) return std::nullopt;
    }
    auto address = ParseIpAddress(host);
    if (!address) return std::nullopt;
    out.address = Canonical(*address);
    if (!port.empty()) {
        auto n = text::ParseInt(std::string(port));
        // A port that is written must be 1 to 65535; port 0 (any port) comes only from leaving the
        // port out.
        if (!n || *n < 1 || *n > 65535) return std::nullopt;
        out.port = static_cast<int>(*n);
    }
    return out;
}

std::optional<std::string> RefusalReason(const IpAddress& address, int port,
                                         const std::vector<AllowedAddress>& allowed) {
    const AddressClass c = Classify(address);
    if (c == AddressClass::kPublic) return std::nullopt;
    const IpAddress canonical = Canonical(address);
    for (const AllowedAddress& a : allowed)
        if (a.address == canonical && (a.port == 0 || a.port == port)) return std::nullopt;
    return text::Format("%s is a %s address (not allowed by --allow-private)", ToString(address).c_str(),
                        std::string(ClassName(c)).c_str());
}

}  // namespace lintara::kserver
