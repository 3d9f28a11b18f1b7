#pragma once
// Everything the shell starts, stops or shows that belongs to another part of the client:
// the configuration store, the pipe server, the login sessions and the request runner, the
// pushed-message dispatch, and the pages and dialogs of the watch list, account, history,
// chat and settings. The shell calls these at the places its start-up and exit order gives
// them; the product plugs in the real parts, tests plug in doubles.
//
// The default of each call is the seam until its part is wired in: it does nothing visible
// (or the least that keeps the shell usable) and says so in its comment.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/core/service/PushedPacket.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/messages/Messages.h"

class QWidget;

namespace lintara::shell {

class CKWardexDlg;

inline constexpr char kDefaultWebHost[] = "www.lintara.cn";

class ShellServices {
public:
    virtual ~ShellServices() = default;

    // The main window, first thing in its initialisation: parts that report to it from other
    // threads (the tray blinking, an exit asked for by a session or the pipe) keep it.
    virtual void AttachMainWindow(CKWardexDlg* window) { (void)window; }

    // --- the process ---
    // The single-instance rule: true when this process now holds the client's named mutex
    // (kept until the services die). The extension tests the same mutex to learn whether the
    // client runs.
    virtual bool AcquireInstanceMutex();

    // --- start-up, in the order the main window calls them ---
    // Configuration store: LoadAppSettings and ApplyProxy. Seam: nothing read yet.
    virtual void LoadConfiguration() {}
    // Configuration store: EnsureDataFolders (data, data/users, data/Wardex.cfg). Seam: none made.
    virtual void EnsureDataFolders() {}
    // Crash reports of earlier runs: asks about each once and uploads those the user agrees
    // to, without holding the start up on the network. Called before the main session starts,
    // so the account named is the one that was logged in when the client crashed. Seam: none
    // offered.
    virtual void OfferCrashReports() {}
    // Pipe server: register the intake and start the thread. Seam: no pipe yet.
    virtual void StartPipeServer() {}
    // Login sessions: start the main session (kind 0) reporting to owner. Seam: no session.
    virtual void StartMainSession(const ui::TargetHandle& owner) { (void)owner; }
    // Request runner: start its thread. Seam: no runner.
    virtual void StartRunner() {}

    // --- exit sequence ---
    virtual void SaveUserSettings() {}
    // Sets every session's stop flag and ends the runner's message loop.
    virtual void StopSessionsAndRunner() {}
    // Wakes the pipe thread so that it sees the exit flag.
    virtual void WakePipeThread() {}
    virtual void SaveConfiguration() {}
    // True once the pipe thread and every session thread (and the runner) have ended.
    virtual bool WorkersEnded() { return true; }
    // Frees the pipe thread object after it ended.
    virtual void ReleasePipeThread() {}

    // --- messages to the main window ---
    // 1054: the pushed-message dispatch, to which the main window hands each packet. Asked
    // for once, when the window is made; it must outlive the window. Seam: none, packets are
    // dropped (and freed).
    virtual client::IPushDispatch* PushDispatch() { return nullptr; }
    // The user's DisableIconBlink setting.
    virtual bool IconBlinkDisabled() { return false; }
    // 1225 with result 0: the main session reports to this window from now on (a login by
    // hand ran with its form as owner). Seam: no session.
    virtual void MainSessionReportsTo(const ui::TargetHandle& window) { (void)window; }
    // 1225 with result 0: the account page refreshes. Seam: no account page yet.
    virtual void RefreshAccountPage() {}

    // --- pages and dialogs ---
    // The tab pages; null leaves an empty page under the tab. Seam: null.
    virtual QWidget* CreateWatchListPage(QWidget* parent) { (void)parent; return nullptr; }
    virtual QWidget* CreateAccountPage(QWidget* parent) { (void)parent; return nullptr; }
    // Command 32773. Seam: the status line says the dialog is not there yet.
    virtual void ShowSettingsDialog(QWidget* owner);
    // A click on the blinking icon for new links: show the history dialog's first page in
    // front. False when there is none, and the shell restores the main window instead.
    virtual bool ShowHistoryDialog() { return false; }
    // Start-up, after the log page: the history dialog, hidden. Seam: none made.
    virtual void CreateHistoryDialog() {}
    virtual void DestroyHistoryDialog() {}
    // A click on the blinking icon for a chat line. Seam: false, the main window is restored.
    virtual bool OpenChatWindow(uint64_t watchId) { (void)watchId; return false; }

    // --- installation (command-line letters I, U, C): nothing means not built yet ---
    virtual std::optional<bool> Install() { return std::nullopt; }
    virtual std::optional<bool> Uninstall() { return std::nullopt; }
    virtual std::optional<bool> GrantPermissions() { return std::nullopt; }

    // --- outside ---
    // host[:port] of the service's web host. Seam: the default host; the product takes the
    // request service's own address.
    virtual std::string ServiceWebHost() { return kDefaultWebHost; }
    // Opens a page in the user's browser.
    virtual void OpenWebPage(const std::string& url);

private:
    std::unique_ptr<ipc::NamedMutex> instanceMutex_;
};

}  // namespace lintara::shell
