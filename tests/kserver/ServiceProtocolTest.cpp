// kserver driven over loopback as a client that follows only the protocol would drive it.
// Every test binds its own address 127.0.5.N (the push port is fixed at 6969), so the cases
// may run in parallel processes.

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <json/json.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

#include "common/packets/KStrPacker.h"
#include "kserver/KServer.h"
#include "kserver/ServiceCore.h"
#include "tests/support/ServiceTestClient.h"

using namespace lintara::kserver;
using namespace lintara::kserver::testing;
using namespace std::chrono_literals;

namespace {

class Kserver : public ::testing::Test {
protected:
    KServer& Start(int octet, int holdSeconds = 2) {
        KServerOptions o = TestOptions(octet);
        o.holdSeconds = holdSeconds;
        server_ = std::make_unique<KServer>(o);
        std::string error;
        EXPECT_TRUE(server_->Start(&error)) << error;
        return *server_;
    }
    std::unique_ptr<KServer> server_;
};

Json::Value ParseJson(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    r->parse(text.data(), text.data() + text.size(), &v, &errors);
    return v;
}

std::string TypeTwo(const std::string& watchId, const std::string& url, const std::string& title) {
    return "\"fields\":{\"type\":\"2\",\"path\":\"" + watchId + "\"},\"items\":[{\"URL\":\"" + url +
           "\",\"Title\":\"" + title + "\"}]";
}

std::string FirstWatchId(const std::map<std::string, std::string>& answer) {
    return Packet(answer.at("Data"))["id0"];
}

using PacketFields = std::map<std::string, std::string>;

// The most packets kserver puts into one push answer.
constexpr size_t kPacketsPerAnswer = 50;

// Logs in as a client that has stored everything up to `lastId` ("": nothing yet, sent as all
// ones, as the client does) and opens its push session. The login answer never hands the
// client a lastId beyond the one it sent.
std::string LogInAndConnect(const KServer& s, const Login& a, const std::string& lastId) {
    const std::string sent = lastId.empty() ? "18446744073709551615" : lastId;
    auto answer = Command(s, 15, {{"id", a.id}, {"pass", a.form}, {"lastId", sent}});
    EXPECT_EQ(answer["Result"], "0");
    if (answer.count("DataAdd")) {
        auto add = Packet(answer["DataAdd"]);
        if (add.count("lastId")) {
            EXPECT_FALSE(lastId.empty()) << "a lastId handed to a client that has stored nothing";
            if (!lastId.empty()) {
                EXPECT_LE(std::stoull(add["lastId"]), std::stoull(lastId));
            }
        }
    }
    return Connect(s, a.id, answer["check"]);
}

// The session's answers up to the one that ends the backlog (an offline packet with done = 1);
// none when the first CHECK comes back idle.
std::vector<std::vector<PacketFields>> TakeBacklog(const KServer& s, const std::string& sessid) {
    std::vector<std::vector<PacketFields>> answers;
    for (int chl = 3; chl < 60; ++chl) {
        std::vector<PacketFields> packets;
        for (const PushObject& o : Check(s, sessid, chl))
            if (o.hasString) packets.push_back(Packet(o.data));
        if (packets.empty()) break;
        answers.push_back(packets);
        if (packets.back()["type"] == "1" && packets.back()["done"] == "1") break;
    }
    return answers;
}

// The item counts of an offline packet's StartInfo, per watch, in order.
std::vector<std::pair<std::string, int>> StartInfo(const std::string& text) {
    std::vector<std::pair<std::string, int>> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(';', pos);
        std::string one = text.substr(pos, end - pos);
        size_t first = one.find(','), second = one.rfind(',');
        EXPECT_EQ(one.substr(first, second - first + 1), ",0,") << text;
        out.emplace_back(one.substr(0, first), std::stoi(one.substr(second + 1)));
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

}  // namespace

TEST_F(Kserver, RegisterThenLogInByIdAndByNameWithThePasswordForm) {
    KServer& s = Start(1);
    auto reg = Command(s, 14, {});
    ASSERT_EQ(reg["Result"], "0");
    ASSERT_FALSE(reg["idUser"].empty());
    ASSERT_GE(reg["pass"].size(), 6u);
    const std::string id = reg["idUser"], form = PasswordForm(reg["pass"]);

    auto login = Command(s, 15, {{"id", id}, {"pass", form}, {"lastId", "18446744073709551615"}});
    EXPECT_EQ(login["Result"], "0");
    for (const char* field : {"check", "bayeux", "idUser", "balance", "li", "lii", "lip", "smsp", "lio"})
        EXPECT_FALSE(login[field].empty()) << field;
    EXPECT_LE(login["check"].size(), 11u);
    EXPECT_EQ(login["idUser"], id);
    EXPECT_EQ(login["li"], "6");
    EXPECT_EQ(login["bayeux"], s.PushUrl() + "/0/?");
    EXPECT_EQ(login["lip"], "0.08");
    EXPECT_EQ(login.count("Data"), 0u);  // no watches yet

    const std::string newForm = PasswordForm("secret5");
    auto details = Command(s, 18, {{"UserName", "alice@home"}, {"id", id}, {"pass", form}, {"PassNew", newForm},
                                   {"email", "a@example.org"}});
    EXPECT_EQ(details["Result"], "0");

    struct Case {
        Fields fields;
        std::string result;
    };
    const Case cases[] = {
        {{{"UserName", "alice@home"}, {"pass", newForm}}, "0"},
        {{{"id", id}, {"pass", newForm}}, "0"},
        {{{"id", id}, {"pass", form}}, "4001"},  // the old password is gone
        {{{"UserName", "nobody123"}, {"pass", newForm}}, "4001"},
        {{{"id", "999999999"}, {"pass", newForm}}, "4001"},
        {{{"id", id}}, "4001"},
    };
    for (const Case& c : cases) {
        auto answer = Command(s, 15, c.fields);
        EXPECT_EQ(answer["Result"], c.result) << c.fields[0].second;
    }

    // A second account cannot take the name; bad names are refused.
    auto other = RegisterAndLogin(s);
    EXPECT_EQ(Command(s, 18, {{"UserName", "alice@home"}, {"id", other.id}, {"pass", other.form},
                              {"PassNew", other.form}})["Result"],
              "1002");
    EXPECT_EQ(Command(s, 18, {{"UserName", "a b-c"}, {"id", other.id}, {"pass", other.form}, {"PassNew", other.form}})
                  ["Result"],
              "1");
}

TEST_F(Kserver, TheNewerLoginWinsAndTheOlderCheckGets3001) {
    KServer& s = Start(2);
    Login first = RegisterAndLogin(s);
    ASSERT_EQ(first.answer["Result"], "0");
    EXPECT_EQ(Command(s, 47, {{"id", first.id}, {"check", first.check}})["balance"], "0.00");

    auto second = Command(s, 15, {{"id", first.id}, {"pass", first.form}});
    ASSERT_EQ(second["Result"], "0");
    ASSERT_NE(second["check"], first.check);

    EXPECT_EQ(Command(s, 47, {{"id", first.id}, {"check", first.check}})["Result"], "3001");
    EXPECT_EQ(Command(s, 15, {{"id", first.id}, {"pass", first.form}, {"check", first.check}})["Result"], "3001");
    EXPECT_EQ(Command(s, 47, {{"id", first.id}})["Result"], "3001");
    // Forcing the login (no check) wins again.
    auto forced = Command(s, 15, {{"id", first.id}, {"pass", first.form}});
    EXPECT_EQ(forced["Result"], "0");
    EXPECT_EQ(Command(s, 47, {{"id", first.id}, {"check", second["check"]}})["Result"], "3001");

    // Logging out ends the login; a stale check cannot log the current one out.
    EXPECT_EQ(Command(s, 25, {{"id", first.id}, {"pass", first.form}, {"check", first.check}})["Result"], "3001");
    EXPECT_EQ(Command(s, 25, {{"id", first.id}, {"pass", first.form}, {"check", forced["check"]}})["Result"], "0");
    EXPECT_EQ(Command(s, 47, {{"id", first.id}, {"check", forced["check"]}})["Result"], "3001");
}

TEST_F(Kserver, WatchRegistrationAnswers0Then201Then601AndCountsWatchers) {
    KServer& s = Start(3);
    Login a = RegisterAndLogin(s), b = RegisterAndLogin(s);

    auto first = RegisterWatch(s, a, "#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,A///0/0/2/2,");
    ASSERT_EQ(first["Result"], "0");
    EXPECT_EQ(first["ResultUS"], "0");
    auto data = Packet(first["Data"]);
    EXPECT_EQ(data["Result0"], "0");
    EXPECT_EQ(data["uc0"], "1");
    const std::string watchId = data["id0"];
    ASSERT_FALSE(watchId.empty());

    auto again = Packet(RegisterWatch(s, a, "#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,A///0/0/2/2,")["Data"]);
    EXPECT_EQ(again["Result0"], "201");
    EXPECT_EQ(again["id0"], watchId);

    // The path is deciphered with the shared key: the admin view shows it in the clear.
    Json::Value watches = ParseJson(AdminGet(s, "/admin/watches?user=" + a.id));
    ASSERT_EQ(watches["watches"].size(), 1u);
    EXPECT_EQ(watches["watches"][0]["path"]["PathContent"].asString(),
              "#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,A///0/0/2/2,");
    EXPECT_EQ(watches["watches"][0]["addition"]["Title1"].asString(), "middle");
    EXPECT_EQ(watches["watches"][0]["name"].asString(), "新闻");
    EXPECT_EQ(watches["watches"][0]["displayUrl"].asString(), "http://news.example/");  // no trailing zero

    // A second user on the same path: uc 2 for them, and the first user is told (type 11).
    std::string sessid = Connect(s, a.id, a.check);
    ASSERT_FALSE(sessid.empty());
    auto fromB = Packet(RegisterWatch(s, b, "#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,A///0/0/2/2,")["Data"]);
    EXPECT_EQ(fromB["Result0"], "0");
    EXPECT_EQ(fromB["uc0"], "2");
    auto pushed = Check(s, sessid);
    ASSERT_EQ(pushed.size(), 1u);
    auto figures = Packet(pushed[0].data);
    EXPECT_EQ(figures["type"], "11");
    EXPECT_EQ(figures["path0"], watchId);
    EXPECT_EQ(figures["uc0"], "2");

    // The limit: 6 watches in all, the seventh is refused.
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(Packet(RegisterWatch(s, a, "BODY///0/0/0/0,A///0/0/" + std::to_string(i) + "/0,")["Data"])["Result0"],
                  "0");
    EXPECT_EQ(Packet(RegisterWatch(s, a, "BODY///0/0/0/0,A///0/0/9/0,")["Data"])["Result0"], "601");

    // The login answer lists the watches with the fields the client reads; Hash is the key
    // the client computes over the enciphered path.
    auto login = Command(s, 15, {{"id", a.id}, {"pass", a.form}});
    auto list = Packet(login["Data"]);
    EXPECT_EQ(list["PathId0"], watchId);
    EXPECT_EQ(list["Name0"], "新闻");
    EXPECT_EQ(list["Index0"], "http://news.example/list");
    EXPECT_EQ(list["DisplayURL0"], "http://news.example/");
    EXPECT_EQ(list["ShortCut0"], "");
    EXPECT_EQ(list["state0"], "0");
    EXPECT_EQ(list["uc0"], "2");
    EXPECT_EQ(list["PathId5"].empty(), false);
    EXPECT_EQ(list.count("PathId6"), 0u);
    Json::Value stored = ParseJson(AdminGet(s, "/admin/watches?user=" + a.id));
    EXPECT_EQ(list["Hash0"], stored["watches"][0]["hash"].asString());
}

TEST_F(Kserver, BrokenWatchPacketsAreRefusedAndQueuedRegistrationsAnswerEmptyData) {
    KServer& s = Start(4);
    Login a = RegisterAndLogin(s);
    lintara::KStrPacker broken;
    broken.AddBytes("path0", "not enciphered at all!!");  // 24 bytes, wrong marker
    broken.AddBytes("PathCount", "1");
    auto answer = Command(s, 6, {{"id", a.id}, {"check", a.check}, {"Data0", std::string(broken.GetText())}});
    EXPECT_EQ(answer["Result"], "0");
    EXPECT_EQ(Packet(answer["Data"])["Result0"], "1");
    EXPECT_EQ(Command(s, 6, {{"id", a.id}, {"check", a.check}})["Result"], "1");
    // A caller who is not logged in learns only that, whatever the request carries.
    struct Refusal {
        const char* what;
        std::string id, check, data;
        const char* result;
    } refusals[] = {
        {"a good watch", a.id, "wrong", WatchPacket("x", "A,", a.id), "3001"},
        {"no packet", a.id, "wrong", "", "3001"},
        {"only paths that do not decipher", a.id, "wrong", std::string(broken.GetText()), "3001"},
        {"an empty check", a.id, "", WatchPacket("x", "A,", a.id), "3001"},
        {"no such account", "99999999", a.check, WatchPacket("x", "A,", a.id), "4001"},
    };
    for (const Refusal& r : refusals) {
        std::vector<std::pair<std::string, std::string>> fields{{"id", r.id}, {"check", r.check}};
        if (!r.data.empty()) fields.emplace_back("Data0", r.data);
        auto refused = Command(s, 6, fields);
        EXPECT_EQ(refused["Result"], r.result) << r.what;
        EXPECT_EQ(refused.count("Data"), 0u) << r.what;
    }
    EXPECT_EQ(ParseJson(AdminGet(s, "/admin/watches?user=" + a.id))["watches"].size(), 0u);

    long status = 0;
    AdminPost(s, "/admin/defer-watches", "{\"user\":\"" + a.id + "\",\"count\":1}", &status);
    ASSERT_EQ(status, 200);
    // Nor is a queued answer given to it, or used up by it.
    EXPECT_EQ(Command(s, 6, {{"id", a.id}, {"check", "wrong"}, {"Data0", WatchPacket("x", "A///0/0/1/1,", a.id)}})["Result"],
              "3001");
    auto queued = RegisterWatch(s, a, "A///0/0/1/1,");
    EXPECT_EQ(queued["Result"], "0");
    ASSERT_EQ(queued.count("Data"), 1u);
    EXPECT_EQ(queued["Data"], "");
    EXPECT_EQ(Packet(RegisterWatch(s, a, "A///0/0/1/1,")["Data"])["Result0"], "0");  // the retry succeeds
}

TEST_F(Kserver, PushSessionDeliversInjectedPacketsToAHeldCheck) {
    KServer& s = Start(5, 5);
    Login a = RegisterAndLogin(s);
    auto watchId = FirstWatchId(RegisterWatch(s, a, "A///0/0/0/0,"));

    auto connect = ConnectAnswer(s, a.id, a.check);
    ASSERT_EQ(connect.size(), 1u);
    const std::string sessid = connect[0].sessid;
    ASSERT_FALSE(sessid.empty());
    auto join = Push(s, "[{\"chl\":2,\"cmd\":\"JOIN\",\"params\":{\"channels\":\"focus\"},\"sessid\":\"" + sessid +
                            "\"}\n]");
    ASSERT_EQ(join.size(), 1u);
    EXPECT_NE(join[0].raw, "ERR");
    EXPECT_FALSE(join[0].hasString);

    auto held = std::async(std::launch::async, [&] { return Check(s, sessid); });
    ASSERT_EQ(held.wait_for(300ms), std::future_status::timeout);  // nothing yet: held
    long status = 0;
    std::string injected = AdminPost(s, "/admin/push",
                                     "{\"user\":\"" + a.id + "\"," + TypeTwo(watchId, "http://x/1", "标题;一") + "}",
                                     &status).substr(0);
    ASSERT_EQ(status, 200) << injected;
    ASSERT_EQ(held.wait_for(2s), std::future_status::ready);
    auto answer = held.get();
    ASSERT_EQ(answer.size(), 1u);
    ASSERT_TRUE(answer[0].hasString);
    auto packet = Packet(answer[0].data);
    EXPECT_EQ(packet["type"], "2");
    EXPECT_EQ(packet["path"], watchId);
    EXPECT_EQ(packet["URL0"], "http://x/1");
    EXPECT_EQ(packet["Title0"], "标题;一");
    EXPECT_EQ(packet["lastId"], std::to_string(ParseJson(injected)["lastId"].asUInt64()));

    // Several packets waiting come in one answer, each its own object, in order.
    ASSERT_TRUE(s.InjectPacket(std::stoull(a.id), "type:3;Title0(2):t1;Content0(2):c1;"));
    ASSERT_TRUE(s.InjectPacket(std::stoull(a.id), "type:14;lii:1700000000,30,4;"));
    auto two = Check(s, sessid, 4);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(Packet(two[0].data)["type"], "3");
    EXPECT_EQ(Packet(two[1].data)["lii"], "1700000000,30,4");
    EXPECT_LT(std::stoull(Packet(two[0].data)["lastId"]), std::stoull(Packet(two[1].data)["lastId"]));
    // The quota packet also changed the account.
    EXPECT_EQ(ParseJson(AdminGet(s, "/admin/account?user=" + a.id))["lii"].asString(), "1700000000,30,4");
}

TEST_F(Kserver, IdleChecksAnswerWithoutDataAndBadSessionsGetErr) {
    KServer& s = Start(6, 1);
    Login a = RegisterAndLogin(s);
    std::string sessid = Connect(s, a.id, a.check);
    ASSERT_FALSE(sessid.empty());

    auto started = std::chrono::steady_clock::now();
    auto idle = Check(s, sessid);
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_NE(idle[0].raw, "ERR");
    EXPECT_FALSE(idle[0].hasString);
    EXPECT_GE(waited, 900ms);

    const std::pair<std::string, std::string> bad[] = {
        {"[{\"chl\":3,\"cmd\":\"CHECK\",\"sessid\":\"0123456789abcdef0123456789abcdef\"}]", "unknown session"},
        {"[{\"chl\":2,\"cmd\":\"JOIN\",\"params\":{\"channels\":\"focus\"},\"sessid\":\"nope\"}]", "join, no session"},
        {"[{\"chl\":1,\"cmd\":\"CONNECT\",\"params\":{\"name\":\"999999\"}}]", "unknown user"},
        {"[{\"chl\":1,\"cmd\":\"CONNECT\",\"params\":{}}]", "no name"},
        {"[{\"cmd\":\"FLY\"}]", "unknown command"},
        {"{not json", "bad JSON"},
        {"[]", "no command"},
        {"[1,2]", "not objects"},
        {"", "empty body"},
        {std::string(60, '[') + "{}" + std::string(60, ']'), "nested too deep"},
    };
    for (const auto& [body, why] : bad) {
        auto answer = Push(s, body);
        ASSERT_FALSE(answer.empty()) << why;
        EXPECT_EQ(answer[0].raw, "ERR") << why;
    }

    // Two CHECKs in one post are held for one hold time, not two.
    started = std::chrono::steady_clock::now();
    auto both = Push(s, "[{\"chl\":4,\"cmd\":\"CHECK\",\"sessid\":\"" + sessid + "\"},{\"chl\":5,\"cmd\":\"CHECK\",\"sessid\":\"" +
                            sessid + "\"}]");
    EXPECT_EQ(both.size(), 2u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1800ms);

    // A newer login voids the sessions of the older one.
    Command(s, 15, {{"id", a.id}, {"pass", a.form}});
    auto stale = Check(s, sessid);
    ASSERT_EQ(stale.size(), 1u);
    EXPECT_EQ(stale[0].raw, "ERR");
    // A user who is not logged in cannot open a session.
    Command(s, 25, {{"id", a.id}, {"pass", a.form}, {"check", Command(s, 15, {{"id", a.id}, {"pass", a.form}})["check"]}});
    EXPECT_TRUE(Connect(s, a.id, a.check).empty());
}

TEST_F(Kserver, APushSessionOpensOnlyForItsLoginsCurrentToken) {
    KServer& s = Start(22);
    Login a = RegisterAndLogin(s);
    auto again = Command(s, 15, {{"id", a.id}, {"pass", a.form}});
    ASSERT_EQ(again["Result"], "0");
    const std::string current = again["check"];
    ASSERT_NE(current, a.check);
    // Another process that knows only the account's id, or an older login's token, gets no
    // session: it is told its session is bad, which makes a real client log in again.
    const std::pair<std::string, const char*> refused[] = {
        {"", "no token"},
        {a.check, "the previous login's token"},
        {current.substr(0, current.size() - 1), "a prefix of the token"},
        {current + "0", "the token and more"},
    };
    for (const auto& [token, what] : refused) {
        SCOPED_TRACE(what);
        auto answer = ConnectAnswer(s, a.id, token);
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].raw, "ERR");
        EXPECT_TRUE(answer[0].sessid.empty());
    }
    EXPECT_FALSE(Connect(s, a.id, current).empty());
}

TEST_F(Kserver, LinksMissedWhileAwayComeOverThePushUntilALoginReportsThemStored) {
    KServer& s = Start(7, 1);
    Login a = RegisterAndLogin(s);
    const std::string w1 = FirstWatchId(RegisterWatch(s, a, "A///0/0/0/0,"));
    const std::string w2 = FirstWatchId(RegisterWatch(s, a, "B///0/0/0/0,"));
    const uint64_t user = std::stoull(a.id);
    // Away: links of both watches, and last one of a watch the account does not hold.
    auto p1 = s.InjectPacket(user, "type:2;path:" + w1 + ";URL0(3):u/1;Title0(2):t1;");
    auto p2 = s.InjectPacket(user, "type:4;path:" + w2 + ";URL0(3):u/2;Title0(2):t2;URL1(3):u/3;Title1(2):t3;");
    auto p3 = s.InjectPacket(user, "type:2;path:" + w1 + ";URL0(3):u/4;Title0(2):t4;");
    ASSERT_TRUE(p1 && p2 && p3);
    auto newest = s.InjectPacket(user, "type:2;path:999999;URL0(3):u/5;Title0(2):t5;");
    ASSERT_TRUE(newest);

    // A client that has stored nothing yet; the second time it is the same client started
    // again after it was killed before it stored the batch.
    PacketFields first;
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto answers = TakeBacklog(s, LogInAndConnect(s, a, ""));
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_EQ(answers[0].size(), 1u);
        PacketFields batch = answers[0][0];
        EXPECT_EQ(batch["type"], "1");
        EXPECT_EQ(batch["done"], "1");
        EXPECT_EQ(batch["lastId"], std::to_string(*newest));  // covers the dropped link too
        EXPECT_EQ(batch["StartInfo"], w1 + ",0,2;" + w2 + ",0,2;");
        const char* urls[] = {"u/1", "u/4", "u/2", "u/3"};  // grouped per watch, StartInfo order
        const uint64_t packets[] = {*p1, *p3, *p2, *p2};   // and each names the packet it came with
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(batch["URL" + std::to_string(i)], urls[i]) << i;
            EXPECT_EQ(batch["PacketId" + std::to_string(i)], std::to_string(packets[i])) << i;
        }
        EXPECT_EQ(batch["Title3"], "t3");
        EXPECT_EQ(batch.count("URL4"), 0u);
        EXPECT_EQ(batch["Date0"].size(), 19u);  // %Y-%m-%d %H:%M:%S
        EXPECT_EQ(batch["Date0"][4], '-');
        if (attempt == 0) {
            first = batch;
        } else {
            EXPECT_EQ(batch, first);
        }
    }

    // Stored now; one more link arrives while away, and the client is killed again before it
    // stores it: it comes back with the lastId it had before and gets the link again.
    const std::string stored = first["lastId"];
    auto later = s.InjectPacket(user, "type:2;path:" + w2 + ";URL0(3):u/6;Title0(2):t6;");
    ASSERT_TRUE(later);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto answers = TakeBacklog(s, LogInAndConnect(s, a, stored));
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_EQ(answers[0].size(), 1u);
        PacketFields batch = answers[0][0];
        EXPECT_EQ(batch["StartInfo"], w2 + ",0,1;");
        EXPECT_EQ(batch["URL0"], "u/6");
        EXPECT_EQ(batch["lastId"], std::to_string(*later));
        EXPECT_EQ(batch["done"], "1");
    }

    // Once a login has reported it stored, nothing comes again, with or without a lastId.
    std::string sessid;
    for (const std::string& lastId : {std::to_string(*later), std::string()}) {
        sessid = LogInAndConnect(s, a, lastId);
        EXPECT_TRUE(TakeBacklog(s, sessid).empty()) << lastId;
    }
    // Past the backlog, packets come as published, each with its lastId.
    auto live = s.InjectPacket(user, "type:2;path:" + w1 + ";URL0(3):u/7;Title0(2):t7;");
    auto got = Check(s, sessid, 9);
    ASSERT_EQ(got.size(), 1u);
    auto packet = Packet(got[0].data);
    EXPECT_EQ(packet["type"], "2");
    EXPECT_EQ(packet["URL0"], "u/7");
    EXPECT_EQ(packet["lastId"], std::to_string(*live));
}

TEST_F(Kserver, ALongBacklogComesInBatchesWhoseLastIdsNeverPassWhatCameBefore) {
    KServer& s = Start(20, 1);
    Login a = RegisterAndLogin(s);
    const std::string w = FirstWatchId(RegisterWatch(s, a, "A///0/0/0/0,"));
    const uint64_t user = std::stoull(a.id);
    // More packets than one answer may carry, of either kind.
    constexpr int kSystem = 60, kLinks = 250, kFigures = 10;
    std::vector<std::string> wantSystem, wantUrls, wantFigures;
    // System messages between the links: the links before each must be covered first.
    for (int i = 0; i < kLinks; ++i) {
        wantUrls.push_back("u/" + std::to_string(i));
        ASSERT_TRUE(s.InjectPacket(user, "type:2;path:" + w + ";URL0:" + wantUrls.back() + ";Title0:t;"));
        if (i % 4 == 0 && static_cast<int>(wantSystem.size()) < kSystem) {
            wantSystem.push_back("s" + std::to_string(wantSystem.size()));
            ASSERT_TRUE(s.InjectPacket(user, "type:3;Title0:" + wantSystem.back() + ";Content0:c;"));
        }
    }
    std::optional<uint64_t> newest;
    for (int i = 0; i < kFigures; ++i) {
        wantFigures.push_back(std::to_string(i));
        newest = s.InjectPacket(user, "type:11;path0:" + w + ";uc0:" + wantFigures.back() + ";");
        ASSERT_TRUE(newest);
    }

    auto answers = TakeBacklog(s, LogInAndConnect(s, a, ""));
    ASSERT_GE(answers.size(), 2u);
    std::vector<std::string> system, urls, figures;
    uint64_t previous = 0;
    for (size_t n = 0; n < answers.size(); ++n) {
        SCOPED_TRACE(n);
        std::vector<PacketFields> answer = answers[n];
        EXPECT_LE(answer.size(), kPacketsPerAnswer);
        // Each batch ends with an offline packet; done only on the last one.
        EXPECT_EQ(answer.back()["type"], "1");
        EXPECT_EQ(answer.back()["done"], n + 1 == answers.size() ? "1" : "0");
        for (size_t k = 0; k < answer.size(); ++k) {
            PacketFields& packet = answer[k];
            const std::string type = packet["type"];
            // A stored message carries its own lastId; what the client does not store carries none.
            if (type == "11") {
                EXPECT_EQ(packet.count("lastId"), 0u);
                figures.push_back(packet["uc0"]);
                continue;
            }
            ASSERT_EQ(packet.count("lastId"), 1u) << "type " << type;
            const uint64_t lastId = std::stoull(packet["lastId"]);
            EXPECT_GE(lastId, previous);
            previous = lastId;
            if (type == "3") {
                system.push_back(packet["Title0"]);
            } else if (type == "1") {
                if (k + 1 < answer.size()) {
                    EXPECT_EQ(packet["done"], "0");
                }
                int items = 0;
                for (const auto& [watch, count] : StartInfo(packet["StartInfo"])) {
                    EXPECT_EQ(watch, w);
                    for (int i = 0; i < count; ++i) urls.push_back(packet["URL" + std::to_string(items++)]);
                }
                EXPECT_EQ(packet.count("URL" + std::to_string(items)), 0u);
            } else {
                ADD_FAILURE() << "type " << type;
            }
        }
    }
    EXPECT_EQ(previous, *newest);
    EXPECT_EQ(system, wantSystem);
    EXPECT_EQ(urls, wantUrls);
    EXPECT_EQ(figures, wantFigures);
}

TEST_F(Kserver, CrashReportsAreStoredAndReadBackPerUser) {
    KServer& s = Start(21);
    Login a = RegisterAndLogin(s), b = RegisterAndLogin(s);
    const std::string report = "Version:1.0\r\n#0 0x401000 main ()\r\n#1 0x401234 崩溃;:\r\n";
    EXPECT_EQ(Command(s, 61, {{"id", a.id}, {"Data", report}})["Result"], "0");
    EXPECT_EQ(Command(s, 61, {{"id", b.id}, {"Data", "other"}})["Result"], "0");
    EXPECT_EQ(Command(s, 61, {{"id", a.id}})["Result"], "1");  // no Data

    long status = 0;
    auto stored = ParseJson(AdminGet(s, "/admin/crash-reports?user=" + a.id, &status));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(stored["user"].asString(), a.id);
    ASSERT_EQ(stored["reports"].size(), 1u);
    EXPECT_EQ(stored["reports"][0]["data"].asString(), report);
    EXPECT_GT(stored["reports"][0]["created"].asInt64(), 0);
    EXPECT_EQ(ParseJson(AdminGet(s, "/admin/crash-reports?user=999999"))["reports"].size(), 0u);
    AdminGet(s, "/admin/crash-reports?user=x", &status);
    EXPECT_EQ(status, 400);
    EXPECT_EQ(Get(s.BaseUrl() + "/admin/crash-reports?user=" + a.id).status, 403);  // no token
}

// Requests anyone may send without a login are bounded per address and in size: over the limit
// nothing is stored and the answer says so.
TEST(KserverLimits, RegistrationCrashReportsAndFeedbackAreBoundedPerAddress) {
    KServerOptions o = TestOptions(23);
    o.limits.registrationsPerWindow = 2;
    o.limits.crashReportsPerWindow = 2;
    o.limits.feedbackPerWindow = 1;
    o.limits.passwordResetsPerWindow = 1;
    o.limits.maxCrashReportBytes = 100;
    KServer s(o);
    ASSERT_TRUE(s.Start());
    Login a = RegisterAndLogin(s);
    const std::string second = Command(s, 14, {})["idUser"];
    ASSERT_FALSE(second.empty());
    auto refused = Command(s, 14, {});
    EXPECT_EQ(refused["Result"], "7");
    EXPECT_EQ(refused.count("idUser"), 0u) << "the client reads a registration without idUser as failed";
    EXPECT_FALSE(s.Core().Store().FindAccount(std::stoull(second) + 1)) << "no account was made";

    EXPECT_EQ(Command(s, 61, {{"id", a.id}, {"Data", std::string(101, 'x')}})["Result"], "1") << "too large";
    EXPECT_EQ(Command(s, 61, {{"id", a.id}, {"Data", std::string(100, 'x')}})["Result"], "0");
    EXPECT_EQ(Command(s, 61, {{"id", a.id}, {"Data", "second"}})["Result"], "0");
    EXPECT_EQ(Command(s, 61, {{"id", a.id}, {"Data", "third"}})["Result"], "7");
    EXPECT_EQ(ParseJson(AdminGet(s, "/admin/crash-reports?user=" + a.id))["reports"].size(), 2u);

    EXPECT_EQ(Command(s, 55, {{"id", a.id}})["Result"], "0");
    EXPECT_EQ(Command(s, 55, {{"id", a.id}})["Result"], "7");

    EXPECT_EQ(PostForm(s.BaseUrl() + "/bbs/posting.php", {{"message", "很好"}}).status, 200);
    HttpReply again = PostForm(s.BaseUrl() + "/bbs/posting.php", {{"message", "再来"}});
    EXPECT_EQ(again.status, 429);
    EXPECT_NE(again.body.find("提交太频繁，请稍后再试。"), std::string::npos);
    // The logged-in commands are not counted against the address.
    EXPECT_EQ(Command(s, 47, {{"id", a.id}, {"check", a.check}})["Result"], "0");
}

// Password guessing over the protocol: past a few wrong passwords the caller is told to wait,
// with a clear result, and its tries in the wait are not looked at. (The waits themselves, and
// the owner's address, are the guard's own tests, on a clock of their own.)
TEST(KserverLogins, WrongPasswordsAreSlowedWithAClearResultAndTriesInTheWaitAreNotCounted) {
    KServerOptions o = TestOptions(24);
    o.login.freeFailures = 2;
    o.login.firstDelaySeconds = 600;
    KServer s(o);
    ASSERT_TRUE(s.Start());
    Login a = RegisterAndLogin(s);  // from this test's address, now the account's own
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Command(s, 15, {{"id", a.id}, {"pass", "0000000000000000000000000000"}})["Result"], "4001") << i;
    auto slowed = Command(s, 15, {{"id", a.id}, {"pass", "0000000000000000000000000000"}});
    EXPECT_EQ(slowed["Result"], "7");
    const long long wait = std::stoll(slowed["wait"]);
    EXPECT_GT(wait, 590);
    EXPECT_LE(wait, 600);
    EXPECT_EQ(slowed["Error"], "too many failed logins; try again in " + slowed["wait"] + " s");
    // The address's own count holds back even the right password from it.
    EXPECT_EQ(Command(s, 15, {{"id", a.id}, {"pass", a.form}})["Result"], "7");
    EXPECT_EQ(Command(s, 19, {{"id", a.id}, {"pass", a.form}, {"PassNew", a.form}})["Result"], "7");
    EXPECT_EQ(s.Core().Store().FindLoginFailures("account:" + a.id).count, 3) << "tries in the wait are not counted";
}

TEST(KserverLogins, AnOlderPasswordRowBecomesArgon2idAtItsNextLogin) {
    KServer s(TestOptions(25));
    ASSERT_TRUE(s.Start());
    Login a = RegisterAndLogin(s);
    const uint64_t id = std::stoull(a.id);
    // The row as an earlier version stored it: a salted SHA-256 of the password form.
    const std::string salt(16, 'k');
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const std::string input = salt + a.form;
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    ASSERT_TRUE(s.Core().Store().SetPassword(id, {"", salt, std::string(reinterpret_cast<const char*>(digest), 32)}));
    EXPECT_EQ(Command(s, 15, {{"id", a.id}, {"pass", "0000000000000000000000000000"}})["Result"], "4001");
    EXPECT_TRUE(s.Core().Store().FindAccount(id)->password.argon.empty()) << "a failed login changes nothing";
    EXPECT_EQ(Command(s, 15, {{"id", a.id}, {"pass", a.form}})["Result"], "0");
    const StoredPassword now = s.Core().Store().FindAccount(id)->password;
    EXPECT_EQ(now.argon.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(now.salt.empty() && now.hash.empty());
    EXPECT_EQ(Command(s, 15, {{"id", a.id}, {"pass", a.form}})["Result"], "0");
}

TEST_F(Kserver, ChatLinesReachTheOtherWatchersUnderTheirOwnWatch) {
    KServer& s = Start(8);
    Login a = RegisterAndLogin(s), b = RegisterAndLogin(s), c = RegisterAndLogin(s);
    const std::string path = "BODY///0/0/0/0,UL///0/0/0/0,";
    auto aWatch = FirstWatchId(RegisterWatch(s, a, path));
    auto bWatch = FirstWatchId(RegisterWatch(s, b, path));
    RegisterWatch(s, c, "some/other/path,");
    std::string bSession = Connect(s, b.id, b.check), cSession = Connect(s, c.id, c.check), aSession = Connect(s, a.id, a.check);

    lintara::KStrPacker line;
    line.AddField("idUser", a.id.c_str(), 0, 1);
    line.AddField("PathId", aWatch.c_str(), 0, 1);
    line.AddField("nickName", "Lintara友000042", 0, 1);
    line.AddBytes("chatMsg", "你好; a:b");
    EXPECT_EQ(Command(s, 60, {{"id", a.id}, {"check", a.check}, {"Data", std::string(line.GetText())}})["Result"], "0");

    auto got = Check(s, bSession);
    ASSERT_EQ(got.size(), 1u);
    auto packet = Packet(got[0].data);
    EXPECT_EQ(packet["type"], "10");
    EXPECT_EQ(packet["PathId"], bWatch);
    EXPECT_EQ(packet["nickName"], "Lintara友000042");
    EXPECT_EQ(packet["chatMsg"], "你好; a:b");
    EXPECT_FALSE(Check(s, cSession)[0].hasString);  // other path: nothing
    for (const PushObject& o : Check(s, aSession))  // the sender gets no echo
        EXPECT_NE(Packet(o.data)["type"], "10");

    // A line on somebody else's watch, or too long, is refused.
    lintara::KStrPacker foreign;
    foreign.AddField("PathId", bWatch.c_str(), 0, 1);
    foreign.AddField("nickName", "x", 0, 1);
    foreign.AddBytes("chatMsg", "hi");
    EXPECT_EQ(Command(s, 60, {{"id", a.id}, {"check", a.check}, {"Data", std::string(foreign.GetText())}})["Result"], "1");
    lintara::KStrPacker tooLong;
    tooLong.AddField("PathId", aWatch.c_str(), 0, 1);
    tooLong.AddField("nickName", "x", 0, 1);
    tooLong.AddBytes("chatMsg", std::string(1201, 'x'));
    EXPECT_EQ(Command(s, 60, {{"id", a.id}, {"check", a.check}, {"Data", std::string(tooLong.GetText())}})["Result"], "1");
}

TEST_F(Kserver, DeletingWatchesTouchesOnlyTheCallersOwn) {
    KServer& s = Start(9);
    Login a = RegisterAndLogin(s), b = RegisterAndLogin(s);
    std::string a1 = FirstWatchId(RegisterWatch(s, a, "p1,")), a2 = FirstWatchId(RegisterWatch(s, a, "p2,"));
    std::string a3 = FirstWatchId(RegisterWatch(s, a, "p3,")), b1 = FirstWatchId(RegisterWatch(s, b, "p1,"));
    auto ids = [](std::initializer_list<std::string> list) {
        lintara::KStrPacker p;
        for (const std::string& id : list) p.AddSameField("PathId", id.c_str(), static_cast<int>(id.size()));
        return p.TakeText();
    };
    struct Case {
        int command;
        std::string data;
        std::string result;
        size_t left;
    };
    const Case cases[] = {
        {33, ids({b1}), "1", 3},          // not the caller's
        {62, ids({a1, b1}), "1", 3},      // all or nothing
        {33, "", "1", 3},
        {33, ids({a1}), "0", 2},
        {33, ids({a1}), "1", 2},          // already gone
        {62, ids({a2, a3}), "0", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Command(s, c.command, {{"id", a.id}, {"check", a.check}, {"Data", "idUser:" + a.id + ";" + c.data}})
                      ["Result"],
                  c.result)
            << c.command << " " << c.data;
        EXPECT_EQ(ParseJson(AdminGet(s, "/admin/watches?user=" + a.id))["watches"].size(), c.left);
    }
    EXPECT_EQ(ParseJson(AdminGet(s, "/admin/watches?user=" + b.id))["watches"].size(), 1u);
}

TEST_F(Kserver, SmsSubscriptionBindsAPhoneOnlyWithTheRightCode) {
    KServer& s = Start(10);
    Login a = RegisterAndLogin(s);
    std::string w1 = FirstWatchId(RegisterWatch(s, a, "p1,"));
    FirstWatchId(RegisterWatch(s, a, "p2,"));
    auto sms = [&](const std::string& data) {
        return Command(s, 40, {{"id", a.id}, {"check", a.check}, {"Data", "idUser:" + a.id + ";" + data}});
    };
    auto states = [&] {
        std::vector<int> out;
        Json::Value list = ParseJson(AdminGet(s, "/admin/watches?user=" + a.id));
        for (const auto& w : list["watches"])
            out.push_back(w["state"].asInt());
        return out;
    };
    EXPECT_EQ(sms("PathId:" + w1 + ";stage:2;SubType:1;")["Result"], "1");  // no phone bound yet
    EXPECT_EQ(sms("PathId:" + w1 + ";phoneNo:12;stage:0;SubType:1;")["Result"], "1");
    auto sent = sms("PathId:" + w1 + ";phoneNo:13800138000;stage:0;SubType:1;");
    ASSERT_EQ(sent["Result"], "0");
    EXPECT_EQ(Packet(sent["Data"]).count("VerifyCode"), 0u);  // the code goes to the phone only
    std::string code = ParseJson(AdminGet(s, "/admin/account?user=" + a.id))["smsCode"].asString();
    ASSERT_EQ(code.size(), 6u);
    std::string wrong = code == "000000" ? "111111" : "000000";
    EXPECT_EQ(sms("PathId:" + w1 + ";VerifyCode:" + wrong + ";stage:1;SubType:1;")["Result"], "1");
    EXPECT_EQ(sms("PathId:" + w1 + ";VerifyCode:" + code + ";stage:1;SubType:1;")["Result"], "0");
    EXPECT_EQ(ParseJson(AdminGet(s, "/admin/account?user=" + a.id))["phone"].asString(), "13800138000");
    EXPECT_EQ(states(), (std::vector<int>{4, 0}));
    EXPECT_EQ(sms("VerifyCode:" + code + ";stage:1;SubType:2;")["Result"], "1");  // used up

    EXPECT_EQ(sms("stage:2;SubType:2;")["Result"], "0");
    EXPECT_EQ(states(), (std::vector<int>{4, 4}));
    EXPECT_EQ(sms("PathId:" + w1 + ";stage:2;SubType:3;")["Result"], "0");
    EXPECT_EQ(states(), (std::vector<int>{0, 4}));
    EXPECT_EQ(sms("stage:3;SubType:0;")["Result"], "0");
    EXPECT_EQ(states(), (std::vector<int>{0, 0}));
    EXPECT_EQ(ParseJson(AdminGet(s, "/admin/account?user=" + a.id))["phone"].asString(), "");

    // Five wrong codes use the code up.
    sms("phoneNo:13800138000;stage:0;SubType:2;");
    code = ParseJson(AdminGet(s, "/admin/account?user=" + a.id))["smsCode"].asString();
    wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < 5; ++i) sms("VerifyCode:" + wrong + ";stage:1;SubType:2;");
    EXPECT_EQ(sms("VerifyCode:" + code + ";stage:1;SubType:2;")["Result"], "1");
}

TEST_F(Kserver, BalanceRaiseLimitPasswordAndOtherAccountCommands) {
    KServer& s = Start(11);
    Login a = RegisterAndLogin(s);
    auto raise = [&](const std::string& data) {
        auto t = Command(s, 64, {{"id", a.id}, {"check", a.check}, {"Data", data}});
        EXPECT_EQ(t["Result"], "0");
        return Packet(t["Data"]);
    };
    auto poor = raise("money:4.000000;lid:5;lic:10;");
    EXPECT_EQ(poor["Result"], "1201");
    EXPECT_EQ(poor["balance"], "0.00");
    long status = 0;
    AdminPost(s, "/admin/balance", "{\"user\":\"" + a.id + "\",\"balance\":\"10.5\"}", &status);
    ASSERT_EQ(status, 200);
    EXPECT_EQ(Command(s, 47, {{"id", a.id}, {"check", a.check}})["balance"], "10.50");
    // The service computes the cost itself; a client claiming it costs nothing pays 4.00.
    auto paid = raise("money:0.000000;lid:5;lic:10;");
    EXPECT_EQ(paid["Result"], "0");
    EXPECT_EQ(paid["balance"], "6.50");
    EXPECT_EQ(raise("money:1;lid:301;lic:1;")["Result"], "1");
    EXPECT_EQ(raise("money:1;lid:x;lic:1;")["Result"], "1");
    Json::Value account = ParseJson(AdminGet(s, "/admin/account?user=" + a.id));
    EXPECT_EQ(account["limit"].asInt(), 16);
    EXPECT_EQ(account["balance"].asString(), "6.50");

    const std::string newForm = PasswordForm("changed");
    EXPECT_EQ(Command(s, 19, {{"id", a.id}, {"pass", "WRONG"}, {"PassNew", newForm}})["Result"], "4001");
    EXPECT_EQ(Command(s, 19, {{"id", a.id}, {"pass", a.form}, {"PassNew", newForm}})["Result"], "0");
    EXPECT_EQ(Command(s, 15, {{"id", a.id}, {"pass", newForm}})["Result"], "0");

    EXPECT_EQ(Command(s, 55, {{"id", a.id}})["Result"], "0");
    EXPECT_EQ(Command(s, 55, {{"UserName", "nobody"}}).count("Result"), 0u);
    EXPECT_EQ(Command(s, 61, {{"id", a.id}, {"Data", "Version:1.0\r\nstack"}})["Result"], "0");
    auto recommend = Command(s, 77, {{"id", a.id}, {"check", Command(s, 15, {{"id", a.id}, {"pass", newForm}})["check"]},
                                     {"Data", "PathId:12345;"}});
    EXPECT_EQ(recommend["Result"], "1");  // no such watch of this user
}

TEST_F(Kserver, BadRequestsGetAnErrorAnswerAndTheServerKeepsServing) {
    KServerOptions o = TestOptions(12);
    o.maxBodyBytes = 64 * 1024;
    server_ = std::make_unique<KServer>(o);
    ASSERT_TRUE(server_->Start());
    KServer& s = *server_;

    struct Case {
        Fields fields;
        std::string result;
    };
    const Case cases[] = {
        {{}, "1"},
        {{{"iCmd", "00000014"}}, "1"},
        {{{"idPlugin", "00005702"}, {"iCmd", "00000014"}}, "1"},
        {{{"idPlugin", "00005701"}, {"iCmd", "abc"}}, "1"},
        {{{"idPlugin", "00005701"}, {"iCmd", "00000099"}}, "2"},
        {{{"idPlugin", "00005701"}, {"iCmd", "00000006"}, {"id", "1"}, {"check", "x"}}, "4001"},
        {{{"idPlugin", "00005701"}, {"iCmd", "00000015"}, {"id", "abc"}, {"pass", "x"}}, "4001"},
    };
    for (const Case& c : cases) EXPECT_EQ(Table(PostForm(s.ServiceUrl(), c.fields))["Result"], c.result);

    EXPECT_EQ(PostForm(s.ServiceUrl(), {{"idPlugin", "00005701"}, {"Data", std::string(100 * 1024, 'x')}}).status, 413);
    EXPECT_EQ(PostRaw(s.PushUrl() + "/0/?", std::string(100 * 1024, '[')).status, 413);
    HttpReply garbage = PostRaw(s.ServiceUrl(), "--nope\r\nContent-Disposition: form-data\r\n\r\n",
                                10000, {"Content-Type: multipart/form-data; boundary=zzz"});
    EXPECT_NE(garbage.status, 200);  // broken multipart: refused, not served
    EXPECT_EQ(PostRaw(s.PushUrl() + "/0/?", "[{\"cmd\":\"CHECK\",\"sessid\":[1,{\"a\":null}]}]").status, 200);

    // Admin endpoints want the token.
    EXPECT_EQ(Get(s.BaseUrl() + "/admin/account?user=100001").status, 403);
    EXPECT_EQ(Get(s.BaseUrl() + "/admin/account?user=100001", {"X-Admin-Token: wrong"}).status, 403);
    long status = 0;
    AdminPost(s, "/admin/push", "{\"user\":\"100001\",\"fields\":{\"type\":\"2\"}}", &status);
    EXPECT_EQ(status, 404);  // no such user
    AdminPost(s, "/admin/push", "[not an object", &status);
    EXPECT_EQ(status, 400);
    AdminPost(s, "/admin/push", std::string(60, '[') + std::string(60, ']'), &status);
    EXPECT_EQ(status, 400);
    Login someone = RegisterAndLogin(s);
    AdminPost(s, "/admin/push", "{\"user\":\"" + someone.id + "\",\"fields\":{\"type\":\"3\",\"a:b\":\"1\"}}", &status);
    EXPECT_EQ(status, 400);  // a name that would break the packet
    AdminPost(s, "/admin/push", "{\"user\":\"" + someone.id + "\",\"fields\":{\"path\":\"3\"}}", &status);
    EXPECT_EQ(status, 400);  // no type

    // Still serving.
    EXPECT_EQ(RegisterAndLogin(s).answer["Result"], "0");
}

TEST_F(Kserver, AdminEndpointsAreOffWithoutAToken) {
    KServerOptions o = TestOptions(13);
    o.adminToken.clear();
    o.pushPort = 0;  // any free port; the login answer names the one taken
    KServer s(o);
    ASSERT_TRUE(s.Start());
    EXPECT_GT(s.PushPort(), 0);
    EXPECT_EQ(RegisterAndLogin(s).answer["bayeux"], s.PushUrl() + "/0/?");
    EXPECT_EQ(Get(s.BaseUrl() + "/admin/account?user=100001", {"X-Admin-Token: "}).status, 403);
    // The service's pages are there; what they echo is escaped.
    HttpReply pay = Get(s.BaseUrl() + "/alipay/index.html?userId=%3Cscript%3E&Amount=5");
    EXPECT_EQ(pay.status, 200);
    EXPECT_EQ(pay.body.find("<script>"), std::string::npos);
    EXPECT_NE(pay.body.find("&lt;script&gt;"), std::string::npos);
    EXPECT_EQ(Get(s.BaseUrl() + "/bbs/posting.php?mode=post&f=2").status, 200);
    EXPECT_EQ(PostForm(s.BaseUrl() + "/bbs/posting.php", {{"message", "很好"}}).status, 200);
}

TEST_F(Kserver, APollerThatDisappearsMidHoldLeavesNothingBehind) {
    auto threads = [] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
        return n;
    };
    const size_t before = threads();
    KServer& s = Start(14, 2);
    Login a = RegisterAndLogin(s);
    std::string sessid = Connect(s, a.id, a.check);
    // Each poller gives up after 200 ms, long before the hold time; its hold ends with it.
    for (int i = 0; i < 5; ++i)
        PostRaw(s.PushUrl() + "/0/?", "[{\"chl\":3,\"cmd\":\"CHECK\",\"sessid\":\"" + sessid + "\"}]", 200);
    for (int i = 0; i < 40 && s.Core().Hub().HeldChecks() > 0; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(s.Core().Hub().HeldChecks(), 0);
    // The session still works and nothing published was lost to the vanished polls.
    ASSERT_TRUE(s.InjectPacket(std::stoull(a.id), "type:3;Title0(1):t;Content0(1):c;"));
    auto got = Check(s, sessid);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Packet(got[0].data)["type"], "3");

    // Stop does not wait for held polls to run out.
    auto held = std::async(std::launch::async, [&] { return Check(s, sessid); });
    for (int i = 0; i < 100 && s.Core().Hub().HeldChecks() == 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(s.Core().Hub().HeldChecks(), 1);
    // A poller whose request is still on its way when the server stops: its connection ends
    // with the stop, not when the stopped server is destroyed (a client would wait for it to
    // its own time-out).
    const int midRequest = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in push{};
    push.sin_family = AF_INET;
    push.sin_port = htons(static_cast<uint16_t>(s.PushPort()));
    inet_pton(AF_INET, "127.0.5.14", &push.sin_addr);
    ASSERT_EQ(connect(midRequest, reinterpret_cast<sockaddr*>(&push), sizeof push), 0);
    const std::string start = "POST /0/? HTTP/1.1\r\nHost: 127.0.5.14\r\n";
    ASSERT_EQ(send(midRequest, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    auto started = std::chrono::steady_clock::now();
    s.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    held.get();
    pollfd ended{midRequest, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 5000), 1) << "the connection is still open after the stop";
    char byte = 0;
    EXPECT_LE(recv(midRequest, &byte, 1, MSG_DONTWAIT), 0);
    close(midRequest);
    EXPECT_EQ(threads(), before);  // every server thread has ended
}

TEST_F(Kserver, PastItsSessionLimitThePushServerRefusesClearly) {
    KServerOptions o = TestOptions(21);
    o.maxSessions = 2;
    server_ = std::make_unique<KServer>(o);
    ASSERT_TRUE(server_->Start());
    KServer& s = *server_;
    Login a = RegisterAndLogin(s), b = RegisterAndLogin(s), c = RegisterAndLogin(s);
    const std::string first = Connect(s, a.id, a.check), second = Connect(s, b.id, b.check);
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(second.empty());
    auto third = ConnectAnswer(s, c.id, c.check);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].raw, "ERR");
    EXPECT_TRUE(third[0].sessid.empty());
    HttpReply full = PostRaw(s.PushUrl() + "/0/?", "[{\"chl\":1,\"cmd\":\"CONNECT\",\"params\":{\"check\":\"" + c.check +
                                                        "\",\"name\":\"" + c.id + "\"}}\n]");
    EXPECT_NE(full.body.find("SERVER_FULL"), std::string::npos) << full.body;

    // Past the limit of open connections, a new one is refused at once rather than queued.
    // The connections of the requests above are closed first (the server hears of it a moment
    // after the client), so that the two polls are all there is.
    for (int i = 0; i < 250 && s.PushConnections() > 0; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(s.PushConnections(), 0u);
    auto heldA = std::async(std::launch::async, [&] { return Check(s, first); });
    auto heldB = std::async(std::launch::async, [&] { return Check(s, second); });
    for (int i = 0; i < 100 && s.Core().Hub().HeldChecks() < 2; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(s.Core().Hub().HeldChecks(), 2);
    HttpReply refused = Get(s.PushUrl() + "/health");
    EXPECT_EQ(refused.status, 503);
    EXPECT_NE(refused.body.find("SERVER_FULL"), std::string::npos) << refused.body;
    // The held polls are untouched and answer as ever.
    ASSERT_TRUE(s.InjectPacket(std::stoull(a.id), "type:3;Title0(1):t;Content0(1):c;"));
    auto got = heldA.get();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].hasString);
    heldB.get();
}

TEST_F(Kserver, SeveralServersRunAtOnceEachWithItsOwnPushPort6969) {
    KServer& first = Start(15);
    KServerOptions o = TestOptions(16);
    KServer second(o);
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(first.PushPort(), 6969);
    EXPECT_EQ(second.PushPort(), 6969);
    Login a = RegisterAndLogin(first), b = RegisterAndLogin(second);
    EXPECT_EQ(a.id, b.id);  // separate services, separate numbering
    EXPECT_FALSE(Connect(first, a.id, a.check).empty());
    EXPECT_FALSE(Connect(second, b.id, b.check).empty());

    // The same address cannot be taken twice, and the failed server lets go of the request
    // port it had already bound.
    KServerOptions again = TestOptions(15);
    again.port = 15967;
    KServer clash(again);
    std::string error;
    EXPECT_FALSE(clash.Start(&error));
    EXPECT_NE(error.find("6969"), std::string::npos) << error;
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(15967);
    inet_pton(AF_INET, "127.0.5.15", &addr.sin_addr);
    EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(probe);
}

TEST_F(Kserver, ALapsedPaidQuotaSwitchesOffTheNewestWatchesAndTellsTheClient) {
    KServer& s = Start(19);
    Login a = RegisterAndLogin(s);
    const uint64_t user = std::stoull(a.id);
    const long long now = std::time(nullptr);
    ASSERT_TRUE(s.InjectPacket(user, "type:14;lii:" + std::to_string(now) + ",10,2;"));
    std::vector<std::string> ids;
    for (int i = 0; i < 8; ++i) ids.push_back(FirstWatchId(RegisterWatch(s, a, "w" + std::to_string(i) + ",")));
    ASSERT_EQ(ids.back().empty(), false);

    // The paid period ended two days ago: within the grace days the surplus is switched off.
    ASSERT_TRUE(s.InjectPacket(user, "type:14;lii:" + std::to_string(now - 12 * 86400) + ",10,2;"));
    auto login = Command(s, 15, {{"id", a.id}, {"pass", a.form}});
    auto list = Packet(login["Data"]);
    EXPECT_EQ(list["state5"], "0");
    EXPECT_EQ(list["state6"], "2");
    EXPECT_EQ(list["state7"], "2");
    std::string sessid = Connect(s, a.id, login["check"]);
    bool told = false;
    for (const PushObject& o : Check(s, sessid)) {
        auto p = Packet(o.data);
        if (p["type"] != "12") continue;
        told = true;
        EXPECT_EQ(p["PathId0"], ids[6]);
        EXPECT_EQ(p["e0"], "0");
        EXPECT_EQ(p["PathId1"], ids[7]);
    }
    EXPECT_TRUE(told);

    // Ten days after its end, the surplus is deleted.
    ASSERT_TRUE(s.InjectPacket(user, "type:14;lii:" + std::to_string(now - 20 * 86400) + ",10,2;"));
    login = Command(s, 15, {{"id", a.id}, {"pass", a.form}});
    EXPECT_EQ(Packet(login["Data"]).count("PathId6"), 0u);
    EXPECT_EQ(ParseJson(AdminGet(s, "/admin/watches?user=" + a.id))["watches"].size(), 6u);
}

TEST_F(Kserver, ConcurrentClientsEachGetTheirOwnAccountsAndWatches) {
    KServer& s = Start(18);
    constexpr int kClients = 8, kWatches = 5;
    std::vector<std::future<std::pair<std::string, std::vector<std::string>>>> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.push_back(std::async(std::launch::async, [&s, c] {
            Login login = RegisterAndLogin(s);
            std::vector<std::string> ids;
            for (int w = 0; w < kWatches; ++w) {
                auto answer = Packet(RegisterWatch(s, login, "shared/" + std::to_string(w) + "," +
                                                                 (c % 2 ? "odd," : "even,"))["Data"]);
                if (answer["Result0"] == "0") ids.push_back(answer["id0"]);
            }
            return std::make_pair(login.id, ids);
        }));
    }
    std::set<std::string> users, watches;
    for (auto& f : clients) {
        auto [user, ids] = f.get();
        EXPECT_EQ(ids.size(), size_t{kWatches});
        users.insert(user);
        watches.insert(ids.begin(), ids.end());
        EXPECT_EQ(ParseJson(AdminGet(s, "/admin/watches?user=" + user))["watches"].size(), size_t{kWatches});
    }
    EXPECT_EQ(users.size(), size_t{kClients});
    EXPECT_EQ(watches.size(), size_t{kClients * kWatches});
    Login late = RegisterAndLogin(s);
    auto uc = Packet(RegisterWatch(s, late, "shared/0,odd,")["Data"]);
    EXPECT_EQ(uc["uc0"], std::to_string(kClients / 2 + 1));
}

TEST(KserverProgram, ServesUntilSigterm) {
    const std::string db = "/tmp/kserver-program-" + std::to_string(getpid()) + ".db";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execl(LINTARA_BINARY_DIR "/bin/kserver", "kserver", "--host", "127.0.5.17", "--port", "15966", "--db",
              db.c_str(), "--quiet", "--check-interval", "5", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::map<std::string, std::string> reg;
    for (int i = 0; i < 50 && reg["Result"] != "0"; ++i) {
        std::this_thread::sleep_for(100ms);
        reg = Table(PostForm("http://127.0.5.17:15966/kserver", {{"idPlugin", "00005701"}, {"iCmd", "00000014"}}));
    }
    EXPECT_EQ(reg["Result"], "0");
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());

    // Bad arguments give the usage and 2; a database that cannot be opened gives 1.
    const std::vector<std::vector<const char*>> failures = {
        {"--port", "x"},
        {"--host", "127.0.5.17"},
        {"--host", "127.0.5.17", "--port", "15966", "--db", "/nonexistent/folder/k.db"},
        {"--host", "127.0.5.17", "--port", "15966", "--db", db.c_str(), "--check-interval", "0"},
        {"--host", "127.0.5.17", "--port", "15966", "--db", db.c_str(), "--no-checker", "extra"},
    };
    const int expected[] = {2, 2, 1, 2, 2};
    for (size_t i = 0; i < failures.size(); ++i) {
        std::vector<const char*> argv = {"kserver"};
        argv.insert(argv.end(), failures[i].begin(), failures[i].end());
        argv.push_back(nullptr);
        pid_t bad = fork();
        ASSERT_GE(bad, 0);
        if (bad == 0) {
            if (!freopen("/dev/null", "w", stderr)) _exit(126);
            execv(LINTARA_BINARY_DIR "/bin/kserver", const_cast<char* const*>(argv.data()));
            _exit(127);
        }
        waitpid(bad, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), expected[i]) << i;
    }
}

// The empty handler of each port answers a POST of any body as it answers a GET: benchmarks
// send it a command's very request.
TEST_F(Kserver, HealthAnswersAGetOrAPostOfAnyBodyOnBothPorts) {
    KServer& s = Start(26);
    for (const std::string& url : {s.BaseUrl() + "/health", s.PushUrl() + "/health"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(Get(url).body, "ok\n");
        HttpReply form = PostForm(url, {{"idPlugin", "00005701"}, {"iCmd", "00000006"}});
        EXPECT_EQ(form.status, 200);
        EXPECT_EQ(form.body, "ok\n");
        HttpReply raw = PostRaw(url, "[{\"chl\":1,\"cmd\":\"CHECK\",\"sessid\":\"x\"}]");
        EXPECT_EQ(raw.status, 200);
        EXPECT_EQ(raw.body, "ok\n");
    }
}
