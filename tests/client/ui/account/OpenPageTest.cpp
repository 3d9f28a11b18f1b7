/*
 * Tests how a web page is handed to the desktop. A registered browser command becomes either a
 * shell line or an argument list, with the address put in for the placeholder. The desktop opener
 * is tried before the registered browser, a watch with shortcut text opens through a temporary
 * .url file, and only web addresses and about:blank are passed on. Registry cases point
 * KWARDEX_HOME at a temporary folder before reading the default registry, and the flag given to
 * PageOpenerRecorder decides whether the desktop opener accepts.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "client/core/service/KWatchRecord.h"
#include "client/ui/account/OpenPage.h"
#include "platform/registry/Registry.h"
#include "tests/support/PageOpenerRecorder.h"
#include "tests/support/TempFolder.h"

namespace lintara::account {
namespace {

using testing::PageOpenerRecorder;
using testing::TempFolder;

// A quoted "%1" is cut first, quotes and all, which leaves two blanks before the address. In the
// second case the bare %1 stays because the quoted one wins. A bare %1 alone is cut in place, and
// with no placeholder the address follows one blank.
TEST(OpenPageTest, BrowserCommandCutsAtTheQuotedPlaceholderFirst) {
    struct Case {
        const char* registered;
        const char* expected;
    } cases[] = {
        {R"("C:\Program Files\Mozilla Firefox\firefox.exe" -osint -url "%1")",
         R"("C:\Program Files\Mozilla Firefox\firefox.exe" -osint -url  http://a.cn/x?y=1 &)"},
        {R"(iexplore.exe %1 -nohome "%1")", R"(iexplore.exe %1 -nohome  http://a.cn/x?y=1 &)"},
        {R"(browser --new %1)", R"(browser --new  http://a.cn/x?y=1 &)"},
        {R"(browser --new)", R"(browser --new http://a.cn/x?y=1 &)"},
    };
    // Every expected line ends in " &", so the built command runs in the background.
    for (const Case& c : cases) EXPECT_EQ(BrowserCommandFor(c.registered, "http://a.cn/x?y=1"), c.expected) << c.registered;
}

TEST(OpenPageTest, AnAddressIsOneArgumentWhateverItHolds) {
    // The address carries a semicolon, a quote and a command substitution, and it still has to
    // come back as one unchanged argument.
    std::string hostile = "http://a.cn/?q=1;rm -rf ~ &x=\"$(id)\"";
    auto arguments = BrowserArgumentsFor(R"("/opt/my browser/run" --tab "%1")", hostile);
    ASSERT_EQ(arguments.size(), 3u);
    // The quoted program path keeps its blank and stays a single argument, without its quotes.
    EXPECT_EQ(arguments[0], "/opt/my browser/run");
    EXPECT_EQ(arguments[1], "--tab");
    EXPECT_EQ(arguments[2], hostile);
}

TEST(OpenPageTest, TheDesktopOpenerComesFirst) {
    TempFolder home;
    // This is set before Registry::Default, so the registered browser is written below the
    // temporary folder.
    setenv("KWARDEX_HOME", home.path().c_str(), 1);
    registry::Registry reg = registry::Registry::Default();
    reg.SetString(registry::Root::kClassesRoot, ".htm", "", "htmlfile");
    reg.SetString(registry::Root::kClassesRoot, "htmlfile\\shell\\open\\command", "",
                  R"("/usr/bin/web" "%1")");

    PageOpenerRecorder accepted(true);
    OpenWebPage("http://a.cn/1");
    EXPECT_EQ(accepted.opened, std::vector<std::string>{"http://a.cn/1"});
    // When the desktop opener accepts the address, the registered browser is never run.
    EXPECT_TRUE(accepted.programs.empty());
}

TEST(OpenPageTest, ARefusedAddressGoesToTheRegisteredBrowser) {
    TempFolder home;
    setenv("KWARDEX_HOME", home.path().c_str(), 1);
    {
        // Nothing is registered yet, so a refused address ends with no program started.
        PageOpenerRecorder refused(false);
        OpenWebPage("http://a.cn/1");
        EXPECT_TRUE(refused.programs.empty()) << "no browser registered: nothing runs";
    }
    registry::Registry reg = registry::Registry::Default();
    reg.SetString(registry::Root::kClassesRoot, ".htm", "", "htmlfile");
    reg.SetString(registry::Root::kClassesRoot, "htmlfile\\shell\\open\\command", "",
                  R"("/usr/bin/web" -new "%1")");
    PageOpenerRecorder refused(false);
    OpenWebPage("http://a.cn/2");
    ASSERT_EQ(refused.programs.size(), 1u);
    // "%1" loses its quotes, and the address becomes the last argument after "-new".
    EXPECT_EQ(refused.programs[0], (std::vector<std::string>{"/usr/bin/web", "-new", "http://a.cn/2"}));
}

TEST(OpenPageTest, AWatchWithShortcutTextOpensThroughATemporaryShortcutFile) {
    PageOpenerRecorder recorder;
    client::KWatchRecord watch;
    watch.address = "http://shown.cn/";
    watch.shortcut = "[InternetShortcut]\r\nURL=http://real.cn/list?p=1\r\n";
    // The URL line inside the shortcut text is opened, not watch.address.
    OpenWatchPage(watch);
    EXPECT_EQ(recorder.opened, std::vector<std::string>{"http://real.cn/list?p=1"});

    auto files = TemporaryShortcutFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".url");
    // The text is written unchanged into exactly one .url file whose name starts with "~mfokres".
    EXPECT_EQ(files[0].filename().string().rfind("~mfokres", 0), 0u);
    EXPECT_EQ(testing::ReadFile(files[0]), watch.shortcut);
    RemoveTemporaryShortcutFiles();
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    EXPECT_TRUE(TemporaryShortcutFiles().empty());

    watch.shortcut.clear();
    // With the shortcut text empty, the plain address is opened and no file is made.
    OpenWatchPage(watch);
    EXPECT_EQ(recorder.opened.back(), "http://shown.cn/");
    EXPECT_TRUE(TemporaryShortcutFiles().empty());
}

// Addresses come from pages and pushed messages: only web pages ever reach the desktop,
// through the opener or the registered browser alike.
TEST(OpenPageTest, OnlyHttpAndHttpsAddressesAreOpened) {
    TempFolder home;
    setenv("KWARDEX_HOME", home.path().c_str(), 1);
    registry::Registry reg = registry::Registry::Default();
    reg.SetString(registry::Root::kClassesRoot, ".htm", "", "htmlfile");
    reg.SetString(registry::Root::kClassesRoot, "htmlfile\\shell\\open\\command", "", R"("/usr/bin/web" "%1")");
    const std::pair<const char*, bool> addresses[] = {
        {"http://a.cn/1", true},
        {"https://a.cn/1?x=<b>", true},
        {"HTTPS://A.CN/", true},
        {"about:blank", true},
        {"about:config", false},
        {"about:blank#x", false},
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"mailto:a@b.cn", false},
        {"element:open_link", false},
        {"smb://host/share", false},
        {"/usr/bin/xterm", false},
        {"--new-window", false},
        {"http:", false},
        {"http://", false},
        {" http://a.cn/", false},
        {"", false},
    };
    for (bool shellOpens : {true, false}) {
        for (const auto& [address, opened] : addresses) {
            SCOPED_TRACE(std::string(address) + (shellOpens ? " (desktop)" : " (browser)"));
            PageOpenerRecorder recorder(shellOpens);
            OpenWebPage(address);
            EXPECT_EQ(recorder.opened.size() + recorder.programs.size(), opened ? (shellOpens ? 1u : 2u) : 0u);
        }
    }
    PageOpenerRecorder recorder;
    client::KWatchRecord watch;
    watch.address = "file:///home/me/.ssh/id_rsa";
    watch.shortcut = "[InternetShortcut]\r\nURL=javascript:alert(1)\r\n";
    // Neither the file address nor the javascript URL inside the shortcut reaches the opener.
    OpenWatchPage(watch);
    EXPECT_TRUE(recorder.opened.empty());
    // Removes any shortcut file this call may have written, so later cases start with none.
    RemoveTemporaryShortcutFiles();
}

TEST(OpenPageTest, NoSessionOrUnknownWatchOpensNothing) {
    PageOpenerRecorder recorder;
    // With no session passed, no watch is looked up for 7 and nothing opens.
    OpenWatchPage(nullptr, 7);
    EXPECT_TRUE(recorder.opened.empty());
}

}  // namespace
}  // namespace lintara::account
