/*
 * Holds the process-wide proxy choice and, for each request address, turns it into a RequestProxy
 * that libcurl can take. It also parses proxy address text and formats a RequestProxy as libcurl's
 * proxy string. Setting and reading the choice only copy it under the lock, so the desktop lookup
 * in ProxyForRequest runs without the lock held.
 */
#include "client/core/account/ProxySetting.h"

#include <array>
#include <mutex>

#include "client/core/account/ConfigKeys.h"
#include "client/core/account/DesktopProxy.h"
#include "common/text/TextUtil.h"

namespace lintara::account {
namespace {

// Guards g_choice; nothing else is read or written under it.
std::mutex g_proxyMutex;
ProxyChoice g_choice;

// The proxy schemes libcurl speaks; libproxy's "socks" (version 5, else 4) is libcurl's socks5.
std::optional<std::string> CurlScheme(std::string_view scheme) {
    // The scheme is matched after lower-casing, so "HTTP" gives "http" and "SOCKS" gives "socks5";
    // an unknown scheme gives none.
    const std::string lower = text::AsciiLower(scheme);
    if (lower == "socks") return std::string("socks5");
    constexpr std::array<std::string_view, 6> kKnown = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    for (std::string_view known : kKnown)
        if (lower == known) return lower;
    return std::nullopt;
}

}  // namespace

void SetProxyChoice(ProxyChoice choice) {
    std::lock_guard lock(g_proxyMutex);
    g_choice = std::move(choice);
}

ProxyChoice CurrentProxyChoice() {
    std::lock_guard lock(g_proxyMutex);
    return g_choice;
}

std::string RequestProxy::CurlText() const {
    // An IPv6 literal keeps its colons apart from the port's.
    const bool bracket = host.find(':') != std::string::npos && host.front() != '[';
    std::string text = scheme + "://";
    if (!credentials.empty()) text += credentials + "@";
    text += bracket ? "[" + host + "]" : host;
    return text + ":" + std::to_string(port);
}

std::optional<RequestProxy> ProxyForRequest(std::string_view address) {
    // A copy is taken so that the desktop lookup below runs without holding g_proxyMutex.
    const ProxyChoice choice = CurrentProxyChoice();
    switch (choice.kind) {
        case ProxyChoice::Kind::kDirect:
            return std::nullopt;
        case ProxyChoice::Kind::kFixed:
            // A fixed proxy is always spoken to as http and without credentials.
            return RequestProxy{"http", "", choice.fixed.host, choice.fixed.port};
        case ProxyChoice::Kind::kDesktop:
            return DesktopProxyFor(address);
    }
    // Reached only for a Kind value outside the enumerators.
    return std::nullopt;
}

std::optional<RequestProxy> ParseProxyAddress(std::string_view text) {
    RequestProxy proxy;
    // Without "://", the scheme stays at RequestProxy's default "http".
    if (auto scheme = text.find("://"); scheme != std::string_view::npos) {
        std::optional<std::string> known = CurlScheme(text.substr(0, scheme));
        if (!known) return std::nullopt;
        proxy.scheme = *known;
        text.remove_prefix(scheme + 3);
        while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    }
    // Everything before the first '@' becomes the credentials.
    if (auto at = text.find('@'); at != std::string_view::npos) {
        proxy.credentials = std::string(text.substr(0, at));
        text.remove_prefix(at + 1);
    }
    // An IPv6 literal runs to its closing bracket, colons and all.
    const size_t bracketEnd = text.starts_with('[') ? text.find(']') : std::string_view::npos;
    // For example, "[::1]:8080" gives host "[::1]" and hostEnd 5, while "h:3128/" gives host "h"
    // with hostEnd 1.
    const size_t hostEnd = bracketEnd != std::string_view::npos ? bracketEnd + 1 : text.find_first_of(":/");
    proxy.host = std::string(text.substr(0, hostEnd));
    if (proxy.host.empty()) return std::nullopt;

    proxy.port = kDefaultProxyPort;
    // For example, "h:3128" gives 3128, while "h:0", "h:70000", "h:x" and "h" keep
    // kDefaultProxyPort.
    if (hostEnd < text.size() && text[hostEnd] == ':') {
        // atoi's reading of the digits; no digits or a number no port can have leaves 80.
        std::string_view rest = text.substr(hostEnd + 1);
        if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
            long long n = text::AtoiPrefix(rest);
            if (n > 0 && n <= 65535) proxy.port = static_cast<int>(n);
        }
    }
    return proxy;
}

}  // namespace lintara::account
