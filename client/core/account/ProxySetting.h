#pragma once
// The proxy every later HTTP request goes through. ApplyProxy makes the choice; the HTTP client
// asks before each request which proxy that address takes. Safe to set and read from any
// thread.

#include <optional>
#include <string>
#include <string_view>

namespace lintara::account {

struct ProxyEndpoint {
    std::string host;
    int port = 0;
    bool operator==(const ProxyEndpoint&) const = default;
};

// How requests leave this machine: directly, through the proxy of the settings, or through
// the desktop's proxy as it answers for each address (GNOME and KDE settings, a PAC file, the
// *_proxy variables).
struct ProxyChoice {
    enum class Kind { kDirect, kFixed, kDesktop };
    Kind kind = Kind::kDirect;
    ProxyEndpoint fixed;  // kFixed only

    static ProxyChoice Direct() { return {}; }
    static ProxyChoice Fixed(ProxyEndpoint endpoint) { return {Kind::kFixed, std::move(endpoint)}; }
    static ProxyChoice Desktop() { return {Kind::kDesktop, {}}; }
    bool operator==(const ProxyChoice&) const = default;
};

void SetProxyChoice(ProxyChoice choice);
ProxyChoice CurrentProxyChoice();

// The proxy of one request: the scheme libcurl speaks to it ("http", "socks5", ...), the
// credentials written before its host ("user:password", may be empty), its host and port.
struct RequestProxy {
    std::string scheme = "http";
    std::string credentials;
    std::string host;
    int port = 0;

    // As libcurl's CURLOPT_PROXY takes it: "scheme://[credentials@]host:port".
    std::string CurlText() const;
    bool operator==(const RequestProxy&) const = default;
};

// The proxy a request to address takes under the current choice; none: a direct connection.
std::optional<RequestProxy> ProxyForRequest(std::string_view address);

// A proxy address such as "http://user:pw@host:3128/": the scheme is what comes before the
// first "://" ("http" when there is none), which is skipped with the "/" after it; what comes
// before the first "@" is the credentials, the host follows it and runs to ":" or "/"; the port
// is the number after ":", else 80. None when no host remains or the scheme is not one libcurl
// speaks to a proxy.
std::optional<RequestProxy> ParseProxyAddress(std::string_view text);

}  // namespace lintara::account
