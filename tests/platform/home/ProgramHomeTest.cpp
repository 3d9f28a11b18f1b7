/*
 * Checks how the program picks and prepares its folders from environment variables. KWARDEX_HOME
 * overrides the home; without it, XDG_DATA_HOME gives a Lintara folder inside it, and
 * XDG_RUNTIME_DIR gives a private lintara runtime folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/home/ProgramHome.h"

namespace fs = std::filesystem;
using namespace lintara::home;

TEST(ProgramHome, ExplicitHomeWinsAndIsEntered) {
    fs::path tmp = fs::temp_directory_path() / ("home-test-" + std::to_string(getpid()));
    // The folder is removed first, so EnterProgramHome has to create it before changing into it.
    fs::remove_all(tmp);
    setenv("KWARDEX_HOME", (tmp / "h").c_str(), 1);
    EXPECT_EQ(ProgramHome(), tmp / "h");
    std::string err;
    fs::path before = fs::current_path();
    ASSERT_TRUE(EnterProgramHome(&err)) << err;
    EXPECT_EQ(fs::current_path(), tmp / "h");
    // The working directory is process-wide, so it is restored before later tests run.
    fs::current_path(before);
    unsetenv("KWARDEX_HOME");
    setenv("XDG_DATA_HOME", tmp.c_str(), 1);
    EXPECT_EQ(ProgramHome(), tmp / "Lintara");
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(tmp);
}

TEST(ProgramHome, RuntimeDirIsPrivate) {
    fs::path tmp = fs::temp_directory_path() / ("rt-test-" + std::to_string(getpid()));
    fs::create_directories(tmp);
    setenv("XDG_RUNTIME_DIR", tmp.c_str(), 1);
    fs::path dir;
    ASSERT_TRUE(RuntimeDir(&dir));
    EXPECT_EQ(dir, tmp / "lintara");
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    // Only the owner may read, write or enter the runtime folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(tmp);
}
