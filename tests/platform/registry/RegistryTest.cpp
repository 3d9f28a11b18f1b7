/*
 * Exercises Registry, a store of typed string and 32-bit values under backslash-separated key
 * paths, kept in one file per root inside the directory given to its constructor. Each test starts
 * from an empty directory made by the fixture, so anything one instance writes reaches another
 * only through those files. The tests cover values surviving a new instance, keys matched without
 * regard to case, deletion, saves that fail, a classes root merged from user and machine, damaged
 * lines, and two processes writing at once.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/registry/Registry.h"

using namespace lintara::registry;
namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep runs in different processes apart, and remove_all
        // clears anything left over from an interrupted run.
        dir_ = fs::temp_directory_path() /
               ("registry-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

constexpr char kAppPaths[] = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KWardex.exe";

}  // namespace

TEST_F(RegistryTest, ValuesSurviveANewInstanceAndKeysIgnoreCase) {
    {
        Registry reg(dir_);
        ASSERT_TRUE(reg.SetString(Root::kLocalMachine, kAppPaths, "", "/opt/kwardex"));
        // 0xFFFFFFFF checks that the whole unsigned 32-bit range survives a save and reload.
        ASSERT_TRUE(reg.SetDword(Root::kCurrentUser, "Software\\Lintara", "Count", 0xFFFFFFFFu));
        // The stored lines are tab-separated, as the damaged-lines test shows. A tab, a newline, a
        // percent sign and a control byte inside a value must still come back unchanged.
        ASSERT_TRUE(reg.SetString(Root::kCurrentUser, "Software\\Lintara", "Odd", "a\tb\nc%d\x01"));
    }
    Registry reg(dir_);
    EXPECT_EQ(reg.GetString(Root::kLocalMachine, kAppPaths, ""), "/opt/kwardex");
    // Different letter case and a trailing backslash must resolve to the same key.
    EXPECT_EQ(reg.GetString(Root::kLocalMachine, "software\\MICROSOFT\\windows\\currentversion\\"
                                                 "app paths\\kwardex.EXE\\", ""),
              "/opt/kwardex");
    EXPECT_EQ(reg.GetDword(Root::kCurrentUser, "Software\\Lintara", "count"), 0xFFFFFFFFu);
    EXPECT_EQ(reg.GetString(Root::kCurrentUser, "Software\\Lintara", "Odd"), "a\tb\nc%d\x01");
    // Wrong type, wrong root, missing name.
    EXPECT_FALSE(reg.GetString(Root::kCurrentUser, "Software\\Lintara", "Count"));
    EXPECT_FALSE(reg.GetString(Root::kCurrentUser, kAppPaths, ""));
    EXPECT_FALSE(reg.GetString(Root::kLocalMachine, kAppPaths, "Path"));
    // Ancestors exist as keys.
    EXPECT_TRUE(reg.KeyExists(Root::kLocalMachine, "Software\\Microsoft"));
    EXPECT_EQ(reg.SubKeys(Root::kLocalMachine, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths"),
              std::vector<std::string>{"KWardex.exe"});

    // After a successful save the machine file must have mode 0600, and no .tmp file may be left
    // beside it.
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "HKLM.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir_ / "HKLM.reg.tmp"));
}

TEST_F(RegistryTest, DeleteKeyTakesSubKeysButNotSiblings) {
    Registry reg(dir_);
    reg.SetString(Root::kCurrentUser, "A\\B\\C", "v", "1");
    reg.SetString(Root::kCurrentUser, "A\\BB", "v", "2");
    // Deleting a\b takes A\B and everything below it. A\BB, which only shares the text prefix,
    // must survive, so matching is by whole path component.
    EXPECT_TRUE(reg.DeleteKey(Root::kCurrentUser, "a\\b"));
    EXPECT_FALSE(reg.KeyExists(Root::kCurrentUser, "A\\B\\C"));
    EXPECT_FALSE(reg.KeyExists(Root::kCurrentUser, "A\\B"));
    EXPECT_EQ(reg.GetString(Root::kCurrentUser, "A\\BB", "v"), "2");
    EXPECT_FALSE(reg.DeleteKey(Root::kCurrentUser, "A\\B"));
    // Value names also ignore case: "V" deletes "v".
    EXPECT_TRUE(reg.DeleteValue(Root::kCurrentUser, "A\\BB", "V"));
    EXPECT_TRUE(reg.ValueNames(Root::kCurrentUser, "A\\BB").empty());
    // An empty key path is refused; values cannot sit on the root itself.
    EXPECT_FALSE(reg.SetString(Root::kCurrentUser, "", "v", "root itself"));
}

TEST_F(RegistryTest, ADeleteThatCannotBeSavedIsNoRemoval) {
    Registry reg(dir_);
    ASSERT_TRUE(reg.SetString(Root::kCurrentUser, "A\\B", "v", "1"));
    // A folder where the temporary file goes makes every save fail (even for root).
    fs::create_directories(dir_ / "HKCU.reg.tmp");
    EXPECT_FALSE(reg.DeleteValue(Root::kCurrentUser, "A\\B", "v"));
    EXPECT_FALSE(reg.DeleteKey(Root::kCurrentUser, "A"));
    EXPECT_FALSE(reg.SetString(Root::kCurrentUser, "A\\B", "w", "2"));
    EXPECT_EQ(reg.GetString(Root::kCurrentUser, "A\\B", "v"), "1");
    fs::remove(dir_ / "HKCU.reg.tmp");
    EXPECT_TRUE(reg.DeleteKey(Root::kCurrentUser, "A"));
    EXPECT_FALSE(reg.KeyExists(Root::kCurrentUser, "A\\B"));
}

TEST_F(RegistryTest, ClassesRootMergesUserOverMachine) {
    Registry reg(dir_);
    // Until per-user mode is on, classes-root writes land under Software\Classes of the machine
    // root.
    reg.SetString(Root::kClassesRoot, "CLSID\\{1}", "", "machine");
    EXPECT_EQ(reg.GetString(Root::kLocalMachine, "Software\\Classes\\CLSID\\{1}", ""), "machine");
    reg.SetClassesRootPerUser(true);
    reg.SetString(Root::kClassesRoot, "CLSID\\{1}", "", "user");
    reg.SetString(Root::kClassesRoot, "CLSID\\{2}", "", "user only");
    EXPECT_EQ(reg.GetString(Root::kClassesRoot, "CLSID\\{1}", ""), "user");
    // In per-user mode, reads prefer the user's value, and SubKeys returns keys from both sides
    // without duplicates.
    EXPECT_EQ(reg.SubKeys(Root::kClassesRoot, "CLSID"), (std::vector<std::string>{"{1}", "{2}"}));
    EXPECT_TRUE(reg.DeleteKey(Root::kClassesRoot, "CLSID\\{1}"));
    EXPECT_FALSE(reg.KeyExists(Root::kClassesRoot, "CLSID\\{1}"));
}

TEST_F(RegistryTest, DamagedLinesAreSkippedAndTheRestIsRead) {
    fs::create_directories(dir_);
    // The lines are: one that cannot be parsed, a good string, a dword that is not a number, a
    // dword too big for 32 bits, and a string line with no value. Only "name" may remain.
    std::ofstream(dir_ / "HKCU.reg") << "garbage\nS\tK\tname\tgood\nD\tK\tn\tnot-a-number\n"
                                        "D\tK\tbig\t99999999999\nS\tK\tshort\n";
    Registry reg(dir_);
    EXPECT_EQ(reg.GetString(Root::kCurrentUser, "K", "name"), "good");
    EXPECT_EQ(reg.ValueNames(Root::kCurrentUser, "K"), std::vector<std::string>{"name"});
}

TEST_F(RegistryTest, WritersInTwoProcessesLoseNothing) {
    // After fork, both processes run the same loop with their own instance, writing 25 differently
    // named values each.
    pid_t child = ::fork();
    const char* who = child == 0 ? "child" : "parent";
    Registry reg(dir_);
    bool ok = true;
    for (int i = 0; i < 25; ++i)
        ok = reg.SetDword(Root::kCurrentUser, "Software\\Race", std::string(who) + std::to_string(i), i) && ok;
    // The child leaves with _exit, so it skips gtest's teardown and the fixture's TearDown, which
    // would remove the shared directory.
    if (child == 0) _exit(ok ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(ok);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // 50 names prove that neither process's save overwrote the other's values.
    EXPECT_EQ(reg.ValueNames(Root::kCurrentUser, "Software\\Race").size(), 50u);
}
