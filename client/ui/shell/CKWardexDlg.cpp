/*
 * The client's main window and its log page. The constructor routes posted messages to OnMessage
 * and timer ticks to OnTimer. OnInitDialog then builds the controls, tabs, log sink, status line
 * and tray icon, and only after that starts the main session and the runner. Worker results arrive
 * as posted messages: pushed packets go to the dispatch interface, operation results switch the
 * login state and both icons, and texts go to the status line or a box. One timer drives the tray
 * blinking while notifications are pending. StartExit runs once and hands the end to a second
 * timer, which polls until the workers have ended.
 */
#include "client/ui/shell/CKWardexDlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <cstdlib>
#include <mutex>
#include <vector>
#include <ctime>

#include "client/core/shell/ShellState.h"
#include "client/ui/shell/ShellTexts.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Reporter.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtText.h"

namespace lintara::shell {
namespace {

using ui::Q;

std::u16string AboutHtml() {
    std::u16string html = kAboutHtml;
    const std::u16string marker = u"%VERSION%";
    // Only the first occurrence of the marker is replaced with the client's version text.
    html.replace(html.find(marker), marker.size(), text::Utf8ToUtf16(ClientVersionText()));
    return html;
}

}  // namespace

CMyLog::CMyLog(QWidget* parent) : ui::Dialog(parent) {
    setWindowTitle(QStringLiteral("Log"));
    auto layout = std::make_unique<QVBoxLayout>();
    // AddControl registers the edit under its control id, so Item() can find it later.
    edit_ = AddControl<QPlainTextEdit>(kIdLogEdit);
    edit_->setReadOnly(true);
    auto* clear = AddControl<QPushButton>(kIdLogClear, Q(kTextClear));
    layout->addWidget(edit_);
    layout->addWidget(clear, 0, Qt::AlignRight);
    setLayout(layout.release());  // the page owns its layout
    connect(clear, &QPushButton::clicked, edit_, &QPlainTextEdit::clear);
    resize(420, 300);
}

void CMyLog::Append(const std::u16string& line) {
    // Always at the end, whatever the user selected: move there, then insert.
    edit_->moveCursor(QTextCursor::End);
    QString text = Q(line);
    // Append adds no line break of its own, so callers end their lines themselves; "\r\n" ends
    // become "\n" before insertion.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    edit_->insertPlainText(text);
    // Scrolls so the newest text stays in view after each append.
    edit_->ensureCursorVisible();
}

QString CMyLog::Text() const { return edit_->toPlainText(); }

CKWardexDlg::CKWardexDlg(ShellServices& services, ui::TrayIcon& tray, QWidget* parent)
    : KSkinDlg<ui::Dialog>(parent),
      services_(services),
      dispatch_(services.PushDispatch()),
      tray_(tray),
      mail_([this](ui::PostedMessage& m) { OnMessage(m); }),
      timers_([this](int id) { OnTimer(id); }),
      // exit, not quit: quit asks every window to close first, and the pop-ups, the history and
      // the chat windows refuse (closing only hides or slides them), which would cancel the end.
      quit_([] { QCoreApplication::exit(0); }) {}

CKWardexDlg::~CKWardexDlg() {
    tray_.SetContextMenu(nullptr);  // the menu goes with this window
    // The registration is cleared only while it still names this window, so a later main window's
    // registration survives.
    if (ui::MainWindow() == Handle()) ui::SetMainWindow({});
    // Once the sink is gone, no new lines are queued for the log page being destroyed.
    ui::SetLogSink(nullptr);
}

void CKWardexDlg::BuildControls() {
    resize(kMainWidth, kMainHeight);
    const int w = kMainWidth, h = kMainHeight;
    tabs_ = AddControl<QTabWidget>(kIdTabs);
    // Leaves a 36-pixel band at the top for the caption and 72 pixels at the bottom for the
    // buttons and status line.
    tabs_->setGeometry(10, 36, w - 20, h - 36 - 72);

    auto* place = AddControl<QLabel>(kIdStatusPlace);
    place->setGeometry(12, h - 64, w - 270, 24);
    // This hidden label only marks a position: OnInitDialog copies its geometry to the HTML status
    // line.
    place->hide();

    auto makeButton = [&](int id, const char16_t* text, int x) {
        auto* b = AddControl<QPushButton>(id, Q(text));
        b->setGeometry(x, h - 66, 74, 28);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, [this, id] { OnCommand(id); });
        return b;
    };
    makeButton(kIdSettings, kTextSettings, w - 250);
    makeButton(kIdFeedback, kTextFeedback, w - 168);
    QPushButton* exit = makeButton(kIdExit, kTextExit, w - 86);
    // Enter presses "退出" because it is the only default button; setAutoDefault(false) keeps
    // focused buttons from taking Enter.
    exit->setDefault(true);
    // The hidden cancel button and reject() both route to kIdCancel, which OnCommand ignores, so
    // Escape leaves the window open.
    auto* cancel = AddControl<QPushButton>(kIdCancel);
    cancel->hide();
    connect(cancel, &QPushButton::clicked, [this] { OnCommand(kIdCancel); });
}

void CKWardexDlg::OnInitDialog() {
    services_.AttachMainWindow(this);
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    setFont(ui::Fonts().normal);
    SetTitle(text::Utf8ToUtf16(ClientVersionText()));
    BuildControls();
    KSkinDlg<ui::Dialog>::OnInitDialog();

    systemMenu_ = ui::BuildMenu({u"", {{kIdSysMinimize, kTextSysMinimize}}},
                                [this](int id) { SysCommand(id); }, this);
    setWindowIcon(skin::LoadIcon(skin::kIconDefault));

    // The destructor clears this registration again, but only while it still points here.
    ui::SetMainWindow(Handle());

    services_.LoadConfiguration();
    services_.EnsureDataFolders();
    services_.OfferCrashReports();

    AddTabPages();
    StartLog();

    services_.CreateHistoryDialog();

    // The status line takes over the hidden placeholder's rectangle built in BuildControls.
    QWidget* place = Item(kIdStatusPlace);
    statusLine_ = AddControl<ui::HtmlLabel>(kIdStatusLine);
    statusLine_->setGeometry(place->geometry());
    TreatAsFreeSpot(statusLine_);
    statusLine_->show();

    services_.StartPipeServer();

    tray_.SetOwner(Handle(), kTrayIconId);
    trayMenu_ = ui::BuildMenu({kTrayMenuTitle,
                               {{kIdShowWindow, kTrayShow}, {kIdSettings, kTextSettings}, {kIdTrayExit, kTextExit}}},
                              [this](int id) { OnCommand(id); });
    // A failed menu only shows a box; the tray then gets a null menu, and right clicks open
    // nothing.
    if (!trayMenu_) ui::ShowMessageBox(kTextMenuLoadFailed);
    tray_.SetContextMenu(trayMenu_.get());
    // The login state is read before the tray icon is added, so the first icon already matches it.
    loggedIn_ = IsLoggedIn();
    tray_.Add(StateIcon(), kTrayTip);

    services_.StartMainSession(Handle());
    services_.StartRunner();
}

void CKWardexDlg::AddTabPages() {
    QWidget* watches = services_.CreateWatchListPage(tabs_);
    // When the service returns no page, an empty page takes its place, so the tab and its control
    // id still exist.
    if (!watches) watches = ui::MakeChild<QWidget>(tabs_, -1);  // the tab widget owns its pages
    ui::SetControlId(watches, kPageWatchList);
    tabs_->addTab(watches, Q(kTabWatches));
    QWidget* account = services_.CreateAccountPage(tabs_);
    if (!account) account = ui::MakeChild<QWidget>(tabs_, -1);
    ui::SetControlId(account, kPageAccount);
    tabs_->addTab(account, Q(kTabAccount));
    auto* about = ui::MakeChild<QWidget>(tabs_, kPageAbout);
    auto* aboutText = ui::MakeChild<ui::HtmlLabel>(about, kIdAboutText);
    aboutText->setGeometry(24, 20, tabs_->width() - 60, tabs_->height() - 70);
    aboutText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    aboutText->setWordWrap(true);
    aboutText->SetHtml(AboutHtml());
    tabs_->addTab(about, Q(kTabAbout));
}

// The log page, and every thread's log lines into it.
void CKWardexDlg::StartLog() {
    // The page has no parent; log_ owns it, and it is never added as a tab.
    log_ = std::make_unique<CMyLog>();
    // Lines from every thread go through one buffer in call order. The UI thread writes them
    // at once; a worker leaves them for the UI thread, so it never waits for a busy window.
    struct LogQueue {
        std::mutex mutex;
        std::vector<std::u16string> lines;
    };
    auto queue = std::make_shared<LogQueue>();
    // The QPointer becomes null when the page is destroyed, so a late flush appends nothing.
    QPointer<CMyLog> log = log_.get();
    auto flush = [log, queue] {
        std::vector<std::u16string> lines;
        {
            std::lock_guard lock(queue->mutex);
            // The lines are swapped out under the lock and appended outside it, so a worker never
            // waits on the mutex while the window redraws.
            lines.swap(queue->lines);
        }
        if (log)
            for (const std::u16string& line : lines) log->Append(line);
    };
    ui::SetLogSink([queue, flush](const std::u16string& line) {
        {
            std::lock_guard lock(queue->mutex);
            queue->lines.push_back(line);
        }
        // The application outlives the page, so a late worker line never meets a dead target.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) return;
        // On the UI thread the buffer is drained at once. Otherwise a flush is queued on the
        // application object; since each flush drains everything, a later queued one may find the
        // buffer empty.
        if (QThread::currentThread() == app->thread())
            flush();
        else
            QMetaObject::invokeMethod(app, flush, Qt::QueuedConnection);
    });
}

int CKWardexDlg::StateIcon() const { return loggedIn_ ? skin::kIconLoggedIn : skin::kIconDefault; }

void CKWardexDlg::OnCommand(int id) {
    switch (id) {
        case kIdExit:
        case kIdTrayExit:
            StartExit();
            break;
        case kIdSettings:
            services_.ShowSettingsDialog(this);
            break;
        case kIdShowWindow:
            // In front where it stands: changing a window flag of a shown window makes Qt take it
            // down and show it again, and the window manager may then place it anew.
            show();
            // Clears only the minimized flag and keeps the other state bits.
            if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
            raise();
            activateWindow();
            hiddenByUser_ = false;
            break;
        case kIdFeedback:
            // The feedback page is built from the service's web host and kFeedbackPath, always
            // over plain http.
            services_.OpenWebPage("http://" + services_.ServiceWebHost() + kFeedbackPath);
            break;
        case kIdCancel:  // Escape: the window stays
        default:
            break;
    }
}

void CKWardexDlg::SysCommand(int command) {
    if (command == kIdSysMinimize) {
        HideByUser();
        return;
    }
    // Every command except minimize goes to the skin dialog, and minimize hides the window into
    // the tray.
    KSkinDlg<ui::Dialog>::SysCommand(command);
}

void CKWardexDlg::closeEvent(QCloseEvent* e) {
    // Closing only hides: the client keeps running in the tray.
    e->ignore();
    HideByUser();
}

void CKWardexDlg::reject() { OnCommand(kIdCancel); }

void CKWardexDlg::contextMenuEvent(QContextMenuEvent* e) {
    // The frame has no system menu of its own; the caption band offers it.
    if (e->pos().y() < 30 && systemMenu_) {
        systemMenu_->popup(e->globalPos());
        return;
    }
    KSkinDlg<ui::Dialog>::contextMenuEvent(e);
}

void CKWardexDlg::HideByUser() {
    hide();
    hiddenByUser_ = true;
}

void CKWardexDlg::RestoreWindow() {
    showNormal();
    raise();
    activateWindow();
}

void CKWardexDlg::OnMessage(ui::PostedMessage& m) {
    switch (m.id) {
        case ui::kMsgPushedPacket:
            // A packet is dropped if the payload is not a packet or no dispatch interface exists;
            // lParam goes to the dispatcher unchanged.
            if (auto* packet = m.PayloadAs<client::PacketPayload>(); packet && dispatch_)
                dispatch_->Dispatch(std::move(packet->value), static_cast<int>(m.lParam));
            break;  // a packet nobody takes is freed with the message
        case ui::kMsgTrayCallback:
            // Events from any other tray icon id are ignored.
            if (m.wParam == kTrayIconId) OnTrayCallback(static_cast<long>(m.lParam));
            break;
        case ui::kMsgStatusOrBox:
            if (auto* text = m.PayloadAs<ui::TextPayload>()) {
                if (m.lParam == ui::kStatusLine)
                    statusLine_->SetHtml(text->value);
                else if (m.lParam == ui::kMessageBox)
                    ui::ShowMessageBox(text->value, kCaptionHint, ui::kMbOk | ui::kMbIconInformation);
            }
            break;  // the text is freed with the message either way
        case ui::kMsgOperationDone:
            OnOperationDone(static_cast<long>(m.lParam));
            break;
        case ui::kMsgTaskbarCreated:
            // Re-adds the tray icon in its current blink phase, unless the exit has already
            // removed it on purpose.
            if (!exitStarted_) tray_.Add(blinking_ && blinkPhase_ ? skin::kIconBlink : StateIcon(), kTrayTip);
            break;
        default:
            break;
    }
}

void CKWardexDlg::OnOperationDone(long result) {
    // Result 0 means logged in and also refreshes the account page; 1, 3 and 6 mean logged out;
    // any other result leaves the state as it is.
    if (result == 0) {
        ApplyLoginState(true);
        services_.MainSessionReportsTo(Handle());
        services_.RefreshAccountPage();
    } else if (result == 1 || result == 3 || result == 6) {
        ApplyLoginState(false);
    }
}

void CKWardexDlg::ApplyLoginState(bool loggedIn) {
    // SetLoggedIn is called on every result; the icons change only when the state actually flips.
    SetLoggedIn(loggedIn);
    if (loggedIn == loggedIn_) return;
    loggedIn_ = loggedIn;
    setWindowIcon(skin::LoadIcon(StateIcon()));
    update();
    // While blinking, the blink timer owns the tray icon, and StopBlinking restores the state icon
    // later.
    if (!blinking_) tray_.SetIcon(StateIcon());
}

void CKWardexDlg::OnTrayCallback(long event) {
    if (event == ui::kTrayRightButtonDown || event == ui::kTrayContextMenu) {
        if (trayMenu_) {
            QPoint at = QCursor::pos();
            // The menu opens above the cursor, lifted by its own height.
            trayMenu_->popup(at - QPoint(0, trayMenu_->sizeHint().height()));
        }
        return;
    }
    if (event != ui::kTrayLeftButtonDown) return;
    if (blinking_) {
        bool shown = false;
        if (auto p = pending_.TakeOldest()) {
            // Chat lines open their watch's chat window; any other kind opens the history dialog.
            // If nothing could be shown, the main window is restored instead.
            shown = p->kind == kChatLine ? services_.OpenChatWindow(p->watchId) : services_.ShowHistoryDialog();
        }
        if (!shown) RestoreWindow();
    } else {
        RestoreWindow();
    }
    hiddenByUser_ = false;
    // Blinking continues while notifications remain, so each left click takes the next oldest one.
    if (pending_.Empty()) StopBlinking();
}

void CKWardexDlg::AddPendingNotification(int32_t kind, uint64_t watchId) {
    // After the exit starts, or when blinking is disabled, the notification is not even recorded.
    if (exitStarted_ || services_.IconBlinkDisabled()) return;
    blinking_ = true;
    pending_.Add(kind, watchId);
    timers_.SetTimer(kTimerBlink, kBlinkMs);
}

void CKWardexDlg::StopBlinking() {
    timers_.KillTimer(kTimerBlink);
    // The state icon is restored only if the tray might still show the blink icon.
    if (blinking_ || blinkPhase_) tray_.SetIcon(StateIcon());
    blinking_ = false;
    blinkPhase_ = false;
}

void CKWardexDlg::OnTimer(int id) {
    if (id == kTimerBlink) {
        blinkPhase_ = !blinkPhase_;
        tray_.SetIcon(blinkPhase_ ? skin::kIconBlink : StateIcon());
    } else if (id == kTimerExit) {
        // The timer keeps ticking every kExitPollMs until all workers have ended; only then is the
        // pipe thread released and the loop left.
        if (!services_.WorkersEnded()) return;
        services_.ReleasePipeThread();
        timers_.KillTimer(kTimerExit);
        if (quit_) quit_();
    }
}

void CKWardexDlg::StartExit() {
    // Later calls return at once, whether they come from the buttons, the tray menu or a signal.
    if (exitStarted_) return;
    exitStarted_ = true;
    SetExitRequested();
    services_.SaveUserSettings();
    services_.StopSessionsAndRunner();
    // The pipe thread is woken so it can notice the exit; OnTimer releases it once the workers
    // have ended.
    services_.WakePipeThread();
    timers_.SetTimer(kTimerExit, kExitPollMs);
    timers_.KillTimer(kTimerBlink);
    // Because exitStarted_ is already set, a later taskbar-created message will not add the icon
    // back.
    tray_.Remove();
    services_.SaveConfiguration();
    services_.DestroyHistoryDialog();
}

}  // namespace lintara::shell
