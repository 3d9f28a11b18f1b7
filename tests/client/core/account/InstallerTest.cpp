// Installing and removing the client into a fresh program home and user folders: every key and
// file the install makes, the refusal without rights to the registry, the missing extension
// file, the autostart answer, and an uninstall that removes exactly what the install added.

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client/core/account/Autostart.h"
#include "client/core/account/InstallTexts.h"
#include "client/core/account/KInstaller.h"
#include "common/nubo/NativeHostIdentity.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "tests/support/InstallTestPaths.h"
#include "tests/support/TempFolder.h"

namespace lintara::account {
namespace {
namespace fs = std::filesystem;
using registry::Root;
using testing::ReadFile;
using testing::TempFolder;

// Each test gets a fresh temp home, a registry stored below it, and install paths inside it.
// Message boxes go to a recorder, and program starts are recorded instead of run.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        // The recorder answers boxes from a queue of preset answers and keeps every box it was
        // shown.
        boxes_ = std::make_shared<ui::MessageBoxRecorder>();
        previous_ = ui::SetMessageBoxPresenter(boxes_);
        ::setenv("LINTARA_FAKE_EXTENSION_LOG", (home_.path() / "extension.log").c_str(), 1);
        ::unsetenv("LINTARA_FAKE_EXTENSION_RESULT");
        // All install targets lie inside the temp home, so nothing outside it is touched.
        paths_ = testing::TestInstallPaths(home_.path());
    }
    // Restoring the previous presenter keeps the recorder out of later tests.
    void TearDown() override { ui::SetMessageBoxPresenter(previous_); }

    KInstaller Make() {
        KInstaller installer(reg_, paths_);
        // Replacing start means no real process is launched. Each call is stored as the program
        // followed by its arguments, space-separated, and reported as succeeding.
        installer.start = [this](const fs::path& program, const std::vector<std::string>& args) {
            std::string line = program.string();
            for (const std::string& a : args) line += " " + a;
            started_.push_back(line);
            return true;
        };
        return installer;
    }
    std::vector<std::string> ExtensionCalls() {
        std::vector<std::string> calls;
        // The fake extension appends one line per entry point call; with no log yet the list is
        // empty.
        std::ifstream in(home_.path() / "extension.log");
        for (std::string line; std::getline(in, line);) calls.push_back(line);
        return calls;
    }
    // Every file below a folder, relative to it.
    static std::vector<std::string> Files(const fs::path& root) {
        std::vector<std::string> files;
        std::error_code ec;
        // The error_code form yields an empty list for a missing folder instead of throwing.
        // Sorting makes the comparisons independent of traversal order.
        for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
            if (it->is_regular_file()) files.push_back(fs::relative(it->path(), root).string());
        std::sort(files.begin(), files.end());
        return files;
    }

    TempFolder home_;
    InstallPaths paths_;
    registry::Registry reg_{home_.path() / "home" / "registry"};
    std::shared_ptr<ui::MessageBoxRecorder> boxes_;
    std::shared_ptr<ui::MessageBoxPresenter> previous_;
    std::vector<std::string> started_;
};

TEST_F(Installer, InstallMakesEveryEntryAndUninstallRemovesThemAll) {
    // The user folder is snapshotted so the uninstall can be checked against it later.
    const std::vector<std::string> userFilesBefore = Files(home_.path() / "user");
    // The single queued answer goes to the autostart question.
    boxes_->QueueAnswer(ui::kIdYes);  // autostart
    ASSERT_TRUE(Make().Install());

    // A fresh install records version 100 and sets the key's default value to the program path.
    EXPECT_EQ(reg_.GetString(Root::kLocalMachine, kAppPathsKey, "Version"), "100");
    EXPECT_EQ(reg_.GetString(Root::kLocalMachine, kAppPathsKey, ""), paths_.program.string());
    EXPECT_EQ(reg_.GetString(Root::kCurrentUser, kBrowserMainKey, kEnableExtensions), "yes");
    EXPECT_EQ(reg_.GetString(Root::kLocalMachine, kRunKey, kRunValue), paths_.program.string() + " M");
    EXPECT_TRUE(fs::exists(paths_.autostartDir / kAutostartFileName));
    // ShortcutFile(true) is the desktop's entry; its path appears in the gio command expected
    // below.
    const fs::path desktopEntry = KInstaller(reg_, paths_).ShortcutFile(true);
    for (bool desktop : {true, false}) {
        const fs::path file = KInstaller(reg_, paths_).ShortcutFile(desktop);
        const std::string entry = ReadFile(file);
        EXPECT_NE(entry.find("Name=Lintara\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find("Exec=\"" + paths_.program.string() + "\"\n"), std::string::npos) << entry;
        // Path makes the program start in its own folder.
        EXPECT_NE(entry.find("Path=" + paths_.program.parent_path().string() + "\n"), std::string::npos) << entry;
        EXPECT_NE(entry.find("Icon=lintara\n"), std::string::npos) << entry;
        // A desktop starts an entry of its desktop folder only when it may be executed.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0755)) << file;
    }
    // The icon the entries name, in every size the skin's script draws.
    const std::vector<std::string> sizes = {"128x128", "16x16", "22x22", "24x24", "256x256", "32x32", "48x48", "64x64"};
    std::vector<std::string> icons;
    // The sizes are listed in string order ("128x128" before "16x16") to match the sorted Files
    // result.
    for (const std::string& size : sizes) icons.push_back(size + "/apps/lintara.png");
    EXPECT_EQ(Files(paths_.iconTheme), icons);
    // The installed icon is a byte-for-byte copy of the source icon.
    EXPECT_EQ(ReadFile(paths_.iconTheme / "48x48" / "apps" / "lintara.png"),
              ReadFile(paths_.iconSource / "48x48" / "apps" / "lintara.png"));
    // The fake records only the in-process build's registration; the other build goes through the
    // regsvr command recorded in started_.
    EXPECT_EQ(ExtensionCalls(), std::vector<std::string>{"register"});
    // The desktop's entry is marked trusted (GNOME starts it then without asking).
    EXPECT_EQ(started_, (std::vector<std::string>{
                            paths_.gio.string() + " set " + desktopEntry.string() + " metadata::trusted true",
                            paths_.regsvr.string() + " /s " + paths_.extension64.string()}));
    auto boxes = boxes_->Boxes();
    // The autostart question is the only box a clean install shows.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, text::Utf8ToUtf16(install_texts::kAutostartQuestion));
    EXPECT_EQ(boxes[0].caption, u"温馨提示");
    EXPECT_EQ(boxes[0].style, ui::kMbYesNo | ui::kMbIconInformation);
    // The user's own browsers find the native host beside the client, for our extension only.
    for (const HostManifestFolder& folder : paths_.hostManifests)
        EXPECT_EQ(ReadFile(HostManifestFile(folder)), HostManifestText(paths_.nativeHost, folder.firefox));
    // The manifests point at paths_.nativeHost, so they count as in place for this installation.
    EXPECT_TRUE(HostManifestsInPlace(paths_.hostManifests, paths_.nativeHost));
    // The program home stays its owner's alone.
    EXPECT_EQ(fs::status(paths_.programHome).permissions() & fs::perms::all, fs::perms::owner_all);

    // A second install is harmless: the version stays, the path is written again.
    reg_.SetString(Root::kLocalMachine, kAppPathsKey, "Version", "7");
    // Both values are changed so the second install shows which one it rewrites and which it
    // keeps.
    reg_.SetString(Root::kLocalMachine, kAppPathsKey, "", "/elsewhere");
    boxes_->QueueAnswer(ui::kIdYes);
    ASSERT_TRUE(Make().Install());
    // The existing version survives a reinstall, while the path is set back to the program.
    EXPECT_EQ(reg_.GetString(Root::kLocalMachine, kAppPathsKey, "Version"), "7");
    EXPECT_EQ(reg_.GetString(Root::kLocalMachine, kAppPathsKey, ""), paths_.program.string());

    // Clearing the record leaves only the uninstall's commands to compare.
    started_.clear();
    Make().Uninstall();
    EXPECT_FALSE(reg_.KeyExists(Root::kLocalMachine, kAppPathsKey));
    EXPECT_FALSE(AutostartPresent(reg_));
    EXPECT_FALSE(HostManifestsInPlace(paths_.hostManifests, paths_.nativeHost));
    // Only files the install added are removed; whatever the user folder held before is still
    // there.
    EXPECT_EQ(Files(home_.path() / "user"), userFilesBefore);
    EXPECT_TRUE(Files(paths_.iconTheme).empty());
    // The log keeps the two earlier registrations; the uninstall adds exactly one unregister call.
    EXPECT_EQ(ExtensionCalls(), (std::vector<std::string>{"register", "register", "unregister"}));
    EXPECT_EQ(started_, std::vector<std::string>{paths_.regsvr.string() + " /u /s " + paths_.extension64.string()});
    // The browser switch is the user's setting: uninstalling does not take it back.
    EXPECT_EQ(reg_.GetString(Root::kCurrentUser, kBrowserMainKey, kEnableExtensions), "yes");
    // Uninstalling with nothing installed must neither fail nor leave a key behind.
    Make().Uninstall();  // and a second uninstall is harmless
    EXPECT_FALSE(reg_.KeyExists(Root::kLocalMachine, kAppPathsKey));
}

TEST_F(Installer, WithoutGioTheEntriesAreMadeAndNothingIsMarked) {
    // An empty gio path means no trust-marking command is run.
    paths_.gio.clear();
    boxes_->QueueAnswer(ui::kIdNo);
    ASSERT_TRUE(Make().Install());
    EXPECT_TRUE(fs::exists(KInstaller(reg_, paths_).ShortcutFile(true)));
    // Only the other build's registration command is started.
    EXPECT_EQ(started_, std::vector<std::string>{paths_.regsvr.string() + " /s " + paths_.extension64.string()});
}

// The desktop folder is the one the user's user-dirs.dirs names (in the desktop's language),
// then the variable of that name, then ~/Desktop.
TEST(InstallPaths, TheDesktopFolderIsTheOneTheUsersUserDirsName) {
    TempFolder home;
    // HOME is saved and later restored, because DefaultInstallPaths reads it. The XDG variables
    // are cleared so that the paths derive from HOME alone.
    const std::string previousHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    fs::create_directories(home.path() / ".config");
    struct Case {
        const char* name;
        std::string dirsFile;  // empty: no file
        const char* variable;  // XDG_DESKTOP_DIR, or null
        fs::path desktop;
    } cases[] = {
        {"named in Chinese", "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n",
         "/elsewhere", home.path() / "桌面"},
        {"absolute", "XDG_DESKTOP_DIR=\"/srv/desk top\"\n", nullptr, "/srv/desk top"},
        {"the home itself", "XDG_DESKTOP_DIR=\"$HOME\"\n", nullptr, home.path()},
        {"no such line", "XDG_MUSIC_DIR=\"$HOME/音乐\"\n", "/from/variable", "/from/variable"},
        {"a value no file may hold", "XDG_DESKTOP_DIR=relative\n", nullptr, home.path() / "Desktop"},
        {"no file", "", nullptr, home.path() / "Desktop"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed on every pass so one case's file cannot leak into the next.
        fs::remove(home.path() / ".config" / "user-dirs.dirs");
        if (!c.dirsFile.empty()) std::ofstream(home.path() / ".config" / "user-dirs.dirs") << c.dirsFile;
        if (c.variable) ::setenv("XDG_DESKTOP_DIR", c.variable, 1);
        else ::unsetenv("XDG_DESKTOP_DIR");
        EXPECT_EQ(DefaultInstallPaths().desktopDir, c.desktop);
    }
    ::unsetenv("XDG_DESKTOP_DIR");
    // With XDG_DATA_HOME unset, icons go below HOME/.local/share.
    EXPECT_EQ(DefaultInstallPaths().iconTheme, home.path() / ".local" / "share" / "icons" / "hicolor");
    ::setenv("HOME", previousHome.c_str(), 1);
}

TEST_F(Installer, AnsweringNoLeavesAutostartOff) {
    boxes_->QueueAnswer(ui::kIdNo);
    ASSERT_TRUE(Make().Install());
    EXPECT_FALSE(AutostartPresent(reg_));
    // Answering No leaves out the registry value and the autostart desktop file.
    EXPECT_FALSE(fs::exists(paths_.autostartDir / kAutostartFileName));
}

TEST_F(Installer, ExtensionProblemsAreShownAndOnlyTheInProcessBuildDecides) {
    struct Case {
        const char* name;
        bool missing64;
        const char* result;  // of the in-process build's DllRegisterServer
        bool expected;
        std::string box;
    } cases[] = {
        {"other build missing", true, "0", true, "注册" + paths_.extension64.string() + " 文件的时候，发生错误：该文件不存在！\r\n"},
        {"registration refused", false, "0x80004005", false, "注册" + paths_.extension.string() + " 文件的时候，发生错误：(80004005),"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_->Clear();
        // In the second case the other build's file is present, so the refusal is the only problem
        // shown.
        if (c.missing64) fs::remove(paths_.extension64);
        else std::ofstream(paths_.extension64) << "x";
        ::setenv("LINTARA_FAKE_EXTENSION_RESULT", c.result, 1);
        // The OK answers the error box and the No answers the autostart question that follows.
        boxes_->QueueAnswer(ui::kIdOk);
        boxes_->QueueAnswer(ui::kIdNo);
        EXPECT_EQ(Make().Install(), c.expected);
        auto boxes = boxes_->Boxes();
        ASSERT_FALSE(boxes.empty());
        // rfind with position 0 matches only at the start, so this checks that the text begins
        // with the expected prefix.
        EXPECT_EQ(text::Utf16ToUtf8(boxes[0].text).rfind(c.box, 0), 0u) << text::Utf16ToUtf8(boxes[0].text);
        EXPECT_EQ(boxes[0].caption, u"错误");
        EXPECT_EQ(boxes[0].style, ui::kMbOk | ui::kMbIconError);
    }
}

TEST_F(Installer, WithoutRightsToTheRegistryNothingElseIsTouched) {
    // The registry's folder cannot be made: a file stands where its parent should be.
    std::ofstream(home_.path() / "blocked") << "x";
    registry::Registry blocked(home_.path() / "blocked" / "registry");
    KInstaller installer(blocked, paths_);
    EXPECT_FALSE(installer.Install());
    auto boxes = boxes_->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"安装失败，请以管理员登录安装。");
    EXPECT_EQ(boxes[0].caption, u"提示");
    // The install stops before creating user files or calling the extension.
    EXPECT_TRUE(Files(home_.path() / "user").empty());
    EXPECT_TRUE(ExtensionCalls().empty());
}

TEST_F(Installer, HostManifestsNameThisHostAndOnlyOurExtension) {
    // A path that JSON must escape still arrives whole.
    const fs::path host = home_.path() / "odd \"dir\\" / "nubo";
    ASSERT_TRUE(WriteHostManifests(paths_.hostManifests, host));
    for (const HostManifestFolder& folder : paths_.hostManifests) {
        Json::Value manifest;
        std::istringstream in(ReadFile(HostManifestFile(folder)));
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &manifest, nullptr));
        EXPECT_EQ(manifest["name"].asString(), webext::kNativeHostName);
        EXPECT_EQ(manifest["path"].asString(), host.string());
        EXPECT_EQ(manifest["type"].asString(), "stdio");
        const Json::Value& allowed = manifest[folder.firefox ? "allowed_extensions" : "allowed_origins"];
        ASSERT_EQ(allowed.size(), 1u);
        EXPECT_EQ(allowed[0].asString(), folder.firefox ? std::string(webext::kFirefoxExtensionId)
                                                        : "chrome-extension://" + std::string(webext::kChromiumExtensionId) + "/");
    }
    EXPECT_TRUE(HostManifestsInPlace(paths_.hostManifests, host));
    // Manifests of an installation elsewhere are not this one's.
    EXPECT_FALSE(HostManifestsInPlace(paths_.hostManifests, paths_.nativeHost));

    // A browser folder that cannot be made costs that browser alone.
    std::vector<HostManifestFolder> folders = paths_.hostManifests;
    std::ofstream(home_.path() / "user" / "blocked") << "x";
    folders.push_back({home_.path() / "user" / "blocked" / "NativeMessagingHosts", false});
    // One folder that cannot be made turns the result false. The others are still written, which
    // is why the original folders check true next.
    EXPECT_FALSE(WriteHostManifests(folders, paths_.nativeHost));
    EXPECT_TRUE(HostManifestsInPlace(paths_.hostManifests, paths_.nativeHost));
    EXPECT_FALSE(HostManifestsInPlace(folders, paths_.nativeHost));
}

}  // namespace
}  // namespace lintara::account
