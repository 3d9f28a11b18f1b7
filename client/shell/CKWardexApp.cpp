/*
 * Starts the tray client. It installs the message-box presenter, enters the program home, and then
 * does one of three things: runs an install-type mode and returns, ends after the updater handoff,
 * or runs the main dialog in the Qt event loop. SIGINT and SIGTERM reach the dialog's exit
 * sequence through a self-pipe, because a signal handler may only do async-signal-safe work. The
 * presenter is cleared once the loop returns.
 */
#include "client/shell/CKWardexApp.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "client/shell/CKWardexDlg.h"
#include "client/shell/CommandLine.h"
#include "client/shell/ShellTexts.h"
#include "client/shell/UpdaterHandoff.h"
#include "client/watches/SkinBitmaps.h"
#include "platform/home/ProgramHome.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/QtMessageBoxPresenter.h"
#include "platform/ui/QtTrayIcon.h"

namespace lintara::shell {
namespace {

// The flat look of the standard controls, for every window of the UI thread.
constexpr char kFlatStyle[] =
    "QPushButton { border: 1px solid #5b9bd5; border-radius: 2px; background: #f3faff;"
    " padding: 3px 10px; }"
    "QPushButton:hover { background: #dff1ff; }"
    "QPushButton:pressed { background: #c6e4fb; }"
    "QPushButton:default { border: 1px solid #1e6fbf; }"
    "QComboBox, QLineEdit { border: 1px solid #8fb8dc; background: white; padding: 1px 3px; }"
    "QCheckBox, QRadioButton { background: transparent; }";

// SIGINT and SIGTERM end the client through its exit sequence, as the tray's "退出" does.
int g_signalPipe[2] = {-1, -1};

// Only write() is called here, which is async-signal-safe. The byte's value is irrelevant; the
// read end only has to become readable. The (void)! cast silences the unused-result warning.
void OnSignal(int) {
    char c = 1;
    (void)!::write(g_signalPipe[1], &c, 1);
}

}  // namespace

// Setting the sheet on the application makes it apply to every widget of the process.
void ApplyFlatStyle() { qApp->setStyleSheet(QString::fromLatin1(kFlatStyle)); }

// An empty optional from the services means the mode is not in this build; this is reported on
// stderr with its own exit code. Any letter other than 'I' or 'U' grants permissions, and only
// installation shows its outcome in a message box.
int CKWardexApp::RunInstallMode(char letter) {
    std::optional<bool> done;
    const char* what = "";
    switch (letter) {
        case 'I': done = services_.Install(); what = "installation (I)"; break;
        case 'U': done = services_.Uninstall(); what = "uninstallation (U)"; break;
        default: done = services_.GrantPermissions(); what = "granting access (C)"; break;
    }
    if (!done) {
        std::fprintf(stderr, "kwardex: %s is not part of this build yet\n", what);
        return kExitNotBuilt;
    }
    if (letter == 'I')
        ui::ShowMessageBox(*done ? kTextInstallDone : kTextInstallFailed, kCaptionKindly,
                           ui::kMbOk | ui::kMbIconInformation);
    return *done ? kExitOk : kExitFailed;
}

int CKWardexApp::InitInstance(const std::vector<std::string>& args) {
    auto presenter = std::make_shared<ui::QtMessageBoxPresenter>();
    // The presenter is installed first, so message boxes shown in any mode, the install modes
    // included, have somewhere to go.
    ui::SetMessageBoxPresenter(presenter);

    std::string error;
    if (!home::EnterProgramHome(&error)) {
        std::fprintf(stderr, "kwardex: %s\n", error.c_str());
        return kExitFailed;
    }

    const StartMode mode = ParseCommandLine(args);
    switch (mode) {
        case StartMode::Install: return RunInstallMode('I');
        case StartMode::Uninstall: return RunInstallMode('U');
        case StartMode::GrantAccess: return RunInstallMode('C');
        default: break;
    }
    // The handoff runs only for the modes that RunsUpdaterHandoff selects. When it asks to exit,
    // the client ends with success before it takes the instance mutex.
    if (RunsUpdaterHandoff(mode) &&
        RunUpdaterHandoff(std::filesystem::current_path(), mode == StartMode::Hidden) == HandoffResult::Exit)
        return kExitOk;

    // One client per user session; a second one ends at once, silently.
    if (!services_.AcquireInstanceMutex()) return kExitOk;

    qApp->setQuitOnLastWindowClosed(false);  // the main window only hides
    ApplyFlatStyle();

    // The tray and the dialog live in this frame until exec returns. The presenter's owner is the
    // dialog, so it must not outlive the dialog.
    ui::QtTrayIcon tray([](int resource) { return skin::LoadIcon(resource); });
    CKWardexDlg dlg(services_, tray);
    presenter->SetOwner(&dlg);
    dlg.Create();
    if (mode != StartMode::Hidden) dlg.show();

    std::unique_ptr<QSocketNotifier> signalNotifier;
    // Non-blocking ends let the notifier drain all pending bytes without stalling the UI thread,
    // and make a write into a full pipe fail instead of block. Close-on-exec keeps both ends out
    // of child processes. Without a pipe no handler is installed, and the signals keep their
    // defaults.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&dlg] {
            char c;
            // Several signals may have left several bytes; all of them are drained before
            // StartExit is called.
            while (::read(g_signalPipe[0], &c, 1) > 0) {
            }
            dlg.StartExit();
        });
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    }

    int code = QApplication::exec();
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // Cleared here because the presenter points at dlg, which is destroyed when this function
    // returns.
    ui::SetMessageBoxPresenter(nullptr);
    return code;
}

}  // namespace lintara::shell
