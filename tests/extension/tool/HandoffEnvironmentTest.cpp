// A client started by the hand-off gets the user's own environment: nubo runs its page engine
// offscreen (and quiet, and without the engine's sandbox as root), and none of that may reach
// the client it starts, or the client would come up without a tray and answer every box by
// itself. The client here is a stand-in that writes down what it was started with.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "common/nubo/NuboIds.h"
#include "platform/registry/Registry.h"
#include "tests/support/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using lintara::testing::ChildProcess;
using lintara::testing::EnvChanges;

using Vars = std::map<std::string, std::string>;

Vars ReadEnvironment(const fs::path& file) {
    Vars vars;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (size_t eq = line.find('='); eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    return vars;
}

struct EnvironmentCase {
    const char* name;  // of the test case
    const char* what;
    EnvChanges user;  // the user's session, as nubo is started in it
};

// Every variable nubo may set for itself, and the display variables around them.
const char* const kWatched[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QTWEBENGINE_CHROMIUM_FLAGS",
                                "QTWEBENGINE_DISABLE_SANDBOX"};

class HandoffEnvironment : public ::testing::TestWithParam<EnvironmentCase> {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("handoff-env-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
        ::setenv("KWARDEX_HOME", (root_ / "home").c_str(), 1);
        lintara::registry::Registry reg = lintara::registry::Registry::Default();
        ASSERT_TRUE(reg.CreateKey(lintara::registry::Root::kLocalMachine, lintara::browser::kAppPathsKey));
        ASSERT_TRUE(reg.SetString(lintara::registry::Root::kLocalMachine, lintara::browser::kAppPathsKey, "",
                                  LINTARA_BINARY_DIR "/tests/client_stand_in"));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path root_;
};

TEST_P(HandoffEnvironment, TheStartedClientGetsTheUsersOwnVariables) {
    const EnvironmentCase& c = GetParam();
    EnvChanges env = c.user;
    for (const char* name : kWatched)
        if (!env.count(name)) env[name] = std::nullopt;
    env["KWARDEX_HOME"] = (root_ / "home").string();
    env["XDG_RUNTIME_DIR"] = (root_ / "run").string();
    ChildProcess nubo({LINTARA_BINARY_DIR "/bin/nubo", "watch", LINTARA_SOURCE_DIR "/tests/fixtures/count3.html",
                       "--link", "0", "--name", "env", "--offline"},
                      env, root_ / "nubo.log");
    ASSERT_EQ(nubo.Wait(std::chrono::seconds(60)), 0) << c.what;

    const Vars started = ReadEnvironment(root_ / "home" / "started-environment.txt");
    ASSERT_FALSE(started.empty()) << c.what << ": the client was not started";
    for (const char* name : kWatched) {
        const std::optional<std::string>& user = env[name];
        auto it = started.find(name);
        if (user) {
            EXPECT_TRUE(it != started.end() && it->second == *user) << c.what << ": " << name;
        } else {
            EXPECT_TRUE(it == started.end()) << c.what << ": " << name << "=" << it->second << " was not the user's";
        }
    }
    for (const auto& [name, value] : started) EXPECT_FALSE(name.starts_with("LINTARA_")) << c.what << ": " << name;
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, HandoffEnvironment,
    ::testing::Values(
        EnvironmentCase{"X11", "an X session", {{"DISPLAY", ":77"}}},
        EnvironmentCase{"Wayland", "a Wayland session", {{"WAYLAND_DISPLAY", "wayland-9"}}},
        EnvironmentCase{"EngineFlags", "engine flags the user set",
                        {{"DISPLAY", ":77"}, {"QTWEBENGINE_CHROMIUM_FLAGS", "--lang=zh"}}},
        EnvironmentCase{"UsersOwnPlatform", "the user's own offscreen and sandbox choice",
                        {{"QT_QPA_PLATFORM", "offscreen"}, {"QTWEBENGINE_DISABLE_SANDBOX", "1"}}},
        EnvironmentCase{"NoDisplay", "no display at all", {}}),
    [](const ::testing::TestParamInfo<EnvironmentCase>& info) { return std::string(info.param.name); });

}  // namespace
