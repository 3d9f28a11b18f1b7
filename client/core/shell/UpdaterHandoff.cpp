/*
 * Decides at start whether a finished download must be handed to the updater. RunUpdaterHandoff
 * looks for the download marker, moves the downloaded updater over the installed one with retries,
 * starts it through the hooks only when IsTrustedProgram accepts the file, and tells the caller to
 * exit or continue. SystemUpdaterHooks binds the hooks to a detached start, a /proc scan that
 * signals running updaters, and a real sleep, while tests can pass their own.
 */
#include "client/core/shell/UpdaterHandoff.h"

#include "common/posix/DetachedProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace lintara::shell {
namespace fs = std::filesystem;
namespace {

constexpr int kMoveAttempts = 6;
constexpr int kTerminateAfterFailures = 3;

// Walks /proc and skips every entry whose name is not all digits. It sends SIGTERM to each process
// whose comm line equals kUpdaterName and whose /proc directory belongs to the current user. A
// /proc that cannot be opened yields no entries.
void TerminateUpdaters() {
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(e.path() / "comm");
        std::string name;
        std::getline(comm, name);
        struct stat st {};
        if (name != kUpdaterName || ::stat(e.path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
        ::kill(static_cast<pid_t>(std::stol(pid)), SIGTERM);
    }
}

// Adds owner write permission and ignores any error, so a missing file only leaves ec set.
void MakeWritable(const fs::path& file) {
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
}

}  // namespace

UpdaterHooks SystemUpdaterHooks() {
    UpdaterHooks hooks;
    hooks.start = posix::StartDetached;
    hooks.terminateUpdaters = TerminateUpdaters;
    hooks.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return hooks;
}

// Uses lstat rather than stat, so a symbolic link is rejected as not being a regular file instead
// of being followed.
bool IsTrustedProgram(const fs::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

HandoffResult RunUpdaterHandoff(const fs::path& folder, bool startedHidden, const UpdaterHooks& hooks) {
    const fs::path updater = folder / kUpdaterName;
    std::error_code ec;
    if (fs::exists(folder / kDownloadDoneFile, ec)) {
        const fs::path downloaded = folder / kDownloadedUpdater;
        MakeWritable(updater);
        MakeWritable(downloaded);
        // Makes up to six rename attempts, one second apart, and the third failure triggers
        // terminateUpdaters. With six failures there are five sleeps and one terminate call, and
        // the loop ends without the move.
        for (int failures = 0; failures < kMoveAttempts;) {
            std::error_code moveError;
            fs::rename(downloaded, updater, moveError);
            if (!moveError) break;
            if (++failures == kTerminateAfterFailures) hooks.terminateUpdaters();
            if (failures < kMoveAttempts) hooks.sleep(std::chrono::seconds(1));
        }
        // The updater is started whether or not the move succeeded, as long as the file at updater
        // passes the checks. The client exits either way.
        if (IsTrustedProgram(updater))
            hooks.start(updater, {startedHidden ? "LM" : "L"});
        return HandoffResult::Exit;
    }
    // With no finished download, the installed updater is started with no arguments, and a failed
    // or skipped start does not stop the client.
    if (IsTrustedProgram(updater)) hooks.start(updater, {});
    return HandoffResult::Continue;
}

}  // namespace lintara::shell
