#pragma once
// Offering the crash reports of earlier runs: the question, and on OK the upload with
// command 61 (id = the last logged-in user, Data = "Version:%s\r\n%s\r\n"). Runs at start,
// before the main session, from the thread that may show message boxes.

#include <filesystem>
#include <string>

namespace lintara::client {

// Returns how many reports were sent. Each report is asked about once.
int OfferCrashReports(const std::filesystem::path& folder, const std::string& userId);

}  // namespace lintara::client
