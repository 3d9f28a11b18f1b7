/*
 * Turns the crash reports left by earlier runs into uploads. AskToSendCrashReports shows one box
 * per pending report and builds the Data text of each report the user accepted. SendCrashReport
 * posts one such text through a ServiceRequest. OfferCrashReports chains the two on the calling
 * thread, while KCrashReportPoster runs only the post as a request runner.
 */
#include "client/core/service/CrashUpload.h"

#include "client/core/service/ServiceAddress.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/ServiceRequest.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "platform/crash/CrashHandler.h"
#include "platform/messages/MessageBox.h"

namespace lintara::client {

std::vector<std::string> AskToSendCrashReports(const std::filesystem::path& folder) {
    std::vector<std::string> agreed;
    for (const std::filesystem::path& report : crash::PendingCrashReports(folder)) {
        // The report is marked before the box is shown, so the mark does not depend on whether the
        // user answers OK or Cancel.
        crash::MarkCrashReportOffered(report);
        std::string question = text::Format(texts::kCrashQuestion, report.filename().string().c_str());
        int answer = ui::ShowMessageBox(text::Utf8ToUtf16(question), ui::kDefaultCaption,
                                        ui::kMbOkCancel | ui::kMbIconError);
        if (answer != ui::kIdOk) continue;
        crash::CrashReport r = crash::ReadCrashReport(report);
        // A report that recorded no version is sent with the running client's version instead.
        std::string version = r.version.empty() ? ClientVersion() : r.version;
        agreed.push_back(text::Format("Version:%s\r\n%s\r\n", version.c_str(), r.stack.c_str()));
    }
    return agreed;
}

bool SendCrashReport(const std::string& userId, const std::string& data) {
    ServiceRequest req;
    // A request that could not begin sends nothing and counts as not sent.
    if (req.Begin(protocol::cmd::kCrashReport) != ServiceRequest::Begun::kOk) return false;
    req.Add("id", userId);
    req.Client().AddField("Data", data.c_str(), static_cast<int>(data.size()), 1);
    // The answer is not read: the report has been handed over once the post completed.
    return req.Send() != ServiceRequest::Sent::kPostFailed;
}

KCrashReportPoster::KCrashReportPoster(std::string userId, std::string data)
    : KRunner(nullptr, {}, protocol::cmd::kCrashReport), userId_(std::move(userId)), data_(std::move(data)) {}

// Maps SendCrashReport's result onto the runner's result code: 0 when the post went out, 1
// otherwise.
int KCrashReportPoster::Run() { return SendCrashReport(userId_, data_) ? 0 : 1; }

int OfferCrashReports(const std::filesystem::path& folder, const std::string& userId) {
    int sent = 0;
    for (const std::string& data : AskToSendCrashReports(folder))
        if (SendCrashReport(userId, data)) ++sent;
    return sent;
}

}  // namespace lintara::client
