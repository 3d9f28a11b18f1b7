// The kwardex program itself: one client per user session (a second one ends at once, without
// a word), the install letters that are not part of this build yet, and a clean end on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The path is joined from the build's binary directory at compile time, so the test always runs
// the kwardex built alongside it. Start passes it both to execv and as argv[0].
const char* const kProgram = LINTARA_BINARY_DIR "/bin/kwardex";

// Each test gets a private root under the temp directory, named by the test process's pid. Every
// child started is listed in running_ until Wait reaps it, so TearDown can kill anything a failed
// assertion left running before the root is removed.
class KwardexProcess : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kwardex-process-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "run");
        // The runtime folder is made owner-only (0700), the mode the XDG base directory rules
        // require of XDG_RUNTIME_DIR.
        fs::permissions(root_ / "run", fs::perms::owner_all);
    }
    void TearDown() override {
        // Each child still listed is killed and then reaped, so no zombie is left and no live
        // client keeps writing into the folder being removed.
        for (pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(root_);
    }

    // Starts kwardex with its own program home and runtime folder; output to out.
    pid_t Start(const std::vector<std::string>& args, const fs::path& out) {
        pid_t pid = ::fork();
        // The environment is set only in the child, so the test process's own variables stay
        // untouched. The offscreen platform lets the client run without a display.
        if (pid == 0) {
            ::setenv("KWARDEX_HOME", (root_ / "home").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            // Both stdout and stderr go to the one file, so Read sees everything the program
            // wrote.
            int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> argv{const_cast<char*>(kProgram)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(kProgram, argv.data());
            ::_exit(127);
        }
        // The parent records the pid so TearDown can kill it if no Wait reaps it.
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
                // A normal end gives the exit code. A signal gives 128 plus its number, as shells
                // report it: SIGKILL (9) gives 137. The pid leaves running_ because it has been
                // reaped.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // On a timeout the pid stays in running_, and TearDown kills it.
        return -1;
    }

    // Reports whether another process holds the client's lock file. It tries a non-blocking
    // exclusive flock on a separate open: failure counts as held, and success is released at once.
    // A missing file counts as not held.
    bool LockHeld() const {
        fs::path lock = root_ / "run" / "lintara" / "KWardex.lock";
        int fd = ::open(lock.c_str(), O_RDONLY);
        if (fd < 0) return false;
        bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (!held) ::flock(fd, LOCK_UN);
        ::close(fd);
        return held;
    }

    static std::string Read(const fs::path& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    fs::path root_;
    std::vector<pid_t> running_;
};

// The second client must exit with 0 within five seconds and print nothing starting with
// "kwardex:". The first keeps the lock until SIGTERM, then exits with 0 and releases it.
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

TEST_F(KwardexProcess, InstallLettersSaySoClearlyWhileInstallationIsNotBuilt) {
    struct Case {
        const char* letter;
        const char* says;
    };
    const Case cases[] = {{"I", "installation (I)"}, {"U", "uninstallation (U)"}, {"C", "granting access (C)"}};
    for (const Case& c : cases) {
        const fs::path out = root_ / (std::string(c.letter) + ".out");
        // Each letter must end the program with code 2 and print its own sentence, without ever
        // taking the single-client lock.
        EXPECT_EQ(Wait(Start({c.letter}, out), std::chrono::seconds(10)), 2) << c.letter;
        EXPECT_NE(Read(out).find(std::string("kwardex: ") + c.says + " is not part of this build yet"),
                  std::string::npos)
            << Read(out);
        EXPECT_FALSE(LockHeld());
    }
}

}  // namespace
