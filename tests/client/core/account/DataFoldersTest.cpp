/*
 * Checks the client's data folder layout under a fresh TempFolder in each test. Folders and an
 * empty config are created on first start and left alone afterwards. Account ids must be all
 * digits before they name a folder below data/users. Account folders and files are private to
 * their owner regardless of the umask. Removal deletes a whole folder without following links, and
 * only digit-named folders count as known accounts.
 */
#include "client/core/account/DataFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TempFolder.h"

namespace lintara::account {
namespace {

namespace fs = std::filesystem;
using testing::ModeOf;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

TEST(DataFolders, FirstStartCreatesFoldersAndEmptyConfig) {
    TempFolder home;
    EnsureDataFolders();
    EXPECT_TRUE(fs::is_directory("data"));
    EXPECT_TRUE(fs::is_directory("data/users"));
    // ASSERT rather than EXPECT, because file_size would throw on a missing file.
    ASSERT_TRUE(fs::is_regular_file("data/Wardex.cfg"));
    EXPECT_EQ(fs::file_size("data/Wardex.cfg"), 0u);

    // Later starts leave what is there.
    WriteFile("data/Wardex.cfg", "[Wardex]\r\nProxyType=1\r\n");
    EnsureDataFolders();
    EXPECT_EQ(ReadFile("data/Wardex.cfg"), "[Wardex]\r\nProxyType=1\r\n");
}

TEST(DataFolders, DataThatIsAFileIsReportedNotReplaced) {
    TempFolder home;
    // A file named data stands where the folder belongs, so creation must fail without throwing
    // and without overwriting it.
    WriteFile("data", "not a folder");
    EnsureDataFolders();  // prints the failure and goes on
    EXPECT_EQ(ReadFile("data"), "not a folder");
}

TEST(DataFolders, OnlyDigitIdsNameAFolder) {
    TempFolder home;
    EXPECT_EQ(AccountFolder("12345"), fs::path("data/users/12345"));
    // The inputs cover the empty id, path traversal, a separator, letters, a sign, leading space,
    // dot names and a trailing newline.
    for (const char* bad : {"", "../1", "1/2", "12a", "-1", " 1", ".", "..", "1\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(AccountFolder(bad), std::nullopt);
        EXPECT_EQ(AccountFile(bad), std::nullopt);
        EXPECT_FALSE(RemoveAccountFolder(bad));
    }
    // Neither "../1" nor "1/2" may have made data/users/1 as a side effect.
    EXPECT_FALSE(fs::exists("data/users/1"));
}

TEST(DataFolders, AccountFileIsCreatedPrivateAndKept) {
    TempFolder home;
    auto file = AccountFile("42");
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, fs::path("data/users/42/user.cfg"));
    EXPECT_EQ(fs::file_size(*file), 0u);
    // The file is readable and writable by its owner alone.
    EXPECT_EQ(ModeOf(*file), 0600u);

    WriteFile(*file, "[UserInfo]\r\nid=42\r\n");
    ASSERT_TRUE(AccountFile("42"));
    EXPECT_EQ(ReadFile(*file), "[UserInfo]\r\nid=42\r\n");
}

TEST(DataFolders, AccountFoldersAreTheOwnersAloneWhateverTheUmask) {
    TempFolder home;
    // With umask 0 nothing masks the mode, so a result of 0700 must come from the code itself.
    const mode_t previous = ::umask(0);
    EXPECT_EQ(MakeAccountFolder("7"), fs::path("data/users/7"));
    EXPECT_EQ(ModeOf("data/users/7"), 0700u);
    ASSERT_TRUE(AccountFile("8"));
    EXPECT_EQ(ModeOf("data/users/8"), 0700u);
    // A folder an older version left open is closed; a link in a folder's place is refused.
    fs::create_directories("data/users/9");
    fs::permissions("data/users/9", fs::perms(0755));
    EXPECT_TRUE(MakeAccountFolder("9"));
    EXPECT_EQ(ModeOf("data/users/9"), 0700u);
    fs::create_directory("elsewhere");
    fs::create_directory_symlink(fs::absolute("elsewhere"), "data/users/10");
    // A symlink in the account folder's place is refused rather than followed; "../10" is already
    // refused by the digit check.
    EXPECT_FALSE(MakeAccountFolder("10"));
    EXPECT_FALSE(MakeAccountFolder("../10"));
    ::umask(previous);
}

TEST(DataFolders, RemoveAccountFolderDeletesAllButFollowsNoLink) {
    TempFolder home;
    WriteFile("outside.txt", "keep me");
    ASSERT_TRUE(AccountFile("7"));
    WriteFile("data/users/7/history.dat", "x");
    WriteFile("data/users/7/.hidden", "x");
    fs::create_directory("data/users/7/sub");
    // This link points at the test's home. Following it during removal would delete outside.txt,
    // which the next checks rule out.
    fs::create_directory_symlink(home.path(), "data/users/7/link");
    ASSERT_TRUE(RemoveAccountFolder("7"));
    EXPECT_FALSE(fs::exists("data/users/7"));
    EXPECT_EQ(ReadFile("outside.txt"), "keep me");
    // A folder that does not exist counts as removed.
    EXPECT_TRUE(RemoveAccountFolder("8"));  // nothing there: nothing to do
}

TEST(DataFolders, KnownAccountsAreTheDigitFolders) {
    TempFolder home;
    EXPECT_TRUE(KnownAccountIds().empty());
    for (const char* id : {"300", "12"}) ASSERT_TRUE(AccountFile(id));
    fs::create_directories("data/users/abc");
    WriteFile("data/users/99", "a file, not an account");
    // A non-digit folder and a plain file named 99 are skipped; the ids come back in ascending
    // order.
    EXPECT_EQ(KnownAccountIds(), (std::vector<std::string>{"12", "300"}));
}

}  // namespace
}  // namespace lintara::account
