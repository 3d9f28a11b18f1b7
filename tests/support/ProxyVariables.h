#pragma once
// The desktop's proxy in a test: the *_proxy variables alone, as on a machine without desktop
// proxy settings. The variables that name a desktop session go too, so a developer's own GNOME
// or KDE settings never answer in the test's place.

#include <stdlib.h>

#include <string>

namespace lintara::testing {

class ProxyVariables {
public:
    ProxyVariables(const std::string& httpProxy, const std::string& noProxy = {}) {
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                                 "KDE_SESSION_VERSION", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
        ::setenv("http_proxy", httpProxy.c_str(), 1);
        if (!noProxy.empty()) ::setenv("no_proxy", noProxy.c_str(), 1);
    }
    ~ProxyVariables() {
        ::unsetenv("http_proxy");
        ::unsetenv("no_proxy");
    }
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;
};

}  // namespace lintara::testing
