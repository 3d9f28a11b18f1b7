// The whole client against the stand-in service on loopback: the main window with the
// product's parts registers an account, logs in (the tray shows the logged-in icon), takes
// pushed messages into its history and the tray's queue, and quits cleanly through the pipe
// while its long connection waits on a held poll; a login by hand reports to the main window
// once the main window heard of it; the crash report of an earlier run is offered and sent.
#include <unistd.h>

#include <QLabel>
#include <QTabWidget>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "client/core/account/ConfigKeys.h"
#include "client/core/account/SettingsStore.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceAddress.h"
#include "client/core/shell/ShellState.h"
#include "client/ui/account/AccountTexts.h"
#include "client/ui/account/CDlgUserInfo.h"
#include "client/ui/shell/CKWardexDlg.h"
#include "client/ui/shell/ProductServices.h"
#include "common/text/Utf.h"
#include "kserver/KServer.h"
#include "kserver/ServiceCore.h"
#include "platform/crash/CrashHandler.h"
#include "platform/ipc/IpcNames.h"
#include "platform/ipc/PipeClient.h"
#include "platform/ipc/PipeFrame.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/ui/QtMessageTarget.h"
#include "tests/support/LoopbackHome.h"
#include "tests/support/QtTestSupport.h"

namespace lintara::shell {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lintara::testing::WaitUntil;

using lintara::testing::LoopbackHome;

TEST(ClientIntegration, RegistersLogsInAndQuitsWhileTheLongConnectionWaits) {
    lintara::testing::App();
    kserver::KServerOptions options = lintara::testing::LoopbackServiceOptions("127.0.7.1");
    options.holdSeconds = 30;
    LoopbackHome env("kwardex-integration", options);
    ASSERT_TRUE(env.Started());
    kserver::KServer& server = env.Server();
    const fs::path root = env.Root();
    {
        ProductServices services;
        ui::TrayRecorder tray;
        CKWardexDlg dlg(services, tray);
        int quits = 0;
        dlg.SetQuitHandler([&] { ++quits; });
        dlg.Create();
        dlg.show();

        ASSERT_TRUE(WaitUntil([&] { return tray.Icon() == skin::kIconLoggedIn; }, 20000));
        EXPECT_TRUE(IsLoggedIn());
        std::ifstream config(root / "home" / "data" / "Wardex.cfg");
        std::string text((std::istreambuf_iterator<char>(config)), {});
        const size_t at = text.find("CurUserId=");
        ASSERT_NE(at, std::string::npos) << text;
        const uint64_t userId = std::stoull(text.substr(at + 10));
        lintara::testing::SaveScreenshot(dlg, "main_window_logged_in");

        // Ten pushed system messages: stored in the account's history, one pending record.
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(server.InjectPacket(userId, "type:3;Title0:维护通知;Content0:今晚停机;").has_value());
        ASSERT_TRUE(WaitUntil([&] { return dlg.Blinking(); }, 10000));
        lintara::testing::Pump(500);
        EXPECT_EQ(dlg.PendingCount(), 1u);
        EXPECT_TRUE(fs::exists(root / "home" / "data" / "users" / std::to_string(userId) / "history.dat"));
        tray.Click(ui::kTrayLeftButtonDown);
        ASSERT_TRUE(WaitUntil([&] { return !dlg.Blinking(); }));
        EXPECT_EQ(tray.Icon(), skin::kIconLoggedIn);

        // A pushed quota: the account page shows the extra watches (6 + 5) without being asked.
        auto* accountPage = dynamic_cast<account::CDlgUserInfo*>(dlg.Tabs()->widget(1));
        ASSERT_NE(accountPage, nullptr);
        EXPECT_EQ(accountPage->ItemAs<QLabel>(account::kIdInfoQuota)->text(), QStringLiteral("6"));
        ASSERT_TRUE(server.InjectPacket(userId, "type:14;lii:" + std::to_string(std::time(nullptr)) + ",30,5;")
                        .has_value());
        ASSERT_TRUE(WaitUntil(
            [&] { return accountPage->ItemAs<QLabel>(account::kIdInfoQuota)->text() == QStringLiteral("11"); },
            10000));

        // Let the long connection settle into a held poll, then quit.
        lintara::testing::Pump(1500);
        const auto exitStarted = Clock::now();
        // As "nubo quit" does: a pipe message with the field quit.
        ASSERT_TRUE(ipc::WaitForPipe(ipc::kPipeName, std::chrono::seconds(5)));
        auto pipe = ipc::PipeConnection::Open(ipc::kPipeName);
        ASSERT_NE(pipe, nullptr);
        const std::string body = "quit:1;";
        const ipc::PipeHeader header = ipc::EncodePipeHeader(static_cast<uint32_t>(body.size()));
        ASSERT_TRUE(pipe->WriteAll(std::span<const unsigned char>(header), std::chrono::seconds(5)));
        ASSERT_TRUE(pipe->WriteAll(std::string_view(body), std::chrono::seconds(5)));
        ASSERT_TRUE(WaitUntil([&] { return quits == 1; }, 15000));
        EXPECT_LT(Clock::now() - exitStarted, std::chrono::seconds(10));
        EXPECT_TRUE(services.WorkersEnded());
        EXPECT_TRUE(env.Boxes().Boxes().empty());
    }
}

// The feedback button opens the page on the service the client talks to, wherever that is.
TEST(ClientIntegration, FeedbackHostIsTheRequestServiceHost) {
    lintara::testing::App();
    const fs::path home = fs::temp_directory_path() / ("kwardex-webhost-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    const fs::path previous = fs::current_path();
    fs::current_path(home);
    {
        client::ResetServiceAddresses();
        ProductServices services;
        EXPECT_EQ(services.ServiceWebHost(), "localhost:5966");  // no fc.txt: the built-in default
    }
    std::ofstream(home / "fc.txt") << "10.0.0.5:8080";
    {
        client::ResetServiceAddresses();
        ProductServices services;
        EXPECT_EQ(services.ServiceWebHost(), "10.0.0.5:8080");
    }
    client::ResetServiceAddresses();
    fs::current_path(previous);
    fs::remove_all(home);
}

// The login form posts its own 1225 on to the main window; from then on the session that logged
// in by hand reports to the main window, not to the form.
TEST(ClientIntegration, LoginByHandReportsToTheMainWindowOnceItHeardOfIt) {
    lintara::testing::App();
    SetLoggedIn(false);  // process-wide: an earlier client in this program may have left it set
    LoopbackHome env("kwardex-byhand", "127.0.7.2");
    ASSERT_TRUE(env.Started());
    ProductServices services;
    ui::TrayRecorder tray;
    CKWardexDlg dlg(services, tray);
    dlg.SetQuitHandler([] {});
    dlg.Create();
    ASSERT_TRUE(WaitUntil([&] { return tray.Icon() == skin::kIconLoggedIn; }, 20000));
    client::KLoginRegistry* registry = client::ProcessRegistry();
    ASSERT_NE(registry, nullptr);
    const client::KLoginRegistry::Identity me = registry->Current();
    ASSERT_FALSE(me.userId.empty());

    std::vector<std::pair<int64_t, int64_t>> toForm;
    ui::QtMessageTarget form([&](ui::PostedMessage& m) {
        if (m.id == ui::kMsgOperationDone) toForm.push_back({m.wParam, m.lParam});
    });
    ASSERT_EQ(registry->LogInByHand(me.userId, "", me.passForm, form.Handle(), true), 0);
    ASSERT_TRUE(WaitUntil([&] { return !toForm.empty(); }, 20000));
    ASSERT_EQ(toForm[0], (std::pair<int64_t, int64_t>{1, 0}));
    auto mainOwner = [&] {
        client::SharedSessionLock lock(registry->Lock());
        client::KLogin* main = registry->Main();
        return main ? main->Owner() : ui::TargetHandle{};
    };
    // Until the main window hears of it the session is the form's; the replaced session's own
    // end notice (result 0) may already have told the main window, which then took it over.
    const ui::TargetHandle owner = mainOwner();
    EXPECT_TRUE(owner == form.Handle() || owner == dlg.Handle());

    dlg.Handle().Post(ui::kMsgOperationDone, 1, 0);  // as the login form does
    ASSERT_TRUE(WaitUntil([&] { return mainOwner() == dlg.Handle(); }));

    // The push server goes away: the long connection fails, and the main window hears of it.
    env.Server().Stop();
    ASSERT_TRUE(WaitUntil([&] { return tray.Icon() == skin::kIconDefault; }, 20000));
    EXPECT_FALSE(IsLoggedIn());
    EXPECT_EQ(toForm.size(), 1u);
}

// A crash report left by an earlier run is offered once the client runs; OK sends it for the
// account that was logged in then, even though this run's session registers another account.
TEST(ClientIntegration, CrashReportOfAnEarlierRunIsOfferedOnceAndSent) {
    lintara::testing::App();
    SetLoggedIn(false);  // process-wide: an earlier client in this program may have left it set
    LoopbackHome env("kwardex-crash", "127.0.7.3");
    ASSERT_TRUE(env.Started());
    // As the earlier run left it (the store is process-wide, so it is set, not only written).
    std::ofstream(env.Home() / "data" / "Wardex.cfg") << "[Wardex]\nCurUserId=4242\n";
    account::AppSettings().SetAppValue(account::kKeyCurUserId, "4242");
    const std::string report = "2026-12-03_04_05_06.txt";
    std::ofstream(env.Home() / report) << "0000ABCD: ./kwardex(main+0x1f) [0xabcd]\nversion:1.2\r\n";
    env.Boxes().QueueAnswer(ui::kIdOk);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "the start after the crash" : "the start after that");
        SetLoggedIn(false);
        ProductServices services;
        ui::TrayRecorder tray;
        CKWardexDlg dlg(services, tray);
        dlg.SetQuitHandler([] {});
        dlg.Create();
        dlg.show();
        ASSERT_TRUE(WaitUntil([&] { return tray.Icon() == skin::kIconLoggedIn; }, 20000));
        if (run == 0) {
            ASSERT_TRUE(WaitUntil([&] { return !env.Server().Core().Store().CrashReports(4242).empty(); }, 20000));
        }
    }
    const auto boxes = env.Boxes().Boxes();
    ASSERT_EQ(boxes.size(), 1u);  // asked once, not again at the second start
    EXPECT_EQ(boxes[0].text, text::Utf8ToUtf16("非常遗憾，程序出了点问题即将关闭。\r\n点击【确定】把出错信息(" + report +
                                               ")发送给Lintara解决，点击【取消】关闭。"));
    EXPECT_EQ(boxes[0].style, unsigned(ui::kMbOkCancel | ui::kMbIconError));
    const auto stored = env.Server().Core().Store().CrashReports(4242);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].body, "Version:1.2\r\n0000ABCD: ./kwardex(main+0x1f) [0xabcd]\r\n\r\n");
    EXPECT_TRUE(crash::PendingCrashReports(env.Home()).empty());
}

}  // namespace
}  // namespace lintara::shell
