// The kwardex program itself: one client per user session (a second one ends at once, without
// a word), the install letters that are not part of this build yet, a clean end on SIGTERM,
// a crash that leaves its report for the next start to send, and a client killed while its
// offline messages arrive that still ends up with each of them exactly once.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "kserver/KServer.h"
#include "kserver/ServiceCore.h"
#include "platform/registry/Registry.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kProgram = LINTARA_BINARY_DIR "/bin/kwardex";

// The titles in an account's history file, oldest first.
std::vector<std::string> HistoryTitles(const fs::path& file) {
    std::vector<std::string> titles;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT title FROM history ORDER BY id", -1, &st, nullptr) == SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                titles.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return titles;
}

class KwardexProcess : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kwardex-process-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
    }
    void TearDown() override {
        for (pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(root_);
    }

    // Starts kwardex with its own program home and runtime folder; output to out.
    pid_t Start(const std::vector<std::string>& args, const fs::path& out) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("KWARDEX_HOME", (root_ / "home").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> argv{const_cast<char*>(kProgram)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(kProgram, argv.data());
            ::_exit(127);
        }
        running_.push_back(pid);
        return pid;
    }

    // Waits for the process; its exit code, or -1 when it did not end in time.
    int Wait(pid_t pid, std::chrono::milliseconds limit) {
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(running_, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    bool LockHeld() const {
        fs::path lock = root_ / "run" / "lintara" / "KWardex.lock";
        int fd = ::open(lock.c_str(), O_RDONLY);
        if (fd < 0) return false;
        bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (!held) ::flock(fd, LOCK_UN);
        ::close(fd);
        return held;
    }

    static lintara::kserver::KServerOptions ServiceOptions(const char* host) {
        lintara::kserver::KServerOptions options;
        options.host = host;
        options.port = 0;
        return options;
    }
    // Starts the service and points the program home's fc.txt at it.
    bool StartService(lintara::kserver::KServer& server) {
        std::string error;
        if (!server.Start(&error)) {
            ADD_FAILURE() << error;
            return false;
        }
        std::ofstream(root_ / "home" / "fc.txt") << server.Host() << ":" << server.Port();
        return true;
    }
    // The account the client logged in as (CurUserId of its configuration); 0 after 30 s.
    uint64_t WaitForAccount() {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            const std::string config = Read(root_ / "home" / "data" / "Wardex.cfg");
            if (size_t at = config.find("CurUserId="); at != std::string::npos && std::isdigit(config[at + 10]))
                return std::stoull(config.substr(at + 10));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    static std::string Read(const fs::path& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    fs::path root_;
    std::vector<pid_t> running_;
};

TEST_F(KwardexProcess, ASecondClientEndsAtOnceSilentlyAndTheFirstEndsCleanlyOnSigterm) {
    pid_t first = Start({"A"}, root_ / "first.out");
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!LockHeld() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(LockHeld());

    auto started = Clock::now();
    pid_t second = Start({"A"}, root_ / "second.out");
    EXPECT_EQ(Wait(second, std::chrono::seconds(10)), 0);
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(Read(root_ / "second.out").find("kwardex:"), std::string::npos);  // no word of its own
    EXPECT_TRUE(LockHeld());

    ::kill(first, SIGTERM);
    EXPECT_EQ(Wait(first, std::chrono::seconds(10)), 0);
    EXPECT_FALSE(LockHeld());
    EXPECT_TRUE(fs::is_directory(root_ / "home"));
}

// A pop-up (or a hidden history or chat window) refuses to close; the end of the client must
// not depend on it.
TEST_F(KwardexProcess, SigtermEndsTheClientWhileAPopupIsShown) {
    lintara::kserver::KServer server(ServiceOptions("127.0.7.6"));
    ASSERT_TRUE(StartService(server));
    pid_t client = Start({"A"}, root_ / "client.out");
    const uint64_t userId = WaitForAccount();
    ASSERT_NE(userId, 0u) << Read(root_ / "client.out");
    // The account's login is recorded once the client has the push channel: then it is told.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(server.InjectPacket(userId, "type:3;Title0:通知;Content0:内容;"));
    const fs::path history = root_ / "home" / "data" / "users" / std::to_string(userId) / "history.dat";
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (HistoryTitles(history).empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(HistoryTitles(history), std::vector<std::string>{"通知"});  // shown as a pop-up too
    ::kill(client, SIGTERM);
    EXPECT_EQ(Wait(client, std::chrono::seconds(15)), 0) << Read(root_ / "client.out");
}

// Installing into a fresh program home and user folder from a terminal: the questions take
// their default answer and say so, every key and file is made (the desktop's shortcut in the
// folder the user's user-dirs.dirs names, here a Chinese desktop's ~/桌面, executable, with its
// icon in the user's icon theme); uninstalling removes them, and doing either twice is harmless.
TEST_F(KwardexProcess, InstallAndUninstallFromATerminal) {
    const fs::path user = root_ / "user";
    fs::create_directories(user / ".config");
    std::ofstream(user / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n";
    const std::string previousHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", user.c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DESKTOP_DIR"}) ::unsetenv(v);
    const fs::path program = fs::canonical(kProgram);
    const fs::path extension = program.parent_path().parent_path() / "lib" / "libNubo.so";
    const bool extensionBuilt = fs::exists(extension);
    const fs::path icons = user / ".local" / "share" / "icons" / "hicolor";
    const std::vector<fs::path> made = {user / "桌面" / "Lintara.desktop",
                                        user / ".local" / "share" / "applications" / "Lintara.desktop",
                                        user / ".config" / "autostart" / "KWardex.desktop",
                                        // the native host's manifests for the user's own browsers
                                        user / ".config" / "chromium" / "NativeMessagingHosts" / "com.lintara.nubo.json",
                                        user / ".config" / "google-chrome" / "NativeMessagingHosts" / "com.lintara.nubo.json",
                                        user / ".mozilla" / "native-messaging-hosts" / "com.lintara.nubo.json",
                                        icons / "16x16" / "apps" / "lintara.png",
                                        icons / "256x256" / "apps" / "lintara.png"};
    lintara::registry::Registry reg(root_ / "home" / "registry");
    const char* appPaths = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KWardex.exe";

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const fs::path out = root_ / "install.out";
        EXPECT_EQ(Wait(Start({"I"}, out), std::chrono::seconds(20)), extensionBuilt ? 0 : 1) << Read(out);
        const std::string said = Read(out);
        EXPECT_NE(said.find("设置主程序为开机自行启动将更好的接收信息，是否设置?"), std::string::npos) << said;
        EXPECT_NE(said.find(extensionBuilt ? "安装完成，如果正在使用浏览器，请重新启动浏览器。" : "安装失败。"),
                  std::string::npos)
            << said;
        EXPECT_EQ(reg.GetString(lintara::registry::Root::kLocalMachine, appPaths, ""), program.string());
        EXPECT_EQ(reg.GetString(lintara::registry::Root::kLocalMachine, appPaths, "Version"), "100");
        EXPECT_EQ(reg.GetString(lintara::registry::Root::kCurrentUser,
                                "Software\\Microsoft\\Internet Explorer\\Main\\", "Enable Browser Extensions"),
                  "yes");
        for (const fs::path& file : made) EXPECT_TRUE(fs::exists(file)) << file;
        // The browsers start the nubo beside the client, and only for our extension.
        const std::string chromium = Read(made[3]);
        EXPECT_NE(chromium.find("\"path\" : \"" + (program.parent_path() / "nubo").string() + "\""), std::string::npos)
            << chromium;
        EXPECT_NE(chromium.find("\"chrome-extension://pinhbcnebdaemplhjnkcmblfcpgpajap/\""), std::string::npos) << chromium;
        EXPECT_NE(Read(made[5]).find("\"nubo@lintara\""), std::string::npos) << Read(made[5]);
        EXPECT_TRUE((fs::status(made[0]).permissions() & fs::perms::owner_exec) != fs::perms::none);
        EXPECT_NE(Read(made[0]).find("Icon=lintara\n"), std::string::npos);
        EXPECT_FALSE(LockHeld());  // an install is no running client
    }
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(Wait(Start({"U"}, root_ / "uninstall.out"), std::chrono::seconds(20)), 0);
        EXPECT_FALSE(reg.KeyExists(lintara::registry::Root::kLocalMachine, appPaths));
        for (const fs::path& file : made) EXPECT_FALSE(fs::exists(file)) << file;
    }
    EXPECT_EQ(Wait(Start({"C"}, root_ / "access.out"), std::chrono::seconds(20)), 0);
    EXPECT_EQ(fs::status(root_ / "home").permissions() & fs::perms::all, fs::perms::owner_all);
    ::setenv("HOME", previousHome.c_str(), 1);
}

// A client killed by a segmentation fault leaves "%04d-%02d-%02d_%02d_%02d_%02d.txt" in its
// program home; the next start asks (without a display the question takes its default answer,
// OK, and says so) and sends the report for the account that was logged in.
TEST_F(KwardexProcess, CrashLeavesAReportThatTheNextStartSends) {
    lintara::kserver::KServer server(ServiceOptions("127.0.7.4"));
    ASSERT_TRUE(StartService(server));
    pid_t first = Start({"A"}, root_ / "first.out");
    const uint64_t userId = WaitForAccount();
    ASSERT_NE(userId, 0u) << Read(root_ / "first.out");
    ::kill(first, SIGSEGV);
    EXPECT_EQ(Wait(first, std::chrono::seconds(10)), 128 + SIGSEGV);

    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator(root_ / "home")) {
        const std::string name = entry.path().filename().string();
        int y, mo, d, h, mi, se;
        char tail[8] = {};
        if (std::sscanf(name.c_str(), "%4d-%2d-%2d_%2d_%2d_%2d%7s", &y, &mo, &d, &h, &mi, &se, tail) == 7 &&
            std::string(tail) == ".txt" && name.size() == 23)
            reports.push_back(entry.path());
    }
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = Read(reports[0]);
    EXPECT_NE(report.find("kwardex"), std::string::npos) << report;  // frames name the program
    EXPECT_NE(report.find("version:"), std::string::npos) << report;

    pid_t second = Start({"A"}, root_ / "second.out");
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (server.Core().Store().CrashReports(userId).empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto stored = server.Core().Store().CrashReports(userId);
    ASSERT_EQ(stored.size(), 1u) << Read(root_ / "second.out");
    EXPECT_EQ(stored[0].body.rfind("Version:", 0), 0u) << stored[0].body;
    EXPECT_NE(stored[0].body.find("kwardex"), std::string::npos);
    const std::string said = Read(root_ / "second.out");
    EXPECT_NE(said.find("点击【确定】把出错信息(" + reports[0].filename().string() + ")发送给Lintara解决"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("-> OK"), std::string::npos) << said;

    ::kill(second, SIGTERM);
    EXPECT_EQ(Wait(second, std::chrono::seconds(10)), 0);
}

TEST_F(KwardexProcess, KilledWhileOfflineMessagesArriveItStillStoresEachExactlyOnce) {
    lintara::kserver::KServer server(ServiceOptions("127.0.7.5"));
    ASSERT_TRUE(StartService(server));
    pid_t first = Start({"A"}, root_ / "first.out");
    const uint64_t userId = WaitForAccount();
    ASSERT_NE(userId, 0u) << Read(root_ / "first.out");
    ::kill(first, SIGKILL);
    ASSERT_EQ(Wait(first, std::chrono::seconds(10)), 128 + SIGKILL);

    // Messages for the account while no client runs.
    std::vector<std::string> expected;
    for (int i = 0; i < 30; ++i) {
        expected.push_back("消息" + std::to_string(i));
        ASSERT_TRUE(server.InjectPacket(userId, "type:3;Title0:" + expected.back() + ";Content0:c;"));
    }
    const fs::path history = root_ / "home" / "data" / "users" / std::to_string(userId) / "history.dat";

    // Killed at several points of its start: before, during and after the replay.
    for (int delayMs : {0, 200, 400, 700, 1000, 1500}) {
        SCOPED_TRACE(delayMs);
        pid_t killed = Start({"A"}, root_ / "killed.out");
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(killed, SIGKILL);
        ASSERT_EQ(Wait(killed, std::chrono::seconds(10)), 128 + SIGKILL);
        std::vector<std::string> titles = HistoryTitles(history);
        ASSERT_LE(titles.size(), expected.size());
        EXPECT_TRUE(std::equal(titles.begin(), titles.end(), expected.begin()));  // a prefix, no repeats
    }

    pid_t last = Start({"A"}, root_ / "last.out");
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (HistoryTitles(history).size() < expected.size() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // nothing more may follow
    ::kill(last, SIGTERM);
    EXPECT_EQ(Wait(last, std::chrono::seconds(10)), 0);
    EXPECT_EQ(HistoryTitles(history), expected) << Read(root_ / "last.out");
}

}  // namespace
