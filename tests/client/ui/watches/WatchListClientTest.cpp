// The watch list in the whole client against the stand-in service on loopback: watches handed
// over through the pipe get their row at once and turn registered; refusals (201, 601) take the
// row away with their texts; delete, SMS subscription and recommend reach the service and change
// the row; pushed changes redraw rows; the removal dialog; a restarted client lists the
// registered watches from its login answer. Screenshots of the list, its tooltip and the dialog.
#include <unistd.h>

#include <QAction>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceAddress.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/WatchOperations.h"
#include "client/core/shell/ShellState.h"
#include "client/ui/account/AccountTexts.h"
#include "client/ui/account/CDlgUserInfo.h"
#include "client/ui/shell/CKWardexDlg.h"
#include "client/ui/shell/ProductServices.h"
#include "client/ui/watches/CDlgChat.h"
#include "client/ui/watches/CDlgDisablePaths.h"
#include "client/ui/watches/CDlgMyF.h"
#include "client/ui/watches/WatchListTexts.h"
#include "client/ui/watches/WatchListView.h"
#include "common/cipher/PipeCipher.h"
#include "common/text/Utf.h"
#include "extension/browser/Handoff.h"
#include "extension/browser/WatchMessage.h"
#include "kserver/KServer.h"
#include "kserver/ServiceCore.h"
#include "kserver/store/Store.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/Tray.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Menu.h"
#include "tests/support/LoopbackHome.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ServiceTestClient.h"

namespace lintara::watches {
namespace {
namespace fs = std::filesystem;
using lintara::testing::Pump;
using lintara::testing::WaitUntil;

// The plain path packet of a watch on a loopback page; the extension enciphers it.
std::string PathPacket(const std::string& content) {
    return "IndexURL:http://127.0.0.1/pages/list.html;iMethod:1;PathContent:" + content + ";";
}

// A client with its own program home and runtime folder, talking to its own stand-in service
// on a loopback address, with a box recorder. The client is started and stopped by the test
// (a restart keeps the home).
class ClientOnLoopback {
public:
    ClientOnLoopback(const std::string& name, const std::string& host) : home_((lintara::testing::App(), name), host) {
        EXPECT_TRUE(home_.Started());
    }
    ~ClientOnLoopback() { StopClient(); }

    // Starts the client and waits for its login.
    bool StartClient() {
        shell::SetLoggedIn(false);
        services_ = std::make_unique<shell::ProductServices>();
        tray_ = std::make_unique<ui::TrayRecorder>();
        window_ = std::make_unique<shell::CKWardexDlg>(*services_, *tray_);
        window_->SetQuitHandler([] {});
        window_->Create();
        window_->show();
        if (!WaitUntil([&] { return tray_->Icon() == skin::kIconLoggedIn; }, 20000)) return false;
        userId_ = std::stoull(client::ProcessRegistry()->Current().userId);
        // The page's dialogs are other windows' business: here they only record.
        Page()->SetHooks(hooks);
        return true;
    }
    void StopClient() {
        window_.reset();
        services_.reset();
        tray_.reset();
    }

    CDlgMyF* Page() const { return dynamic_cast<CDlgMyF*>(window_->Tabs()->widget(0)); }
    shell::ProductServices& Services() { return *services_; }
    ui::CheckList* List() const { return Page()->List(); }
    shell::CKWardexDlg& Window() { return *window_; }
    kserver::Store& Store() { return home_.Server().Core().Store(); }
    kserver::KServer& Server() { return home_.Server(); }
    uint64_t UserId() const { return userId_; }
    ui::MessageBoxRecorder& Boxes() { return home_.Boxes(); }
    client::KLoginRegistry& Registry() { return *client::ProcessRegistry(); }

    // As the extension hands a confirmed watch over.
    bool SendWatch(const std::u16string& name, const std::string& displayUrl, const std::string& pathContent) {
        browser::WatchMessageParts parts;
        parts.name = name;
        parts.displayUrl = displayUrl;
        parts.indexUrl = "http://127.0.0.1/pages/list.html";
        parts.pathPacket = PathPacket(pathContent);
        parts.additionPacket = "Title0:第一条;Title1:第二条;";
        auto message = browser::ComposeWatchMessage(parts, cipher::MakeCipherState());
        return browser::WritePipeMessage(message->GetText()) == 0;
    }
    // The row of the watch with this name, or -1.
    int RowOf(const std::u16string& name) const {
        for (int r = 0; r < List()->RowCount(); ++r)
            if (List()->ItemText(r, 0) == name) return r;
        return -1;
    }
    client::WatchRowTable& RowTable() const { return *ProcessWatchList()->Rows(); }
    std::optional<kserver::Watch> StoredWatch(const std::string& name) {
        for (const kserver::Watch& w : Store().Watches(userId_))
            if (w.name == name) return w;
        return std::nullopt;
    }
    // Sends a watch and waits until its row is registered; its path id.
    uint64_t AddRegistered(const std::u16string& name, const std::string& displayUrl, const std::string& path) {
        if (!SendWatch(name, displayUrl, path)) return 0;
        uint64_t id = 0;
        WaitUntil([&] {
            const int row = RowOf(name);
            if (row < 0) return false;
            auto data = RowTable().Find(List()->RowData(row));
            if (!data || data->state != client::kRowRegistered) return false;
            id = data->pathId;
            return true;
        }, 15000);
        return id;
    }
    bool BoxShown(const std::u16string& text) {
        return WaitUntil([&] {
            for (const ui::RecordedBox& b : home_.Boxes().Boxes())
                if (b.text == text) return true;
            return false;
        }, 15000);
    }
    void SetPhoneAndBalance(const std::string& phone, int64_t cents, const std::string& balance) {
        Store().SetPhone(userId_, phone);
        Store().SetBalance(userId_, cents);
        client::ExclusiveSessionLock lock(Registry().Lock());
        Registry().Main()->Figures().phoneNo = phone;
        Registry().Main()->Figures().balance = balance;
    }
    uint32_t SessionFlags(uint64_t id) {
        client::SharedSessionLock lock(Registry().Lock());
        std::lock_guard tables(Registry().Main()->WatchesMutex());
        const client::KWatchRecord* w = Registry().Main()->Watches().Find(id);
        return w ? w->flags : 0xFFFFFFFFu;
    }
    void Command(int id) {
        QAction* action = ui::FindMenuCommand(*Page()->SmsMenu(), id);
        ASSERT_NE(action, nullptr);
        action->trigger();
    }

    WatchListHooks hooks;
    int recharges = 0;

private:
    lintara::testing::LoopbackHome home_;
    std::unique_ptr<shell::ProductServices> services_;
    std::unique_ptr<ui::TrayRecorder> tray_;
    std::unique_ptr<shell::CKWardexDlg> window_;
    uint64_t userId_ = 0;
};

TEST(WatchListClient, APipedWatchIsListedAtOnceAndRefusalsTakeItsRowAway) {
    ClientOnLoopback env("kwardex-watchlist-pipe", "127.0.8.1");
    ASSERT_TRUE(env.StartClient());

    // The service queues the registration, and keeps queuing it while the session retries it
    // (every answer over the push retries it, idle ones too): the row shows at the top, not yet
    // registered, for as long as the test needs.
    env.Server().Core().Commands().DeferWatchRegistrations(env.UserId(), 1000);
    ASSERT_TRUE(env.SendWatch(u"财经新闻", "http://finance.example.cn/news/", "HTML/BODY/DIV/UL/LI/A"));
    ASSERT_TRUE(WaitUntil([&] { return env.RowOf(u"财经新闻") == 0; }));
    const client::WatchListItem key = env.List()->RowData(0);
    EXPECT_LT(key, 0);
    auto data = env.RowTable().Find(key);
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->state, client::kRowNotRegistered);
    EXPECT_EQ(env.List()->ItemText(0, 1), u"http://finance.example.cn/news/");
    EXPECT_EQ(env.List()->ItemText(0, 2), u"未订阅");
    // The job waits in the session's delayed registrations. Once the service stops queuing,
    // the next pushed packet lets the session send it: the same row turns registered under the
    // service's id.
    ASSERT_TRUE(WaitUntil([&] {
        client::SharedSessionLock lock(env.Registry().Lock());
        client::KLogin* main = env.Registry().Main();
        return main && main->Delayed().Count() == 1;
    }, 15000));
    EXPECT_EQ(env.RowTable().Find(key)->state, client::kRowNotRegistered);
    env.Server().Core().Commands().DeferWatchRegistrations(env.UserId(), 0);
    ASSERT_TRUE(env.Server().InjectPacket(env.UserId(), "type:3;Title0:维护通知;Content0:今晚停机;").has_value());
    ASSERT_TRUE(WaitUntil([&] {
        auto d = env.RowTable().Find(key);
        return d && d->state == client::kRowRegistered;
    }, 15000));
    auto stored = env.StoredWatch("财经新闻");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(env.RowTable().Find(key)->pathId, stored->id);
    EXPECT_EQ(env.List()->FindRowByData(key), 0);

    // 201: the service already holds this path (added elsewhere): the row goes again.
    kserver::Watch elsewhere;
    elsewhere.userId = env.UserId();
    elsewhere.name = "别处添加的";
    elsewhere.pathPlain = PathPacket("HTML/BODY/TABLE/TR/TD/A");
    ASSERT_TRUE(env.Store().AddWatch(elsewhere, 0).has_value());
    ASSERT_TRUE(env.SendWatch(u"体育新闻", "http://sports.example.cn/", "HTML/BODY/TABLE/TR/TD/A"));
    ASSERT_TRUE(WaitUntil([&] {
        return env.Window().StatusHtml().find(u"关注项[体育新闻]已经存在") != std::u16string::npos;
    }, 15000));
    ASSERT_TRUE(WaitUntil([&] { return env.RowOf(u"体育新闻") < 0; }));
    EXPECT_EQ(env.List()->RowCount(), 1);

    // 601: the account is full; the box says so and the row goes.
    for (int i = 0; static_cast<int>(env.Store().Watches(env.UserId()).size()) < 6; ++i) {
        kserver::Watch filler;
        filler.userId = env.UserId();
        filler.name = "filler" + std::to_string(i);
        filler.pathPlain = PathPacket("HTML/BODY/P" + std::to_string(i) + "/A");
        ASSERT_TRUE(env.Store().AddWatch(filler, 0).has_value());
    }
    ASSERT_TRUE(env.SendWatch(u"科技频道", "http://tech.example.cn/", "HTML/BODY/SECTION/A"));
    EXPECT_TRUE(env.BoxShown(u"已经达到最大关注数!"));
    ASSERT_TRUE(WaitUntil([&] { return env.RowOf(u"科技频道") < 0; }));
    EXPECT_EQ(env.List()->RowCount(), 1);
}

TEST(WatchListClient, DeleteSubscribeAndRecommendReachTheServiceAndChangeTheRow) {
    ClientOnLoopback env("kwardex-watchlist-ops", "127.0.8.2");
    std::vector<size_t> boxesAtRecharge;
    ClientOnLoopback* self = &env;
    env.hooks.showRechargeDialog = [&] { boxesAtRecharge.push_back(self->Boxes().Boxes().size()); };
    std::vector<std::string> opened;
    std::vector<uint64_t> chats;
    env.hooks.openWatchPage = [&](const client::KWatchRecord& w) { opened.push_back(w.name); };
    env.hooks.openChat = [&](uint64_t id) { chats.push_back(id); };
    ASSERT_TRUE(env.StartClient());
    const uint64_t news = env.AddRegistered(u"新浪新闻", "http://news.sina.example/", "HTML/BODY/DIV/A");
    const uint64_t forum = env.AddRegistered(u"水木论坛", "http://bbs.example.edu/", "HTML/BODY/TABLE/A");
    ASSERT_NE(news, 0u);
    ASSERT_NE(forum, 0u);
    env.SetPhoneAndBalance("13800138000", 1250, "12.50");

    // "订阅所有项": every watch subscribed, on the service and in every row.
    env.Command(kCmdSubscribeAll);
    ASSERT_TRUE(env.BoxShown(u"订阅成功!"));
    EXPECT_EQ(env.List()->ItemText(0, 2), u"已订阅");
    EXPECT_EQ(env.List()->ItemText(1, 2), u"已订阅");
    EXPECT_EQ(env.SessionFlags(news), protocol::watchstate::kSms);
    EXPECT_EQ(env.StoredWatch("新浪新闻")->state & 4, 4);
    EXPECT_TRUE(boxesAtRecharge.empty());
    EXPECT_TRUE(ui::FindControl(env.Page(), kIdSmsSubscription)->isEnabled());

    // "取消选中项订阅" on the forum row: only that watch, its flags cleared.
    env.Boxes().Clear();
    env.List()->SelectRow(env.RowOf(u"水木论坛"));
    env.Command(kCmdUnsubscribeSelected);
    ASSERT_TRUE(env.BoxShown(u"取消订阅成功!"));
    EXPECT_EQ(env.List()->ItemText(env.RowOf(u"水木论坛"), 2), u"未订阅");
    EXPECT_EQ(env.List()->ItemText(env.RowOf(u"新浪新闻"), 2), u"已订阅");
    EXPECT_EQ(env.SessionFlags(forum), 0u);
    EXPECT_EQ(env.StoredWatch("水木论坛")->state & 4, 0);

    // A subscription with a balance of 0.05: the recharge dialog first, then the message.
    env.Boxes().Clear();
    env.Store().SetBalance(env.UserId(), 5);
    env.List()->SelectRow(env.RowOf(u"水木论坛"));
    env.Command(kCmdSubscribeSelected);
    ASSERT_TRUE(env.BoxShown(u"订阅成功!"));
    ASSERT_EQ(boxesAtRecharge.size(), 1u);
    EXPECT_EQ(boxesAtRecharge[0], 0u);

    // Recommend through the tooltip's link.
    env.Boxes().Clear();
    ui::HtmlToolTip* tip = env.Page()->ToolTip();
    const int newsRow = env.RowOf(u"新浪新闻");
    ASSERT_TRUE(tip->ShowAt(env.List()->CellGlobalRect(newsRow, 0).center()));
    EXPECT_NE(tip->Html().find(u"共有1在线用户关注"), std::u16string::npos);
    // The page and chat links go to their openers, never to a browser of their own.
    ASSERT_TRUE(tip->ActivateLink(QStringLiteral("open_link")));
    EXPECT_EQ(opened, std::vector<std::string>{"新浪新闻"});
    ASSERT_TRUE(tip->ShowAt(env.List()->CellGlobalRect(newsRow, 0).center()));
    ASSERT_TRUE(tip->ActivateLink(QStringLiteral("chat_on_p")));
    EXPECT_EQ(chats, std::vector<uint64_t>{news});
    ASSERT_TRUE(tip->ShowAt(env.List()->CellGlobalRect(newsRow, 0).center()));
    ASSERT_TRUE(tip->ActivateLink(QStringLiteral("push_to_www")));
    ASSERT_TRUE(env.BoxShown(u"操作成功!"));
    EXPECT_TRUE(env.Store().FindWatch(news)->recommended);

    // Delete the selected watch.
    env.Boxes().Clear();
    env.List()->SelectRow(env.RowOf(u"新浪新闻"));
    env.Page()->OnCommand(kIdDeleteWatch);
    ASSERT_TRUE(env.BoxShown(u"删除成功"));
    EXPECT_LT(env.RowOf(u"新浪新闻"), 0);
    EXPECT_FALSE(env.Store().FindWatch(news).has_value());
    EXPECT_EQ(env.SessionFlags(news), 0xFFFFFFFFu);
    EXPECT_GE(env.RowOf(u"水木论坛"), 0);
}

TEST(WatchListClient, AWatchsFeedAddressIsCopiedFromItsRowMenuAndItsTooltip) {
    ClientOnLoopback env("kwardex-watchlist-feeds", "127.0.8.7");
    ASSERT_TRUE(env.StartClient());
    const uint64_t news = env.AddRegistered(u"新浪新闻", "http://news.sina.example/", "HTML/BODY/DIV/A");
    const uint64_t forum = env.AddRegistered(u"水木论坛", "http://bbs.example.edu/", "HTML/BODY/TABLE/A");
    ASSERT_TRUE(news && forum);
    env.Window().Tabs()->setCurrentIndex(0);
    const std::string prefix = client::WebBaseUrl() + "/feed/";
    auto copied = [] { return text::Utf16ToUtf8(ui::ClipboardText()); };
    auto fetch = [](const std::string& url) { return kserver::testing::Get(url).status; };

    // The row menu of the news row, opened by a right click.
    ui::CheckList* list = env.List();
    const QPoint onNews = list->visualItemRect(list->item(env.RowOf(u"新浪新闻"), 1)).center();
    env.Page()->PrepareRowMenu(onNews);
    EXPECT_EQ(list->SelectedRow(), env.RowOf(u"新浪新闻"));
    QAction* copy = ui::FindMenuCommand(*env.Page()->RowMenu(), kCmdCopyFeedAddress);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), QString::fromUtf16(u"复制订阅源地址"));
    EXPECT_TRUE(copy->isEnabled());
    env.Page()->RowMenu()->popup(list->viewport()->mapToGlobal(onNews));
    Pump(200);
    lintara::testing::SaveScreenshotWithPopup(env.Window(), *env.Page()->RowMenu(), "watch_list_row_menu");
    env.Page()->RowMenu()->hide();
    ui::SetClipboardText(u"something else");
    copy->trigger();
    ASSERT_TRUE(env.BoxShown(u"此关注的订阅源地址已复制到剪贴板，可粘贴到任何订阅源阅读器中。"));
    const std::string newsFeed = copied();
    ASSERT_EQ(newsFeed.rfind(prefix, 0), 0u) << newsFeed;
    const std::string token = newsFeed.substr(prefix.size(), 43);
    EXPECT_EQ(newsFeed, prefix + token + "/" + std::to_string(news) + ".atom");
    EXPECT_EQ(fetch(newsFeed), 200);

    // A new link of the watch, as the pop-up gets it, is in the feed the copied address names.
    const std::string link = "http://news.sina.example/2026/a.html?x=1&y=2";
    ASSERT_TRUE(env.Server().InjectPacket(env.UserId(), "type:2;path:" + std::to_string(news) + ";URL0:" + link +
                                                            ";Title0:<b>头条</b>;"));
    const std::string feedText = kserver::testing::Get(newsFeed).body;
    EXPECT_NE(feedText.find("<title type=\"text\">&lt;b&gt;头条&lt;/b&gt;</title>"), std::string::npos) << feedText;
    EXPECT_NE(feedText.find("href=\"http://news.sina.example/2026/a.html?x=1&amp;y=2\""), std::string::npos);

    // The tooltip of the forum row: its own watch, the same token.
    env.Boxes().Clear();
    ui::HtmlToolTip* tip = env.Page()->ToolTip();
    ASSERT_TRUE(tip->ShowAt(list->CellGlobalRect(env.RowOf(u"水木论坛"), 0).center()));
    EXPECT_NE(tip->Html().find(u"<a msg=copy_feed>复制订阅源地址</a>"), std::u16string::npos);
    ASSERT_TRUE(tip->ActivateLink(QStringLiteral("copy_feed")));
    ASSERT_TRUE(env.BoxShown(u"此关注的订阅源地址已复制到剪贴板，可粘贴到任何订阅源阅读器中。"));
    EXPECT_EQ(copied(), prefix + token + "/" + std::to_string(forum) + ".atom");
    EXPECT_EQ(fetch(copied()), 200);

    // Right of the rows there is no watch: the menu's command is off.
    env.Page()->PrepareRowMenu(QPoint(5, list->viewport()->height() - 3));
    EXPECT_FALSE(copy->isEnabled());
}

TEST(WatchListClient, PushedChangesRedrawRowsAndARestartListsTheWatches) {
    ClientOnLoopback env("kwardex-watchlist-push", "127.0.8.3");
    ASSERT_TRUE(env.StartClient());
    const uint64_t finance = env.AddRegistered(u"财经要闻", "http://finance.example.cn/yaowen/", "HTML/BODY/DIV[2]/UL/LI/A");
    const uint64_t games = env.AddRegistered(u"游戏资讯", "http://games.example.cn/news/", "HTML/BODY/DIV[3]/A");
    const uint64_t movies = env.AddRegistered(u"电影排行榜", "http://movie.example.cn/top250", "HTML/BODY/OL/LI/A");
    const uint64_t bbs = env.AddRegistered(u"技术论坛新帖", "http://bbs.example.cn/forum-12-1.html", "HTML/BODY/TABLE[2]/A");
    ASSERT_TRUE(finance && games && movies && bbs);
    env.SetPhoneAndBalance("13800138000", 1250, "12.50");
    env.List()->SelectRow(env.RowOf(u"财经要闻"));
    env.Command(kCmdSubscribeSelected);
    ASSERT_TRUE(env.BoxShown(u"订阅成功!"));

    // Switched off (12), removed (13), figures (11): each redraws its row.
    const std::string uid = std::to_string(env.UserId());
    ASSERT_TRUE(env.Server().InjectPacket(env.UserId(), "type:12;PathId0:" + std::to_string(games) + ";e0:0;").has_value());
    ASSERT_TRUE(env.Server().InjectPacket(env.UserId(), "type:13;PathId0:" + std::to_string(movies) + ";").has_value());
    ASSERT_TRUE(env.Server().InjectPacket(env.UserId(), "type:11;path0:" + std::to_string(bbs) + ";uc0:5;").has_value());
    ASSERT_TRUE(WaitUntil([&] { return env.List()->ItemText(env.RowOf(u"游戏资讯"), 3) == u"禁用"; }, 15000));
    ASSERT_TRUE(WaitUntil([&] { return env.List()->ItemText(env.RowOf(u"电影排行榜"), 3) == u"已删除"; }, 15000));
    EXPECT_EQ(env.List()->ItemTextColour(env.RowOf(u"游戏资讯"), 0), QColor(0x646464));
    EXPECT_EQ(env.List()->ItemTextColour(env.RowOf(u"电影排行榜"), 1), QColor(0x646464));
    EXPECT_EQ(env.List()->ItemTextColour(env.RowOf(u"财经要闻"), 0), QColor(Qt::black));
    ASSERT_TRUE(WaitUntil([&] {
        return env.Page()->WatchTipText(env.RowOf(u"技术论坛新帖"), std::time(nullptr)).find(u"共有5在线用户关注") !=
               std::u16string::npos;
    }, 15000));

    // One more on its way (the service keeps queuing it): a row not yet registered.
    env.Server().Core().Commands().DeferWatchRegistrations(env.UserId(), 1000);
    ASSERT_TRUE(env.SendWatch(u"招聘信息", "http://jobs.example.cn/list", "HTML/BODY/UL[4]/LI/A"));
    ASSERT_TRUE(WaitUntil([&] { return env.RowOf(u"招聘信息") == 0; }));
    env.Window().Tabs()->setCurrentIndex(0);
    env.List()->SelectRow(-1);
    Pump(200);
    lintara::testing::SaveScreenshot(env.Window(), "watch_list");

    // The tooltip of a watch with five users and a message two hours old.
    {
        client::SharedSessionLock lock(env.Registry().Lock());
        std::lock_guard tables(env.Registry().Main()->WatchesMutex());
        env.Registry().Main()->Watches().Find(bbs)->lastMessageTime = std::time(nullptr) - 7300;
    }
    ui::HtmlToolTip* tip = env.Page()->ToolTip();
    ASSERT_TRUE(tip->ShowAt(env.List()->CellGlobalRect(env.RowOf(u"技术论坛新帖"), 1).center()));
    EXPECT_NE(tip->Html().find(u"<br>最新消息：2小时前"), std::u16string::npos);
    lintara::testing::SaveScreenshotWithPopup(env.Window(), *tip->Popup(), "watch_list_tooltip");
    tip->Hide();

    // A restart lists the registered watches from the login answer: disabled in grey at once,
    // removed with an empty status in black until a status refresh marks it.
    env.StopClient();
    ASSERT_TRUE(env.StartClient());
    ASSERT_TRUE(WaitUntil([&] { return env.List()->RowCount() == 4; }, 15000));
    for (const char16_t* name : {u"财经要闻", u"游戏资讯", u"电影排行榜", u"技术论坛新帖"})
        EXPECT_GE(env.RowOf(name), 0) << QString::fromStdU16String(name).toStdString();
    EXPECT_EQ(env.List()->ItemText(env.RowOf(u"财经要闻"), 2), u"已订阅");
    EXPECT_EQ(env.List()->ItemText(env.RowOf(u"游戏资讯"), 3), u"禁用");
    EXPECT_EQ(env.List()->ItemTextColour(env.RowOf(u"游戏资讯"), 0), QColor(0x646464));
    EXPECT_EQ(env.List()->ItemText(env.RowOf(u"电影排行榜"), 3), u"");
    EXPECT_EQ(env.List()->ItemTextColour(env.RowOf(u"电影排行榜"), 0), QColor(Qt::black));
    auto data = env.RowTable().Find(env.List()->RowData(env.RowOf(u"技术论坛新帖")));
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->state, client::kRowRegistered);
    EXPECT_EQ(data->pathId, bbs);
}

TEST(WatchListClient, RemovalDialogRefusesTooFewAndRemovesTheChosen) {
    ClientOnLoopback env("kwardex-watchlist-removal", "127.0.8.4");
    ASSERT_TRUE(env.StartClient());
    const std::map<std::u16string, uint64_t> ids = {
        {u"新浪科技", env.AddRegistered(u"新浪科技", "http://tech.sina.example/", "HTML/BODY/DIV[1]/A")},
        {u"网易体育", env.AddRegistered(u"网易体育", "http://sports.163.example/", "HTML/BODY/DIV[2]/A")},
        {u"豆瓣小组", env.AddRegistered(u"豆瓣小组", "http://www.douban.example/group/", "HTML/BODY/DIV[3]/A")},
    };
    for (const auto& [name, id] : ids) ASSERT_NE(id, 0u);

    CDlgDisablePaths dialog(env.Registry(), ProcessWatchList(), &env.Window());
    dialog.SetPrompt(u"您目前的关注了3项，超出了预定的最大上限1，请选择2项进行删除");
    dialog.SetRequired(2);
    dialog.OnInitDialog();
    dialog.show();
    ui::CheckList* list = dialog.List();
    ASSERT_EQ(list->RowCount(), 3);
    // In the order of the session's map: ascending path id.
    EXPECT_LT(static_cast<uint64_t>(list->RowData(0)), static_cast<uint64_t>(list->RowData(1)));
    EXPECT_EQ(list->ItemText(0, 1), u"新浪科技");
    EXPECT_EQ(list->ItemText(0, 2), u"http://tech.sina.example/");

    dialog.OnOk();
    ASSERT_EQ(env.Boxes().Boxes().size(), 1u);
    EXPECT_EQ(env.Boxes().Boxes()[0].text, u"请至少选择一项");
    EXPECT_EQ(env.Boxes().Boxes()[0].caption, u"提示");
    list->SetChecked(1, true);
    dialog.OnOk();
    ASSERT_EQ(env.Boxes().Boxes().size(), 2u);
    EXPECT_EQ(env.Boxes().Boxes()[1].text, u"您至少应该删除2项，而您现在只选择了1项");
    EXPECT_TRUE(dialog.isVisible());

    list->SetChecked(2, true);
    Pump(100);
    lintara::testing::SaveScreenshot(dialog, "watch_removal");
    dialog.OnOk();
    // While the service deletes them the dialog cannot be left: its answer must reach the list.
    EXPECT_FALSE(ui::FindControl(&dialog, kIdCancel)->isEnabled());
    QTest::keyClick(list, Qt::Key_Escape);
    static_cast<QDialog&>(dialog).reject();
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !dialog.isVisible(); }, 15000));
    EXPECT_EQ(dialog.result(), 0);
    ASSERT_TRUE(WaitUntil([&] { return env.List()->RowCount() == 1; }));
    EXPECT_GE(env.RowOf(u"新浪科技"), 0);
    EXPECT_FALSE(env.Store().FindWatch(ids.at(u"网易体育")).has_value());
    EXPECT_FALSE(env.Store().FindWatch(ids.at(u"豆瓣小组")).has_value());
    EXPECT_EQ(env.SessionFlags(ids.at(u"网易体育")), 0xFFFFFFFFu);
    EXPECT_TRUE(env.Store().FindWatch(ids.at(u"新浪科技")).has_value());
    EXPECT_EQ(env.Boxes().Boxes().size(), 2u);  // success closes without a message
}

TEST(WatchListClient, AChatWindowGoesWithItsWatch) {
    ClientOnLoopback env("kwardex-watchlist-chat", "127.0.8.5");
    ASSERT_TRUE(env.StartClient());
    const uint64_t deleted = env.AddRegistered(u"体育新闻", "http://sports.example.cn/", "HTML/BODY/DIV[1]/A");
    const uint64_t kept = env.AddRegistered(u"财经新闻", "http://finance.example.cn/", "HTML/BODY/DIV[2]/A");
    ASSERT_TRUE(deleted && kept);
    // The chat windows among the main window's dialogs. CDlgChat has no meta-object of its own,
    // so findChildren<CDlgChat*> would take every dialog for one (a message box, a pop-up).
    auto chatOf = [&](uint64_t id) -> QPointer<CDlgChat> {
        for (QDialog* d : env.Window().findChildren<QDialog*>())
            if (auto* c = dynamic_cast<CDlgChat*>(d); c && c->PathId() == id) return c;
        return nullptr;
    };
    auto goneForGood = [](QPointer<CDlgChat>& chat) {
        return WaitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return chat.isNull();
        });
    };
    ASSERT_TRUE(env.Services().OpenChatWindow(deleted));
    ASSERT_TRUE(env.Services().OpenChatWindow(kept));
    QPointer<CDlgChat> deletedChat = chatOf(deleted), keptChat = chatOf(kept);
    ASSERT_TRUE(deletedChat && keptChat);

    // "删除": the watch's record goes, and its chat window with it, never to send on its path again.
    env.List()->SelectRow(env.RowOf(u"体育新闻"));
    env.Page()->OnCommand(kIdDeleteWatch);
    ASSERT_TRUE(env.BoxShown(u"删除成功"));
    EXPECT_TRUE(goneForGood(deletedChat));
    EXPECT_FALSE(keptChat.isNull()) << "the other watch keeps its window";
    EXPECT_FALSE(env.Services().OpenChatWindow(deleted));

    // A log off continues with a new account, which holds none of the old watches.
    const std::string oldId = std::to_string(env.UserId());
    auto* accountPage = dynamic_cast<account::CDlgUserInfo*>(env.Window().Tabs()->widget(1));
    ASSERT_NE(accountPage, nullptr);
    accountPage->OnCommand(account::kIdLogOff);
    ASSERT_TRUE(WaitUntil([&] {
        const std::string id = env.Registry().Current().userId;
        return !id.empty() && id != oldId;
    }, 20000));
    EXPECT_TRUE(goneForGood(keptChat));
}

TEST(WatchListClient, ANewWatchDeletedBeforeItsRegistrationStaysDeleted) {
    ClientOnLoopback env("kwardex-watchlist-withdrawn", "127.0.8.6");
    ASSERT_TRUE(env.StartClient());
    // The service queues both registrations: two rows not yet registered.
    env.Server().Core().Commands().DeferWatchRegistrations(env.UserId(), 1000);
    ASSERT_TRUE(env.SendWatch(u"撤回的", "http://withdrawn.example.cn/", "HTML/BODY/DIV[7]/A"));
    ASSERT_TRUE(env.SendWatch(u"保留的", "http://kept.example.cn/", "HTML/BODY/DIV[8]/A"));
    ASSERT_TRUE(WaitUntil([&] {
        client::SharedSessionLock lock(env.Registry().Lock());
        client::KLogin* main = env.Registry().Main();
        return main && main->Delayed().Count() == 2;
    }, 15000));
    ASSERT_TRUE(WaitUntil([&] { return env.List()->RowCount() == 2; }));

    env.List()->SelectRow(env.RowOf(u"撤回的"));
    env.Page()->OnCommand(kIdDeleteWatch);
    ASSERT_TRUE(env.BoxShown(u"删除成功"));
    EXPECT_LT(env.RowOf(u"撤回的"), 0);

    // The service takes registrations again; the next pushed packet flushes the queue: the kept
    // watch turns registered, the deleted one is neither sent nor listed again.
    env.Server().Core().Commands().DeferWatchRegistrations(env.UserId(), 0);
    ASSERT_TRUE(env.Server().InjectPacket(env.UserId(), "type:3;Title0:维护通知;Content0:今晚停机;").has_value());
    ASSERT_TRUE(WaitUntil([&] { return env.StoredWatch("保留的").has_value(); }, 15000));
    ASSERT_TRUE(WaitUntil([&] {
        auto row = env.RowTable().Find(env.List()->RowData(env.RowOf(u"保留的")));
        return row && row->state == client::kRowRegistered;
    }));
    Pump(300);
    EXPECT_FALSE(env.StoredWatch("撤回的").has_value());
    EXPECT_LT(env.RowOf(u"撤回的"), 0);
    EXPECT_EQ(env.List()->RowCount(), 1);
    EXPECT_EQ(env.RowTable().Size(), 1u);
}

}  // namespace
}  // namespace lintara::watches
