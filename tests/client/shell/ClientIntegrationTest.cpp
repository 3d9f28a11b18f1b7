// The whole client against the stand-in service on loopback: the main window with the
// product's parts registers an account, logs in (the tray shows the logged-in icon), takes
// pushed messages into its history and the tray's queue, and quits cleanly through the pipe
// while its long connection waits on a held poll.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "client/service/ServiceAddress.h"
#include "client/shell/CKWardexDlg.h"
#include "client/shell/ProductServices.h"
#include "client/shell/ShellState.h"
#include "platform/ipc/IpcNames.h"
#include "platform/ipc/PipeClient.h"
#include "platform/ipc/PipeFrame.h"
#include "platform/ui/MessageBox.h"
#include "service/KServer.h"
#include "tests/platform/ui/QtTestSupport.h"

namespace lintara::shell {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lintara::testing::WaitUntil;

TEST(ClientIntegration, RegistersLogsInAndQuitsWhileTheLongConnectionWaits) {
    lintara::testing::App();
    const fs::path root = fs::temp_directory_path() / ("kwardex-integration-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);

    service::KServerOptions options;
    options.host = "127.0.7.1";
    options.port = 0;
    options.holdSeconds = 30;
    service::KServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;

    const fs::path previous = fs::current_path();
    fs::current_path(root / "home");
    std::ofstream(root / "home" / "fc.txt") << options.host << ":" << server.Port();

    auto recorder = std::make_shared<ui::MessageBoxRecorder>();
    auto previousPresenter = ui::SetMessageBoxPresenter(recorder);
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
        EXPECT_TRUE(recorder->Boxes().empty());
    }
    ui::SetMessageBoxPresenter(previousPresenter);
    fs::current_path(previous);
    server.Stop();
    fs::remove_all(root);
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

}  // namespace
}  // namespace lintara::shell
