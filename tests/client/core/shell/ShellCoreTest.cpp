// The shell's display-free logic: the command line, the pending-notification queue, the
// single-instance lock and the updater hand-off.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/shell/CommandLine.h"
#include "client/core/shell/PendingNotifications.h"
#include "client/core/shell/ShellState.h"
#include "client/core/shell/UpdaterHandoff.h"
#include "platform/ipc/IpcNames.h"
#include "platform/ipc/NamedMutex.h"

namespace lintara::shell {
namespace {
namespace fs = std::filesystem;

// Only a list of exactly one argument is looked at, and only its first character counts. So
// Install selects the same mode as I, while lower-case m and an empty argument fall back to
// Normal.
TEST(CommandLine, FirstCharacterOfTheOnlyArgumentPicksTheMode) {
    struct Case {
        std::vector<std::string> args;
        StartMode mode;
    };
    const Case cases[] = {
        {{}, StartMode::Normal},
        {{"I"}, StartMode::Install},
        {{"Install"}, StartMode::Install},
        {{"U"}, StartMode::Uninstall},
        {{"C"}, StartMode::GrantAccess},
        {{"M"}, StartMode::Hidden},
        {{"A"}, StartMode::SkipUpdater},
        {{"m"}, StartMode::Normal},  // case-sensitive
        {{"X"}, StartMode::Normal},
        {{""}, StartMode::Normal},
        {{"M", "A"}, StartMode::Normal},  // any other number of arguments behaves like none
        {{"I", "x", "y"}, StartMode::Normal},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseCommandLine(c.args), c.mode) << (c.args.empty() ? "(none)" : c.args[0]);
    // Hidden still runs the updater hand-off and SkipUpdater does not, though SkipUpdater still
    // counts as a normal start and Install does not.
    EXPECT_TRUE(RunsUpdaterHandoff(StartMode::Hidden));
    EXPECT_FALSE(RunsUpdaterHandoff(StartMode::SkipUpdater));
    EXPECT_TRUE(StartsNormally(StartMode::SkipUpdater));
    EXPECT_FALSE(StartsNormally(StartMode::Install));
}

TEST(PendingNotifications, ManyArrivalsForOneWatchLeaveOneRecordOldestFirst) {
    PendingNotifications q;
    // Ten arrivals for the same kind and watch 0 collapse into one record.
    for (int i = 0; i < 10; ++i) q.Add(kNewLinks, 0);
    EXPECT_EQ(q.Size(), 1u);
    // Add returns true only for a kind and watch pair not yet queued; the same watch under another
    // kind makes a new record.
    EXPECT_TRUE(q.Add(kChatLine, 42));
    EXPECT_FALSE(q.Add(kChatLine, 42));
    EXPECT_TRUE(q.Add(kChatLine, 43));
    EXPECT_TRUE(q.Add(kNewLinks, 42));  // same watch, other kind
    ASSERT_EQ(q.Size(), 4u);
    // Records leave in arrival order: kNewLinks for watch 0, then the chat lines for 42 and 43,
    // leaving kNewLinks for 42.
    auto first = q.TakeOldest();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, kNewLinks);
    EXPECT_EQ(q.TakeOldest()->watchId, 42u);
    EXPECT_EQ(q.TakeOldest()->watchId, 43u);
    // Watch 0's record was taken, so adding it again succeeds, and the queue holds it beside
    // kNewLinks for 42.
    EXPECT_TRUE(q.Add(kNewLinks, 0));  // taken out, so it may come again
    EXPECT_EQ(q.Size(), 2u);
    q.Clear();
    EXPECT_FALSE(q.TakeOldest());
}

// Each test gets a folder named after the process id and the test. It is cleared first in case an
// earlier run left it, and an update subfolder is made inside.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("shell-core-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "update");
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Writes the text, then replaces the file's permissions with perms.
    void Write(const fs::path& rel, const std::string& text, fs::perms perms = fs::perms::owner_all) {
        std::ofstream(dir_ / rel) << text;
        fs::permissions(dir_ / rel, perms);
    }
    fs::path dir_;
};

using InstanceLockTest = TempDir;

// XDG_RUNTIME_DIR points at the test folder, where the lock file is then expected at
// lintara/KWardex.lock; the second holder is refused while the first holds the lock.
TEST_F(InstanceLockTest, ASecondHolderIsRefusedUntilTheFirstLetsGo) {
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    const fs::path file = dir_ / "lintara" / "KWardex.lock";
    std::unique_ptr<ipc::NamedMutex> first, second;
    ASSERT_EQ(ipc::NamedMutex::Acquire(ipc::kMutexName, &first), ipc::NamedMutex::Result::kAcquired);
    EXPECT_EQ(ipc::NamedMutex::Acquire(ipc::kMutexName, &second), ipc::NamedMutex::Result::kHeldElsewhere);
    // Dropping the first holder releases the lock, so the second attempt now succeeds.
    first.reset();
    EXPECT_EQ(ipc::NamedMutex::Acquire(ipc::kMutexName, &second), ipc::NamedMutex::Result::kAcquired);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The lock file must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

struct Recorded {
    std::vector<std::pair<fs::path, std::vector<std::string>>> starts;
    int terminations = 0;
    int sleeps = 0;
};

// The hooks capture r by reference, so r must outlive every call made through them. start always
// reports success, and nothing real runs or sleeps.
UpdaterHooks RecordingHooks(Recorded& r) {
    UpdaterHooks h;
    h.start = [&r](const fs::path& p, const std::vector<std::string>& args) {
        r.starts.emplace_back(p, args);
        return true;
    };
    h.terminateUpdaters = [&r] { ++r.terminations; };
    h.sleep = [&r](std::chrono::milliseconds) { ++r.sleeps; };
    return h;
}

using UpdaterHandoffTest = TempDir;

TEST_F(UpdaterHandoffTest, WithoutAFinishedDownloadTheUpdaterStartsPlainlyAndTheClientGoesOn) {
    Recorded r;
    // With no updater file, the hand-off starts nothing and lets the client continue.
    EXPECT_EQ(RunUpdaterHandoff(dir_, false, RecordingHooks(r)), HandoffResult::Continue);
    EXPECT_TRUE(r.starts.empty());  // no updater installed: silently nothing
    Write(kUpdaterName, "#!/bin/sh\n", fs::perms::owner_all);
    // Once an updater exists, it is started with no arguments even with hidden set, and the client
    // still continues.
    EXPECT_EQ(RunUpdaterHandoff(dir_, true, RecordingHooks(r)), HandoffResult::Continue);
    ASSERT_EQ(r.starts.size(), 1u);
    EXPECT_EQ(r.starts[0].first, dir_ / kUpdaterName);
    EXPECT_TRUE(r.starts[0].second.empty());
}

TEST_F(UpdaterHandoffTest, AFinishedDownloadIsMovedInStartedWithLAndTheClientEnds) {
    // Runs once shown and once hidden. The done marker says a download finished, and the
    // downloaded file then replaces the installed updater.
    for (bool hidden : {false, true}) {
        Recorded r;
        Write(kDownloadDoneFile, "Mendrel\n");
        Write(kDownloadedUpdater, "new", fs::perms::owner_read | fs::perms::owner_exec);  // read-only: made writable
        Write(kUpdaterName, "old", fs::perms::owner_read | fs::perms::owner_exec);
        // The moved-in updater is started with L, or with LM when hidden, and the client ends. A
        // move that works at once needs no termination and no sleep.
        EXPECT_EQ(RunUpdaterHandoff(dir_, hidden, RecordingHooks(r)), HandoffResult::Exit);
        EXPECT_FALSE(fs::exists(dir_ / kDownloadedUpdater));
        std::ifstream in(dir_ / kUpdaterName);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, "new");
        ASSERT_EQ(r.starts.size(), 1u);
        EXPECT_EQ(r.starts[0].second, std::vector<std::string>{hidden ? "LM" : "L"});
        EXPECT_EQ(r.terminations, 0);
        EXPECT_EQ(r.sleeps, 0);
    }
}

TEST_F(UpdaterHandoffTest, AMoveThatKeepsFailingEndsRunningUpdatersOnceAndGivesUpAfterSix) {
    Recorded r;
    Write(kDownloadDoneFile, "");
    // Nothing to move: every attempt fails.
    EXPECT_EQ(RunUpdaterHandoff(dir_, false, RecordingHooks(r)), HandoffResult::Exit);
    // Six failed attempts: updaters are terminated once and five sleeps fall between the attempts.
    // Nothing is started, and the client still ends.
    EXPECT_EQ(r.terminations, 1);
    EXPECT_EQ(r.sleeps, 5);
    EXPECT_TRUE(r.starts.empty());
}

TEST_F(UpdaterHandoffTest, AnUpdaterOthersMayWriteIsNeverRun) {
    Recorded r;
    // Group and others may write this file, so it is not trusted and the hand-off starts nothing;
    // a symbolic link is refused as well.
    Write(kUpdaterName, "#!/bin/sh\n", fs::perms::owner_all | fs::perms::group_write | fs::perms::others_write);
    EXPECT_FALSE(IsTrustedProgram(dir_ / kUpdaterName));
    EXPECT_EQ(RunUpdaterHandoff(dir_, false, RecordingHooks(r)), HandoffResult::Continue);
    EXPECT_TRUE(r.starts.empty());
    fs::create_symlink("/bin/true", dir_ / "link");
    EXPECT_FALSE(IsTrustedProgram(dir_ / "link"));
}

TEST_F(UpdaterHandoffTest, TheSystemHooksStartARealProgramDetached) {
    const fs::path marker = dir_ / "started";
    // The real hooks run a shell script that touches a marker, and the test polls up to 100 × 20
    // ms, about 2 s, for it. Starting a path that does not exist reports failure.
    Write(kUpdaterName, "#!/bin/sh\ntouch '" + marker.string() + "'\n", fs::perms::owner_all);
    EXPECT_EQ(RunUpdaterHandoff(dir_, false), HandoffResult::Continue);
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) ::usleep(20000);
    EXPECT_TRUE(fs::exists(marker));
    EXPECT_FALSE(SystemUpdaterHooks().start(dir_ / "missing", {}));
}

TEST(ShellState, VersionTextIsMajorDotMinor) {
    // The version text joins the build's major and minor numbers with a dot.
    EXPECT_EQ(ClientVersionText(), std::to_string(LINTARA_VERSION_MAJOR) + "." + std::to_string(LINTARA_VERSION_MINOR));
}

}  // namespace
}  // namespace lintara::shell
