#include "client/core/account/KIniFile.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace lintara::account {
namespace {

using testing::ModeOf;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

TEST(KIniFile, WritesKeyEqualsValueLinesWithCrLf) {
    TempFolder home;
    KIniFile ini;
    EXPECT_FALSE(ini.Load("user.cfg"));  // missing: empty document, path remembered
    ini.SetValue("UserInfo", "id", "123");
    ini.SetValue("UserInfo", "UserName", "bob");
    ini.SetValue("UserInfo", "pass", "");
    ini.SetValue("Other", "k", "v");
    ini.SetValue("userinfo", "USERNAME", "alice");  // replaces in place, ignoring case
    const std::string expected =
        "[UserInfo]\r\nid=123\r\nUserName=alice\r\npass=\r\n\r\n\r\n[Other]\r\nk=v\r\n";
    EXPECT_EQ(ini.Text(), expected);
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadFile("user.cfg"), expected);
}

TEST(KIniFile, ReadsIgnoringCaseAndBlanks) {
    TempFolder home;
    WriteFile("w.cfg", "[Wardex]\r\nProxyType = 2\r\nproxy=host.example\r\nEmpty=\r\n");
    KIniFile ini;
    ASSERT_TRUE(ini.Load("w.cfg"));
    EXPECT_EQ(ini.GetValue("WARDEX", "proxytype"), "2");
    EXPECT_EQ(ini.GetValue("wardex", "Proxy"), "host.example");
    EXPECT_EQ(ini.GetValue("Wardex", "Empty"), "");
    EXPECT_EQ(ini.GetSetValue("Wardex", "Empty"), std::nullopt);
    EXPECT_EQ(ini.GetValue("Wardex", "Missing"), std::nullopt);
    EXPECT_EQ(ini.GetValue("Nowhere", "Proxy"), std::nullopt);
}

TEST(KIniFile, ValueCannotStartAnotherLine) {
    // A name from the service with a line break must not plant an "id=" line in user.cfg.
    TempFolder home;
    KIniFile ini;
    ini.Load("user.cfg");
    ini.SetValue("UserInfo", "id", "5");
    ini.SetValue("UserInfo", "UserName", "eve\r\nid=999");
    ini.SetValue("UserInfo", "pass", "p\nq");
    EXPECT_EQ(ini.Text(), "[UserInfo]\r\nid=5\r\nUserName=eve\r\npass=p\r\n");
    ASSERT_TRUE(ini.Save());
    KIniFile again;
    ASSERT_TRUE(again.Load("user.cfg"));
    EXPECT_EQ(again.GetValue("UserInfo", "id"), "5");
}

TEST(KIniFile, SaveKeepsModeOrUsesNewFileMode) {
    TempFolder home;
    KIniFile secret;  // new files are private unless told otherwise
    secret.Load("user.cfg");
    secret.SetValue("UserInfo", "pass", "x");
    ASSERT_TRUE(secret.Save());
    EXPECT_EQ(ModeOf("user.cfg"), 0600u);

    KIniFile open;
    open.Load("open.cfg");
    open.SetNewFileMode(0644);
    ASSERT_TRUE(open.Save());
    EXPECT_EQ(ModeOf("open.cfg"), 0644u);

    // An existing file keeps its mode whoever saves it.
    for (const char* name : {"user.cfg", "open.cfg"}) {
        const unsigned before = ModeOf(name);
        KIniFile other;
        other.Load(name);
        other.SetValue("UserInfo", "lastId", "7");
        ASSERT_TRUE(other.Save());
        EXPECT_EQ(ModeOf(name), before);
    }
    EXPECT_EQ(ReadFile("user.cfg"), "[UserInfo]\r\npass=x\r\nlastId=7\r\n");
}

TEST(KIniFile, FailedSaveLeavesOldFileAndNoLeftovers) {
    namespace fs = std::filesystem;
    TempFolder home;
    auto entries = [&] {
        return std::distance(fs::directory_iterator(home.path()), fs::directory_iterator());
    };
    KIniFile ini;
    ini.Load("missing-folder/a.cfg");
    ini.SetValue("S", "k", "v");
    EXPECT_FALSE(ini.Save());
    EXPECT_EQ(entries(), 0);

    // The temporary file is written but cannot replace the target: it is removed again.
    fs::create_directory("dir.cfg");
    KIniFile dir;
    dir.Load("dir.cfg");
    dir.SetValue("S", "k", "v");
    EXPECT_FALSE(dir.Save());
    EXPECT_EQ(entries(), 1);
    EXPECT_TRUE(fs::is_directory("dir.cfg"));

    WriteFile("keep.cfg", "[S]\r\nk=old\r\n");
    KIniFile keep;
    keep.Load("keep.cfg");
    keep.SetValue("S", "k", "new");
    fs::permissions(home.path(), fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) {  // root writes anyway
        EXPECT_FALSE(keep.Save());
        EXPECT_EQ(ReadFile("keep.cfg"), "[S]\r\nk=old\r\n");
    }
    fs::permissions(home.path(), fs::perms::owner_all);
    EXPECT_EQ(entries(), 2);
}

TEST(KIniFile, LoadReplacesTheDocument) {
    TempFolder home;
    WriteFile("a.cfg", "[S]\r\na=1\r\n");
    KIniFile ini;
    ini.SetValue("S", "b", "2");
    ASSERT_TRUE(ini.Load("a.cfg"));
    EXPECT_EQ(ini.GetValue("S", "a"), "1");
    EXPECT_EQ(ini.GetValue("S", "b"), std::nullopt);
    EXPECT_EQ(ini.Path(), "a.cfg");
}

}  // namespace
}  // namespace lintara::account
