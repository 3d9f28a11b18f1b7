// The Qt side of the UI layer: mail delivered on the UI thread and freed when its target is
// gone, message boxes from worker threads, timers by id, controls by id, menus, HTML labels.
#include <QAction>
#include <QMenu>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/HtmlLabel.h"
#include "platform/ui/Menu.h"
#include "platform/ui/QtMessageBoxPresenter.h"
#include "platform/ui/QtMessageTarget.h"
#include "platform/ui/QtTrayIcon.h"
#include "platform/ui/Timers.h"
#include "tests/support/QtTestSupport.h"

namespace lintara::ui {
namespace {

using lintara::testing::App;
using lintara::testing::WaitUntil;

// Counts live payloads. The destructor is what decrements it, so the count shows whether queued
// payloads were freed.
std::atomic<int> g_liveCounted{0};
struct CountedPayload : Payload {
    CountedPayload() { ++g_liveCounted; }
    ~CountedPayload() override { --g_liveCounted; }
};

TEST(QtMessageTarget, DeliversPostsFromAnyThreadOnTheUiThreadInOrder) {
    App();
    std::vector<int64_t> got;
    std::vector<bool> onUiThread;
    // The handler records each wParam and whether it ran on the application's thread.
    QtMessageTarget target([&](PostedMessage& m) {
        got.push_back(m.wParam);
        onUiThread.push_back(QThread::currentThread() == qApp->thread());
    });
    TargetHandle handle = target.Handle();
    // The handle is copied into the worker, which posts five messages before the UI loop gets to
    // deliver any of them.
    std::thread worker([handle] {
        for (int i = 0; i < 5; ++i) handle.Post(1149, i, 0);
    });
    worker.join();
    ASSERT_TRUE(WaitUntil([&] { return got.size() == 5; }));
    EXPECT_EQ(got, (std::vector<int64_t>{0, 1, 2, 3, 4}));
    for (bool b : onUiThread) EXPECT_TRUE(b);
}

TEST(QtTrayIcon, ADoubleClickTakesOneClickAndAnAttachedMenuOpensByItself) {
    App();
    std::vector<int64_t> events;
    QtMessageTarget owner([&](PostedMessage& m) {
        // Only tray callbacks with wParam 1, the id given to SetOwner, are kept; lParam holds the
        // event kind.
        if (m.id == kMsgTrayCallback && m.wParam == 1) events.push_back(m.lParam);
    });
    QtTrayIcon tray([](int) { return QIcon(); });
    tray.SetOwner(owner.Handle(), 1);
    // What the panel reports, in the order it reports it. A double click is its first press
    // (Trigger) and then DoubleClick; a right click is Context.
    struct Case {
        const char* what;
        bool menu;
        std::vector<QSystemTrayIcon::ActivationReason> reported;
        std::vector<int64_t> posted;
    };
    const Case cases[] = {
        {"a click", false, {QSystemTrayIcon::Trigger}, {kTrayLeftButtonDown}},
        {"a double click", false, {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}, {kTrayLeftButtonDown}},
        {"a right click, no menu", false, {QSystemTrayIcon::Context}, {kTrayContextMenu}},
        {"a right click on an icon with its menu", true, {QSystemTrayIcon::Context}, {}},
        {"a double click on an icon with its menu", true, {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick},
         {kTrayLeftButtonDown}},
    };
    QMenu menu;
    for (const Case& c : cases) {
        events.clear();
        tray.SetContextMenu(c.menu ? &menu : nullptr);
        EXPECT_EQ(tray.Native().contextMenu(), c.menu ? &menu : nullptr) << c.what;
        // Emitting activated directly imitates the panel. The 20 ms pump then delivers whatever
        // was posted.
        for (auto why : c.reported) emit tray.Native().activated(why);
        lintara::testing::Pump(20);
        EXPECT_EQ(events, c.posted) << c.what;
    }
}

TEST(QtMessageTarget, PayloadsAreFreedWhenTheTargetIsGone) {
    App();
    int delivered = 0;
    TargetHandle handle;
    {
        QtMessageTarget target([&](PostedMessage&) { ++delivered; });
        handle = target.Handle();
        // Queued but never delivered: the target dies before the event loop runs.
        EXPECT_TRUE(handle.Post(1054, 0, 0, std::make_unique<CountedPayload>()));
        EXPECT_EQ(g_liveCounted.load(), 1);
    }
    EXPECT_EQ(g_liveCounted.load(), 0);
    EXPECT_FALSE(handle.IsWindow());
    // Posting to a dead handle fails and frees the payload at once, so the count stays 0.
    EXPECT_FALSE(handle.Post(1054, 0, 0, std::make_unique<CountedPayload>()));
    EXPECT_EQ(g_liveCounted.load(), 0);
    lintara::testing::Pump(30);
    EXPECT_EQ(delivered, 0);
}

TEST(QtMessageBoxPresenter, AWorkerWaitsForTheBoxShownOnTheUiThread) {
    App();
    QtMessageBoxPresenter presenter;
    std::atomic<int> answer{0};
    // The box runs its own loop on the UI thread; a timer inside that loop answers it.
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool onUiThread = false;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        // The timer fires every 20 ms, including inside the box's own modal loop. It does nothing
        // until a box is the active modal widget, then reads it and clicks No.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        onUiThread = box->thread() == qApp->thread();
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        box->button(QMessageBox::No)->click();
    });
    answerer.start(20);
    // The worker blocks in Show until the box is answered on the UI thread. Meanwhile the main
    // thread's WaitUntil keeps that thread's events moving.
    std::thread worker([&] { answer = presenter.Show(u"继续吗？", u"提示", kMbYesNo | kMbIconQuestion); });
    ASSERT_TRUE(WaitUntil([&] { return answer.load() != 0; }));
    worker.join();
    EXPECT_TRUE(onUiThread);
    EXPECT_EQ(text, QStringLiteral("继续吗？"));
    EXPECT_EQ(title, QStringLiteral("提示"));
    EXPECT_EQ(icon, QMessageBox::Question);
    // Clicking No must return kIdNo to the worker.
    EXPECT_EQ(answer.load(), kIdNo);
}

TEST(QtMessageBoxPresenter, AnOwnedBoxStandsOverItsOwnerWithTheChosenDefault) {
    App();
    QtMessageBoxPresenter presenter;
    Dialog owner;
    owner.show();
    struct Case {
        unsigned style;
        QMessageBox::StandardButton expected;
    } cases[] = {
        {kMbYesNo, QMessageBox::Yes},
        {kMbYesNo | kMbDefButton2, QMessageBox::No},
        {kMbOkCancel | kMbDefButton2, QMessageBox::Cancel},
    };
    for (const Case& c : cases) {
        QWidget* parent = nullptr;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        // The single shot is queued before ShowOwned. It fires inside the modal loop and clicks
        // the default button, which ends the call.
        QTimer::singleShot(20, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            parent = box->parentWidget();
            defaultButton = box->standardButton(box->defaultButton());
            box->defaultButton()->click();
        });
        // Without kMbDefButton2 the first button is the default. With it, Yes/No gives No and
        // OK/Cancel gives Cancel.
        presenter.ShowOwned(&owner, u"您确实要解除绑定吗?", u"提示", c.style | kMbIconQuestion);
        EXPECT_EQ(parent, &owner);
        EXPECT_EQ(defaultButton, c.expected) << c.style;
    }
}

TEST(MessageBoxRecorder, RecordsTheOwnerAndAnswersWithTheChosenDefault) {
    auto recorder = std::make_shared<MessageBoxRecorder>();
    // The recorder replaces the global presenter and answers with the default button without
    // showing anything. The previous presenter is put back at the end.
    auto previous = SetMessageBoxPresenter(recorder);
    App();
    Dialog owner;
    EXPECT_EQ(ShowMessageBox(&owner, u"问题", u"提示", kMbYesNo | kMbDefButton2), kIdNo);
    EXPECT_EQ(ShowMessageBox(u"问题", u"提示", kMbYesNo), kIdYes);
    ASSERT_EQ(recorder->Boxes().size(), 2u);
    EXPECT_EQ(recorder->Boxes()[0].owner, &owner);
    EXPECT_EQ(recorder->Boxes()[0].style, kMbYesNo | kMbDefButton2);
    EXPECT_EQ(recorder->Boxes()[1].owner, nullptr);
    SetMessageBoxPresenter(previous);
}

TEST(TimerSet, TicksByIdRestartsAndKills) {
    App();
    std::vector<int> ticks;
    TimerSet timers([&](int id) { ticks.push_back(id); });
    // Killing an id that was never set does nothing.
    timers.KillTimer(7);  // unknown: nothing happens
    timers.SetTimer(2, 10);
    // At least two ticks show that the timer repeats rather than firing once.
    ASSERT_TRUE(WaitUntil([&] { return ticks.size() >= 2; }));
    EXPECT_TRUE(timers.IsActive(2));
    timers.KillTimer(2);
    EXPECT_FALSE(timers.IsActive(2));
    const size_t seen = ticks.size();
    // Pumping 50 ms after KillTimer must add no ticks.
    lintara::testing::Pump(50);
    EXPECT_EQ(ticks.size(), seen);
    for (int id : ticks) EXPECT_EQ(id, 2);
}

TEST(Dialog, FindsNestedControlsByIdButNotThoseOfOwnedWindows) {
    App();
    Dialog dlg;
    // Item finds the edit through the nested group. It does not look inside a child that is its
    // own window, so the owned dialog's button stays hidden from dlg.
    auto* group = dlg.AddControl<QWidget>(500);
    auto* edit = MakeChild<QLineEdit>(group, 1016);
    auto* owned = MakeChild<Dialog>(&dlg, -1);
    owned->setWindowFlag(Qt::Window);
    owned->AddControl<QPushButton>(1017);
    EXPECT_EQ(dlg.Item(1016), edit);
    EXPECT_EQ(dlg.ItemAs<QLineEdit>(1016), edit);
    EXPECT_EQ(dlg.ItemAs<QPushButton>(1016), nullptr);
    EXPECT_EQ(dlg.Item(1017), nullptr);
    EXPECT_NE(owned->Item(1017), nullptr);
    EXPECT_EQ(ControlId(edit), 1016);
    // A child made with -1 reports -1 as its id.
    EXPECT_EQ(ControlId(owned), -1);
}

TEST(Menu, ItemsReportTheirCommandIds) {
    App();
    std::vector<int> commands;
    // An entry with id 0 and empty text becomes a separator.
    auto menu = BuildMenu({u"显示主界面", {{32776, u"显示界面"}, {0, u""}, {32774, u"退出"}}},
                          [&](int id) { commands.push_back(id); });
    EXPECT_EQ(menu->title(), QStringLiteral("显示主界面"));
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_TRUE(menu->actions()[1]->isSeparator());
    QAction* exit = FindMenuCommand(*menu, 32774);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->text(), QStringLiteral("退出"));
    exit->trigger();
    FindMenuCommand(*menu, 32776)->trigger();
    EXPECT_EQ(commands, (std::vector<int>{32774, 32776}));
    EXPECT_EQ(FindMenuCommand(*menu, 1), nullptr);
}

TEST(HtmlLabel, RewritesTheLabelDialect) {
    struct Case {
        std::u16string in;
        QString out;
    };
    const Case cases[] = {
        {u"<font size=12><b>Lintara</b></font>", QStringLiteral("<font style=\"font-size:12pt\"><b>Lintara</b></font>")},
        {u"<FONT SIZE=\"9\" color=#ff0000>x</FONT>", QStringLiteral("<font style=\"font-size:9pt\" color=#ff0000>x</FONT>")},
        {u"<a msg=open>打开</a>", QStringLiteral("<a href=\"msg:open\">打开</a>")},
        {u"<a href=\"http://x/\">x</a>", QStringLiteral("<a href=\"http://x/\">x</a>")},
        {u"<font color=#ff0000>正在登录...</font>", QStringLiteral("<font color=#ff0000>正在登录...</font>")},
    };
    for (const Case& c : cases) EXPECT_EQ(ToRichText(c.in), c.out) << c.out.toStdString();
}

TEST(HtmlLabel, MessageLinksReportTheirName) {
    App();
    HtmlLabel label;
    QString got;
    label.OnMessageLink([&](const QString& name) { got = name; });
    label.SetHtml(u"<a msg=history>历史</a>");
    // Html returns the text in its own dialect, not the rewritten rich text.
    EXPECT_EQ(label.Html(), u"<a msg=history>历史</a>");
    emit label.linkActivated(QStringLiteral("msg:history"));
    // The "msg:" prefix is removed before the name is reported.
    EXPECT_EQ(got, QStringLiteral("history"));
}

}  // namespace
}  // namespace lintara::ui
