/*
 * Provides the shell's small services: the single-instance mutex, a settings entry that only sets
 * a status text, the service host read from fc.txt, and opening links in the desktop's browser.
 */
#include "client/shell/ShellServices.h"

#include <QDesktopServices>
#include <QUrl>

#include <fstream>

#include "client/shell/ShellTexts.h"
#include "platform/ipc/IpcNames.h"
#include "platform/ui/Reporter.h"

namespace lintara::shell {

// Only a new acquisition counts; any other result of the named mutex gives false.
bool ShellServices::AcquireInstanceMutex() {
    return ipc::NamedMutex::Acquire(ipc::kMutexName, &instanceMutex_) == ipc::NamedMutex::Result::kAcquired;
}

void ShellServices::ShowSettingsDialog(QWidget* owner) {
    (void)owner;
    ui::SetStatusText(kTextSettingsMissing);
}

std::string ShellServices::ServiceWebHost() {
    // fc.txt names the service's host the same way for the request service (first line,
    // host[:port], at most 99 bytes).
    std::ifstream file("fc.txt", std::ios::binary);
    std::string line;
    if (file && std::getline(file, line)) {
        // A trailing CR from a file with CRLF endings is dropped, so "host:8080\r" gives
        // "host:8080". A missing, unreadable or empty first line falls back to the default host.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 99) line.resize(99);
        if (!line.empty()) return line;
    }
    return kDefaultWebHost;
}

void ShellServices::OpenWebPage(const std::string& url) {
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace lintara::shell
