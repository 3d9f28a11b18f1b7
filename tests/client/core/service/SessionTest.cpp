// The client core against the stand-in service on loopback: registration, login, restarts,
// refused logins, the push subscription and watch registration. Each test has its own
// 127.0.6.x address because the push port is fixed.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sqlite3.h>
#include <unistd.h>
#include <sstream>

#include "client/core/account/ConfigKeys.h"
#include "client/core/account/KIniFile.h"
#include "client/core/account/PasswordForm.h"
#include "client/core/service/ClientCore.h"
#include "client/core/service/KClient.h"
#include "client/core/service/PathRegistration.h"
#include "client/core/service/ServiceAddress.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/watches/AccountHistory.h"
#include "client/core/watches/KHistoryStore.h"
#include "common/cipher/PipeCipher.h"
#include "common/packets/KStrPacker.h"
#include "common/text/Utf.h"
#include "kserver/KServer.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/ThreadMessageQueue.h"
#include "tests/client/core/service/ServiceSessionFixture.h"
#include "tests/support/ClientDoubles.h"

using namespace lintara;
using namespace lintara::client;
using namespace lintara::client::test;
using namespace std::chrono_literals;

// Checks that the first start registers an account and stores it, and that a restart logs in with
// that stored account without registering again. The encrypt flag "0" goes with a plain password
// in the pass key; after a details change the pass key holds the password form and the flag
// becomes "1".
TEST_F(ServiceSession, FirstStartRegistersAndARestartLogsInWithTheStoredAccount) {
    StartService("127.0.6.10");
    StartClient();
    ASSERT_TRUE(WaitJoined());
    // LoggedIn is polled separately after WaitJoined, with its own 5 s limit, before the stored
    // values are read.
    EXPECT_TRUE(WaitUntil([&] { return core_->LoggedIn(); }, 5s));
    const std::string id = UserId();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(AppValue(account::kKeyCurUserId), id);
    EXPECT_EQ(UserValue(id, account::kKeyId), id);
    EXPECT_EQ(UserValue(id, account::kKeyEncrypt), "0");
    std::string plain;
    {
        // Main() and its account are read under the registry's shared lock, as every Main() read
        // in these tests is.
        SharedSessionLock lock(core_->Registry().Lock());
        plain = core_->Registry().Main()->Account().PlainPassword().value_or("");
        // The form kept by the account must equal PasswordForm of the plain password, so the two
        // views of the same password agree.
        EXPECT_EQ(core_->Registry().Main()->Account().PasswordForm(), account::PasswordForm(plain));
    }
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(UserValue(id, account::kKeyPass), plain);  // the generated password, in plain
    // The registration line names the id but masks the password; the loop below then checks that
    // no log line contains the plain password anywhere.
    EXPECT_TRUE(log_.Contains("注册成功" + id + ":******."));
    for (const std::string& line : log_.Lines()) EXPECT_EQ(line.find(plain), std::string::npos) << line;
    EXPECT_TRUE(display_.loggedIn);

    core_.reset();  // exit: logs out, keeps the account
    EXPECT_EQ(shortcutCleanups_, 1);
    // knownUsers_ gets one entry per client start, holding the accounts known at that start; after
    // one start there is exactly one entry.
    ASSERT_EQ(knownUsers_.size(), 1u);
    EXPECT_TRUE(knownUsers_[0].empty());  // a fresh installation knows no account yet
    // The count is taken before the restart so that the check after it proves the restart added no
    // registration.
    const int registrations = log_.Count("正在注册用户...");
    StartClient();
    ASSERT_TRUE(WaitJoined());
    EXPECT_EQ(UserId(), id);
    EXPECT_EQ(log_.Count("正在注册用户..."), registrations);
    EXPECT_TRUE(log_.Contains("本地注册表用户名:" + id + ":******"));
    EXPECT_TRUE(boxes_->Boxes().empty());  // the clean log-out let the restart in without 3001
    // The second start's entry lists exactly the one account stored by the first start.
    ASSERT_EQ(knownUsers_.size(), 2u);
    EXPECT_EQ(knownUsers_[1], std::vector<std::string>{id});
}

// A wrong stored password makes the automatic login fail. The client must show one box, register a
// new account and make it current. The second half repeats the failure on the new account with a
// directly built registry and checks the last result reported to the owner window.
TEST_F(ServiceSession, RefusedAutomaticLoginTellsTheUserAndRegistersAnewAccount) {
    StartService("127.0.6.11");
    StartClient();
    ASSERT_TRUE(WaitJoined());
    const std::string oldId = UserId();
    core_.reset();
    {
        // The config is edited only after core_.reset(), so no client runs while the stored
        // password is replaced.
        account::KIniFile f;
        f.Load("data/users/" + oldId + "/user.cfg");
        f.SetValue(account::kAccountSection, account::kKeyPass, "not-the-password");
        f.Save();
    }
    StartClient();
    ASSERT_TRUE(WaitJoined());
    const std::string newId = UserId();
    EXPECT_NE(newId, oldId);
    auto boxes = boxes_->Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, U16(texts::kAutoLoginRefused));
    EXPECT_EQ(boxes[0].caption, u"Lintara");
    EXPECT_EQ(AppValue(account::kKeyCurUserId), newId);
    core_.reset();

    // The refusal belonged to the account that was dropped: once the new one is in, a clean
    // end reports nothing but success to the owner window.
    {
        account::KIniFile f;
        f.Load("data/users/" + newId + "/user.cfg");
        f.SetValue(account::kAccountSection, account::kKeyPass, "not-the-password");
        f.Save();
    }
    // A plain message queue acts as the owner window, so the results posted to it can be read back
    // after the session ends.
    ui::ThreadMessageQueue owner;
    {
        // The registry lives in its own scope: it is stopped and awaited with StopAll and
        // WaitAllEnded, then destroyed, before the owner queue is drained.
        KLoginRegistry registry(Environment());
        registry.StartMainSession(owner.Handle());
        ASSERT_TRUE(WaitUntil([&] {
            SharedSessionLock lock(registry.Lock());
            return registry.Main() && registry.Main()->State() == kStateJoined;
        }, 10s));
        registry.StopAll();
        ASSERT_TRUE(registry.WaitAllEnded(10s));
    }
    std::vector<int64_t> reports;
    // Wait(0ms) drains without blocking. Only operation-done messages are kept; their lParam is
    // the result code, and the last one must be 0.
    while (auto m = owner.Wait(0ms))
        if (m->id == ui::kMsgOperationDone) reports.push_back(m->lParam);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), 0);
}

// Runs once per answer to the box. With OK the client connects again at once and does not ask to
// exit. With Cancel it asks to exit and logs the failed login with code 3101.
TEST_F(ServiceSession, LoginElsewhereEndsThePushAndAsksWhetherToTakeTheAccountBack) {
    struct Case {
        const char* host;
        int answer;
    } cases[] = {{"127.0.6.12", ui::kIdOk}, {"127.0.6.13", ui::kIdCancel}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // Drops the home left by the previous case before StartService runs for the next host.
        home_.reset();
        StartService(c.host);
        StartClient();
        ASSERT_TRUE(WaitJoined());
        // The number of connection lines so far lets the OK branch wait for exactly one more.
        const int connects = log_.Count("连接http://");
        // The answer is queued before the conflict happens, so the box returns it as soon as it is
        // shown.
        boxes_->QueueAnswer(c.answer);

        // Another client logs in to the same account: it wins the account.
        auto me = core_->Registry().Current();
        // A second KClient posts a login with the same id and password form straight to the
        // service, as another installation of the client would.
        KClient other;
        other.Init(ServiceUrl());
        other.SendToPlugin(protocol::cmd::kLogin);
        other.AddField("id", me.userId.c_str(), 0, 1);
        other.AddField("pass", me.passForm.c_str(), 0, 1);
        ASSERT_EQ(other.Post(), kPostOk);

        ASSERT_TRUE(WaitUntil([&] { return !boxes_->Boxes().empty(); }, 10s));
        auto box = boxes_->Boxes()[0];
        EXPECT_EQ(box.text, U16(texts::kLoggedInElsewhere));
        EXPECT_EQ(box.caption, u"提示");
        // Only the low four bits of the style, the button set, are compared; they must be
        // OK/Cancel.
        EXPECT_EQ(box.style & 0xf, static_cast<unsigned>(ui::kMbOkCancel));
        // The list is cleared at least once when the push ends.
        EXPECT_GE(display_.listClears.load(), 1);
        if (c.answer == ui::kIdOk) {
            // The check is forgotten and the login taken back at once.
            EXPECT_TRUE(log_.WaitFor("连接http://", 10s, connects + 1));
            EXPECT_FALSE(exitRequested_);
        } else {
            EXPECT_TRUE(WaitUntil([&] { return exitRequested_.load(); }, 5s));
            EXPECT_TRUE(log_.WaitFor("登录到KServer失败:3101", 5s));
        }
        EXPECT_TRUE(log_.Contains("收到APE返回的错误:"));
        // Each case tears down the core, then the service, then the recorded boxes, so the next
        // case starts with none of them.
        core_.reset();
        server_.reset();
        boxes_->Clear();
    }
}

// With the silence limit at 1 s and the service holding each poll for 30 s, the subscription gives
// up on a silent poll; the session must then log in and start the subscription thread a second
// time.
TEST_F(ServiceSession, SilentPushServerEndsTheSubscriptionAndTheSessionLogsInAgain) {
    pushWaitSeconds_ = 1;  // the 240 s silence limit, shortened for the test only
    StartService("127.0.6.14", /*holdSeconds=*/30);
    StartClient();
    ASSERT_TRUE(WaitJoined());
    EXPECT_TRUE(log_.WaitFor("什么都没收到，可能网络中断，重连", 10s));
    // The third argument of WaitFor is the number of occurrences to wait for, so 2 means the
    // second login line.
    EXPECT_TRUE(log_.WaitFor("正在登录...", 10s, 2));
    EXPECT_TRUE(log_.WaitFor("启动订阅线程", 10s, 2));
}

// realHistory_ makes the session write a real history store, which HistoryRows reads back.
TEST_F(ServiceSession, PushedLinksReachTheDispatchAndAreStored) {
    StartService("127.0.6.15");
    realHistory_ = true;
    StartClient();
    ASSERT_TRUE(WaitJoined());
    uint64_t id = std::stoull(UserId());
    // InjectPacket returns the id the service gave the packet; path 77 is not a watch this client
    // registered.
    auto lastId = server_->InjectPacket(
        id, "type:1;path:77;URL0:http://127.0.0.1/a;Title0:first\tlink;URL1:http://127.0.0.1/b;"
            "Title1:[广告]buy;");
    ASSERT_TRUE(lastId.has_value());  // an offline batch without StartInfo: read, nothing stored
    // Of this packet's two links only the first is kept: the title with the advert prefix is
    // dropped, as the row check below shows.
    auto newLinks = server_->InjectPacket(
        id, "type:2;path:77;URL0:http://127.0.0.1/c;Title0:third;URL1:http://127.0.0.1/d;Title1:[广告]ad;");
    ASSERT_TRUE(newLinks.has_value());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard l(display_.mutex);
        return !display_.popups.empty();
    }, 10s));
    // The empty task runs on the loop after the work already queued there, so once RunOnLoop
    // returns both dispatches are done.
    core_->RunOnLoop([] {});  // the dispatch of both packets has finished
    // The offline packet lacked StartInfo; the advert is not kept.
    EXPECT_EQ(HistoryRows(UserId()), std::vector<std::string>{"third|http://127.0.0.1/c|77"});
    {
        std::lock_guard l(display_.mutex);
        ASSERT_EQ(display_.popups.size(), 1u);
        EXPECT_EQ(display_.popups[0].caption, u"Lintara新消息提示");
        // The popup counts both links of the type 2 packet, although only one was stored.
        EXPECT_EQ(display_.popups[0].text, u"收到新消息2条");  // a watch this client does not know
    }
    EXPECT_TRUE(log_.Contains("_GetLinksStr无法从id 77找到名称"));
    SharedSessionLock lock(core_->Registry().Lock());
    // The account's LastId and the lastId in user.cfg must both be the id of the type 2 packet,
    // the last one injected.
    EXPECT_EQ(core_->Registry().Main()->Account().LastId(), *newLinks);
    EXPECT_EQ(UserValue(UserId(), account::kKeyLastId), std::to_string(*newLinks));
}

// The service is down at the first start, so registration fails and a watch waits in the delayed
// list. Once the service is back on the same address and port, the delayed watch must be sent
// before any pushed packet is handled. A second copy of the watch is refused, and after a restart
// the login answer restores the watch's row.
TEST_F(ServiceSession, WatchQueuedBeforeTheFirstLoginIsFlushedBeforeTheFirstPushedPacket) {
    StartService("127.0.6.16");
    // fc.txt is read while the service is still up; it holds host:port, and the port after the
    // colon is reused when the service comes back.
    std::string fc = ReadFile("fc.txt");
    server_.reset();  // the service is down when the client starts
    StartClient();
    ASSERT_TRUE(log_.WaitFor("注册失败", 5s));
    // The poster cannot reach the service, so the test waits until its job sits in the main
    // session's delayed list.
    ASSERT_TRUE(QueueRunner(std::make_unique<KPathPoster>(core_->Registry(), WatchJob("新闻", 41))));
    ASSERT_TRUE(WaitUntil([&] {
        SharedSessionLock lock(core_->Registry().Lock());
        return core_->Registry().Main()->Delayed().Count() == 1;
    }, 5s));

    // The service comes back on the same address and port.
    kserver::KServerOptions o;
    o.host = "127.0.6.16";
    o.port = std::stoi(fc.substr(fc.find(':') + 1));
    server_ = std::make_unique<kserver::KServer>(o);
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(WaitJoined(15s));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard l(display_.mutex);
        // display_.registered maps the job's list item, here 41, to the path id the service
        // assigned.
        return display_.registered.count(41) == 1;
    }, 5s));
    EXPECT_TRUE(log_.Contains("延迟的订阅请求"));
    EXPECT_TRUE(log_.Contains("发送到服务器成功"));
    uint64_t pathId;
    {
        std::lock_guard l(display_.mutex);
        pathId = display_.registered[41];
    }
    {
        SharedSessionLock lock(core_->Registry().Lock());
        KLogin* main = core_->Registry().Main();
        EXPECT_EQ(main->Delayed().Count(), 0u);
        ASSERT_NE(main->Watches().Find(pathId), nullptr);
        EXPECT_EQ(main->Watches().Find(pathId)->name, "新闻");
    }
    // The flush happened before anything pushed was handled.
    server_->InjectPacket(std::stoull(UserId()), "type:2;path:" + std::to_string(pathId) + ";URL0:http://x/1;Title0:t;");
    ASSERT_TRUE(log_.WaitFor("收到新消息", 5s));
    auto lines = log_.Lines();
    // at returns the index of the first line containing s, or lines.size() when none does, so a
    // missing line sorts last and fails the EXPECT_LT.
    auto at = [&](const std::string& s) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(s) != std::string::npos) return i;
        return lines.size();
    };
    EXPECT_LT(at("延迟的订阅请求"), at("收到新消息"));

    // The same watch again: the service knows it, the new row goes away.
    ASSERT_TRUE(QueueRunner(std::make_unique<KPathPoster>(core_->Registry(), WatchJob("再来", 42))));
    ASSERT_TRUE(log_.WaitFor("关注项[再来]已经存在，为[新闻]", 5s));
    {
        std::lock_guard l(display_.mutex);
        ASSERT_EQ(display_.removed.size(), 1u);
        EXPECT_EQ(display_.removed[0], 42);
    }

    // After a restart the login answer brings the registered watch back to the list.
    core_.reset();
    StartClient();
    ASSERT_TRUE(WaitJoined());
    std::lock_guard l(display_.mutex);
    auto row = std::find_if(display_.rowsAdded.begin(), display_.rowsAdded.end(),
                            [&](const KWatchRecord& r) { return r.pathId == pathId; });
    ASSERT_NE(row, display_.rowsAdded.end());
    EXPECT_EQ(row->name, "新闻");
    EXPECT_EQ(row->state, 3);
    EXPECT_EQ(row->address, "http://127.0.0.1/list.html");
}

// One session goes through a details change, a log off, a refused hand login and an accepted one,
// and ends with the first account as the main session.
TEST_F(ServiceSession, AccountDetailsLogOffAndLoginByHandReplaceTheMainSession) {
    StartService("127.0.6.17");
    StartClient();
    ASSERT_TRUE(WaitJoined());
    const std::string first = UserId();
    std::string currentForm = core_->Registry().Current().passForm;
    Received dialog;
    ui::MessageTarget dialogWindow([&](ui::PostedMessage m) { dialog.Add(m); });

    // Give the anonymous account a name and a password of its own.
    const std::string newForm = account::PasswordForm("secret");
    // The call returns 0 at once; the outcome arrives later as a message to the dialog window,
    // checked by kind and code.
    ASSERT_EQ(core_->Registry().ChangeAccountDetails(first, "alice", newForm, currentForm, "", dialogWindow.Handle()), 0);
    ASSERT_TRUE(WaitUntil([&] { return dialog.Has(kKindDetails, 0); }, 10s));
    ASSERT_TRUE(WaitUntil([&] { return core_->Registry().Current().userName == "alice"; }, 5s));
    EXPECT_EQ(core_->Registry().Current().passForm, newForm);
    EXPECT_EQ(UserValue(first, account::kKeyUserName), "alice");
    EXPECT_EQ(UserValue(first, account::kKeyPass), newForm);
    // After the change the pass key holds the password form and the encrypt flag is "1".
    EXPECT_EQ(UserValue(first, account::kKeyEncrypt), "1");

    // Log off: a new anonymous account takes over.
    ASSERT_EQ(core_->Registry().LogOff(dialogWindow.Handle()), 0);
    ASSERT_TRUE(WaitUntil([&] { return UserId() != first && !UserId().empty(); }, 10s));
    const std::string second = UserId();
    ASSERT_TRUE(WaitJoined());
    EXPECT_EQ(AppValue(account::kKeyCurUserId), second);

    // A wrong password by hand leaves the main session alone and tells the dialog 2.
    ASSERT_EQ(core_->Registry().LogInByHand("", "alice", account::PasswordForm("wrong"), dialogWindow.Handle(), true), 0);
    ASSERT_TRUE(WaitUntil([&] { return dialog.Has(kKindByHand, 2); }, 10s));
    EXPECT_EQ(UserId(), second);

    // By name, with the right password: the name is found in the first account's folder.
    ASSERT_EQ(core_->Registry().LogInByHand("", "alice", newForm, dialogWindow.Handle(), true), 0);
    ASSERT_TRUE(WaitUntil([&] { return dialog.Has(kKindByHand, 0); }, 10s));
    ASSERT_TRUE(WaitUntil([&] { return UserId() == first; }, 10s));
    ASSERT_TRUE(WaitJoined());
    EXPECT_EQ(AppValue(account::kKeyCurUserId), first);
    {
        SharedSessionLock lock(core_->Registry().Lock());
        // Once the hand login is accepted no separate hand session remains; the main session now
        // holds the first account.
        EXPECT_EQ(core_->Registry().ByHand(), nullptr);
        EXPECT_EQ(core_->Registry().Main()->Kind(), kKindMain);
    }
}

// A hand login with the last argument false is not remembered: the automatic login keeps the
// second account, and at exit the first account's folder is removed and reported through
// forgotten_, while the second account's config stays.
TEST_F(ServiceSession, SessionThatIsNotRememberedRemovesItsFolderAtTheEnd) {
    StartService("127.0.6.18");
    StartClient();
    ASSERT_TRUE(WaitJoined());
    const std::string first = UserId();
    const std::string firstForm = core_->Registry().Current().passForm;
    // An empty handle means no dialog receives the result.
    ASSERT_EQ(core_->Registry().LogOff({}), 0);
    ASSERT_TRUE(WaitUntil([&] { return UserId() != first; }, 10s));
    ASSERT_TRUE(WaitJoined());
    const std::string second = UserId();

    ASSERT_EQ(core_->Registry().LogInByHand(first, "", firstForm, {}, false), 0);
    ASSERT_TRUE(WaitUntil([&] { return UserId() == first; }, 10s));
    ASSERT_TRUE(WaitJoined());
    EXPECT_EQ(AppValue(account::kKeyCurUserId), second);  // not remembered: not the automatic login
    core_.reset();
    // Gone, so the login page cannot offer the account again.
    EXPECT_FALSE(std::filesystem::exists("data/users/" + first));
    EXPECT_EQ(forgotten_, std::vector<std::string>{first});
    EXPECT_TRUE(std::filesystem::exists("data/users/" + second + "/user.cfg"));
}

TEST_F(ServiceSession, WatchBeyondTheLimitIsRefusedWithABoxAndTheStatusLine) {
    StartService("127.0.6.19");
    StartClient();
    ASSERT_TRUE(WaitJoined());
    int limit;
    {
        SharedSessionLock lock(core_->Registry().Lock());
        limit = core_->Registry().Main()->Figures().li;
    }
    ASSERT_GT(limit, 0);
    // The loop runs limit + 1 times, each job with its own list item and path expression, so no
    // job repeats another; the last one, item 100 + limit, is the one refused.
    for (int i = 0; i <= limit; ++i)
        ASSERT_TRUE(QueueRunner(std::make_unique<KPathPoster>(
            core_->Registry(), WatchJob("w" + std::to_string(i), 100 + i, "BODY/DIV[" + std::to_string(i) + "]/A"))));
    ASSERT_TRUE(WaitUntil([&] { return !boxes_->Boxes().empty(); }, 10s));
    EXPECT_EQ(boxes_->Boxes()[0].text, u"已经达到最大关注数!");
    EXPECT_EQ(boxes_->Boxes()[0].caption, u"提示");
    // The status line shows the same text, wrapped in a red font tag.
    EXPECT_EQ(core_->StatusText(), u"<font color=#ff0000>已经达到最大关注数!</font>");
    std::lock_guard l(display_.mutex);
    EXPECT_EQ(display_.registered.size(), static_cast<size_t>(limit));
    EXPECT_EQ(display_.removed, std::vector<WatchListItem>{100 + limit});
}

// Keeps the service's database in a file so the account survives a service restart. Port 0 lets
// the system pick the first port; that port is saved into o before the service goes away, so the
// second service binds to the same one.
TEST_F(ServiceSession, ServiceOutageWhileLoggedInEndsInANewLoginToTheSameAccount) {
    const std::string host = "127.0.6.22";
    kserver::KServerOptions o;
    o.host = host;
    o.port = 0;
    o.dbPath = (std::filesystem::temp_directory_path() / ("lintara-outage-" + std::to_string(getpid()) + ".db")).string();
    server_ = std::make_unique<kserver::KServer>(o);
    ASSERT_TRUE(server_->Start());
    // The home is made here with the real host:port, since the port is known only after Start.
    home_ = std::make_unique<TempHome>(host + ":" + std::to_string(server_->Port()));
    StartClient();
    ASSERT_TRUE(WaitJoined());
    const std::string id = UserId();

    o.port = server_->Port();
    server_.reset();  // the service goes away under a held poll
    ASSERT_TRUE(WaitUntil([&] {
        SharedSessionLock lock(core_->Registry().Lock());
        return core_->Registry().Main()->State() != kStateJoined;
    }, 10s));
    EXPECT_TRUE(log_.WaitFor("正在登录...", 10s, 2));

    server_ = std::make_unique<kserver::KServer>(o);
    std::string error;
    // Start is retried until it succeeds or 10 s pass; error holds the last failure for the
    // message.
    ASSERT_TRUE(WaitUntil([&] { return server_->Start(&error); }, 10s)) << error;
    ASSERT_TRUE(WaitJoined(20s));
    EXPECT_EQ(UserId(), id);
    // Over the whole test exactly one registration happened.
    EXPECT_EQ(log_.Count("正在注册用户..."), 1);  // the account was kept, not replaced
    server_.reset();
    std::filesystem::remove(o.dbPath);
}

// Injects one packet of each type and waits until the account's LastId equals the last packet's
// id, then checks what each type left on the display and in the log.
TEST_F(ServiceSession, PushedPacketsOfEveryTypeReachTheDispatch) {
    StartService("127.0.6.23");
    // The chat is hidden, so the chat message also leaves a pending record, counted in the final
    // check.
    display_.chatVisible = false;
    StartClient();
    ASSERT_TRUE(WaitJoined());
    const uint64_t user = std::stoull(UserId());
    const std::vector<std::string> packets = {
        "type:1;done:1;StartInfo:5,0,1;URL0:http://127.0.0.1/o;Title0:offline;Date0:2026-01-02 03:04:05;",
        "type:2;path:5;URL0:http://127.0.0.1/n;Title0:new;",
        "type:3;Title0:sys;Content0:body;",
        "type:4;path:5;URL0:http://127.0.0.1/m;Title0:more;",
        "type:9;PathId:5;",
        "type:10;PathId:5;nickName:nick;chatMsg:hello;",
        "type:11;path0:5;uc0:2;",
        "type:12;PathId0:5;e0:0;",
        "type:13;PathId0:6;",
        "type:14;lii:1700000000,10,2;",
        "type:99;",
    };
    uint64_t last = 0;
    for (const std::string& p : packets) {
        auto id = server_->InjectPacket(user, p);
        ASSERT_TRUE(id.has_value()) << p;
        last = *id;
    }
    ASSERT_TRUE(WaitUntil([&] {
        SharedSessionLock lock(core_->Registry().Lock());
        return core_->Registry().Main()->Account().LastId() == last;
    }, 10s));
    core_->RunOnLoop([] {});
    // Count matches substrings, so the end-of-offline line is counted with the offline line.
    EXPECT_EQ(log_.Count("收到离线消息"), 2);  // "收到离线消息" and "收到离线消息接收完毕"
    EXPECT_EQ(log_.Count("收到新消息"), 2);
    EXPECT_EQ(log_.Count("收到系统消息"), 1);
    EXPECT_EQ(display_.accountRefreshes, 1);
    std::lock_guard l(display_.mutex);
    ASSERT_EQ(display_.chatLines.size(), 1u);
    EXPECT_EQ(display_.chatLines[0].second, u"nick:hello");
    // Path 5 is refreshed three times and path 6 once by the later packet types.
    EXPECT_EQ(display_.refreshedRows, (std::vector<uint64_t>{5, 5, 5, 6}));
    // Links, links, system, links again, and the hidden chat: one pending record each.
    EXPECT_EQ(display_.pending.size(), 5u);
}

namespace {

// The history of a client that dies before it could store what arrived: nothing is written.
class LostHistory : public IHistoryWriter {
public:
    // Holds a reference: the counter must outlive every LostHistory the session opens.
    explicit LostHistory(std::atomic<int>& attempts) : attempts_(attempts) {}
    bool Begin() override {
        ++attempts_;
        return false;
    }
    bool SavedLastId(std::optional<uint64_t>*) override { return false; }
    bool Insert(const std::string&, const std::string&, const std::string&, const std::string&, uint64_t) override {
        return false;
    }
    bool Commit() override { return false; }
    void Rollback() override {}
    bool SaveLastId(uint64_t) override { return false; }
    // Reports the history file name and a reason for the failed writes.
    HistoryFailure LastFailure() const override { return {"history.dat", "the client ends"}; }

private:
    std::atomic<int>& attempts_;
};

}  // namespace

// Two links are pushed while no client runs. Over four starts, ending before storing, ending at
// login, a normal start and one more start, the history must end with each link exactly once, and
// the lastId must stay consistent with it.
TEST_F(ServiceSession, LinksPushedWhileAwayReachTheHistoryExactlyOnceWhereverTheClientEnded) {
    StartService("127.0.6.40");
    realHistory_ = true;
    StartClient();
    ASSERT_TRUE(WaitJoined());
    const std::string id = UserId();
    ASSERT_TRUE(QueueRunner(std::make_unique<KPathPoster>(core_->Registry(), WatchJob("新闻", 51))));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard l(display_.mutex);
        return display_.registered.count(51) == 1;
    }, 10s));
    uint64_t pathId;
    {
        std::lock_guard l(display_.mutex);
        pathId = display_.registered[51];
    }
    // This client has never received a packet: it logs in without a lastId.
    core_.reset();
    // UserValue gives "<absent>" when the key is missing; no packet has been stored yet.
    ASSERT_EQ(UserValue(id, account::kKeyLastId), "<absent>");

    const uint64_t user = std::stoull(id);
    const std::string path = std::to_string(pathId);
    // Both links are injected while no client runs, so they reach the client only when it next
    // logs in.
    ASSERT_TRUE(server_->InjectPacket(user, "type:2;path:" + path + ";URL0:http://127.0.0.1/a;Title0:甲;"));
    ASSERT_TRUE(server_->InjectPacket(user, "type:2;path:" + path + ";URL0:http://127.0.0.1/b;Title0:乙;"));
    const std::vector<std::string> expected = {"甲|http://127.0.0.1/a|" + path, "乙|http://127.0.0.1/b|" + path};

    // 1. The replay arrives but the client ends before it is stored.
    std::atomic<int> lostAttempts{0};
    {
        SessionEnvironment env = Environment();
        // Every history the session opens is a LostHistory, so the replay arrives but cannot be
        // written.
        env.openHistory = [&](KLogin&, HistoryFailure*) -> std::unique_ptr<IHistoryWriter> {
            return std::make_unique<LostHistory>(lostAttempts);
        };
        core_ = std::make_unique<ClientCore>(std::move(env));
        core_->Start();
        // Waits for at least one write attempt, lets the loop finish its queued work, then ends
        // the client.
        ASSERT_TRUE(WaitUntil([&] { return lostAttempts > 0; }, 10s));
        core_->RunOnLoop([] {});
        core_.reset();
    }
    EXPECT_TRUE(HistoryRows(id).empty());
    // The lastId stays absent too, so the next start asks for the whole replay again.
    EXPECT_EQ(UserValue(id, account::kKeyLastId), "<absent>");

    // 2. The client ends as soon as it is logged in, wherever the replay then is.
    StartClient();
    // Ending right after LoggedIn can come before or after the replay is stored; only none or both
    // rows are accepted.
    ASSERT_TRUE(WaitUntil([&] { return core_->LoggedIn(); }, 10s));
    core_.reset();
    std::vector<std::string> rows = HistoryRows(id);
    EXPECT_TRUE(rows.empty() || rows == expected) << rows.size();

    // 3. A normal start: every message once, announced as offline messages. The lastId is kept
    // with the messages, and in user.cfg too unless the client of step 2 stored them and ended
    // before writing it (this start then asks from the history's lastId and gets nothing).
    StartClient();
    ASSERT_TRUE(WaitJoined());
    ASSERT_TRUE(WaitUntil([&] { return HistoryRows(id).size() >= 2; }, 10s));
    core_->RunOnLoop([] {});
    EXPECT_EQ(HistoryRows(id), expected);
    // ReadLastId reads the lastId kept in the history file with the messages.
    const std::optional<uint64_t> keptLastId = watches::KHistoryStore::ReadLastId("data/users/" + id + "/history.dat");
    ASSERT_TRUE(keptLastId.has_value());
    const std::string lastId = UserValue(id, account::kKeyLastId);
    // If step 2 stored nothing, this start stored the rows and wrote the same lastId to user.cfg
    // as well.
    if (rows.empty())
        EXPECT_EQ(lastId, std::to_string(*keptLastId));
    else
        EXPECT_TRUE(lastId == std::to_string(*keptLastId) || lastId == "<absent>") << lastId;
    core_.reset();

    // 4. Starting again brings nothing twice.
    StartClient();
    ASSERT_TRUE(WaitJoined());
    core_->RunOnLoop([] {});
    EXPECT_EQ(HistoryRows(id), expected);
    // A fourth start adds no rows and leaves the lastId in user.cfg unchanged.
    EXPECT_EQ(UserValue(id, account::kKeyLastId), lastId);
}

// Two accounts are used in turn by hand login with remember set. A message taken live by the first
// account and one pushed to the second while away must each land only in their own account's
// lastId and history.
TEST_F(ServiceSession, LoginByHandAsAnotherAccountLeavesTheFirstAccountsLastIdAlone) {
    StartService("127.0.6.41");
    realHistory_ = true;
    StartClient();
    ASSERT_TRUE(WaitJoined());
    const std::string first = UserId();
    const std::string firstForm = core_->Registry().Current().passForm;
    ASSERT_EQ(core_->Registry().LogOff({}), 0);  // a second, anonymous account
    ASSERT_TRUE(WaitUntil([&] { return UserId() != first; }, 10s));
    ASSERT_TRUE(WaitJoined());
    const std::string second = UserId();
    const std::string secondForm = core_->Registry().Current().passForm;
    ASSERT_EQ(core_->Registry().LogInByHand(first, "", firstForm, {}, true), 0);
    ASSERT_TRUE(WaitUntil([&] { return UserId() == first; }, 10s));
    ASSERT_TRUE(WaitJoined());

    // The first account takes a message of its own, live; the second gets some while away.
    auto own = server_->InjectPacket(std::stoull(first), "type:3;Title0:first;Content0:c;");
    ASSERT_TRUE(own.has_value());
    // Waits until the first account's user.cfg holds the id of its live message.
    ASSERT_TRUE(WaitUntil([&] { return UserValue(first, account::kKeyLastId) == std::to_string(*own); }, 10s));
    auto away = server_->InjectPacket(std::stoull(second), "type:3;Title0:second;Content0:c;");
    ASSERT_TRUE(away.has_value());

    ASSERT_EQ(core_->Registry().LogInByHand(second, "", secondForm, {}, true), 0);
    // Switching back to the second account replays the message it got while away, and its lastId
    // follows.
    ASSERT_TRUE(WaitUntil([&] { return UserValue(second, account::kKeyLastId) == std::to_string(*away); }, 10s));
    core_->RunOnLoop([] {});
    // Each account's lastId and history hold its own messages only.
    EXPECT_EQ(UserValue(first, account::kKeyLastId), std::to_string(*own));
    // A system message is stored with an empty URL and path 0.
    EXPECT_EQ(HistoryRows(first), std::vector<std::string>{"first||0"});
    EXPECT_EQ(HistoryRows(second), std::vector<std::string>{"second||0"});
}
