#include "client/core/account/ProxySetting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "client/core/account/DesktopProxy.h"
#include "tests/support/ProxyVariables.h"

namespace lintara::account {
namespace {

TEST(ProxySetting, ParsesProxyAddresses) {
    struct Case {
        std::string text;
        std::optional<RequestProxy> proxy;
    };
    const Case cases[] = {
        {"http://user:pass@proxy.example.com:3128/path", RequestProxy{"http", "user:pass", "proxy.example.com", 3128}},
        {"proxy.example.com", RequestProxy{"http", "", "proxy.example.com", 80}},
        {"proxy:8080", RequestProxy{"http", "", "proxy", 8080}},
        {"socks5:///host:1080", RequestProxy{"socks5", "", "host", 1080}},  // every "/" after "://" skipped
        {"socks://10.0.0.1:1080", RequestProxy{"socks5", "", "10.0.0.1", 1080}},
        {"HTTP://10.0.0.1:8888", RequestProxy{"http", "", "10.0.0.1", 8888}},
        {"http://host/", RequestProxy{"http", "", "host", 80}},
        {"http://a@b@host:1", RequestProxy{"http", "a", "b@host", 1}},  // the host starts after the first "@"
        {"http://[::1]:3128", RequestProxy{"http", "", "[::1]", 3128}},
        {"host:", RequestProxy{"http", "", "host", 80}},  // no number: the default port
        {"host:x1", RequestProxy{"http", "", "host", 80}},
        {"host:99999", RequestProxy{"http", "", "host", 80}},  // no port can be that large
        {"host:3128abc", RequestProxy{"http", "", "host", 3128}},
        {"ftp://host:21", std::nullopt},  // no proxy libcurl speaks
        {"", std::nullopt},
        {"http://", std::nullopt},
        {":8080", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseProxyAddress(c.text), c.proxy);
    }
    EXPECT_EQ((RequestProxy{"socks5", "u:p", "h", 1080}).CurlText(), "socks5://u:p@h:1080");
    EXPECT_EQ((RequestProxy{"http", "", "::1", 3128}).CurlText(), "http://[::1]:3128");
}

TEST(ProxySetting, TheFirstUsableDesktopAnswerIsTaken) {
    using Answers = std::vector<std::string>;
    EXPECT_EQ(PickProxyAnswer({}), std::nullopt);
    EXPECT_EQ(PickProxyAnswer(Answers{"direct://"}), std::nullopt);
    EXPECT_EQ(PickProxyAnswer(Answers{"direct://", "http://p:1"}), std::nullopt) << "direct comes first";
    EXPECT_EQ(PickProxyAnswer(Answers{"rtsp://r:554", "http://p:1", "direct://"}), (RequestProxy{"http", "", "p", 1}));
}

// The desktop here is the *_proxy variables: libproxy reads them when no desktop settings are found.
TEST(ProxySetting, TheDesktopChoiceAsksForEachAddress) {
    testing::ProxyVariables variables("http://127.0.6.9:3128", "127.0.6.8");
    SetProxyChoice(ProxyChoice::Desktop());
    EXPECT_EQ(ProxyForRequest("http://127.0.6.7:5966/kserver"), (RequestProxy{"http", "", "127.0.6.9", 3128}));
    EXPECT_EQ(ProxyForRequest("http://127.0.6.8:5966/kserver"), std::nullopt) << "an exception of the desktop";
    SetProxyChoice(ProxyChoice::Fixed({"fixed.example", 8080}));
    EXPECT_EQ(ProxyForRequest("http://127.0.6.7:5966/kserver"), (RequestProxy{"http", "", "fixed.example", 8080}));
    SetProxyChoice(ProxyChoice::Direct());
    EXPECT_EQ(ProxyForRequest("http://127.0.6.7:5966/kserver"), std::nullopt);
    EXPECT_EQ(CurrentProxyChoice(), ProxyChoice::Direct());
}

}  // namespace
}  // namespace lintara::account
