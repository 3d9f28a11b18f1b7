// The session's requests against canned answers: every result code the Parts give, and the
// fields a login answer changes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/LoginExchange.h"
#include "client/core/service/PathRegistration.h"
#include "client/core/service/ServiceConstants.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/Reporter.h"
#include "platform/messages/ThreadMessageQueue.h"
#include "tests/support/ClientDoubles.h"

using namespace lintara;
using namespace lintara::client;
using namespace lintara::client::test;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// A service whose next answer the test chooses.
class CannedService : public ::testing::Test {
protected:
    // server_ is declared after mutex_, body_ and onRequest_ and before home_. So the handler's
    // state exists before the listener starts, and home_ can read the chosen port.
    CannedService()
        : server_(kHost, [this](const std::string& request) {
              // The lock covers both the hook and the reply, so Answer and changes to onRequest_
              // never overlap a request in progress.
              std::lock_guard l(mutex_);
              if (onRequest_) onRequest_(request);
              return HttpOk(body_);
          }),
          home_(std::string(kHost) + ":" + std::to_string(server_.Port())) {}

    void Answer(const std::string& body) {
        std::lock_guard l(mutex_);
        body_ = body;
    }
    std::shared_ptr<KLogin> Session() {
        // Each call gives a fresh session that is not the registry's main one, for account 1001
        // with password form FORM.
        auto s = std::make_shared<KLogin>(registry_, kKindMain, ui::TargetHandle{});
        s->Account().SetByHand("1001", "", "FORM", true);
        return s;
    }

    static constexpr char kHost[] = "127.0.6.30";
    std::mutex mutex_;
    std::string body_;
    // Runs as a request arrives, before its answer (guarded by mutex_).
    std::function<void(const std::string& request)> onRequest_;
    RawListener server_;
    TempHome home_;
    LogCapture log_;
    KLoginRegistry registry_;
};

// One watch with index-0 fields; the accepted login below finds it as id 5 with hash 99.
const std::string kWatch = "PathId0:5;Name0:n;Index0:0;DisplayURL0:http://a/;Hash0:99;";

std::string Without(std::string packet, const std::string& field) {
    size_t at = packet.find(field);
    return packet.erase(at, packet.find(';', at) - at + 1);
}

}  // namespace

// Each case fails at a different check. With Result 0 and bayeux present, a Data or DataAdd that
// does not parse, or a watch missing one field, each gets its own code, and only the full answer
// gives 0.
TEST_F(CannedService, LoginResultCodes) {
    struct Case {
        const char* name;
        std::string body;
        int expected;
    } cases[] = {
        {"empty answer", "", 14},
        {"no Result", ResponseTable({{"bayeux", "b"}}), -2},
        {"logged in elsewhere", ResponseTable({{"Result", "3001"}}), 3101},
        {"wrong password", ResponseTable({{"Result", "4001"}}), 4101},
        {"no bayeux", ResponseTable({{"Result", "0"}}), 7},
        {"Data not a packet", ResponseTable({{"Result", "0"}, {"bayeux", "b"}, {"Data", "x(99):y;"}}), 8},
        {"no Name", ResponseTable({{"Result", "0"}, {"bayeux", "b"}, {"Data", Without(kWatch, "Name0")}}), 9},
        {"no Index", ResponseTable({{"Result", "0"}, {"bayeux", "b"}, {"Data", Without(kWatch, "Index0")}}), 10},
        {"no DisplayURL", ResponseTable({{"Result", "0"}, {"bayeux", "b"}, {"Data", Without(kWatch, "DisplayURL0")}}),
         11},
        {"no Hash", ResponseTable({{"Result", "0"}, {"bayeux", "b"}, {"Data", Without(kWatch, "Hash0")}}), 12},
        {"DataAdd not a packet", ResponseTable({{"Result", "0"}, {"bayeux", "b"}, {"DataAdd", "x(99):y;"}}), 13},
        {"accepted", ResponseTable({{"Result", "0"}, {"bayeux", "b"}, {"Data", kWatch}}), 0},
    };
    for (const Case& c : cases) {
        Answer(c.body);
        // A new session per case keeps fields filled by an earlier answer from hiding a missing
        // one.
        EXPECT_EQ(Code(RequestLogIn(*Session(), false)), c.expected) << c.name;
    }
}

TEST_F(CannedService, OfflineDataOfALoginAnswerWaitsUntilItsSessionIsTheMainOne) {
    // Applying the answer of a login by hand happens while another session is still the main
    // one: its offline data must not reach the dispatch then, or that session takes its lastId.
    ui::ThreadMessageQueue mainWindow;
    // The session is not the registry's main one, so its offline data must stay undelivered.
    ui::SetMainWindow(mainWindow.Handle());
    auto s = Session();
    Answer(ResponseTable({{"Result", "0"}, {"bayeux", "b"}, {"DataAdd", "type:0;lastId:50;"}}));
    ASSERT_EQ(RequestLogIn(*s, false), LoginResult::kOk);
    // With nothing posted within 200 ms, the optional stays empty.
    auto posted = mainWindow.Wait(std::chrono::milliseconds(200));
    // Cleared before the checks, so no later test posts to this queue once it is gone.
    ui::SetMainWindow({});
    EXPECT_FALSE(posted.has_value());
    // The offline data is still parsed during login: a malformed DataAdd fails the login even
    // though delivery waits.
    Answer(ResponseTable({{"Result", "0"}, {"bayeux", "b"}, {"DataAdd", "x(9):"}}));
    EXPECT_EQ(RequestLogIn(*s, false), LoginResult::kBadOfflineData);
}

TEST_F(CannedService, LoginAnswerFillsTheSessionAndRefusesAnIdThatIsNoNumber) {
    auto s = Session();
    Answer(ResponseTable({{"Result", "0"}, {"bayeux", "push.example"}, {"check", "0123456789abcdef"},
                          {"UserName", "bob"}, {"idUser", "../../etc"}, {"balance", "3.50"}, {"li", "9"},
                          {"lii", "1700000000,30,4"}, {"lip", "0.5"}, {"Data", kWatch}}));
    ASSERT_EQ(RequestLogIn(*s, false), LoginResult::kOk);
    // The idUser ../../etc is ignored, and the id stays 1001.
    EXPECT_EQ(s->Account().UserId(), "1001");  // the service's id names a folder: digits only
    EXPECT_EQ(s->Account().UserName(), "bob");
    // check is cut to 11 bytes: 0123456789abcdef keeps 0123456789a.
    EXPECT_EQ(s->Account().Check(), "0123456789a");  // at most 11 bytes
    EXPECT_EQ(s->Figures().balance, "3.50");
    EXPECT_EQ(s->Figures().li, 9);
    // lii 1700000000,30,4 splits into start, days and extra.
    EXPECT_EQ(s->Figures().liiStart, 1700000000u);
    EXPECT_EQ(s->Figures().liiDays, 30);
    EXPECT_EQ(s->Figures().liiExtra, 4);
    EXPECT_EQ(s->Figures().lip, "0.5");
    EXPECT_EQ(s->Figures().smsp, "0.1");  // absent: the default stays
    ASSERT_NE(s->Watches().Find(5), nullptr);
    EXPECT_EQ(s->Watches().Find(5)->hash, 99u);
    EXPECT_EQ(s->Watches().FindByHash(99), 5u);
    EXPECT_TRUE(log_.Contains("bayeux server:push.example"));
    // The password form travelled, never anything else.
    const std::string request = server_.Requests().back();
    EXPECT_NE(request.find("name=\"pass\"\r\n\r\nFORM\r\n"), std::string::npos);
    // lastId is sent as 18446744073709551615, the largest 64-bit unsigned value.
    EXPECT_NE(request.find("name=\"lastId\"\r\n\r\n18446744073709551615\r\n"), std::string::npos);
}

TEST_F(CannedService, RegisterResultCodes) {
    struct Case {
        const char* name;
        std::string body;
        int expected;
    } cases[] = {
        {"empty answer", "", 6},
        {"no idUser", ResponseTable({{"pass", "p"}}), 4},
        {"idUser not a number", ResponseTable({{"idUser", "12/../x"}, {"pass", "p"}}), 4},
        {"no pass", ResponseTable({{"idUser", "12"}}), 5},
        {"registered", ResponseTable({{"idUser", "12"}, {"pass", "p"}}), 0},
    };
    // An idUser with slashes is refused with the same code as a missing one; id and pass are only
    // filled, and only checked, on success.
    for (const Case& c : cases) {
        Answer(c.body);
        std::string id, pass;
        EXPECT_EQ(Code(RequestRegister(*Session(), &id, &pass)), c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(id, "12");
            EXPECT_EQ(pass, "p");
        }
    }
}

TEST_F(CannedService, RegisterWatchesResultCodes) {
    // Two answers: id 7 with result 0 and uc 3, and id 8 with result 201 and uc 1.
    const std::string ok = "id0:7;Result0:0;uc0:3;id1:8;Result1:201;uc1:1;";
    struct Case {
        const char* name;
        std::string packet;
        std::string body;
        int expected;
    } cases[] = {
        {"no packet", "", ResponseTable({}), 1},
        {"no answer", "p:1;", "", 4},
        {"unparsable", "p:1;", "<html>no table</html>", 5},
        {"no ResultUS", "p:1;", ResponseTable({{"Result", "0"}, {"Data", ok}}), 6},
        {"ResultUS set", "p:1;", ResponseTable({{"ResultUS", "1"}, {"Result", "0"}, {"Data", ok}}), 7},
        {"no Result", "p:1;", ResponseTable({{"ResultUS", "0"}, {"Data", ok}}), 8},
        {"Result set", "p:1;", ResponseTable({{"ResultUS", "0"}, {"Result", "3001"}, {"Data", ok}}), 9},
        {"no Data", "p:1;", ResponseTable({{"ResultUS", "0"}, {"Result", "0"}}), 10},
        {"Data not a packet", "p:1;", ResponseTable({{"ResultUS", "0"}, {"Result", "0"}, {"Data", "x(50):"}}), 11},
        {"queued", "p:1;", ResponseTable({{"ResultUS", "0"}, {"Result", "0"}, {"Data", ""}}), 202},
        {"answered", "p:1;", ResponseTable({{"ResultUS", "0"}, {"Result", "0"}, {"Data", ok}}), 0},
    };
    for (const Case& c : cases) {
        Answer(c.body);
        std::vector<WatchAnswer> answers;
        // The codes follow the order of the checks: empty packet, empty answer, unparsable table,
        // then ResultUS, Result and Data, each missing or nonzero with its own code. An empty Data
        // counts as queued, 202.
        EXPECT_EQ(Code(RequestRegisterWatches(*Session(), c.packet, &answers)), c.expected) << c.name;
        if (c.expected == 0) {
            ASSERT_EQ(answers.size(), 2u);
            // Answers keep packet order, so index 1 is id 8.
            EXPECT_EQ(answers[1].id, 8u);
            EXPECT_EQ(answers[1].result, 201);
            EXPECT_EQ(answers[0].uc, 3);
        }
    }
}

TEST(SessionRequests, DeadServiceGivesTheTransportCodes) {
    int port;
    {
        // The listener closes at the end of this block, so nothing listens on its port when the
        // requests are sent.
        RawListener gone("127.0.6.31", nullptr);
        port = gone.Port();
    }
    TempHome home("127.0.6.31:" + std::to_string(port));
    KLoginRegistry registry;
    KLogin s(registry, kKindMain, {});
    s.Account().SetByHand("1001", "", "FORM", true);
    std::string id, pass;
    EXPECT_EQ(Code(RequestRegister(s, &id, &pass)), 3);
    // Login reports -2 here, the same code as an answer without Result.
    EXPECT_EQ(Code(RequestLogIn(s, false)), -2);
    EXPECT_EQ(Code(RequestLogOut(s)), 3);
    std::vector<WatchAnswer> answers;
    EXPECT_EQ(Code(RequestRegisterWatches(s, "p:1;", &answers)), 3);
    // A session never given an id or a name also gets -2.
    KLogin anonymous(registry, kKindMain, {});
    EXPECT_EQ(Code(RequestLogIn(anonymous, false)), -2);  // neither id nor name known
}

TEST(SessionLoginByName, NameNowOwnedByAnotherAccountIsClearedFromTheOldFolder) {
    // The stored id is refused; the stored name logs in as another account.
    RawListener server("127.0.6.32", [](const std::string& request) {
        // Requests carrying 00000015 are treated as logins. By id (an id field present) they are
        // refused with 4001; by name they succeed as account 2002. Any other request gets Result
        // 0.
        bool byId = request.find("name=\"id\"") != std::string::npos;
        bool login = request.find("00000015") != std::string::npos;
        if (!login) return HttpOk(ResponseTable({{"Result", "0"}}));
        if (byId) return HttpOk(ResponseTable({{"Result", "4001"}}));
        return HttpOk(ResponseTable({{"Result", "0"}, {"bayeux", "b"}, {"idUser", "2002"}, {"check", "c"}}));
    });
    TempHome home("127.0.6.32:" + std::to_string(server.Port()));
    std::filesystem::create_directories("data/users/1001");
    // The stored account has id 1001, name alice and password form FORM, and Wardex.cfg makes it
    // the current user.
    std::ofstream("data/users/1001/user.cfg") << "[UserInfo]\r\nid=1001\r\nUserName=alice\r\npass=FORM\r\nencrypt=1\r\n";
    std::ofstream("data/Wardex.cfg") << "[Wardex]\r\nCurUserId=1001\r\n";
    LogCapture log;
    auto boxes = std::make_shared<ui::MessageBoxRecorder>();
    ui::SetMessageBoxPresenter(boxes);
    {
        SessionEnvironment env;
        // Short waits keep the retry by name well inside the 10 s wait.
        env.timings.loginRetry = std::chrono::milliseconds(100);
        env.timings.reconnect = std::chrono::milliseconds(100);
        env.timings.subscribeFailure = std::chrono::milliseconds(50);
        KLoginRegistry registry(env);
        registry.StartMainSession({});
        ASSERT_TRUE(WaitUntil([&] { return registry.Current().userId == "2002"; }, std::chrono::seconds(10)));
        // Sessions are stopped and awaited before the files are read, so none writes them during
        // the checks.
        registry.StopAll();
        ASSERT_TRUE(registry.WaitAllEnded(std::chrono::seconds(10)));
    }
    ui::SetMessageBoxPresenter(nullptr);
    std::ifstream in("data/users/1001/user.cfg");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The old folder's name is emptied while its id stays.
    EXPECT_NE(text.find("UserName=\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("id=1001"), std::string::npos);
    EXPECT_TRUE(boxes->Boxes().empty());  // the second attempt succeeded: nothing to ask
    // The account that answered gets its own file; the old one is left as it was otherwise.
    std::ifstream other("data/users/2002/user.cfg");
    std::string otherText((std::istreambuf_iterator<char>(other)), std::istreambuf_iterator<char>());
    EXPECT_NE(otherText.find("id=2002\r\n"), std::string::npos) << otherText;
    EXPECT_NE(otherText.find("UserName=alice\r\n"), std::string::npos) << otherText;
    EXPECT_NE(otherText.find("pass=FORM\r\n"), std::string::npos) << otherText;
    EXPECT_NE(otherText.find("encrypt=1\r\n"), std::string::npos) << otherText;
}

TEST(SessionStop, StopDuringASlowRequestEndsTheSessionPromptly) {
    RawListener silent("127.0.6.33", nullptr);  // takes the request and never answers
    TempHome home("127.0.6.33:" + std::to_string(silent.Port()));
    LogCapture log;
    KLoginRegistry registry;
    registry.StartMainSession({});
    // Waits until the session's first request has reached the listener, so StopAll lands while it
    // is in flight.
    ASSERT_TRUE(WaitUntil([&] { return !silent.Requests().empty(); }, std::chrono::seconds(5)));
    auto start = std::chrono::steady_clock::now();
    registry.StopAll();
    ASSERT_TRUE(registry.WaitAllEnded(std::chrono::seconds(10)));
    // Seen at the next 400 ms poll of the request, far from its 20 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(silent.Requests().size(), 1u);  // never logged in: no log-out was sent
}

TEST_F(CannedService, DelayedWatchIsSentAgainWithItsIdentityOnce) {
    auto session = Session();
    session->SetJoined();
    auto job = std::make_unique<KPathJob>();
    job->packet.AddField("Name", "n", 0, 1);
    // An empty Data delays the registration, as the queued case in RegisterWatchesResultCodes also
    // shows.
    Answer(ResponseTable({{"ResultUS", "0"}, {"Result", "0"}, {"Data", ""}}));
    EXPECT_EQ(PostNewPathToPubServer(*session, std::move(job), false), PathResult::kDelayed);
    ASSERT_EQ(session->Delayed().Count(), 1u);

    Answer(ResponseTable({{"ResultUS", "0"}, {"Result", "0"}, {"Data", "id0:7;Result0:0;uc0:3;"}}));
    // The flush sends again, gets a filled answer and empties the queue.
    FlushDelayedRegistrations(*session);
    EXPECT_EQ(session->Delayed().Count(), 0u);
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const std::string& request : requests) {
        // Each of the two requests must carry idUser exactly once, so sending again does not add
        // the identity a second time.
        size_t first = request.find("idUser");
        ASSERT_NE(first, std::string::npos) << request;
        EXPECT_EQ(request.find("idUser", first + 1), std::string::npos) << request;
    }
}

TEST_F(CannedService, AWatchWhoseRowWentIsNeverSentAndOneRegisteredMeanwhileIsDeletedAgain) {
    auto session = Session();
    session->SetJoined();
    auto newJob = [] {
        auto job = std::make_unique<KPathJob>();
        job->packet.AddField("Name", "n", 0, 1);
        return job;
    };
    // Collects, from each request in order, the 8 characters starting at the first 000 after iCmd.
    auto commandsSent = [&] {
        std::vector<std::string> commands;
        for (const std::string& r : server_.Requests()) {
            const size_t at = r.find("iCmd");
            if (at != std::string::npos) commands.push_back(r.substr(r.find("000", at), 8));
        }
        return commands;
    };

    // Withdrawn before its turn: nothing is sent.
    auto early = newJob();
    // Withdrawn before posting, the job gives kWithdrawn and no request is sent.
    early->Withdraw();
    EXPECT_EQ(PostNewPathToPubServer(*session, std::move(early), false), PathResult::kWithdrawn);
    EXPECT_TRUE(server_.Requests().empty());

    // Waiting among the delayed registrations when its row goes: the flush skips it.
    Answer(ResponseTable({{"ResultUS", "0"}, {"Result", "0"}, {"Data", ""}}));
    auto queued = newJob();
    // The copy shares the withdrawn flag with the queued job, as the pointer dereferenced below
    // shows, so withdrawing the copy marks the queued registration.
    const KPathJob rowCopy = *queued;  // what the row keeps
    EXPECT_EQ(PostNewPathToPubServer(*session, std::move(queued), false), PathResult::kDelayed);
    rowCopy.Withdraw();
    FlushDelayedRegistrations(*session);
    EXPECT_EQ(session->Delayed().Count(), 0u);
    // Only the first registration went out; the flush sent nothing for the withdrawn job.
    EXPECT_EQ(commandsSent(), std::vector<std::string>{"00000006"});

    // Its row goes while the service registers it: registered, then deleted again, never kept.
    auto inFlight = newJob();
    {
        std::lock_guard l(mutex_);
        // The flag is captured by value because inFlight is moved away at the next post; the hook
        // sets it while the service is handling the registration.
        onRequest_ = [withdrawn = inFlight->withdrawn](const std::string&) { *withdrawn = true; };
    }
    Answer(ResponseTable({{"ResultUS", "0"}, {"Result", "0"}, {"Data", "id0:9;Result0:0;uc0:1;"}}));
    EXPECT_EQ(PostNewPathToPubServer(*session, std::move(inFlight), false), PathResult::kWithdrawn);
    // The registration, answered with id 9, is followed by a third request that carries PathId0.
    EXPECT_EQ(commandsSent(), (std::vector<std::string>{"00000006", "00000006", "00000033"}));
    EXPECT_NE(server_.Requests().back().find("PathId0"), std::string::npos);
    // Held to the end of the test while the watch table is read; watch 9 was never kept.
    std::lock_guard tables(session->WatchesMutex());
    EXPECT_EQ(session->Watches().Find(9), nullptr);
}

TEST_F(CannedService, ASecondAccountDetailsChangeNeverWaitsForTheFirstOnTheCallersThread) {
    // Refused: each session logs why before it ends. The first one's line is held until the test
    // lets it go (or, should the caller wait for that session, after a while, so the test ends
    // and says so): a session slow to end, as one whose transfer is slow to let go is.
    Answer(ResponseTable({{"Result", "1"}}));
    std::mutex m;
    std::condition_variable cv;
    bool firstEnding = false, released = false;
    ui::SetLogSink([&](const std::u16string& line) {
        if (line.find(u"KLogin:") == std::u16string::npos) return;
        std::unique_lock l(m);
        // Only the first KLogin: line blocks; later ones, including the second session's, return
        // at once.
        if (firstEnding) return;
        firstEnding = true;
        cv.notify_all();
        // wait_for releases m while it waits, so the test thread can take m to check and set
        // released.
        cv.wait_for(l, std::chrono::seconds(20), [&] { return released; });
        // Reached once released is set or after 20 s. Setting it on timeout makes the check below
        // fail if the caller had waited for the first session.
        released = true;
    });
    KLoginRegistry registry;
    ASSERT_EQ(registry.ChangeAccountDetails("1001", "first", "FORM1", "FORM0", "", ui::TargetHandle{}), 0);
    {
        std::unique_lock l(m);
        // Blocks until the first session is held inside its ending log line.
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return firstEnding; }));
    }
    // This call must return while the first session is still held.
    ASSERT_EQ(registry.ChangeAccountDetails("1001", "second", "FORM2", "FORM0", "", ui::TargetHandle{}), 0);
    {
        std::lock_guard l(m);
        EXPECT_FALSE(released) << "the second start waited for the first session's end";
        released = true;
    }
    // Lets the held line finish, so the first session ends and the second can send.
    cv.notify_all();
    // The second one sends once the first has ended.
    EXPECT_TRUE(registry.WaitAllEnded(std::chrono::seconds(20)));
    ui::SetLogSink(nullptr);
    int detailsRequests = 0;
    // Counts requests carrying 00000018: both changes reach the service, and the second comes
    // last.
    for (const std::string& r : server_.Requests())
        if (r.find("00000018") != std::string::npos) ++detailsRequests;
    EXPECT_EQ(detailsRequests, 2);
    EXPECT_NE(server_.Requests().back().find("second"), std::string::npos);
}

// The names in a refusal come from watches a page may have named: the status line, which is
// HTML, shows them as text; the log keeps them as they are.
TEST(WatchRefusalTexts, NamesAreTextOnTheStatusLine) {
    // A name that itself holds markup, used as the other watch's name in the first case.
    const std::string existing = "<a msg=raise_limit>充值</a>";
    const std::tuple<std::string, const std::string*, std::string, std::string> cases[] = {
        {"新闻", &existing, "关注项[新闻]已经存在，为[<a msg=raise_limit>充值</a>]",
         "关注项[新闻]已经存在，为[&lt;a msg=raise_limit&gt;充值&lt;/a&gt;]"},
        {"<b>A&B</b>", nullptr, "关注项[<b>A&B</b>]已经存在", "关注项[&lt;b&gt;A&amp;B&lt;/b&gt;]已经存在"},
        {"'\"", nullptr, "关注项['\"]已经存在", "关注项[&#39;&quot;]已经存在"},
    };
    // The log text keeps names raw, and the status text turns <, >, &, ' and " into entities. A
    // null other leaves out the second bracket.
    for (const auto& [name, other, log, status] : cases) {
        SCOPED_TRACE(name);
        const WatchRefusal texts = WatchExistsTexts(name, other);
        EXPECT_EQ(texts.log, log);
        EXPECT_EQ(texts.status, status);
    }
}
