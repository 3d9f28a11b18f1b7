#include "client/ui/shell/CKWardexApp.h"

#include <QApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "client/core/shell/CommandLine.h"
#include "client/core/shell/ShellState.h"
#include "client/core/shell/UpdaterHandoff.h"
#include "client/ui/shell/CKWardexDlg.h"
#include "client/ui/shell/ShellTexts.h"
#include "client/ui/skin/SkinBitmaps.h"
#include "common/posix/UniqueFd.h"
#include "common/text/Utf.h"
#include "platform/crash/CrashHandler.h"
#include "platform/home/ProgramHome.h"
#include "platform/messages/MessageBox.h"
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
    "QComboBox, QLineEdit { border: 1px solid #8fb8dc; background: white; padding: 1px 3px; }";
// No rule for check boxes or radio buttons: any background rule of theirs makes the style sheet
// draw the unchecked box in the transparent colour, so it vanishes. They paint no background of
// their own anyway, so the skin shows through.

// SIGINT and SIGTERM end the client through its exit sequence, as the tray's "退出" does.
// The handler only writes a byte to this end of a pipe the UI thread watches.
int g_signalWriteFd = -1;

void OnSignal(int) {
    const int savedErrno = errno;  // the interrupted code may be about to read errno
    char c = 1;
    (void)!::write(g_signalWriteFd, &c, 1);
    errno = savedErrno;
}

// Without a display nobody can answer a box: each takes its default answer and the choice is
// printed, so the client never waits for a click that cannot come.
class UnattendedMessageBoxPresenter : public ui::MessageBoxPresenter {
public:
    int Show(const std::u16string& text, const std::u16string& caption, unsigned style) override {
        const bool yesNo = (style & 0xF) == ui::kMbYesNo;
        std::printf("[%s] %s\n-> %s (no display)\n", text::Utf16ToUtf8(caption).c_str(),
                    text::Utf16ToUtf8(text).c_str(), yesNo ? "Yes" : "OK");
        std::fflush(stdout);
        return yesNo ? ui::kIdYes : ui::kIdOk;
    }
};

bool HasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

void ApplyFlatStyle() { qApp->setStyleSheet(QString::fromLatin1(kFlatStyle)); }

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
    if (HasDisplay())
        ui::SetMessageBoxPresenter(presenter);
    else
        ui::SetMessageBoxPresenter(std::make_shared<UnattendedMessageBoxPresenter>());

    std::string error;
    if (!home::EnterProgramHome(&error)) {
        std::fprintf(stderr, "kwardex: %s\n", error.c_str());
        return kExitFailed;
    }
    // A fatal signal leaves its report in the program home; the next start offers it.
    if (!crash::InstallCrashHandler(std::filesystem::current_path(), ClientVersionText()))
        std::fprintf(stderr, "kwardex: no crash reports: the program home cannot take them\n");

    const StartMode mode = ParseCommandLine(args);
    switch (mode) {
        case StartMode::Install: return RunInstallMode('I');
        case StartMode::Uninstall: return RunInstallMode('U');
        case StartMode::GrantAccess: return RunInstallMode('C');
        default: break;
    }
    if (RunsUpdaterHandoff(mode) &&
        RunUpdaterHandoff(std::filesystem::current_path(), mode == StartMode::Hidden) == HandoffResult::Exit)
        return kExitOk;

    // SIGINT and SIGTERM are caught from before the instance lock on: one that arrives while the
    // windows are still being made waits in the pipe and starts the exit sequence as soon as the
    // event loop runs, instead of ending the client half started. The descriptors are declared
    // before the notifier, so they outlive the notifier watching them.
    posix::UniqueFd signalRead, signalWrite;
    struct DefaultSignalsAtReturn {  // before the pipe closes, on every way out
        ~DefaultSignalsAtReturn() {
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            g_signalWriteFd = -1;
        }
    } defaultSignalsAtReturn;
    if (int fds[2]; ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        signalRead.Reset(fds[0]);
        signalWrite.Reset(fds[1]);
        g_signalWriteFd = signalWrite.Get();
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
    }

    // One client per user session; a second one ends at once, silently.
    if (!services_.AcquireInstanceMutex()) return kExitOk;

    qApp->setQuitOnLastWindowClosed(false);  // the main window only hides
    ApplyFlatStyle();

    ui::QtTrayIcon tray([](int resource) { return skin::LoadIcon(resource); });
    CKWardexDlg dlg(services_, tray);
    presenter->SetOwner(&dlg);
    dlg.Create();
    if (mode != StartMode::Hidden) dlg.show();

    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (signalRead.Get() >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalRead.Get(), QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&dlg, fd = signalRead.Get()] {
            char c;
            while (::read(fd, &c, 1) > 0) {
            }
            dlg.StartExit();
        });
    }

    int code = QApplication::exec();
    ui::SetMessageBoxPresenter(nullptr);
    return code;
}

}  // namespace lintara::shell
