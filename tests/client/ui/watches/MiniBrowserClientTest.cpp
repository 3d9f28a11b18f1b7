// The road of a watch made in the mini browser, in the whole client against the stand-in
// service on loopback: the watch list's "添加关注" runs the guide, its "打开迷你浏览器" opens
// the mini browser with the extension loaded from its registration, a group right-clicked
// and confirmed there travels through the pipe and turns into a registered row of the list.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceAddress.h"
#include "client/core/shell/ShellState.h"
#include "client/ui/shell/CKWardexDlg.h"
#include "client/ui/shell/ProductServices.h"
#include "client/ui/skin/SkinBitmaps.h"
#include "client/ui/watches/CDlgMBrowser.h"
#include "client/ui/watches/CDlgMyF.h"
#include "client/ui/watches/MiniBrowserTexts.h"
#include "client/ui/watches/WatchListTexts.h"
#include "client/ui/watches/WatchListView.h"
#include "extension/browser/NuboConstants.h"
#include "kserver/KServer.h"
#include "kserver/ServiceCore.h"
#include "kserver/store/Store.h"
#include "platform/ipc/IpcNames.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/messages/Tray.h"
#include "platform/page/PageScripts.h"
#include "tests/client/ui/watches/MiniBrowserTestSupport.h"
#include "tests/support/LoopbackSite.h"
#include "tests/support/PageTestEnvironment.h"

namespace lintara::watches {
namespace {

namespace fs = std::filesystem;
using namespace lintara::testing::minibrowser;
using lintara::testing::Pump;
using lintara::testing::WaitUntil;

const QByteArray kNewsPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>本地新闻</title>
<style>body{font:14px sans-serif;margin:16px} li{margin:4px 0}</style></head><body><ul>
<li><a id="n0" href="/story/0">Council approves the new river bridge</a></li>
<li><a id="n1" href="/story/1">Rail timetable changes from Monday</a></li>
<li><a id="n2" href="/story/2">Library opens its new reading room</a></li>
<li><a id="n3" href="/story/3">Harbour festival draws record crowds</a></li>
</ul></body></html>)";

CDlgMBrowser* ShownMiniBrowser() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* browser = dynamic_cast<CDlgMBrowser*>(w); browser && browser->isVisible()) return browser;
    return nullptr;
}

// The extension's confirmation dialog: the window with the watch-name field.
ui::Dialog* ConfirmationDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && ui::FindControl(w, browser::kCtlWatchName)) return static_cast<ui::Dialog*>(w);
    return nullptr;
}

TEST(MiniBrowserInTheClient, AWatchConfirmedInTheMiniBrowserReachesTheWatchList) {
    ExtensionHome home("mini-browser-client");
    const fs::path previousDir = fs::current_path();
    fs::current_path(home.Root() / "home");
    kserver::KServerOptions options;
    options.host = "127.0.31.6";
    options.port = 0;
    kserver::KServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    std::ofstream(home.Root() / "home" / "fc.txt") << options.host << ":" << server.Port();
    client::ResetServiceAddresses();
    // As the installation leaves it: the extension registered, the browsers' host manifests
    // written (into this test's user folder). The client counts as running for the extension
    // while its mutex is held.
    {
        registry::Registry reg = registry::Registry::Default();
        account::KInstaller installer(reg, home.Paths());
        ASSERT_TRUE(installer.RegisterExtension(home.Paths().extension, false));
        const account::InstallPaths installed = account::DefaultInstallPaths();
        ASSERT_TRUE(account::WriteHostManifests(installed.hostManifests, installed.nativeHost));
    }
    std::unique_ptr<ipc::NamedMutex> running;
    ASSERT_EQ(ipc::NamedMutex::Acquire(ipc::kMutexName, &running), ipc::NamedMutex::Result::kAcquired);
    lintara::testing::LoopbackSite site;
    site.SetPage("/news.html", kNewsPage);

    shell::SetLoggedIn(false);
    auto services = std::make_unique<shell::ProductServices>();
    auto tray = std::make_unique<ui::TrayRecorder>();
    auto window = std::make_unique<shell::CKWardexDlg>(*services, *tray);
    window->SetQuitHandler([] {});
    window->Create();
    window->show();
    ASSERT_TRUE(WaitUntil([&] { return tray->Icon() == skin::kIconLoggedIn; }, 20000));
    auto* page = dynamic_cast<CDlgMyF*>(window->Tabs()->widget(0));
    ASSERT_NE(page, nullptr);

    PressInNextModal(kIdOpenMiniBrowser);
    Press(*page, kIdAddWatch);
    CDlgMBrowser* browser = ShownMiniBrowser();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(browser->HasExtension()) << browser->ExtensionError();
    EXPECT_TRUE(home.Boxes().Boxes().empty());  // registered and enabled: no question
    ASSERT_TRUE(OpenByAddress(*browser, site.Url("/news.html")));

    // Right-click the fourth headline and take the extension's entry.
    const QVariantList at =
        page::RunPageScript(browser->Browser()->View()->page(),
                            "(function(){var r=document.getElementById('n3').getBoundingClientRect();"
                            "return [r.x+r.width/2,r.y+r.height/2];})()",
                            nullptr)
            .value_or(QVariant())
            .toList();
    ASSERT_EQ(at.size(), 2);
    browser->Browser()->OpenContextMenu(QPoint(at[0].toInt(), at[1].toInt()));
    QMenu* menu = browser->Browser()->ContextMenu();
    ASSERT_NE(menu, nullptr);
    QAction* entry = nullptr;
    for (QAction* a : menu->actions())
        if (a->data().toInt() == browser::kCmdWatchLinks) entry = a;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    menu->close();
    ui::Dialog* confirm = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (confirm = ConfirmationDialog()) != nullptr; }, 10000));
    const QString name = QString::fromUtf16(u"迷你浏览器里的新闻");
    confirm->ItemAs<QLineEdit>(browser::kCtlWatchName)->setText(name);
    confirm->ItemAs<QPushButton>(browser::kIdOk)->click();

    // Through the pipe into the list, and registered with the service.
    auto registered = [&] {
        ui::CheckList* list = page->List();
        for (int r = 0; r < list->RowCount(); ++r) {
            if (list->ItemText(r, 0) != name.toStdU16String()) continue;
            auto row = ProcessWatchList()->Rows()->Find(list->RowData(r));
            return row && row->state == client::kRowRegistered;
        }
        return false;
    };
    EXPECT_TRUE(WaitUntil(registered, 20000));
    const uint64_t user = std::stoull(client::ProcessRegistry()->Current().userId);
    const auto stored = server.Core().Store().Watches(user);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].indexUrl, site.Url("/news.html").toStdString());

    window.reset();
    services.reset();
    tray.reset();
    running.reset();
    server.Stop();
    fs::current_path(previousDir);
}

}  // namespace
}  // namespace lintara::watches
