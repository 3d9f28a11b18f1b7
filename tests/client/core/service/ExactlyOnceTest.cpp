// Every message the service pushes reaches the history exactly once, whatever goes wrong on
// the way: answers lost in transit (a proxy in front of the push port closes the connection,
// or holds it open and silent, after the service wrote the answer), a history that fails a
// write or cannot be opened, a login by name that lands on another account, packets repeated
// by a new login. Each test has its own 127.0.6.x address because the push port is fixed.

#include <gtest/gtest.h>

#include "client/core/account/PasswordForm.h"
#include "client/core/service/ServiceConstants.h"
#include "common/text/TextUtil.h"
#include "tests/client/core/service/ServiceSessionFixture.h"
#include "tests/support/PushProxy.h"
#include "tests/support/ServiceTestClient.h"

using namespace lintara;
using namespace lintara::client;
using namespace lintara::client::test;
using namespace std::chrono_literals;
using lintara::testing::PushProxy;

namespace {

class ExactlyOnce : public ServiceSession {
protected:
    // System messages: stored in the history as they come, each with its own lastId.
    uint64_t PushMessage(const std::string& title, std::string userId = {}) {
        if (userId.empty()) userId = UserId();
        std::optional<uint64_t> id = server_->InjectPacket(std::stoull(userId), "type:3;Title0:" + title + ";Content0:c;");
        EXPECT_TRUE(id.has_value());
        return id.value_or(0);
    }
    std::vector<std::string> Titles(std::string userId = {}) {
        std::vector<std::string> titles;
        for (const std::string& row : HistoryRows(userId.empty() ? UserId() : userId))
            titles.push_back(row.substr(0, row.find('|')));
        return titles;
    }
    bool WaitTitles(size_t n, std::chrono::milliseconds limit = 20s) {
        return WaitUntil([&] { return Titles().size() >= n; }, limit);
    }
    uint64_t SessionLastId() {
        SharedSessionLock lock(core_->Registry().Lock());
        return core_->Registry().Main() ? core_->Registry().Main()->Account().LastId() : protocol::kNoLastId;
    }
    // The box about the history, as the user sees it.
    std::u16string HistoryBox(const std::string& id, const std::string& reason) {
        const std::string path = (std::filesystem::current_path() / "data/users" / id / "history.dat").string();
        return U16(text::Format(texts::kHistoryFailedBox, path.c_str(), reason.c_str()).c_str());
    }
};

}  // namespace

TEST_F(ExactlyOnce, AnAnswerLostInTransitIsDeliveredAgainBeforeAnythingAfterIt) {
    struct Case {
        const char* host;
        PushProxy::Fault fault;
    } cases[] = {{"127.0.6.50", PushProxy::Fault::kClose}, {"127.0.6.51", PushProxy::Fault::kHoldSilent}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        home_.reset();
        pushWaitSeconds_ = 3;  // the silence limit, shortened; the service answers an idle poll after 1 s
        StartServiceBehindProxy(c.host, /*holdSeconds=*/1);
        realHistory_ = true;
        StartClient();
        ASSERT_TRUE(WaitJoined());
        // A few idle polls first, so the lost answer travels on a connection used before.
        const int passed = proxy_->AnswersPassed();
        ASSERT_TRUE(WaitUntil([&] { return proxy_->AnswersPassed() >= passed + 3; }, 10s));

        proxy_->LoseNextDataAnswer(c.fault);
        PushMessage("一");
        ASSERT_TRUE(WaitUntil([&] { return proxy_->AnswersLost() == 1; }, 10s));
        PushMessage("二");
        PushMessage("三");
        ASSERT_TRUE(WaitTitles(3)) << ::testing::PrintToString(Titles());
        core_->RunOnLoop([] {});
        std::this_thread::sleep_for(1500ms);  // room for a repeat to show
        EXPECT_EQ(Titles(), (std::vector<std::string>{"一", "二", "三"}));
        core_.reset();
        proxy_.reset();
        server_.reset();
    }
}

TEST_F(ExactlyOnce, AWriteThatFailsHoldsBackEverythingAfterItUntilTheHistoryCanWriteAgain) {
    StartService("127.0.6.52");
    realHistory_ = true;
    failingWrites_ = std::make_shared<FailingHistory::Control>();
    StartClient();
    ASSERT_TRUE(WaitJoined());
    const std::string id = UserId();

    failingWrites_->FailEveryWrite(true);  // the disk is full
    const uint64_t first = PushMessage("一");
    ASSERT_TRUE(server_->InjectPacket(std::stoull(id), "type:10;PathId:5;nickName:n;chatMsg:m;"));
    PushMessage("二");
    // The session logs in again and again while nothing can be written; the user hears once.
    ASSERT_TRUE(log_.WaitFor(texts::kPushNotStored, 20s, 3));
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, HistoryBox(id, FailingHistory::kReason));
    EXPECT_EQ(boxes_->Boxes()[0].caption, u"提示");
    EXPECT_TRUE(Titles().empty());
    // Neither the chat line nor anything else moved the lastId past the first message.
    EXPECT_TRUE(SessionLastId() == protocol::kNoLastId || SessionLastId() < first) << SessionLastId();
    EXPECT_EQ(UserValue(id, account::kKeyLastId), "<absent>");

    failingWrites_->FailEveryWrite(false);  // room again
    ASSERT_TRUE(WaitTitles(2));
    // A new failure after a store that succeeded is told again.
    failingWrites_->FailWrite(1);
    PushMessage("三");
    ASSERT_TRUE(WaitTitles(3));
    core_->RunOnLoop([] {});
    EXPECT_EQ(Titles(), (std::vector<std::string>{"一", "二", "三"}));
    EXPECT_EQ(boxes_->Boxes().size(), 2u);
    EXPECT_GT(failingWrites_->Failures(), 0);
}

TEST_F(ExactlyOnce, AHistoryThatCannotBeOpenedIsToldOnceAndItsMessagesComeWhenItOpens) {
    StartService("127.0.6.53");
    realHistory_ = true;
    StartClient();
    ASSERT_TRUE(WaitJoined());
    const std::string id = UserId();
    core_.reset();
    const std::filesystem::path file = std::filesystem::path("data/users") / id / "history.dat";
    std::filesystem::remove(file);
    std::ofstream(file, std::ios::binary) << std::string(4096, 'x');  // no database at all
    PushMessage("一", id);

    StartClient();
    ASSERT_TRUE(log_.WaitFor(texts::kPushNotStored, 20s, 2));
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, HistoryBox(id, "file is not a database"));
    std::filesystem::remove(file);  // the user moves the broken file away
    ASSERT_TRUE(WaitTitles(1));
    PushMessage("二");
    ASSERT_TRUE(WaitTitles(2));
    core_->RunOnLoop([] {});
    EXPECT_EQ(Titles(), (std::vector<std::string>{"一", "二"}));
    EXPECT_EQ(boxes_->Boxes().size(), 1u);
}

TEST_F(ExactlyOnce, ALoginByNameThatLandsOnAnotherAccountKeepsEachAccountsLastIdAndHistory) {
    namespace service = lintara::kserver::testing;
    StartService("127.0.6.54");
    realHistory_ = true;
    StartClient();
    ASSERT_TRUE(WaitJoined());
    const std::string x = UserId();
    // This client's account is named alice.
    const std::string alicePass = account::PasswordForm("secret");
    Received dialog;
    ui::MessageTarget dialogWindow([&](ui::PostedMessage m) { dialog.Add(m); });
    ASSERT_EQ(core_->Registry().ChangeAccountDetails(x, "alice", alicePass, core_->Registry().Current().passForm, "",
                                                     dialogWindow.Handle()),
              0);
    ASSERT_TRUE(WaitUntil([&] { return dialog.Has(kKindDetails, 0); }, 10s));

    // Another account, away: a message waits for it, then this one gets a newer one.
    service::Login y = service::RegisterAndLogin(*server_);
    service::Command(*server_, protocol::cmd::kLogout, {{"id", y.id}, {"pass", y.form}, {"check", y.check}});
    PushMessage("乙一", y.id);
    PushMessage("甲一");
    ASSERT_TRUE(WaitTitles(1));

    // The name moves to the other account, this account's password changes elsewhere, and a
    // login there ends this client's push: its login by id is refused, by name it lands on y.
    const std::string other = account::PasswordForm("other");
    ASSERT_EQ(service::Command(*server_, protocol::cmd::kAccountDetails,
                               {{"UserName", "renamed"}, {"id", x}, {"pass", alicePass}, {"PassNew", other}})["Result"],
              "0");
    ASSERT_EQ(service::Command(*server_, protocol::cmd::kAccountDetails,
                               {{"UserName", "alice"}, {"id", y.id}, {"pass", y.form}, {"PassNew", alicePass}})["Result"],
              "0");
    service::Command(*server_, protocol::cmd::kLogin, {{"id", x}, {"pass", other}});
    ASSERT_TRUE(WaitUntil([&] { return UserId() == y.id; }, 20s));
    ASSERT_TRUE(WaitJoined());
    PushMessage("乙二");
    ASSERT_TRUE(WaitUntil([&] { return Titles(y.id).size() >= 2; }, 20s));
    core_->RunOnLoop([] {});
    // Each account's history holds its own messages, once; the lastIds follow them.
    EXPECT_EQ(Titles(y.id), (std::vector<std::string>{"乙一", "乙二"}));
    EXPECT_EQ(Titles(x), std::vector<std::string>{"甲一"});
    EXPECT_EQ(UserValue(x, account::kKeyUserName), "");
    EXPECT_EQ(AppValue(account::kKeyCurUserId), y.id);
}
