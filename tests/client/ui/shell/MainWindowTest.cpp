// The main window, offscreen, with recording services and the tray recorder: start-up order,
// tabs and texts, hiding and restoring, Escape and Enter, the worker messages, the blinking
// queue, the tray's return, and the exit sequence that waits for a worker.
#include <QKeyEvent>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/shell/ShellState.h"
#include "client/ui/shell/CKWardexApp.h"
#include "client/ui/shell/CKWardexDlg.h"
#include "client/ui/shell/ShellTexts.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Reporter.h"
#include "tests/support/QtTestSupport.h"

namespace lintara::shell {
namespace {

using lintara::testing::App;
using lintara::testing::WaitUntil;

// Records what the main window asks of its services: each call is appended to calls by name, in
// order, so a test can compare the whole sequence; the other members keep what the window handed
// over (owner handles, chat ids, URLs) or set the answers it gets back (blinking disabled, web
// host, workers ended).
class RecordingServices : public ShellServices {
public:
    // Call names in the order the window made them; the exit test clears it first so that only the
    // exit steps remain.
    std::vector<std::string> calls;
    // The handle given to StartMainSession; the icon test posts operation results through it, as
    // the main session would.
    ui::TargetHandle sessionOwner;
    ui::TargetHandle reportsTo;
    bool blinkDisabled = false;
    bool historyShown = false;
    std::vector<uint64_t> chats;
    std::vector<std::string> opened;
    // Declared before dispatch, so it is already 0 when dispatch binds its reference to it; ten
    // posted packets must bring it to 10.
    int pushed = 0;
    // The dispatch the main window hands 1054 to: it counts the packets.
    struct CountingDispatch : client::IPushDispatch {
        int& count;
        explicit CountingDispatch(int& c) : count(c) {}
        // The packet and the int are ignored: only the number of dispatches is checked.
        void Dispatch(client::PushedPacket, int) override { ++count; }
    } dispatch{pushed};
    // A worker that, once asked to stop, takes a while to finish (a long poll returning).
    std::atomic<bool> stopAsked{false};
    // Written by the worker thread and read through WorkersEnded on the GUI thread, hence atomic.
    std::atomic<bool> workerRunning{false};
    std::thread worker;

    // Setting stopAsked first lets a worker still in its loop leave it; the join is needed because
    // destroying a joinable std::thread calls std::terminate.
    ~RecordingServices() override {
        stopAsked = true;
        if (worker.joinable()) worker.join();
    }
    // workerRunning is set before the thread starts, so WorkersEnded answers false at once; the
    // thread polls stopAsked every 5 ms and then needs finishTime more, so with 700 ms the workers
    // end about 700 ms after StopSessionsAndRunner.
    void StartWorker(std::chrono::milliseconds finishTime) {
        workerRunning = true;
        worker = std::thread([this, finishTime] {
            while (!stopAsked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(finishTime);
            workerRunning = false;
        });
    }

    void LoadConfiguration() override { calls.push_back("LoadConfiguration"); }
    void EnsureDataFolders() override { calls.push_back("EnsureDataFolders"); }
    void OfferCrashReports() override { calls.push_back("OfferCrashReports"); }
    void StartPipeServer() override { calls.push_back("StartPipeServer"); }
    void StartMainSession(const ui::TargetHandle& owner) override {
        calls.push_back("StartMainSession");
        sessionOwner = owner;
    }
    void StartRunner() override { calls.push_back("StartRunner"); }
    void SaveUserSettings() override { calls.push_back("SaveUserSettings"); }
    // Setting stopAsked here is what releases the worker: the exit sequence starts its finish
    // countdown with this call.
    void StopSessionsAndRunner() override {
        calls.push_back("StopSessionsAndRunner");
        stopAsked = true;
    }
    void WakePipeThread() override { calls.push_back("WakePipeThread"); }
    void SaveConfiguration() override { calls.push_back("SaveConfiguration"); }
    // The exit test shows the quit handler runs only after this turns true.
    bool WorkersEnded() override { return !workerRunning; }
    void ReleasePipeThread() override { calls.push_back("ReleasePipeThread"); }
    void DestroyHistoryDialog() override { calls.push_back("DestroyHistoryDialog"); }
    // A pointer to a member of this object: it stays valid only while services_ lives, which is
    // longer than dlg_ in the fixture.
    client::IPushDispatch* PushDispatch() override { return &dispatch; }
    bool IconBlinkDisabled() override { return blinkDisabled; }
    void MainSessionReportsTo(const ui::TargetHandle& window) override {
        calls.push_back("MainSessionReportsTo");
        reportsTo = window;
    }
    void RefreshAccountPage() override { calls.push_back("RefreshAccountPage"); }
    bool ShowHistoryDialog() override {
        historyShown = true;
        return true;
    }
    bool OpenChatWindow(uint64_t id) override {
        chats.push_back(id);
        return true;
    }
    // The feedback test expects its URL to be built from exactly this host.
    std::string ServiceWebHost() override { return "127.0.7.1:8080"; }
    void OpenWebPage(const std::string& url) override { opened.push_back(url); }
};

class MainWindowTest : public ::testing::Test {
protected:
    // SetLoggedIn(false) clears process-wide state an earlier test may have left; the recorder is
    // installed before the window is created so any box raised during Create is recorded, and the
    // previous presenter is kept for TearDown.
    void SetUp() override {
        App();
        ApplyFlatStyle();  // as the program shows it
        SetLoggedIn(false);
        recorder_ = std::make_shared<ui::MessageBoxRecorder>();
        previous_ = ui::SetMessageBoxPresenter(recorder_);
        // The window keeps references to services_ and tray_; both are declared before dlg_, so
        // they are destroyed after it.
        dlg_ = std::make_unique<CKWardexDlg>(services_, tray_);
        dlg_->SetQuitHandler([this] { ++quits_; });
        dlg_->Create();
        dlg_->show();
    }
    // The window goes first, while the services and recorder it may still call exist; restoring
    // the presenter afterwards keeps later tests from recording into this one's recorder.
    void TearDown() override {
        dlg_.reset();
        ui::SetMessageBoxPresenter(previous_);
    }
    QPushButton* Button(int id) { return dlg_->ItemAs<QPushButton>(id); }
    // Sends only a KeyPress, synchronously, to the window itself; no release follows.
    void Key(int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(dlg_.get(), &press);
    }

    RecordingServices services_;
    ui::TrayRecorder tray_;
    std::shared_ptr<ui::MessageBoxRecorder> recorder_;
    std::shared_ptr<ui::MessageBoxPresenter> previous_;
    std::unique_ptr<CKWardexDlg> dlg_;
    int quits_ = 0;
};

TEST_F(MainWindowTest, StartsInOrderWithItsTabsButtonsAndTrayIcon) {
    // Crash reports are offered before the main session can replace the account they name.
    EXPECT_EQ(services_.calls, (std::vector<std::string>{"LoadConfiguration", "EnsureDataFolders", "OfferCrashReports",
                                                         "StartPipeServer", "StartMainSession", "StartRunner"}));
    // The main session reports to the main window from the start.
    EXPECT_TRUE(services_.sessionOwner == dlg_->Handle());
    EXPECT_TRUE(ui::MainWindow() == dlg_->Handle());
    EXPECT_EQ(dlg_->windowTitle(), QString::fromStdString("Lintara - " + ClientVersionText()));

    QTabWidget* tabs = dlg_->ItemAs<QTabWidget>(kIdTabs);
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("我的关注"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("用户"));
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("关于"));
    auto* about = dynamic_cast<ui::HtmlLabel*>(ui::FindControl(tabs->widget(2), kIdAboutText));
    ASSERT_NE(about, nullptr);
    const QString aboutText = about->text();
    EXPECT_TRUE(aboutText.contains(QStringLiteral("Lintara")));
    EXPECT_TRUE(aboutText.contains(QString::fromStdString(ClientVersionText())));

    EXPECT_EQ(Button(kIdExit)->text(), QStringLiteral("退出"));
    EXPECT_TRUE(Button(kIdExit)->isDefault());
    EXPECT_EQ(Button(kIdSettings)->text(), QStringLiteral("设置"));
    EXPECT_EQ(Button(kIdFeedback)->text(), QStringLiteral("提意见"));
    // Hidden but present: the Escape test clicks it.
    EXPECT_FALSE(Button(kIdCancel)->isVisible());

    EXPECT_TRUE(tray_.Shown());
    EXPECT_EQ(tray_.Tip(), u"Lintara");
    EXPECT_EQ(tray_.Icon(), skin::kIconDefault);
    QMenu* menu = dlg_->TrayMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("显示主界面"));
    EXPECT_EQ(ui::FindMenuCommand(*menu, kIdShowWindow)->text(), QStringLiteral("显示界面"));
    EXPECT_EQ(ui::FindMenuCommand(*menu, kIdSettings)->text(), QStringLiteral("设置"));
    EXPECT_EQ(ui::FindMenuCommand(*menu, kIdTrayExit)->text(), QStringLiteral("退出"));
    // The menu is the icon's own, so panels that only show the menu they were given show it.
    EXPECT_EQ(tray_.ContextMenu(), menu);
    EXPECT_EQ(ui::FindMenuCommand(*dlg_->SystemMenu(), kIdSysMinimize)->text(), QStringLiteral("最小化(&N)"));

    // Pump(20) lets each newly selected tab paint before its screenshot is taken.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        lintara::testing::Pump(20);
        EXPECT_TRUE(lintara::testing::SaveScreenshot(*dlg_, "main_window_tab" + std::to_string(i)));
    }
}

// Closing only hides the window to the tray; no exit begins.
TEST_F(MainWindowTest, ClosingHidesAndATrayClickRestores) {
    dlg_->close();
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_TRUE(dlg_->HiddenByUser());
    EXPECT_TRUE(tray_.Shown());
    EXPECT_FALSE(dlg_->ExitStarted());
    tray_.Click(ui::kTrayLeftButtonDown);
    ASSERT_TRUE(WaitUntil([&] { return dlg_->isVisible(); }));
    EXPECT_FALSE(dlg_->HiddenByUser());

    dlg_->SysCommand(kIdSysMinimize);  // "最小化(&N)" hides too
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_TRUE(dlg_->HiddenByUser());
    // The tray's menu opens on a right click; "显示界面" shows the window again.
    tray_.Click(ui::kTrayContextMenu);
    // The menu appears through the event loop, so the test waits for it.
    ASSERT_TRUE(WaitUntil([&] { return dlg_->TrayMenu()->isVisible(); }));
    ui::FindMenuCommand(*dlg_->TrayMenu(), kIdShowWindow)->trigger();
    // Triggering an action in code does not close the popup, so it is hidden here.
    dlg_->TrayMenu()->hide();
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_FALSE(dlg_->HiddenByUser());
}

// "显示界面" brings the window to the front where it stands, whether it was shown or hidden by
// the user: never taken down meanwhile (a window the system shows anew may be placed anew),
// neither moved nor sized.
TEST_F(MainWindowTest, ShowWindowCommandKeepsThePlaceAndSize) {
    // Counts every event the window receives by type; returning false lets each event through
    // unchanged.
    struct EventCounter : QObject {
        std::map<QEvent::Type, int> seen;
        bool eventFilter(QObject*, QEvent* e) override {
            ++seen[e->type()];
            return false;
        }
    } events;
    // The offsets (137, 91, +23, +17) make this placement differ from the one the window had, so a
    // move or resize back would show; the geometry is applied asynchronously, hence the wait.
    dlg_->setGeometry(137, 91, dlg_->width() + 23, dlg_->height() + 17);
    ASSERT_TRUE(WaitUntil([&] { return dlg_->geometry().topLeft() == QPoint(137, 91); }));
    const QRect placed = dlg_->geometry();
    dlg_->installEventFilter(&events);
    for (bool hiddenFirst : {false, true}) {
        SCOPED_TRACE(hiddenFirst ? "hidden by the user" : "shown");
        if (hiddenFirst) dlg_->close();
        // Cleared each round, so the Hide caused by close() above is not counted against the
        // command.
        events.seen.clear();
        dlg_->OnCommand(kIdShowWindow);
        lintara::testing::Pump(50);
        EXPECT_TRUE(dlg_->isVisible());
        EXPECT_FALSE(dlg_->HiddenByUser());
        EXPECT_EQ(dlg_->geometry(), placed);
        EXPECT_EQ(events.seen[QEvent::Hide], 0);
        EXPECT_EQ(events.seen[QEvent::Move], 0);
        EXPECT_EQ(events.seen[QEvent::Resize], 0);
    }
    dlg_->removeEventFilter(&events);
}

TEST_F(MainWindowTest, EscapeLeavesTheWindowOpenAndEnterExits) {
    Key(Qt::Key_Escape);
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_FALSE(dlg_->ExitStarted());
    // click() works on the hidden Cancel button; like Escape, it must not start the exit.
    Button(kIdCancel)->click();
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_FALSE(dlg_->ExitStarted());
    // Return activates the default button, which the first test shows is Exit.
    Key(Qt::Key_Return);
    EXPECT_TRUE(dlg_->ExitStarted());
    ASSERT_TRUE(WaitUntil([&] { return quits_ == 1; }));
}

TEST_F(MainWindowTest, StatusLineAndBoxesArriveFromAnyThread) {
    std::thread worker([] {
        ui::SetStatusText(u"正在登录...");
        ui::PostMessageBox(u"关注信息已经存在!");
    });
    worker.join();
    ASSERT_TRUE(WaitUntil([&] { return !recorder_->Boxes().empty(); }));
    // The status text is wrapped in a red font tag; empty text still leaves the empty tag, as the
    // end of this test checks.
    EXPECT_EQ(dlg_->StatusHtml(), u"<font color=#ff0000>正在登录...</font>");
    auto boxes = recorder_->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"关注信息已经存在!");
    EXPECT_EQ(boxes[0].caption, u"提示");
    EXPECT_EQ(boxes[0].style, unsigned(ui::kMbOk | ui::kMbIconInformation));
    lintara::testing::SaveScreenshot(*dlg_, "main_window_status_line");
    ui::SetStatusText(u"");
    ASSERT_TRUE(WaitUntil([&] { return dlg_->StatusHtml() == u"<font color=#ff0000></font>"; }));
}

// IconHistory starts with one entry (the Add). Traced: 0 gives logged-in (2 entries), a second 0
// and then 2 change nothing, 3 gives default (3), 6 changes nothing, 0 gives logged-in (4), 1
// gives default (5).
TEST_F(MainWindowTest, OperationResultsSwitchTheIconsOnlyWhenTheStateChanges) {
    struct Step {
        long result;
        int icon;
        size_t iconChanges;
    };
    const Step steps[] = {
        {0, skin::kIconLoggedIn, 2}, {0, skin::kIconLoggedIn, 2}, {2, skin::kIconLoggedIn, 2},
        {3, skin::kIconDefault, 3},  {6, skin::kIconDefault, 3},  {0, skin::kIconLoggedIn, 4},
        {1, skin::kIconDefault, 5},
    };
    for (const Step& s : steps) {
        services_.sessionOwner.Post(ui::kMsgOperationDone, 0, s.result);
        lintara::testing::Pump(20);
        EXPECT_EQ(tray_.Icon(), s.icon) << s.result;
        EXPECT_EQ(tray_.IconHistory().size(), s.iconChanges) << s.result;  // the first is the Add
        EXPECT_EQ(IsLoggedIn(), s.icon == skin::kIconLoggedIn);
    }
    // Both counts are 3, one per 0 result, including the repeated 0 that changed no icon; state
    // changes number 4.
    EXPECT_EQ(std::count(services_.calls.begin(), services_.calls.end(), "RefreshAccountPage"), 3);
    // Each login hands the main session's reports to the main window.
    EXPECT_EQ(std::count(services_.calls.begin(), services_.calls.end(), "MainSessionReportsTo"), 3);
    EXPECT_TRUE(services_.reportsTo == dlg_->Handle());
}

// Ten records of one kind collapse into a single pending record, while each pushed packet is still
// dispatched.
TEST_F(MainWindowTest, TenPushesLeaveOneRecordAndTheFirstClickStopsTheBlinking) {
    for (int i = 0; i < 10; ++i) {
        dlg_->Handle().Post(ui::kMsgPushedPacket, 0, 0, std::make_unique<client::PacketPayload>(client::PushedPacket{}));
        dlg_->AddPendingNotification(kNewLinks, 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return services_.pushed == 10; }));
    EXPECT_EQ(dlg_->PendingCount(), 1u);
    EXPECT_TRUE(dlg_->Blinking());
    EXPECT_TRUE(dlg_->TimerActive(kTimerBlink));
    // Timer 2 alternates the blink icon with the state icon.
    ASSERT_TRUE(WaitUntil([&] { return tray_.Icon() == skin::kIconBlink; }, 3000));
    ASSERT_TRUE(WaitUntil([&] { return tray_.Icon() == skin::kIconDefault; }, 3000));

    // The window is hidden first so the test can see that answering the record leaves it hidden.
    dlg_->close();
    tray_.Click(ui::kTrayLeftButtonDown);
    ASSERT_TRUE(WaitUntil([&] { return services_.historyShown; }));
    EXPECT_FALSE(dlg_->Blinking());
    EXPECT_FALSE(dlg_->TimerActive(kTimerBlink));
    EXPECT_EQ(dlg_->PendingCount(), 0u);
    EXPECT_EQ(tray_.Icon(), skin::kIconDefault);
    EXPECT_FALSE(dlg_->HiddenByUser());
    EXPECT_FALSE(dlg_->isVisible());  // the history answered the click, not the main window
}

// The two chat lines for 77 merge into one record, so two are pending; the first click answers the
// older chat and keeps blinking for the links record, the second shows the history and stops it.
TEST_F(MainWindowTest, ChatAndLinkRecordsAreAnsweredOldestFirst) {
    dlg_->AddPendingNotification(kChatLine, 77);
    dlg_->AddPendingNotification(kNewLinks, 0);
    dlg_->AddPendingNotification(kChatLine, 77);
    EXPECT_EQ(dlg_->PendingCount(), 2u);
    tray_.Click(ui::kTrayLeftButtonDown);
    ASSERT_TRUE(WaitUntil([&] { return services_.chats.size() == 1; }));
    EXPECT_EQ(services_.chats[0], 77u);
    EXPECT_TRUE(dlg_->Blinking());
    EXPECT_FALSE(services_.historyShown);
    tray_.Click(ui::kTrayLeftButtonDown);
    ASSERT_TRUE(WaitUntil([&] { return services_.historyShown; }));
    EXPECT_FALSE(dlg_->Blinking());

    // With blinking disabled, a new record neither blinks nor joins the queue.
    services_.blinkDisabled = true;  // DisableIconBlink
    dlg_->AddPendingNotification(kNewLinks, 0);
    EXPECT_FALSE(dlg_->Blinking());
    EXPECT_EQ(dlg_->PendingCount(), 0u);
}

// The Add made during Create counts as one; TrayReturned must cause a second Add with the same
// tip.
TEST_F(MainWindowTest, TheIconIsAddedAgainWhenTheTrayComesBack) {
    EXPECT_EQ(tray_.AddCount(), 1);
    tray_.TrayReturned();
    ASSERT_TRUE(WaitUntil([&] { return tray_.AddCount() == 2; }));
    EXPECT_TRUE(tray_.Shown());
    EXPECT_EQ(tray_.Tip(), u"Lintara");
}

TEST_F(MainWindowTest, FeedbackOpensThePostingPageOfTheWebHost) {
    Button(kIdFeedback)->click();
    ASSERT_EQ(services_.opened.size(), 1u);
    EXPECT_EQ(services_.opened[0], "http://127.0.7.1:8080/bbs/posting.php?mode=post&f=2");
}

TEST_F(MainWindowTest, TheLogPageTakesLinesFromAnyThreadAndClears) {
    std::thread worker([] { ui::Log(u"创建命名管道"); });
    worker.join();
    ui::Log(std::string_view("正在登录..."));
    CMyLog* log = dlg_->LogPage();
    // The line from the other thread arrives through the event loop, so the test waits for both
    // newlines.
    ASSERT_TRUE(WaitUntil([&] { return log->Text().count(QLatin1Char('\n')) == 2; }));
    const QStringList lines = log->Text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << log->Text().toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" 创建命名管道"))) << lines[0].toStdString();
    // The time prefix "%H:%M:%S" is 8 characters, so the first space is at index 8.
    EXPECT_EQ(lines[0].indexOf(QLatin1Char(' ')), 8);  // "%H:%M:%S "
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(" 正在登录...")));
    EXPECT_FALSE(log->isVisible());  // created, never shown as a tab
    lintara::testing::SaveScreenshot(*log, "log_page");
    log->ItemAs<QPushButton>(kIdLogClear)->click();
    EXPECT_TRUE(log->Text().isEmpty());
    EXPECT_EQ(log->ItemAs<QPushButton>(kIdLogClear)->text(), QStringLiteral("清空"));
}

TEST_F(MainWindowTest, ExitWhileAWorkerWaitsEndsOnceItHasFinished) {
    services_.StartWorker(std::chrono::milliseconds(700));
    services_.calls.clear();
    ui::FindMenuCommand(*dlg_->TrayMenu(), kIdTrayExit)->trigger();
    // The call list below holds each exit step once, so this second request added none.
    dlg_->StartExit();  // a second request does nothing
    EXPECT_TRUE(ExitRequested());
    EXPECT_EQ(services_.calls, (std::vector<std::string>{"SaveUserSettings", "StopSessionsAndRunner", "WakePipeThread",
                                                         "SaveConfiguration", "DestroyHistoryDialog"}));
    EXPECT_FALSE(tray_.Shown());
    EXPECT_TRUE(dlg_->TimerActive(kTimerExit));
    // 400 ms is shorter than the worker's 700 ms finish, so quits_ must still be 0 here.
    lintara::testing::Pump(400);  // at least one tick of timer 1 while the worker still runs
    EXPECT_EQ(quits_, 0);
    EXPECT_TRUE(services_.workerRunning);
    ASSERT_TRUE(WaitUntil([&] { return quits_ > 0; }, 5000));
    EXPECT_FALSE(services_.workerRunning);
    // The pipe thread is released only after the workers ended, as the last step.
    EXPECT_EQ(services_.calls.back(), "ReleasePipeThread");
    EXPECT_FALSE(dlg_->TimerActive(kTimerExit));
    // Pumping on shows the stopped exit timer does not run the quit handler a second time.
    lintara::testing::Pump(400);
    EXPECT_EQ(quits_, 1);
    // Nothing restarts once exit began.
    dlg_->AddPendingNotification(kNewLinks, 0);
    EXPECT_FALSE(dlg_->Blinking());
}

}  // namespace
}  // namespace lintara::shell
