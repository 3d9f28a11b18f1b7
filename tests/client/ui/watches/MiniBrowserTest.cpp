// The add-watch guide and the mini browser with the real extension library: the guide finds a
// missing or disabled extension and repairs it; the mini browser creates the extension from
// its registration, browses (address, back, the address following the page), and outlines
// every watchable group of a saved real page on its button. Offscreen, offline.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QWebEngineView>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "client/core/account/KInstaller.h"
#include "client/core/watches/ExtensionCheck.h"
#include "client/ui/watches/CDlgAddItem.h"
#include "client/ui/watches/CDlgMBrowser.h"
#include "client/ui/watches/MiniBrowserTexts.h"
#include "common/text/Utf.h"
#include "extension/browser/NuboConstants.h"
#include "platform/messages/MessageBox.h"
#include "platform/page/PageScripts.h"
#include "tests/client/ui/watches/MiniBrowserTestSupport.h"
#include "tests/support/PageTestEnvironment.h"

namespace lintara::watches {
namespace {

namespace fs = std::filesystem;
using registry::Root;
using namespace lintara::testing::minibrowser;

struct GuideCase {
    const char* name;
    bool registered;
    std::optional<uint32_t> flags;
    bool manifests;             // the browsers' host manifests were written before
    std::optional<int> answer;  // the question's answer; none: no question expected
    bool usableAfter;
};

TEST(AddWatchGuide, FindsAMissingOrDisabledExtensionAndRepairsIt) {
    const GuideCase cases[] = {
        {"registered, no flags", true, std::nullopt, true, std::nullopt, true},
        {"registered, flags 0", true, 0u, true, std::nullopt, true},
        {"registered, disabled, repaired", true, 1u, true, ui::kIdOk, true},
        {"not registered, repaired", false, std::nullopt, false, ui::kIdOk, true},
        {"not registered, declined", false, std::nullopt, true, ui::kIdCancel, false},
        {"disabled, declined", true, 1u, true, ui::kIdCancel, false},
        {"no host manifests, repaired", true, std::nullopt, false, ui::kIdOk, true},
        {"no host manifests, declined", true, std::nullopt, false, ui::kIdCancel, false},
    };
    for (const GuideCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExtensionHome home("guide");
        registry::Registry reg = registry::Registry::Default();
        account::KInstaller installer(reg, home.Paths());
        std::vector<std::vector<std::string>> started;
        installer.start = [&started](const fs::path& program, const std::vector<std::string>& args) {
            started.push_back({program.string()});
            started.back().insert(started.back().end(), args.begin(), args.end());
            return true;
        };
        if (c.registered) {
            ASSERT_TRUE(installer.RegisterExtension(home.Paths().extension, false));
        }
        if (c.manifests) {
            ASSERT_TRUE(account::WriteHostManifests(home.Paths().hostManifests, home.Paths().nativeHost));
        }
        if (c.flags) reg.SetDword(Root::kCurrentUser, ExtensionSettingsKey(), kExtensionFlags, *c.flags);
        reg.SetString(Root::kCurrentUser, ExtensionSettingsKey(), "Other", "kept unless repaired");
        if (c.answer) home.Boxes().QueueAnswer(*c.answer);
        started.clear();

        CDlgAddItem guide(reg, installer);
        guide.Create();
        const auto boxes = home.Boxes().Boxes();
        if (c.answer) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, kRepairQuestion);
            EXPECT_EQ(boxes[0].caption, u"提示");
            EXPECT_EQ(boxes[0].style, ui::kMbOkCancel | ui::kMbIconInformation);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(CheckExtension(reg, home.Paths()).Usable(), c.usableAfter);
        // A repair writes what the user's own browsers need to reach the native host.
        if (c.answer == ui::kIdOk) {
            EXPECT_TRUE(account::HostManifestsInPlace(home.Paths().hostManifests, home.Paths().nativeHost));
        }
        const bool repaired = c.answer == ui::kIdOk;
        // The other build registers in a process of its own.
        if (repaired) {
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(started[0], (std::vector<std::string>{home.Paths().regsvr.string(), "/s",
                                                            home.Paths().extension64.string()}));
            EXPECT_EQ(reg.GetString(Root::kCurrentUser, account::kBrowserMainKey, account::kEnableExtensions), "yes");
        } else {
            EXPECT_TRUE(started.empty());
        }
        // Only a repaired disabled extension loses its settings key, with everything in it.
        const bool settingsGone = repaired && c.flags && *c.flags != 0;
        EXPECT_EQ(reg.KeyExists(Root::kCurrentUser, ExtensionSettingsKey()), !settingsGone);
        EXPECT_EQ(guide.ItemAs<QPushButton>(kIdOpenMiniBrowser)->text(), QString::fromUtf16(kTextOpenMiniBrowser));
    }
}

TEST(AddWatchGuide, ButtonsAnswerTheGuideAndTheMiniBrowserIsMadeOnce) {
    ExtensionHome home("guide-run");
    registry::Registry reg = registry::Registry::Default();
    AddWatchGuide flow(reg, home.Paths(), OfflineView());
    ASSERT_TRUE(flow.Installer().RegisterExtension(home.Paths().extension, false));
    ASSERT_TRUE(account::WriteHostManifests(home.Paths().hostManifests, home.Paths().nativeHost));
    std::vector<std::string> opened;
    flow.openWebPage = [&opened](const std::string& url) { opened.push_back(url); };

    // 打开浏览器 opens a blank page in the user's browser; 关闭 does nothing.
    PressInNextModal(kIdOpenSystemBrowser, "add_watch_guide");
    flow.Run(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{kBlankPage});
    PressInNextModal(kIdCloseGuide);
    flow.Run(nullptr);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(flow.MiniBrowser(), nullptr);
    // 打开迷你浏览器, twice: the same window.
    PressInNextModal(kIdOpenMiniBrowser);
    flow.Run(nullptr);
    CDlgMBrowser* first = flow.MiniBrowser();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->Browser()->PageRunning());
    first->close();  // closing hides it, and its page stops
    EXPECT_FALSE(first->isVisible());
    EXPECT_TRUE(lintara::testing::WaitUntil([&] { return !first->Browser()->PageRunning(); }));
    PressInNextModal(kIdOpenMiniBrowser);
    flow.Run(nullptr);
    EXPECT_EQ(flow.MiniBrowser(), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->Browser()->PageRunning());
    EXPECT_TRUE(home.Boxes().Boxes().empty());
}

TEST(MiniBrowser, BrowsesWithTheExtensionAndOutlinesEveryGroupOfASavedPage) {
    ExtensionHome home("mini-browser");
    registry::Registry reg = registry::Registry::Default();
    // Not registered yet: the window registers the in-process build itself.
    ASSERT_FALSE(CheckExtension(reg, home.Paths()).installed);
    AddWatchGuide flow(reg, home.Paths(), OfflineView());
    CDlgMBrowser* browser = flow.ShowMiniBrowser();
    ASSERT_TRUE(browser->HasExtension()) << browser->ExtensionError();
    ASSERT_NE(browser->Automation(), nullptr);
    EXPECT_TRUE(CheckExtension(reg, home.Paths()).installed);
    EXPECT_TRUE(browser->windowTitle().endsWith(QString::fromUtf16(kMiniBrowserTitle)));

    // Small pages: the address follows a link followed inside the page; back and forward.
    // (The engine skips, going back, a page that left by script without a user's gesture, so
    // the way back is tested between addresses opened from the address bar.)
    const fs::path first = home.Root() / "first.html";
    const fs::path second = home.Root() / "second.html";
    const fs::path third = home.Root() / "third.html";
    std::ofstream(first) << "<!doctype html><title>First</title><a id=go href=\"second.html\">next</a>";
    std::ofstream(second) << "<!doctype html><title>Second</title><p>there</p>";
    std::ofstream(third) << "<!doctype html><title>Third</title><p>further</p>";
    auto url = [](const fs::path& p) { return QUrl::fromLocalFile(QString::fromStdString(p.string())).toString(); };
    ASSERT_TRUE(OpenByAddress(*browser, url(first)));
    page::RunPageScript(browser->Browser()->View()->page(), "document.getElementById('go').click()", nullptr);
    EXPECT_TRUE(WaitForAddress(*browser, url(second)));
    ASSERT_TRUE(OpenByAddress(*browser, url(third)));
    Press(*browser, kIdBack);
    EXPECT_TRUE(WaitForAddress(*browser, url(second)));
    Press(*browser, kIdForward);
    EXPECT_TRUE(WaitForAddress(*browser, url(third)));

    // A saved real page: every group the extension finds gets its red outline.
    const fs::path saved = SavedPage("wikipedia.html");
    if (saved.empty()) GTEST_SKIP() << "no saved pages";
    const QString savedUrl = QUrl::fromLocalFile(QString::fromStdString(saved.string())).toString();
    ASSERT_TRUE(OpenByAddress(*browser, savedUrl));
    EXPECT_EQ(Outlined(*browser), 0);
    // The extension asks first, on the screen.
    QString question;
    AnswerNextMessageBox(QMessageBox::Ok, &question);
    Press(*browser, kIdShowAvailables);
    EXPECT_EQ(question, QString::fromUtf16(browser::kTextScanQuestion));
    EXPECT_TRUE(lintara::testing::WaitUntil([&] { return Outlined(*browser) >= 3; }, 10000));
    // The page's layout follows the window.
    browser->resize(1100, 760);
    EXPECT_EQ(browser->Browser()->width(), 1100 - 16);
    browser->resize(kMiniBrowserSize);
    lintara::testing::Pump(400);
    SaveWindow(*browser, "mini_browser");
}

}  // namespace
}  // namespace lintara::watches
