#include "client/core/account/ProxySetting.h"

#include <cstdlib>
#include <mutex>

#include "client/core/account/ConfigKeys.h"
#include "common/text/TextUtil.h"

namespace lintara::account {
namespace {

std::mutex g_proxyMutex;
std::optional<ProxyEndpoint> g_proxy;

}  // namespace

void SetProxy(std::optional<ProxyEndpoint> proxy) {
    std::lock_guard lock(g_proxyMutex);
    g_proxy = std::move(proxy);
}

std::optional<ProxyEndpoint> CurrentProxy() {
    std::lock_guard lock(g_proxyMutex);
    return g_proxy;
}

std::optional<ProxyEndpoint> ParseProxyServerText(std::string_view text) {
    if (auto scheme = text.find("://"); scheme != std::string_view::npos) {
        text.remove_prefix(scheme + 3);
        while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    }
    if (auto at = text.find('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
    const size_t hostEnd = text.find_first_of(":/");
    std::string_view host = text.substr(0, hostEnd);
    if (host.empty()) return std::nullopt;

    int port = kDefaultProxyPort;
    if (hostEnd != std::string_view::npos && text[hostEnd] == ':') {
        // atoi's reading of the digits; no digits or a number no port can have leaves 80.
        std::string_view rest = text.substr(hostEnd + 1);
        if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
            long long n = text::AtoiPrefix(rest);
            if (n > 0 && n <= 65535) port = static_cast<int>(n);
        }
    }
    return ProxyEndpoint{std::string(host), port};
}

std::optional<std::string> SystemProxyServerText() {
    for (const char* name : {"http_proxy", "HTTP_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return std::string(value);
    }
    return std::nullopt;
}

}  // namespace lintara::account
