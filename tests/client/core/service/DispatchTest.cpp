// The dispatch of pushed packets on a session that no service drives: every type, the item
// reading rules, the filters and the texts composed for the pop-up.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "client/core/account/SettingsStore.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/KPushDispatch.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/Subscription.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "tests/support/ClientDoubles.h"

using namespace lintara;
using namespace lintara::client;
using namespace lintara::client::test;

namespace {

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        previousPresenter_ = ui::SetMessageBoxPresenter(boxes_);
        UseNewSession();
        account::AppSettings().UpdateCurrent([](account::KSettings& s) {
            s.ResetAccountFields();
        });
    }
    void TearDown() override { ui::SetMessageBoxPresenter(previousPresenter_); }

    // A session of its own as the main one, with an empty history and two watches.
    void UseNewSession() {
        session_ = std::make_shared<KLogin>(registry_, kKindMain, ui::TargetHandle{});
        stored_->clear();
        auto recorder = std::make_unique<HistoryRecorder>(stored_);
        recorder_ = recorder.get();
        session_->SetHistory(std::move(recorder));
        registry_.AdoptMain(session_);
        AddWatch(77, "新闻", "http://127.0.0.1/news");
        AddWatch(78, "论坛", "http://127.0.0.1/bbs");
    }

    void AddWatch(uint64_t id, const std::string& name, const std::string& url) {
        KWatchRecord r;
        r.pathId = id;
        r.name = name;
        r.address = url;
        r.hash = id * 1000;
        session_->Watches().Put(r);
    }

    void Push(const std::string& packet, int type) {
        auto reader = std::make_unique<KStrPackerParser>();
        ASSERT_EQ(reader->Load(packet), 0) << packet;
        dispatch_.Dispatch(std::move(reader), type);
    }

    std::vector<StoredItem> Stored() { return Snapshot(stored_); }
    const KWatchRecord& Watch(uint64_t id) { return *session_->Watches().Find(id); }

    TempHome home_;
    LogCapture log_;
    KLoginRegistry registry_;
    std::shared_ptr<KLogin> session_;
    std::shared_ptr<std::vector<StoredItem>> stored_ = std::make_shared<std::vector<StoredItem>>();
    HistoryRecorder* recorder_ = nullptr;
    DisplayRecorder display_;
    KPushDispatch dispatch_{registry_, display_.Display()};
    std::shared_ptr<ui::MessageBoxRecorder> boxes_ = std::make_shared<ui::MessageBoxRecorder>();
    std::shared_ptr<ui::MessageBoxPresenter> previousPresenter_;
};

std::u16string U16(const std::string& s) { return text::Utf8ToUtf16(s); }

}  // namespace

TEST_F(Dispatch, LastIdOnlyRisesWhateverThePacketType) {
    struct Case {
        uint64_t current;
        uint64_t incoming;
        int type;
        uint64_t expected;
    } cases[] = {
        {protocol::kNoLastId, 5, protocol::pushed::kSystem, 5},
        {10, 5, protocol::pushed::kSystem, 10},
        {10, 12, protocol::pushed::kWatchFigures, 12},
        // A type-2 packet used to replace a larger id; taken back, it would make the next
        // login bring everything after it again.
        {10, 5, protocol::pushed::kNewLinks, 10},
        {10, 5, protocol::pushed::kLoginOffline, 10},
        {10, protocol::kNoLastId, protocol::pushed::kChat, 10},
    };
    for (const Case& c : cases) {
        UseNewSession();
        if (c.current != protocol::kNoLastId) session_->Account().SetLastId(c.current);
        Push("lastId:" + std::to_string(c.incoming) + ";type:" + std::to_string(c.type) + ";", c.type);
        EXPECT_EQ(session_->Account().LastId(), c.expected) << c.current << " <- " << c.incoming << " type " << c.type;
    }
    EXPECT_TRUE(log_.Contains("设置lastid:12"));
}

TEST_F(Dispatch, APacketThatCannotBeStoredStopsItsPushSessionUntilTheNextLogin) {
    struct Case {
        int type;
        std::string packet;
    } cases[] = {
        {protocol::pushed::kNewLinks, "type:2;lastId:11;path:77;URL0:http://127.0.0.1/1;Title0:a;URL1:http://127.0.0.1/2;Title1:b;"},
        {protocol::pushed::kOffline, "type:1;lastId:11;StartInfo:77,0,2;done:1;URL0:http://127.0.0.1/1;Title0:a;"
                       "Date0:2026-01-01 10:00:00;URL1:http://127.0.0.1/2;Title1:b;Date1:2026-01-01 10:00:01;"},
    };
    size_t boxes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        UseNewSession();
        session_->Account().SetLastId(10);
        recorder_->FailInserts(true);  // a full disk
        Push(c.packet, c.type);
        EXPECT_TRUE(Stored().empty());  // all or nothing
        EXPECT_EQ(session_->Account().LastId(), 10u);
        EXPECT_TRUE(session_->PushAbandoned());
        // Nothing later of that push session is handled: neither a packet the history does not
        // keep nor one it would, so neither can move the lastId past the one that was lost.
        Push("type:10;lastId:12;PathId:77;nickName:n;chatMsg:m;", protocol::pushed::kChat);
        Push("type:3;lastId:13;Title0:later;Content0:c;", protocol::pushed::kSystem);
        EXPECT_EQ(session_->Account().LastId(), 10u);
        EXPECT_TRUE(display_.chatLines.empty());
        // The user is told once, with the file and the reason.
        ASSERT_EQ(boxes_->Boxes().size(), ++boxes);
        EXPECT_EQ(boxes_->Boxes().back().text,
                  U16("历史记录文件无法写入，新收到的消息暂时没有保存。\r\n文件：memory\r\n原因：disk full\r\n"
                      "可以写入后，这些消息会重新接收。"));
        EXPECT_EQ(boxes_->Boxes().back().caption, u"提示");
        EXPECT_EQ(session_->HistoryFailures().Failures(), 1);

        // The next login brings the packet again, and the disk has room by then.
        recorder_->FailInserts(false);
        session_->RenewSerial();
        Push(c.packet, c.type);
        EXPECT_EQ(Stored().size(), 2u);
        EXPECT_EQ(session_->Account().LastId(), 11u);
        EXPECT_EQ(recorder_->savedLastId, 11u);  // in the history with its messages
        EXPECT_EQ(session_->HistoryFailures().Failures(), 0);
    }
}

TEST(ReconnectDelay, GrowsWhileTheHistoryStaysUnwritableUpToItsBound) {
    using std::chrono::milliseconds;
    const std::pair<int, milliseconds> cases[] = {
        {0, milliseconds(6000)},  {1, milliseconds(6000)},  {2, milliseconds(12000)},
        {3, milliseconds(24000)}, {7, milliseconds(300000)}, {1000, milliseconds(300000)},
    };
    for (auto [failures, delay] : cases) EXPECT_EQ(ReconnectDelay(milliseconds(6000), failures), delay) << failures;
    // A wait longer than the bound is never shortened.
    EXPECT_EQ(ReconnectDelay(milliseconds(600000), 3), milliseconds(600000));
}

TEST_F(Dispatch, WhatTheHistoryHoldsAlreadyIsNeitherStoredNorShownAgain) {
    auto titles = [&] {
        std::vector<std::string> out;
        for (const StoredItem& item : Stored()) out.push_back(item.title);
        return out;
    };
    Push("type:2;lastId:20;path:77;URL0:http://127.0.0.1/a;Title0:a;", protocol::pushed::kNewLinks);
    const size_t popups = display_.popups.size();
    // Packets a new login or a second answer brings again, whole or folded into an offline
    // batch whose items name the packets they came with.
    struct Case {
        const char* name;
        int type;
        std::string packet;
        std::vector<std::string> added;
    } cases[] = {
        {"the same packet", protocol::pushed::kNewLinks, "type:2;lastId:20;path:77;URL0:http://127.0.0.1/a;Title0:a;", {}},
        {"an older one", protocol::pushed::kNewLinks, "type:2;lastId:19;path:77;URL0:http://127.0.0.1/z;Title0:z;", {}},
        {"a new one", protocol::pushed::kNewLinks, "type:2;lastId:21;path:77;URL0:http://127.0.0.1/b;Title0:b;", {"b"}},
        {"a batch that overlaps", protocol::pushed::kOffline,
         "type:1;lastId:24;StartInfo:77,0,4;URL0:http://127.0.0.1/y;Title0:y;Date0:2026-01-01 10:00:00;PacketId0:18;"
         "URL1:http://127.0.0.1/b;Title1:b;Date1:2026-01-01 10:00:00;PacketId1:21;"
         "URL2:http://127.0.0.1/c;Title2:c;Date2:2026-01-01 10:00:00;PacketId2:22;"
         "URL3:http://127.0.0.1/d;Title3:d;Date3:2026-01-01 10:00:00;PacketId3:24;",
         {"c", "d"}},
        {"a batch held whole", protocol::pushed::kOffline,
         "type:1;lastId:24;StartInfo:77,0,1;URL0:http://127.0.0.1/d;Title0:d;Date0:2026-01-01 10:00:00;", {}},
        {"a system message again", protocol::pushed::kSystem, "type:3;lastId:23;Title0:s;Content0:c;", {}},
    };
    std::vector<std::string> expected = {"a"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Push(c.packet, c.type);
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(titles(), expected);
    }
    EXPECT_EQ(session_->Account().LastId(), 24u);
    EXPECT_EQ(recorder_->savedLastId, 24u);
    EXPECT_EQ(display_.popups.size(), popups + 1);  // "b" only; the batches said nothing was done
    EXPECT_EQ(dispatch_.SummaryTotal(), 2);         // c and d

    // Another session of the same account stored further meanwhile (a login by hand into it):
    // its record in the history counts, though this session's lastId is behind.
    recorder_->savedLastId = 30;
    Push("type:2;lastId:28;path:77;URL0:http://127.0.0.1/e;Title0:e;", protocol::pushed::kNewLinks);
    EXPECT_EQ(titles(), expected);
    EXPECT_EQ(recorder_->savedLastId, 30u);
}

TEST_F(Dispatch, APacketGoesOnlyToTheSessionThatReceivedIt) {
    session_->Account().SetLastId(10);
    auto packet = [](uint64_t serial) {
        auto reader = std::make_unique<KStrPackerParser>();
        reader->Load(std::string_view("type:2;lastId:20;path:77;URL0:http://127.0.0.1/1;Title0:a;"));
        return PushedPacket{std::move(reader), serial};
    };
    // A session that a login by hand replaced may still have packets on their way.
    KLogin replaced(registry_, kKindMain, ui::TargetHandle{});
    dispatch_.Dispatch(packet(replaced.Serial()), protocol::pushed::kNewLinks);
    EXPECT_TRUE(Stored().empty());
    EXPECT_EQ(session_->Account().LastId(), 10u);
    dispatch_.Dispatch(packet(session_->Serial()), protocol::pushed::kNewLinks);
    EXPECT_EQ(Stored().size(), 1u);
    EXPECT_EQ(session_->Account().LastId(), 20u);
}

TEST_F(Dispatch, NewLinksAreStoredAnnouncedAndQueuedForTheTray) {
    Push("type:2;lastId:3;path:77;URL0:http://127.0.0.1/1;Title0:one\ttwo\nthree;Date0:2001-01-01 00:00:00;"
         "URL1:http://127.0.0.1/2;Title1:[广告]offer;URL2:http://127.0.0.1/3;",
         protocol::pushed::kNewLinks);
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);  // the advert is not kept; the third item lacks a title
    EXPECT_EQ(stored[0].title, "one two three");
    EXPECT_EQ(stored[0].watchId, 77u);
    EXPECT_NE(stored[0].date, "2001-01-01 00:00:00");  // new links carry the receipt time
    ASSERT_EQ(display_.popups.size(), 1u);
    const auto& p = display_.popups[0];
    EXPECT_EQ(p.caption, u"Lintara新消息提示");
    EXPECT_EQ(p.text, U16("收到来自<a id=\"open_link\" href=\"#\">新闻</a>的新消息2条"));
    EXPECT_EQ(p.details, U16("<a href=http://127.0.0.1/1 target=\"blank\">one two three</a><br>"
                             "<a href=http://127.0.0.1/2 target=\"blank\">[广告]offer</a><br>"));
    EXPECT_EQ(p.watchId, 77u);
    EXPECT_EQ(p.stayMs, 30000);
    EXPECT_EQ(display_.sounds, 1);
    EXPECT_EQ(display_.historyRefreshes, 1);
    ASSERT_EQ(display_.pending.size(), 1u);
    EXPECT_EQ(display_.pending[0], std::make_pair(kPendingLinks, uint64_t{0}));
    EXPECT_GT(Watch(77).lastMessageTime, 0);
    EXPECT_TRUE(log_.Contains("收到新消息"));

    Push("type:2;URL0:http://x/;Title0:t;", protocol::pushed::kNewLinks);  // no path: nothing read
    EXPECT_EQ(Stored().size(), 1u);
}

TEST_F(Dispatch, SystemMessageShowsTitleAndContentAndStoresNoLink) {
    Push("type:3;Title0:维护通知;Content0:今晚停机;", protocol::pushed::kSystem);
    ASSERT_EQ(display_.popups.size(), 1u);
    EXPECT_EQ(display_.popups[0].caption, u"Lintara系统消息提示");
    EXPECT_EQ(display_.popups[0].text, u"维护通知");
    EXPECT_EQ(display_.popups[0].details, u"今晚停机");
    auto stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].link, "");
    EXPECT_EQ(stored[0].content, "今晚停机");
}

TEST_F(Dispatch, SwitchesAndTheWordFilterDecideWhatIsShown) {
    struct Case {
        const char* name;
        std::function<void(account::KSettings&)> settings;
        const char* title;
        bool popup, sound, pending;
        int stayMs = 30000;
    } cases[] = {
        {"defaults", [](account::KSettings&) {}, "anything", true, true, true},
        {"filter misses", [](account::KSettings& s) { s.SetFilterText(u"foo"); }, "bar", false, false, true},
        {"filter matches in capitals", [](account::KSettings& s) { s.SetFilterText(u"foo"); }, "a FOO b", true, true,
         true},
        {"pop-ups off", [](account::KSettings& s) { s.disablePopup = 1; }, "x", false, true, true},
        {"sound off", [](account::KSettings& s) { s.disableMsgSound = 1; }, "x", true, false, true},
        {"blinking off", [](account::KSettings& s) { s.disableIconBlink = 1; }, "x", true, true, false},
        {"stay time", [](account::KSettings& s) { s.popupWait = 12; }, "x", true, true, true, 12000},
        // What the settings dialog once took: its milliseconds would overflow 32 bits.
        {"stay time beyond the longest", [](account::KSettings& s) { s.popupWait = 200000000; }, "x", true, true,
         true, 2000000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        account::AppSettings().UpdateCurrent([&](account::KSettings& s) {
            s.ResetAccountFields();
            c.settings(s);
        });
        display_.popups.clear();
        display_.pending.clear();
        display_.sounds = 0;
        size_t before = Stored().size();
        Push(std::string("type:4;path:78;URL0:http://127.0.0.1/x;Title0:") + c.title + ";", protocol::pushed::kNewLinksAlt);
        EXPECT_EQ(Stored().size(), before + 1);  // stored whatever is shown
        EXPECT_EQ(display_.popups.size(), c.popup ? 1u : 0u);
        EXPECT_EQ(display_.sounds, c.sound ? 1 : 0);
        EXPECT_EQ(display_.pending.size(), c.pending ? 1u : 0u);
        if (c.popup) {
            EXPECT_EQ(display_.popups[0].stayMs, c.stayMs);
        }
    }
}

TEST_F(Dispatch, OfflineBatchesAreSummedUntilOneSaysDone) {
    Push("type:1;StartInfo:77,0,2;URL0:http://a/1;Title0:a1;Date0:2020-02-03 04:05:06;URL1:http://a/2;Title1:a2;"
         "Date1:bad;",
         protocol::pushed::kOffline);
    EXPECT_EQ(Stored().size(), 2u);
    EXPECT_TRUE(display_.popups.empty());
    EXPECT_EQ(dispatch_.SummaryTotal(), 2);
    EXPECT_EQ(Stored()[0].date, "2020-02-03 04:05:06");
    std::time_t zero = 0;
    std::tm local{};
    localtime_r(&zero, &local);
    char epoch[32];
    std::strftime(epoch, sizeof epoch, "%Y-%m-%d %H:%M:%S", &local);
    EXPECT_EQ(Stored()[1].date, epoch);  // "bad" is no date: time 0

    Push("type:1;done:1;StartInfo(13):78,0,1;77,0,1;URL0:http://b/1;Title0:b1;Date0:2020-02-03 04:05:07;"
         "URL1:http://a/3;Title1:a3;Date1:2020-02-03 04:05:08;",
         protocol::pushed::kOffline);
    EXPECT_EQ(Stored().size(), 4u);
    ASSERT_EQ(display_.popups.size(), 1u);
    EXPECT_EQ(display_.popups[0].caption, u"Lintara离线消息提示");
    EXPECT_EQ(display_.popups[0].text,
              U16("收到来自2个订阅项的离线消息4条"
                  "从<a href=\"http://127.0.0.1/news\" target=\"blank\">新闻</a>收到3条<br>"
                  "从<a href=\"http://127.0.0.1/bbs\" target=\"blank\">论坛</a>收到1条<br>"));
    EXPECT_EQ(dispatch_.SummaryTotal(), 0);
    EXPECT_EQ(dispatch_.SummaryWatches(), 0u);
    EXPECT_TRUE(log_.Contains("收到离线消息接收完毕"));

    // A summary naming a watch this session does not know is dropped, not shown.
    Push("type:1;done:1;StartInfo:99,0,1;URL0:http://c/1;Title0:c1;Date0:2020-02-03 04:05:09;", protocol::pushed::kOffline);
    EXPECT_EQ(display_.popups.size(), 1u);
    EXPECT_EQ(dispatch_.SummaryTotal(), 0);
}

// A batch that announces more than it carries (or a figure no count holds) counts what came.
TEST_F(Dispatch, AnOfflineBatchCountsOnlyTheItemsItCarries) {
    const std::string startInfo = "77,0,5;78,0,99999999999999999999";
    Push("type:1;StartInfo(" + std::to_string(startInfo.size()) + "):" + startInfo +
             ";URL0:http://a/1;Title0:a1;Date0:x;URL1:http://a/2;Title1:a2;Date1:x;",
         protocol::pushed::kOffline);
    EXPECT_EQ(Stored().size(), 2u);
    EXPECT_EQ(dispatch_.SummaryTotal(), 2);
    EXPECT_EQ(dispatch_.SummaryWatches(), 1u);
}

TEST_F(Dispatch, ChatLinesGoToTheChatWindowAndQueueANotificationWhenItIsHidden) {
    struct Case {
        bool visible;
        int disableChat;
        size_t lines;
        size_t pending;
    } cases[] = {{true, 0, 1, 0}, {false, 0, 1, 1}, {false, 1, 0, 0}};
    for (const Case& c : cases) {
        account::AppSettings().UpdateCurrent([&](account::KSettings& s) { s.disableChat = c.disableChat; });
        display_.chatVisible = c.visible;
        display_.chatLines.clear();
        display_.pending.clear();
        Push("type:10;PathId:78;nickName:小王;chatMsg:你好;", protocol::pushed::kChat);
        EXPECT_EQ(display_.chatLines.size(), c.lines);
        EXPECT_EQ(display_.pending.size(), c.pending);
        if (c.lines) {
            EXPECT_EQ(display_.chatLines[0].second, u"小王:你好");
        }
        if (c.pending) {
            EXPECT_EQ(display_.pending[0], std::make_pair(kPendingChat, uint64_t{78}));
        }
    }
    account::AppSettings().UpdateCurrent([](account::KSettings& s) { s.disableChat = 0; });
    display_.chatLines.clear();
    Push("type:10;PathId:78;nickName:小王;", protocol::pushed::kChat);  // all three fields are required
    EXPECT_TRUE(display_.chatLines.empty());
}

TEST_F(Dispatch, WatchChangesAndQuotaUpdateTheSession) {
    Push("type:11;path0:77;uc0:9;path1:78;uc1:4;", protocol::pushed::kWatchFigures);
    EXPECT_EQ(Watch(77).onlineUsers, 9);
    EXPECT_EQ(Watch(78).onlineUsers, 4);
    Push("type:12;PathId0:77;e0:0;PathId1:78;e1:1;", protocol::pushed::kWatchesSwitched);
    EXPECT_TRUE(Watch(77).flags & protocol::watchstate::kSwitchedOff);
    EXPECT_FALSE(Watch(78).flags & protocol::watchstate::kSwitchedOff);
    Push("type:12;PathId0:77;e0:1;", protocol::pushed::kWatchesSwitched);
    EXPECT_FALSE(Watch(77).flags & protocol::watchstate::kSwitchedOff);
    Push("type:9;PathId:77;", protocol::pushed::kWatchRemoved);
    EXPECT_TRUE(Watch(77).flags & protocol::watchstate::kRemoved);
    Push("type:13;PathId0:78;", protocol::pushed::kWatchesRemoved);
    EXPECT_TRUE(Watch(78).flags & protocol::watchstate::kRemoved);
    EXPECT_EQ(display_.refreshedRows, (std::vector<uint64_t>{77, 78, 77, 78, 77, 77, 78}));
    Push("type:14;lii:1700000000,30,5;", protocol::pushed::kQuota);
    EXPECT_EQ(session_->Figures().liiStart, 1700000000u);
    EXPECT_EQ(session_->Figures().liiDays, 30);
    EXPECT_EQ(session_->Figures().liiExtra, 5);
    EXPECT_EQ(display_.accountRefreshes, 1);
}

TEST(DispatchWithoutSession, NothingHappensWithoutAMainSession) {
    KLoginRegistry registry;
    DisplayRecorder display;
    KPushDispatch dispatch(registry, display.Display());
    auto reader = std::make_unique<KStrPackerParser>();
    reader->Load(std::string_view("type:3;Title0:t;Content0:c;"));
    dispatch.Dispatch(std::move(reader), protocol::pushed::kSystem);
    EXPECT_TRUE(display.popups.empty());
}

namespace {

// A history whose transaction start waits until the test lets it go, and which tells whether
// it was destroyed while a call on it was still running.
struct BlockingHistoryState {
    std::mutex mutex;
    std::condition_variable changed;
    bool inBegin = false;
    bool released = false;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> destroyedInUse{false};
};

class BlockingHistory : public IHistoryWriter {
public:
    explicit BlockingHistory(std::shared_ptr<BlockingHistoryState> state) : state_(std::move(state)) {}
    ~BlockingHistory() override {
        std::lock_guard l(state_->mutex);
        state_->destroyedInUse = state_->inBegin;
        state_->destroyed = true;
    }
    bool Begin() override {
        auto state = state_;
        std::unique_lock l(state->mutex);
        state->inBegin = true;
        state->changed.notify_all();
        state->changed.wait(l, [&] { return state->released; });
        state->inBegin = false;
        return true;
    }
    bool SavedLastId(std::optional<uint64_t>* id) override {
        *id = std::nullopt;
        return true;
    }
    bool Insert(const std::string&, const std::string&, const std::string&, const std::string&,
                uint64_t) override {
        return true;
    }
    bool Commit() override { return true; }
    void Rollback() override {}
    bool SaveLastId(uint64_t) override { return true; }
    HistoryFailure LastFailure() const override { return {}; }

private:
    std::shared_ptr<BlockingHistoryState> state_;
};

}  // namespace

TEST(DispatchWhileSessionEnds, AnUnrememberedSessionKeepsItsHistoryUntilTheDispatchIsDone) {
    int port;
    {
        RawListener gone("127.0.6.34", nullptr);
        port = gone.Port();
    }
    TempHome home("127.0.6.34:" + std::to_string(port));
    LogCapture log;
    KLoginRegistry registry;
    DisplayRecorder display;
    KPushDispatch dispatch(registry, display.Display());
    auto state = std::make_shared<BlockingHistoryState>();
    // A session that ends by itself at once (its one request meets a dead service) and, not
    // remembered, drops its history at its end.
    auto session = std::make_shared<KLogin>(registry, kKindDetails, ui::TargetHandle{});
    session->Account().SetByHand("", "", "", /*remember=*/false);
    session->Account().SetDetails("1001", "bob", "NEW", "OLD", "");
    session->SetHistory(std::make_unique<BlockingHistory>(state));
    registry.AdoptMain(session);

    std::thread pushed([&] {
        auto reader = std::make_unique<KStrPackerParser>();
        reader->Load(std::string_view("type:2;path:77;"));
        dispatch.Dispatch(std::move(reader), protocol::pushed::kNewLinks);
    });
    {
        std::unique_lock l(state->mutex);
        ASSERT_TRUE(state->changed.wait_for(l, std::chrono::seconds(5), [&] { return state->inBegin; }));
    }
    session->Start();
    // The session's end must wait for the dispatch; give a wrong end every chance to show.
    EXPECT_FALSE(WaitUntil([&] { return state->destroyed.load(); }, std::chrono::milliseconds(800)));
    {
        std::lock_guard l(state->mutex);
        state->released = true;
    }
    state->changed.notify_all();
    pushed.join();
    ASSERT_TRUE(session->WaitEnded(std::chrono::seconds(10)));
    EXPECT_TRUE(state->destroyed);
    EXPECT_FALSE(state->destroyedInUse);
    session->JoinThread();
}
