#pragma once
// The proxy every later HTTP request goes through. ApplyProxy sets it; the HTTP client reads
// it before each request. Safe to set and read from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace lintara::account {

struct ProxyEndpoint {
    std::string host;
    int port = 0;
    bool operator==(const ProxyEndpoint&) const = default;
};

// none: direct connection.
void SetProxy(std::optional<ProxyEndpoint> proxy);
std::optional<ProxyEndpoint> CurrentProxy();

// Host and port out of a proxy server text such as "http://user:pw@host:3128/": everything
// up to the first "://" and the "/" after it is skipped, the host starts after the first
// "@" when there is one and runs to ":" or "/"; the port is the number after ":", else 80.
// None when no host remains.
std::optional<ProxyEndpoint> ParseProxyServerText(std::string_view text);

// The desktop's proxy on this platform: $http_proxy, else $HTTP_PROXY (none when neither is
// set or both are empty).
std::optional<std::string> SystemProxyServerText();

}  // namespace lintara::account
