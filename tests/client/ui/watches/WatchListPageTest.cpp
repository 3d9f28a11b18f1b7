// The watch list page without a service: the tooltip's texts, rows found again by their key
// while others are inserted, the flags a row shows at once and after a status refresh, and a
// new watch that a replaced session dropped being sent again.
#include <QHeaderView>
#include <QPushButton>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/WatchOperations.h"
#include "client/ui/watches/CDlgMyF.h"
#include "client/ui/watches/WatchListTexts.h"
#include "client/ui/watches/WatchListView.h"
#include "platform/messages/MessageBox.h"
#include "platform/ui/Menu.h"
#include "tests/support/QtTestSupport.h"

namespace lintara::watches {
namespace {

using lintara::testing::App;
using lintara::testing::WaitUntil;

// A page over a registry whose main session is driven by the test (never started), with the
// process's runner thread, and a box recorder.
class PageFixture : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        previousBoxes_ = ui::SetMessageBoxPresenter(boxes_);
        client::SessionEnvironment env;
        env.display.watchList = &view_;
        registry_ = std::make_unique<client::KLoginRegistry>(std::move(env));
        view_.SetRegistry(registry_.get());
        session_ = std::make_shared<client::KLogin>(*registry_, client::kKindMain, ui::TargetHandle());
        registry_->AdoptMain(session_);
        client::SetProcessRunnerThread(&runner_);
        page_ = std::make_unique<CDlgMyF>(*registry_, view_, WatchListHooks{});
        page_->resize(580, 260);
        page_->show();
    }
    void TearDown() override {
        page_.reset();
        runner_.Quit();
        runner_.Join();
        client::SetProcessRunnerThread(nullptr);
        registry_.reset();
        ui::SetMessageBoxPresenter(previousBoxes_);
    }

    void PutWatch(uint64_t id, const std::string& name, uint32_t flags, int users = 1, int64_t last = 0) {
        client::KWatchRecord r;
        r.pathId = id;
        r.name = name;
        r.address = "http://127.0.0.1/" + std::to_string(id);
        r.flags = flags;
        r.state = 3;
        r.onlineUsers = users;
        r.lastMessageTime = last;
        {
            client::ExclusiveSessionLock lock(registry_->Lock());
            session_->Watches().Put(r);
        }
        view_.AddRegistered(r);
    }
    // Waits until the posted calls reached the page.
    bool RowsAre(int n) { return WaitUntil([&] { return page_->List()->RowCount() == n; }); }

    std::shared_ptr<ui::MessageBoxRecorder> boxes_ = std::make_shared<ui::MessageBoxRecorder>();
    std::shared_ptr<ui::MessageBoxPresenter> previousBoxes_;
    WatchListView view_;
    std::unique_ptr<client::KLoginRegistry> registry_;
    std::shared_ptr<client::KLogin> session_;
    client::RunnerThread runner_;
    std::unique_ptr<CDlgMyF> page_;
};

TEST(WatchListTip, AgeLineCountsWholeUnits) {
    const int64_t now = 1'800'000'000;
    struct Case {
        int64_t age;
        const char16_t* line;
    };
    const Case cases[] = {
        {90, u"<br>最新消息：1分钟前"},    {3599, u"<br>最新消息：59分钟前"}, {3600, u"<br>最新消息：1小时前"},
        {86399, u"<br>最新消息：23小时前"}, {86400, u"<br>最新消息：1天前"},    {-500, u"<br>最新消息：0分钟前"},
    };
    for (const Case& c : cases) EXPECT_EQ(CDlgMyF::AgeLine(now - c.age, now), c.line) << c.age;
    EXPECT_EQ(CDlgMyF::AgeLine(0, now), u"<br>最近没有收到新消息");
}

TEST_F(PageFixture, TooltipNamesTheHeaderOrTheWatchWithItsFigures) {
    PutWatch(501, "新闻", 0, 7, 1'800'000'000 - 120);
    client::KWatchRecord pending;
    pending.name = "还没注册";
    view_.AddNew(pending);
    ASSERT_TRUE(RowsAre(2));
    page_->List()->ApplyColumnWidths();

    EXPECT_EQ(page_->WatchTipText(1, 1'800'000'000),
              u"<a msg=open_link>打开链接</a><br>共有7在线用户关注<br><a msg=chat_on_p>跟关注此项的人开会</a><br>"
              u"<a msg=push_to_www>推荐到Lintara首页</a><br><a msg=copy_feed>复制订阅源地址</a><br>最新消息：2分钟前");
    // Not on the service yet: one user, no messages.
    const std::u16string tip = page_->WatchTipText(0, 1'800'000'000);
    EXPECT_NE(tip.find(u"共有1在线用户关注"), std::u16string::npos);
    EXPECT_NE(tip.find(u"<br>最近没有收到新消息"), std::u16string::npos);

    QHeaderView* header = page_->List()->horizontalHeader();
    const QPoint onAddress = header->viewport()->mapToGlobal(QPoint(header->sectionViewportPosition(1) + 10, 5));
    std::optional<ui::ToolTipText> text = page_->ToolTipAt(onAddress);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->html, u"<b>网址</b> - column 1");
    EXPECT_FALSE(page_->ToolTipAt(page_->List()->viewport()->mapToGlobal(QPoint(5, 200))).has_value());
}

TEST_F(PageFixture, EscapeOnAControlLeavesThePageShown) {
    PutWatch(501, "新闻", 0);
    ASSERT_TRUE(RowsAre(1));
    ui::CheckList* list = page_->List();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0, 0)).center());
    ASSERT_EQ(list->SelectedRow(), 0);
    QTest::keyClick(list, Qt::Key_Escape);
    QTest::keyClick(ui::FindControl(page_.get(), kIdShowHistory), Qt::Key_Escape);
    lintara::testing::Pump(50);
    EXPECT_TRUE(page_->isVisible());
    EXPECT_TRUE(list->isVisible());
}

TEST_F(PageFixture, ARowWithoutItsIdOffersNothingThatWouldActOnPathIdZero) {
    PutWatch(501, "新闻", 0);
    client::KWatchRecord pending;
    pending.name = "还没注册";
    view_.AddNew(pending);
    ASSERT_TRUE(RowsAre(2));
    page_->SetLoggedInState(true);
    ui::CheckList* list = page_->List();
    QAction* subscribe = ui::FindMenuCommand(*page_->SmsMenu(), kCmdSubscribeSelected);
    QAction* unsubscribe = ui::FindMenuCommand(*page_->SmsMenu(), kCmdUnsubscribeSelected);

    // The tooltip's links are plain grey text, and a click that still reaches the page does nothing.
    const std::u16string tip = page_->WatchTipText(0, 1'800'000'000);
    EXPECT_EQ(tip.find(u"<a msg="), std::u16string::npos) << QString::fromStdU16String(tip).toStdString();
    EXPECT_NE(tip.find(u"推荐到Lintara首页"), std::u16string::npos);
    EXPECT_NE(tip.find(u"复制订阅源地址"), std::u16string::npos);
    page_->OnToolTipLink(QStringLiteral("push_to_www"));
    page_->OnToolTipLink(QStringLiteral("copy_feed"));
    // The row menu offers no feed for it either.
    page_->PrepareRowMenu(list->visualItemRect(list->item(0, 0)).center());
    EXPECT_FALSE(ui::FindMenuCommand(*page_->RowMenu(), kCmdCopyFeedAddress)->isEnabled());
    page_->PrepareRowMenu(list->visualItemRect(list->item(1, 0)).center());
    EXPECT_TRUE(ui::FindMenuCommand(*page_->RowMenu(), kCmdCopyFeedAddress)->isEnabled());
    // The SMS menu's choices on the selected row are off for it, on for a registered one.
    list->SelectRow(0);
    page_->UpdateSmsMenu();
    EXPECT_FALSE(subscribe->isEnabled());
    EXPECT_FALSE(unsubscribe->isEnabled());
    EXPECT_TRUE(ui::FindMenuCommand(*page_->SmsMenu(), kCmdSubscribeAll)->isEnabled());
    list->SelectRow(1);
    page_->UpdateSmsMenu();
    EXPECT_TRUE(subscribe->isEnabled());
    EXPECT_NE(page_->WatchTipText(1, 1'800'000'000).find(u"<a msg=push_to_www>"), std::u16string::npos);

    runner_.Start();
    lintara::testing::Pump(300);
    EXPECT_TRUE(boxes_->Boxes().empty()) << "nothing was sent for the row without an id";
}

TEST_F(PageFixture, FlagsShowDisabledAtOnceAndDeletedOnlyAfterAStatusRefresh) {
    PutWatch(601, "禁用的", protocol::watchstate::kSwitchedOff);
    PutWatch(602, "删除的", protocol::watchstate::kRemoved);
    PutWatch(603, "订阅的", protocol::watchstate::kSms);
    ASSERT_TRUE(RowsAre(3));
    ui::CheckList* list = page_->List();
    // Newest at the top.
    EXPECT_EQ(list->ItemText(0, 0), u"订阅的");
    EXPECT_EQ(list->ItemText(0, 2), u"已订阅");
    EXPECT_EQ(list->ItemText(2, 3), u"禁用");
    EXPECT_EQ(list->ItemTextColour(2, 0), QColor(0x646464));
    EXPECT_EQ(list->ItemText(1, 3), u"");
    EXPECT_EQ(list->ItemTextColour(1, 0), QColor(Qt::black));

    view_.RefreshRow(602);
    ASSERT_TRUE(WaitUntil([&] { return list->ItemText(1, 3) == u"已删除"; }));
    EXPECT_EQ(list->ItemTextColour(1, 3), QColor(0x646464));
    // Switched on again: the row turns black.
    {
        client::ExclusiveSessionLock lock(registry_->Lock());
        session_->Watches().Find(601)->flags = 0;
    }
    view_.RefreshRow(601);
    ASSERT_TRUE(WaitUntil([&] { return list->ItemText(2, 3).empty(); }));
    EXPECT_EQ(list->ItemTextColour(2, 0), QColor(Qt::black));
}

TEST_F(PageFixture, DeletingARowNotYetRegisteredSendsNothingAndFindsItsRowByKey) {
    client::KWatchRecord record;
    record.name = "甲";
    const client::WatchListItem first = view_.AddNew(record);
    record.name = "乙";
    view_.AddNew(record);
    ASSERT_TRUE(RowsAre(2));
    ui::CheckList* list = page_->List();
    ASSERT_EQ(list->RowData(1), first);
    list->SelectRow(1);
    page_->SetLoggedInState(true);
    page_->OnCommand(kIdDeleteWatch);  // queued; the runner thread is not running yet
    EXPECT_FALSE(ui::FindControl(page_.get(), kIdDeleteWatch)->isEnabled());
    // A new watch arrives at the top before the runner gets to the delete.
    record.name = "丙";
    view_.AddNew(record);
    ASSERT_TRUE(RowsAre(3));
    runner_.Start();
    ASSERT_TRUE(WaitUntil([&] { return !boxes_->Boxes().empty(); }));
    EXPECT_EQ(boxes_->Boxes()[0].text, u"删除成功");
    ASSERT_EQ(list->RowCount(), 2);
    EXPECT_EQ(list->ItemText(0, 0), u"丙");
    EXPECT_EQ(list->ItemText(1, 0), u"乙");
    EXPECT_FALSE(view_.Rows()->Find(first).has_value());
    EXPECT_TRUE(ui::FindControl(page_.get(), kIdDeleteWatch)->isEnabled());
}

TEST_F(PageFixture, ANewWatchDroppedWithAReplacedSessionIsSentAgainByTheNextOne) {
    client::KWatchRecord record;
    record.name = "在途";
    const client::WatchListItem key = view_.AddNew(record);
    PutWatch(700, "旧账户的", 0);
    ASSERT_TRUE(RowsAre(2));
    client::KPathJob job;
    job.packet.AddField("Name0", "在途", 0, 1);
    job.record = record;
    job.record.listItem = key;
    view_.Rows()->KeepJob(key, job);
    // Its registration went to a session that has ended since.
    view_.Rows()->MarkHandedTo(key, session_->Serial() + 1000);

    // A login by hand replaces the list: the old account's watches go, the new one stays.
    view_.Clear();
    ASSERT_TRUE(RowsAre(1));
    EXPECT_EQ(page_->List()->ItemText(0, 0), u"在途");

    runner_.Start();
    view_.SetLoggedIn(true);
    // The session is not logged in, so the job waits in its queue of delayed registrations.
    ASSERT_TRUE(WaitUntil([&] { return session_->Delayed().Count() == 1; }));
    EXPECT_EQ(session_->Delayed().TakeHead()->record.listItem, key);
    // Once only.
    view_.SetLoggedIn(true);
    lintara::testing::Pump(200);
    EXPECT_EQ(session_->Delayed().Count(), 0u);
}

}  // namespace
}  // namespace lintara::watches
