// A user with Chromium: installs Lintara (kwardex I writes the native host's manifests into the
// user's Chromium folder), the browser loads the extension, the user scans a page from a lone
// link and watches a news list from one of its links, confirms, and the watch arrives in the
// client, which the native host started because it was not running, and in the service.
// The browser part is tests/extension/webext/webext_e2e.mjs; this test sets the stage and
// checks what reached the client and the service.

#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/nubo/NativeHostIdentity.h"
#include "extension/browser/Handoff.h"
#include "kserver/ServiceCore.h"
#include "kserver/store/Store.h"
#include "platform/ipc/IpcNames.h"
#include "platform/ipc/NamedMutex.h"
#include "tests/support/LoopbackHome.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kBin = fs::path(LINTARA_BINARY_DIR) / "bin";
const fs::path kNpm = fs::path(LINTARA_SOURCE_DIR) / "tools" / "npm";
const fs::path kChromium = "/usr/bin/chromium";
const std::string kWatchName = "本地要闻";

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program to its end with standard output into `out`; its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv, const fs::path& out, std::chrono::seconds limit) {
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<char*> raw;
        for (const std::string& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
        raw.push_back(nullptr);
        ::execvp(raw[0], raw.data());
        ::_exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(50ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The line of the browser script's report: what it saw in the page and the windows.
Json::Value LastJsonLine(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    Json::Value value;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '{') continue;
        std::istringstream in(line);
        Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr);
    }
    return value;
}

std::vector<std::string> Strings(const Json::Value& array) {
    std::vector<std::string> out;
    for (const Json::Value& v : array) out.push_back(v.asString());
    return out;
}

// The client's account once it logged in; 0 before.
uint64_t LoggedInUser(const fs::path& home) {
    const std::string config = Read(home / "data" / "Wardex.cfg");
    const size_t at = config.find("CurUserId=");
    if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(config[at + 10]))) return 0;
    return std::stoull(config.substr(at + 10));
}

TEST(WebExtension, ChromiumWatchesANewsListAndScansFromALoneLink) {
    ASSERT_TRUE(fs::exists(kChromium)) << "chromium is missing: tools/deps.sh installs it";
    ASSERT_TRUE(fs::exists(kNpm / "node_modules" / "playwright-core")) << "tools/npm is not installed: run tools/deps.sh";

    lintara::testing::LoopbackHome stage("lintara-webext", "127.0.9.41");
    ASSERT_TRUE(stage.Started());
    const fs::path user = stage.Root() / "user";
    fs::create_directories(user);
    ::setenv("KWARDEX_HOME", stage.Home().c_str(), 1);
    ::setenv("HOME", user.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (user / ".config").c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_DESKTOP_DIR"}) ::unsetenv(v);
    // The client the native host starts runs offscreen here; on a desktop it gets the user's.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    // Installing: the App Paths entry the host starts the client from, and the host manifests.
    ASSERT_EQ(RunProgram({(kBin / "kwardex").string(), "I"}, stage.Root() / "install.out", 60s), 0)
        << Read(stage.Root() / "install.out");
    const fs::path chromiumProfile = user / ".config" / "chromium";
    const fs::path manifest = chromiumProfile / "NativeMessagingHosts" / (std::string(lintara::webext::kNativeHostName) + ".json");
    ASSERT_TRUE(fs::exists(manifest));
    EXPECT_FALSE(lintara::ipc::NamedMutex::IsHeld(lintara::ipc::kMutexName));  // no client yet

    const fs::path screens = fs::path(LINTARA_BINARY_DIR) / "screens";
    fs::create_directories(screens);
    const fs::path report = stage.Root() / "browser.out";
    const int rc = RunProgram({"node", LINTARA_SOURCE_DIR "/tests/extension/webext/webext_e2e.mjs", "--npm", kNpm.string(),
                        "--chromium", kChromium.string(), "--extension", LINTARA_BINARY_DIR "/webext/chromium",
                        "--profile", chromiumProfile.string(), "--screens", screens.string(), "--name", kWatchName},
                       report, 150s);
    const std::string said = Read(report);
    const Json::Value seen = LastJsonLine(said);
    // Whatever happened in the browser, a client it started ends with the test.
    struct ClientStopper {
        ~ClientStopper() {
            if (!lintara::ipc::NamedMutex::IsHeld(lintara::ipc::kMutexName)) return;
            lintara::browser::SendQuit();
            for (int i = 0; i < 200 && lintara::ipc::NamedMutex::IsHeld(lintara::ipc::kMutexName); ++i)
                std::this_thread::sleep_for(50ms);
        }
    } stopper;
    ASSERT_EQ(rc, 0) << said;

    EXPECT_EQ(seen["extensionId"].asString(), lintara::webext::kChromiumExtensionId);
    // The scan from a lone link: the question, then every link of the list outlined and the prompt.
    EXPECT_EQ(seen["scanCaption"].asString(), "Lintara提示");
    EXPECT_EQ(seen["scanQuestion"].asString(), "如果页面链接过多，分析所有可关注链接的过程可能消耗几十秒钟，请耐心等待");
    EXPECT_EQ(seen["promptText"].asString(),
              "下一步：右键点击任一带红框的链接，然后在右键菜单中选择“关注这些链接”。注意：并不是现在整个页面所有带红框的链接都将被关注，您只需右键点击您想关注的其中一个链接即可");
    const std::vector<std::string> list = {"n0", "n1", "n2", "n3", "n4", "n5"};
    EXPECT_EQ(Strings(seen["scanOutlined"]), list);
    // The next right-click in the page closed that interaction.
    EXPECT_TRUE(Strings(seen["outlinedAfterRightClick"]).empty());
    // The confirmation: the list dialog's texts, the group, the page title as the proposed name.
    EXPECT_EQ(Strings(seen["groupOutlined"]), list);
    const Json::Value& dialog = seen["dialog"];
    EXPECT_EQ(dialog["title"].asString(), "Lintara");
    EXPECT_EQ(dialog["question"].asString(), "您需要关注这些链接吗？点击确认实时关注");
    EXPECT_EQ(Strings(dialog["columns"]), (std::vector<std::string>{"序号", "标题", "链接"}));
    EXPECT_EQ(Strings(dialog["labels"]),
              (std::vector<std::string>{"关注名称:", "表中所有链接", "标题不重复", "确定", "取消"}));
    EXPECT_EQ(dialog["name"].asString(), "本地新闻");
    ASSERT_EQ(dialog["rows"].size(), 6u);
    EXPECT_EQ(Strings(dialog["rows"][2]).at(0), "2");
    EXPECT_EQ(Strings(dialog["rows"][2]).at(1), "地铁三号线延长段通车");
    EXPECT_NE(Strings(dialog["rows"][2]).at(2).find("/news/1003.html"), std::string::npos);
    // 表中所有链接: the container method takes every link of the list's container, the archive
    // link below the list too, and outlines them.
    EXPECT_EQ(Strings(seen["allLinksRows"]),
              (std::vector<std::string>{"港口节吸引创纪录人潮", "新图书馆下月开放", "地铁三号线延长段通车", "本周末气温回升",
                                        "市民公园完成改造", "老城区举办灯会", "更多新闻"}));
    std::vector<std::string> withArchive = list;
    withArchive.push_back("more");
    EXPECT_EQ(Strings(seen["allLinksOutlined"]), withArchive);
    EXPECT_TRUE(seen["handedOff"].asBool());
    // The toolbar button's menu.
    EXPECT_EQ(Strings(seen["toolbarItems"]), (std::vector<std::string>{"打开主程序", "关注不了？", "提示可关注链接"}));
    EXPECT_EQ(Strings(seen["toolbarTip"]),
              (std::vector<std::string>{"温馨提示", "添加关注:请右键点击一组并排链接中的其中一个，否则不会出现关注菜单。"}));
    EXPECT_TRUE(seen["openedMainProgram"].asBool());

    // The host started the client; it logged in and registered the watch with the service.
    EXPECT_TRUE(lintara::ipc::NamedMutex::IsHeld(lintara::ipc::kMutexName));
    uint64_t account = 0;
    std::vector<lintara::kserver::Watch> stored;
    for (int i = 0; i < 600 && stored.empty(); ++i) {
        if (!account) account = LoggedInUser(stage.Home());
        if (account) stored = stage.Server().Core().Store().Watches(account);
        if (stored.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(account, 0u) << "the client did not log in";
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, kWatchName);
    EXPECT_NE(stored[0].indexUrl.find("http://127.0.0.1:"), std::string::npos) << stored[0].indexUrl;
    EXPECT_NE(stored[0].indexUrl.find("/news.html"), std::string::npos) << stored[0].indexUrl;
    EXPECT_EQ(stored[0].displayUrl, stored[0].indexUrl);
    EXPECT_NE(stored[0].pathPlain.find("iMethod:1;"), std::string::npos) << stored[0].pathPlain;
    EXPECT_NE(stored[0].additionPlain.find("港口节吸引创纪录人潮"), std::string::npos) << stored[0].additionPlain;
    EXPECT_TRUE(stage.Boxes().Boxes().empty());
}

}  // namespace
