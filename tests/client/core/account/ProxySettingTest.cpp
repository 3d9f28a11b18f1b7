#include "client/core/account/ProxySetting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace lintara::account {
namespace {

TEST(ProxySetting, ParsesProxyServerText) {
    struct Case {
        std::string text;
        std::optional<ProxyEndpoint> proxy;
    };
    const Case cases[] = {
        {"http://user:pass@proxy.example.com:3128/path", ProxyEndpoint{"proxy.example.com", 3128}},
        {"proxy.example.com", ProxyEndpoint{"proxy.example.com", 80}},
        {"proxy:8080", ProxyEndpoint{"proxy", 8080}},
        {"socks5:///host:1080", ProxyEndpoint{"host", 1080}},  // every "/" after "://" skipped
        {"http://10.0.0.1:8888", ProxyEndpoint{"10.0.0.1", 8888}},
        {"http://host/", ProxyEndpoint{"host", 80}},
        {"http://a@b@host:1", ProxyEndpoint{"b@host", 1}},  // the host starts after the first "@"
        {"host:", ProxyEndpoint{"host", 80}},                // no number: the default port
        {"host:x1", ProxyEndpoint{"host", 80}},
        {"host:99999", ProxyEndpoint{"host", 80}},           // no port can be that large
        {"host:3128abc", ProxyEndpoint{"host", 3128}},
        {"", std::nullopt},
        {"http://", std::nullopt},
        {":8080", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseProxyServerText(c.text), c.proxy);
    }
}

TEST(ProxySetting, SystemProxyComesFromTheEnvironment) {
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    EXPECT_EQ(SystemProxyServerText(), std::nullopt);
    ::setenv("HTTP_PROXY", "upper:1", 1);
    EXPECT_EQ(SystemProxyServerText(), "upper:1");
    ::setenv("http_proxy", "lower:2", 1);
    EXPECT_EQ(SystemProxyServerText(), "lower:2");
    ::setenv("http_proxy", "", 1);  // empty counts as unset
    EXPECT_EQ(SystemProxyServerText(), "upper:1");
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
}

TEST(ProxySetting, LastSetProxyIsCurrent) {
    SetProxy(ProxyEndpoint{"h", 1});
    EXPECT_EQ(CurrentProxy(), (ProxyEndpoint{"h", 1}));
    SetProxy(std::nullopt);
    EXPECT_EQ(CurrentProxy(), std::nullopt);
}

}  // namespace
}  // namespace lintara::account
