#pragma once
// The crash reports of earlier runs (the fatal-signal handler, installed at start, writes them
// into the program home): the next start asks the user about each one and hands the agreed
// ones to the request runner, so the upload never holds the user-interface thread.

#include <filesystem>
#include <string>

namespace lintara::shell {

// The account the reports of earlier runs are sent for: the last one that logged in and was
// remembered (CurUserId), or empty.
std::string LastLoggedInUserId();

// Once the event loop runs, asks about each pending report in the folder and queues the upload
// of every agreed one for userId (read by the caller before the main session may replace it).
void OfferCrashReportsOnceRunning(std::filesystem::path folder, std::string userId);

}  // namespace lintara::shell
