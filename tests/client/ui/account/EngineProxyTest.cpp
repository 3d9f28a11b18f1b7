// The page engine goes out the way the settings chose, as the service requests do: directly,
// through the desktop's proxy (given by the variables a desktop session sets) or through the
// proxy of the settings, each served by a proxy of the test's own on loopback. The page's address
// names a host that never resolves (the engine resolves nothing here: every name maps to "not
// found"), so only a proxy can serve it and nothing leaves this machine.
#include <gtest/gtest.h>

#include <QApplication>
#include <QUrl>

#include <memory>
#include <string>

#include "client/core/account/ProxySetting.h"
#include "client/ui/account/EngineProxy.h"
#include "platform/page/PageEngine.h"
#include "tests/support/ClientDoubles.h"
#include "tests/support/ProxyVariables.h"

namespace lintara::account {
namespace {

constexpr char kDesktopProxyHost[] = "127.0.14.120";
constexpr char kSettingsProxyHost[] = "127.0.14.121";
constexpr char kPage[] = "http://news.lintara.invalid/today.html";

std::unique_ptr<client::test::RawListener> ProxyTitled(const char* host, const char16_t* title) {
    const std::string page = "<html><head><meta charset=\"utf-8\"><title>" +
                             QString::fromUtf16(title).toStdString() + "</title></head><body>今日新闻</body></html>";
    return std::make_unique<client::test::RawListener>(host, [page](const std::string&) {
        return client::test::HttpOk(page);
    });
}

// The engine reads the desktop's proxy when it starts, so the proxies and the variables come
// first; the settings say "使用系统的代理设置" at start.
class EngineBehindProxies : public ::testing::Environment {
public:
    void SetUp() override {
        desktopProxy = ProxyTitled(kDesktopProxyHost, u"桌面代理送达");
        settingsProxy = ProxyTitled(kSettingsProxyHost, u"设置代理送达");
        variables = std::make_unique<testing::ProxyVariables>("http://" + std::string(kDesktopProxyHost) + ":" +
                                                              std::to_string(desktopProxy->Port()));
        page::PageEngine::PrepareProcess();
        // The engine takes its switches from the program's arguments (one argument, blanks and all).
        static int argc = 2;
        static char name[] = "engine-proxy-test";
        static char resolveNothing[] = "--host-resolver-rules=MAP * ~NOTFOUND";
        static char* argv[] = {name, resolveNothing, nullptr};
        app = std::make_unique<QApplication>(argc, argv);
        ApplyProxyChoiceToEngine(ProxyChoice::Desktop());
        page::PageEngineOptions options;
        options.loadTimeoutMs = 20000;
        engine = std::make_unique<page::PageEngine>(options);
    }
    void TearDown() override {
        engine.reset();
        app.reset();
        variables.reset();
        settingsProxy.reset();
        desktopProxy.reset();
    }

    static inline std::unique_ptr<client::test::RawListener> desktopProxy, settingsProxy;
    static inline std::unique_ptr<testing::ProxyVariables> variables;
    static inline std::unique_ptr<QApplication> app;
    static inline std::unique_ptr<page::PageEngine> engine;
};

// Loads the page until its title is the wanted one (empty: the load fails); the last title. A
// changed choice reaches the engine with a later proxy look-up, so the first load after it may
// still go the old way: a few loads are allowed.
QString LoadUntilTitle(const QString& wanted) {
    QString title;
    for (int i = 0; i < 3; ++i) {
        std::string error;
        title.clear();
        if (EngineBehindProxies::engine->LoadUrl(QUrl(QString::fromLatin1(kPage)), &error))
            if (auto t = EngineBehindProxies::engine->RunScript(QStringLiteral("document.title"), &error))
                title = t->toString();
        if (title == wanted) break;
    }
    return title;
}

size_t Asked(const client::test::RawListener& proxy) {
    size_t n = 0;
    for (const std::string& request : proxy.Requests())
        if (request.rfind(std::string("GET ") + kPage + " ", 0) == 0) ++n;
    return n;
}

TEST(EngineProxy, TheEngineGoesTheWayTheSettingsChose) {
    const QString viaDesktop = QString::fromUtf16(u"桌面代理送达"), viaSettings = QString::fromUtf16(u"设置代理送达");
    EXPECT_EQ(LoadUntilTitle(viaDesktop), viaDesktop);
    EXPECT_GE(Asked(*EngineBehindProxies::desktopProxy), 1u) << "the proxy was asked for the whole address";

    ApplyProxyChoiceToEngine(ProxyChoice::Fixed({kSettingsProxyHost, EngineBehindProxies::settingsProxy->Port()}));
    EXPECT_EQ(LoadUntilTitle(viaSettings), viaSettings);
    EXPECT_GE(Asked(*EngineBehindProxies::settingsProxy), 1u);

    // Direct: no proxy, and the name does not resolve; once the choice has arrived, no proxy
    // hears of the page again.
    ApplyProxyChoiceToEngine(ProxyChoice::Direct());
    ASSERT_TRUE(LoadUntilTitle({}).isEmpty());
    const size_t desktopAsked = Asked(*EngineBehindProxies::desktopProxy);
    const size_t settingsAsked = Asked(*EngineBehindProxies::settingsProxy);
    EXPECT_TRUE(LoadUntilTitle({}).isEmpty());
    EXPECT_EQ(Asked(*EngineBehindProxies::desktopProxy), desktopAsked);
    EXPECT_EQ(Asked(*EngineBehindProxies::settingsProxy), settingsAsked);
}

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new EngineBehindProxies);

}  // namespace
}  // namespace lintara::account
