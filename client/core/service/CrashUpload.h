#pragma once
// Offering the crash reports of earlier runs: the question, and on OK the upload with
// command 61 (id = the last logged-in user, Data = "Version:%s\r\n%s\r\n"); the answer is not
// read. The question runs on the thread that may show message boxes; the upload may run there
// (OfferCrashReports) or on the request runner thread (KCrashReportPoster), so that a slow
// service never holds the user-interface thread.

#include <filesystem>
#include <string>
#include <vector>

#include "client/core/service/KRunner.h"

namespace lintara::client {

// Asks about each pending report in the folder once, oldest first, and returns the Data text
// of every report the user agreed to send.
std::vector<std::string> AskToSendCrashReports(const std::filesystem::path& folder);

// Sends one report's Data with command 61. True once the post went out.
bool SendCrashReport(const std::string& userId, const std::string& data);

// The upload as a request runner (no owner window, so no 1225). Run: 0 sent, 1 not.
class KCrashReportPoster : public KRunner {
public:
    KCrashReportPoster(std::string userId, std::string data);
    int Run() override;

private:
    std::string userId_;
    std::string data_;
};

// Asks and sends on the calling thread. Returns how many reports were sent.
int OfferCrashReports(const std::filesystem::path& folder, const std::string& userId);

}  // namespace lintara::client
