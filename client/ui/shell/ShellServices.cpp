/*
 * Default platform-backed calls of the shell's services: the single-instance named mutex, a
 * status-line notice standing in for the settings dialog, and opening pages in the desktop's
 * browser.
 */
#include "client/ui/shell/ShellServices.h"

#include <QDesktopServices>
#include <QUrl>

#include "client/ui/shell/ShellTexts.h"
#include "platform/ipc/IpcNames.h"
#include "platform/messages/Reporter.h"

namespace lintara::shell {

bool ShellServices::AcquireInstanceMutex() {
    // Any result other than kAcquired counts as not holding the mutex.
    return ipc::NamedMutex::Acquire(ipc::kMutexName, &instanceMutex_) == ipc::NamedMutex::Result::kAcquired;
}

void ShellServices::ShowSettingsDialog(QWidget* owner) {
    (void)owner;
    ui::SetStatusText(kTextSettingsMissing);
}

void ShellServices::OpenWebPage(const std::string& url) {
    // The URL is handed to Qt unchanged, and openUrl's result is not checked.
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace lintara::shell
