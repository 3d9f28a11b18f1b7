#pragma once
// The hand-over to the updater Mendrel on every normal start. A finished download (the file
// update/flist.txt) means: put the new update/Mendrel in place of Mendrel, start it with "L"
// (followed by "M" when the client was started hidden) and end the client, so the updater
// can replace it. Otherwise Mendrel starts plainly and the client goes on. Paths are relative
// to the program home. Mendrel is an outside program: when it is missing nothing happens.
//
// The updater only runs when its file is a regular file of this user that nobody else may
// write, so a file planted by another account is never executed.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lintara::shell {

inline constexpr char kUpdaterName[] = "Mendrel";
inline constexpr char kDownloadDoneFile[] = "update/flist.txt";
inline constexpr char kDownloadedUpdater[] = "update/Mendrel";

struct UpdaterHooks {
    // Starts the program detached with the arguments; false when it could not.
    std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& args)> start;
    // Ends every running process of this user named Mendrel.
    std::function<void()> terminateUpdaters;
    std::function<void(std::chrono::milliseconds)> sleep;
};
UpdaterHooks SystemUpdaterHooks();

enum class HandoffResult {
    Continue,  // go on starting the client
    Exit,      // a finished download was handed to the updater: end the client now
};

// folder: the program home (the current folder at start).
HandoffResult RunUpdaterHandoff(const std::filesystem::path& folder, bool startedHidden,
                                const UpdaterHooks& hooks = SystemUpdaterHooks());
// The checks above: regular file, owned by this user, not writable by group or others.
bool IsTrustedProgram(const std::filesystem::path& file);

}  // namespace lintara::shell
