// The message windows in the whole client against the stand-in service on loopback: a pushed
// type-2 packet (through the service's admin endpoint) shows a pop-up with its exact texts,
// stores its rows, blinks the tray, and the tray's click and the pop-up's "更多…" open the
// history, whose first page then follows new pushes; two accounts watching the same path chat
// with each other through the service. No browser opens: the page opener records.
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceAddress.h"
#include "client/core/shell/ShellState.h"
#include "client/core/watches/AccountHistory.h"
#include "client/ui/shell/CKWardexDlg.h"
#include "client/ui/shell/ProductServices.h"
#include "client/ui/watches/CDlgChat.h"
#include "client/ui/watches/CDlgHistoryLog.h"
#include "client/ui/watches/CDlgHtmlNofity.h"
#include "client/ui/watches/MessageTexts.h"
#include "common/packets/KStrPacker.h"
#include "kserver/KServer.h"
#include "kserver/PushHub.h"
#include "kserver/ServiceCore.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/Tray.h"
#include "tests/support/LoopbackHome.h"
#include "tests/support/PageOpenerRecorder.h"
#include "tests/support/QtTestSupport.h"
#include "tests/support/ServiceTestClient.h"

namespace lintara::watches {
namespace {

namespace fs = std::filesystem;
using lintara::testing::SaveScreenshot;
using lintara::testing::WaitUntil;
namespace kst = lintara::kserver::testing;

template <class T>
T* TopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = dynamic_cast<T*>(w)) return t;
    return nullptr;
}

// A started client with its own program home and runtime folder, logged in to its own stand-in
// service on a loopback address; boxes and opened pages are recorded.
class MessagesClient : public ::testing::Test {
protected:
    void Start(const std::string& host) {
        lintara::testing::App();
        kserver::KServerOptions options = lintara::testing::LoopbackServiceOptions(host);
        options.adminToken = kst::kAdminToken;
        options.holdSeconds = 2;
        home_ = std::make_unique<lintara::testing::LoopbackHome>("kwardex-messages", options);
        ASSERT_TRUE(home_->Started());
        server_ = &home_->Server();
        SetScreenAreasProvider([] { return ScreenAreas{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760)}; });

        shell::SetLoggedIn(false);
        services_ = std::make_unique<shell::ProductServices>();
        window_ = std::make_unique<shell::CKWardexDlg>(*services_, tray_);
        window_->SetQuitHandler([] {});
        window_->Create();
        window_->show();
        ASSERT_TRUE(WaitUntil([&] { return tray_.Icon() == skin::kIconLoggedIn; }, 20000));
        // The push session is connected once it holds a poll: what is pushed from then on comes
        // as it is, not folded into the offline summary of what came before the connection.
        ASSERT_TRUE(WaitUntil([&] { return server_->Core().Hub().HeldChecks() > 0; }, 20000));
        client::SharedSessionLock lock(Registry().Lock());
        client::KLogin::Credentials c = Registry().Main()->Account().CurrentCredentials();
        login_ = {c.userId, c.passForm, c.check, {}};
    }
    void TearDown() override {
        CDlgHtmlNofity::DestroyAll();
        window_.reset();
        services_.reset();
        SetScreenAreasProvider(nullptr);
        home_.reset();
    }

    client::KLoginRegistry& Registry() { return *client::ProcessRegistry(); }
    // Registers a watch of the client's account on the service and enters it into the session,
    // as the login answer would have; its id.
    uint64_t AddWatch(const std::string& name, const std::string& path, const std::string& address) {
        auto answer = kst::RegisterWatch(*server_, login_, path);
        const uint64_t id = std::stoull(kst::Packet(answer.at("Data"))["id0"]);
        client::KWatchRecord r;
        r.pathId = id;
        r.name = name;
        r.address = address;
        r.state = client::kRowRegistered;
        client::ExclusiveSessionLock lock(Registry().Lock());
        Registry().Main()->Watches().Put(r);
        return id;
    }
    std::string Push(uint64_t watch, const std::vector<std::pair<std::string, std::string>>& items) {
        std::string json = "{\"user\":\"" + login_.id + "\",\"fields\":{\"type\":\"2\",\"path\":\"" +
                           std::to_string(watch) + "\"},\"items\":[";
        for (size_t i = 0; i < items.size(); ++i)
            json += std::string(i ? "," : "") + "{\"URL\":\"" + items[i].first + "\",\"Title\":\"" + items[i].second + "\"}";
        return kst::AdminPost(*server_, "/admin/push", json + "]}");
    }
    int64_t StoredTotal() {
        client::SharedSessionLock lock(Registry().Lock());
        KHistoryStore* store = HistoryStoreOf(*Registry().Main());
        return store ? store->total() : -1;
    }

    std::unique_ptr<lintara::testing::LoopbackHome> home_;
    kserver::KServer* server_ = nullptr;
    account::testing::PageOpenerRecorder opener_;
    ui::TrayRecorder tray_;
    std::unique_ptr<shell::ProductServices> services_;
    std::unique_ptr<shell::CKWardexDlg> window_;
    kst::Login login_;
};

TEST_F(MessagesClient, APushedLinkPopsUpIsStoredAndOpensTheHistory) {
    Start("127.0.13.1");
    const uint64_t watch = AddWatch("新闻列表", "BODY///0/0/0/0,UL///0/0/0/0,", "http://127.0.0.1/news/");
    CDlgHistoryLog* history = TopLevel<CDlgHistoryLog>();
    ASSERT_NE(history, nullptr) << "made hidden at start-up";
    EXPECT_FALSE(history->isVisible());

    Push(watch, {{"http://127.0.0.1/news/1.html", "北京今冬首场降雪预计周末到来"},
                 {"http://127.0.0.1/news/2.html", "高铁新线开通"}});
    ASSERT_TRUE(WaitUntil([] { return !CDlgHtmlNofity::Live().empty(); }, 15000));
    CDlgHtmlNofity* popup = CDlgHtmlNofity::Newest();
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("Lintara新消息提示"));
    EXPECT_EQ(popup->Subtitle(), u"收到来自<a id=\"open_link\" href=\"#\">新闻列表</a>的新消息2条");
    EXPECT_EQ(popup->Content(),
              u"<a href=http://127.0.0.1/news/1.html target=\"blank\">北京今冬首场降雪预计周末到来</a><br>"
              u"<a href=http://127.0.0.1/news/2.html target=\"blank\">高铁新线开通</a><br>");
    EXPECT_EQ(popup->ShareText(), u"北京今冬首场降雪预计周末到来 http://127.0.0.1/news/1.html 高铁新线开通 http://127.0.0.1/news/2.html ");
    EXPECT_EQ(popup->BaseStay(), 30000 + 2000) << "PoputWait 30 s and one live pop-up";
    EXPECT_EQ(StoredTotal(), 2);
    EXPECT_TRUE(window_->Blinking());

    // The watch name opens the watch's page; no browser starts, the opener records it.
    popup->OnElement(kLinkOpenLink);
    EXPECT_EQ(opener_.opened, std::vector<std::string>{"http://127.0.0.1/news/"});

    // The tray's click on the pending record shows the history in front.
    tray_.Click(ui::kTrayLeftButtonDown);
    ASSERT_TRUE(WaitUntil([&] { return history->isVisible(); }));
    EXPECT_FALSE(window_->Blinking());
    ASSERT_EQ(history->List()->RowCount(), 2);
    EXPECT_EQ(history->List()->ItemText(0, 2), u"高铁新线开通");
    EXPECT_EQ(history->List()->ItemText(0, 3), u"新闻列表");

    // Its first page follows the next push without a reload.
    Push(watch, {{"http://127.0.0.1/news/3.html", "科技创新大会在上海开幕"}});
    ASSERT_TRUE(WaitUntil([&] { return history->List()->RowCount() == 3; }, 15000));
    EXPECT_EQ(history->List()->ItemText(0, 2), u"科技创新大会在上海开幕");
    EXPECT_EQ(CDlgHtmlNofity::Live().size(), 2u) << "a second pop-up over the first";
    EXPECT_EQ(CDlgHtmlNofity::Newest()->BaseStay(), 30000 + 2 * 2000);

    // Opening a row opens its link through the same opener.
    history->OpenMessage(0);
    EXPECT_EQ(opener_.opened.back(), "http://127.0.0.1/news/3.html");

    // Hidden again, "更多…" brings it back at its first page, not to the front.
    history->close();
    EXPECT_FALSE(history->isVisible());
    CDlgHtmlNofity::Newest()->OnElement(kLinkMore);
    EXPECT_TRUE(history->isVisible());
}

TEST_F(MessagesClient, TwoAccountsWatchingOnePathChat) {
    Start("127.0.13.2");
    const std::string path = "BODY///0/0/0/0,DIV///0/0/0/0,UL///0/0/0/0,";
    const uint64_t mine = AddWatch("论坛新帖", path, "http://127.0.0.1/bbs/");
    kst::Login other = kst::RegisterAndLogin(*server_);
    const std::string theirs = kst::Packet(kst::RegisterWatch(*server_, other, path).at("Data"))["id0"];
    const std::string otherSession = kst::Connect(*server_, other.id, other.check);
    ASSERT_FALSE(otherSession.empty());

    // The other user's line reaches this client under its own watch: the window is made hidden,
    // the line collected, the tray blinks for it.
    KStrPacker line;
    line.AddField("idUser", other.id.c_str(), 0, 1);
    line.AddField("PathId", theirs.c_str(), 0, 1);
    line.AddField("nickName", "老王", 0, 1);
    line.AddBytes("chatMsg", "今晚八点讨论新帖，大家来吗？");
    ASSERT_EQ(kst::Command(*server_, 60, {{"id", other.id}, {"check", other.check}, {"Data", std::string(line.GetText())}})["Result"], "0");
    CDlgChat* chat = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (QWidget* w : window_->findChildren<QWidget*>())
            if (auto* c = dynamic_cast<CDlgChat*>(w); c && c->PathId() == mine) chat = c;
        return chat && !chat->Conversation().empty();
    }, 15000));
    EXPECT_FALSE(chat->isVisible());
    EXPECT_TRUE(QString::fromStdU16String(chat->Conversation()).endsWith(QStringLiteral("老王:\r\n今晚八点讨论新帖，大家来吗？\r\n")));
    EXPECT_TRUE(window_->Blinking());
    tray_.Click(ui::kTrayLeftButtonDown);
    EXPECT_TRUE(WaitUntil([&] { return chat->isVisible(); }));
    EXPECT_FALSE(window_->Blinking());

    // This user's answer goes through the service to the other account's push channel.
    chat->NickName()->setText(QStringLiteral("小李"));
    chat->Input()->setPlainText(QStringLiteral("来的，顺便看看新帖"));
    chat->SendButton()->click();
    EXPECT_FALSE(chat->SendButton()->isEnabled()) << "one line at a time";
    ASSERT_TRUE(WaitUntil([&] { return chat->SendButton()->isEnabled(); }, 15000));
    EXPECT_TRUE(chat->Input()->toPlainText().isEmpty()) << "sent: the input is cleared";
    EXPECT_TRUE(home_->Boxes().Boxes().empty());
    EXPECT_TRUE(QString::fromStdU16String(chat->Conversation()).endsWith(QStringLiteral("我:\r\n来的，顺便看看新帖\r\n")));
    auto got = kst::Check(*server_, otherSession);
    std::map<std::string, std::string> relayed;
    for (const kst::PushObject& o : got)
        if (o.hasString && kst::Packet(o.data)["type"] == "10") relayed = kst::Packet(o.data);
    EXPECT_EQ(relayed["PathId"], theirs);
    EXPECT_EQ(relayed["nickName"], "小李");
    EXPECT_EQ(relayed["chatMsg"], "来的，顺便看看新帖");

    chat->Input()->setPlainText(QStringLiteral("好的"));
    EXPECT_TRUE(SaveScreenshot(*chat, "chat"));
}

}  // namespace
}  // namespace lintara::watches
