#include "client/ui/shell/CrashReports.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>
#include <optional>

#include "client/core/account/ConfigKeys.h"
#include "client/core/account/SettingsStore.h"
#include "client/core/service/CrashUpload.h"
#include "client/core/service/KRunner.h"
#include "common/text/TextUtil.h"

namespace lintara::shell {

std::string LastLoggedInUserId() {
    std::optional<std::string> id = account::AppSettings().GetAppValue(account::kKeyCurUserId);
    // The value comes from a file anyone may edit; only an account number is sent on.
    if (!id || !text::IsAllDigits(*id)) return {};
    return *id;
}

void OfferCrashReportsOnceRunning(std::filesystem::path folder, std::string userId) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Later, so the main window is up and owns the question.
    QTimer::singleShot(0, app, [folder = std::move(folder), userId = std::move(userId)] {
        for (std::string& data : client::AskToSendCrashReports(folder))
            client::QueueRunner(std::make_unique<client::KCrashReportPoster>(userId, std::move(data)));
    });
}

}  // namespace lintara::shell
