// Two kserver programs on two loopback addresses sharing one PostgreSQL database (a cluster
// this program starts): what a client does through one front end is seen by the other, a
// packet stored through either reaches the client's held poll once, and a front end killed
// with SIGKILL loses nothing that was stored. An embedded SQLite store moved with
// `kserver --migrate-to` serves its clients from PostgreSQL as before.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>

#include "common/protocol/Protocol.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/KserverProgram.h"
#include "tests/support/PgCluster.h"
#include "tests/support/ServiceTestClient.h"
#include "tests/support/TestFolder.h"

using namespace lintara::kserver;
using namespace lintara::kserver::testing;
using namespace std::chrono_literals;
using lintara::testing::TestFolder;
using lintara::protocol::cmd::kFeedToken;
using lintara::protocol::feed::kResetField;
using lintara::protocol::feed::kTokenField;

namespace {

constexpr int kServicePort = 15966;

// A kserver program of the shared database on `host`, without a checker of its own.
lintara::testing::KserverProgram FrontEnd(const std::string& host, const std::string& db,
                                          const std::filesystem::path& folder) {
    return lintara::testing::KserverProgram(host, kServicePort, folder,
                                            {"--db", db, "--no-checker", "--hold", "3", "--admin-token", kAdminToken});
}

std::string Join(const ServiceAt& at, const std::string& sessid) {
    auto join = Push(at, "[{\"chl\":2,\"cmd\":\"JOIN\",\"params\":{\"channels\":\"focus\"},\"sessid\":\"" + sessid + "\"}\n]");
    return join.empty() ? "ERR" : join[0].raw;
}

std::string TypeTwo(const std::string& user, const std::string& watch, const std::string& url) {
    return "{\"user\":\"" + user + "\",\"fields\":{\"type\":\"2\",\"path\":\"" + watch + "\"},\"items\":[{\"URL\":\"" +
           url + "\",\"Title\":\"t\"}]}";
}

}  // namespace

TEST(FrontEnds, TwoFrontEndsOnOneDatabaseServeOneClientAsOne) {
    const std::string db = lintara::testing::PgCluster::Shared().NewDatabase();
    ASSERT_FALSE(db.empty()) << lintara::testing::PgCluster::Shared().Error();
    const TestFolder folder("kserver-frontends");
    auto a = FrontEnd("127.0.25.1", db, folder.Make("a")), b = FrontEnd("127.0.25.2", db, folder.Make("b"));
    ASSERT_TRUE(a.Start()) << a.Output();
    ASSERT_TRUE(b.Start()) << b.Output();
    const ServiceAt atA = a.At(), atB = b.At();

    // An account made at A logs in at A; its watch is registered through B and A lists it.
    Login client = RegisterAndLogin(atA);
    ASSERT_EQ(client.answer["Result"], "0");
    auto added = Packet(RegisterWatch(atB, client, "A///0/0/0/0,")["Data"]);
    ASSERT_EQ(added["Result0"], "0");
    const std::string watch = added["id0"];
    auto again = Command(atA, 15, {{"id", client.id}, {"pass", client.form}, {"lastId", "18446744073709551615"}});
    ASSERT_EQ(again["Result"], "0");
    client.check = again["check"];
    EXPECT_EQ(Packet(again["Data"])["PathId0"], watch);

    // Another user at B on the same path; its chat line reaches the client's poll at A.
    Login other = RegisterAndLogin(atB);
    auto otherWatch = Packet(RegisterWatch(atB, other, "A///0/0/0/0,")["Data"]);
    ASSERT_EQ(otherWatch["Result0"], "0");
    const std::string sessid = Connect(atA, client.id, client.check);
    ASSERT_FALSE(sessid.empty());
    ASSERT_NE(Join(atA, sessid), "ERR");
    EXPECT_EQ(Packet(Check(atA, sessid, 3).at(0).data)["type"], "11");  // the second watcher, told at once

    auto held = std::async(std::launch::async, [&] { return Check(atA, sessid, 4); });
    ASSERT_EQ(held.wait_for(300ms), std::future_status::timeout);
    auto chat = Command(atB, 60, {{"id", other.id}, {"check", other.check},
                                  {"Data", "PathId:" + otherWatch["id0"] + ";nickName:n;chatMsg:hello;"}});
    EXPECT_EQ(chat["Result"], "0");
    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    auto got = held.get();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Packet(got[0].data)["type"], "10");
    EXPECT_EQ(Packet(got[0].data)["chatMsg"], "hello");

    // A packet published through B wakes the poll held at A, once.
    held = std::async(std::launch::async, [&] { return Check(atA, sessid, 5); });
    ASSERT_EQ(held.wait_for(300ms), std::future_status::timeout);
    long status = 0;
    AdminPost(atB, "/admin/push", TypeTwo(client.id, watch, "u/1"), &status);
    ASSERT_EQ(status, 200);
    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    got = held.get();
    ASSERT_EQ(got.size(), 1u);
    auto first = Packet(got[0].data);
    EXPECT_EQ(first["URL0"], "u/1");
    const std::string stored = first["lastId"];
    auto after = Check(atA, sessid, 6);  // held its whole time: nothing comes twice
    ASSERT_EQ(after.size(), 1u);
    EXPECT_FALSE(after[0].hasString);

    // A dies hard; what B stores meanwhile waits in the database for the client's next login,
    // and B dying hard right after it answered loses none of it either.
    a.Kill();
    for (const char* url : {"u/2", "u/3"}) {
        AdminPost(atB, "/admin/push", TypeTwo(client.id, watch, url), &status);
        ASSERT_EQ(status, 200);
    }
    b.Kill();
    ASSERT_TRUE(a.Start()) << a.Output();
    ASSERT_TRUE(b.Start()) << b.Output();
    auto relogin = Command(atA, 15, {{"id", client.id}, {"pass", client.form}, {"lastId", stored}});
    ASSERT_EQ(relogin["Result"], "0");
    const std::string resumed = Connect(atA, client.id, relogin["check"]);
    ASSERT_FALSE(resumed.empty());
    auto backlog = Check(atA, resumed, 3);
    ASSERT_EQ(backlog.size(), 1u);
    auto batch = Packet(backlog[0].data);
    EXPECT_EQ(batch["type"], "1");
    EXPECT_EQ(batch["done"], "1");
    EXPECT_EQ(batch["URL0"], "u/2");
    EXPECT_EQ(batch["URL1"], "u/3");
    EXPECT_EQ(batch.count("URL2"), 0u);

    // A login through B voids the push session held at A.
    held = std::async(std::launch::async, [&] { return Check(atA, resumed, 4); });
    ASSERT_EQ(held.wait_for(300ms), std::future_status::timeout);
    ASSERT_EQ(Command(atB, 15, {{"id", client.id}, {"pass", client.form}})["Result"], "0");
    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    got = held.get();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, "ERR");
}

TEST(FrontEnds, EveryFrontEndServesEveryFeed) {
    const std::string db = lintara::testing::PgCluster::Shared().NewDatabase();
    ASSERT_FALSE(db.empty()) << lintara::testing::PgCluster::Shared().Error();
    const TestFolder folder("kserver-frontends-feeds");
    auto a = FrontEnd("127.0.25.5", db, folder.Make("a")), b = FrontEnd("127.0.25.6", db, folder.Make("b"));
    ASSERT_TRUE(a.Start()) << a.Output();
    ASSERT_TRUE(b.Start()) << b.Output();
    const ServiceAt atA = a.At(), atB = b.At();

    // The account and its watch at A, the feed token asked for at B, a link pushed at A.
    Login client = RegisterAndLogin(atA);
    ASSERT_EQ(client.answer["Result"], "0");
    auto added = Packet(RegisterWatch(atA, client, "A///0/0/0/0,")["Data"]);
    ASSERT_EQ(added["Result0"], "0");
    const std::string watch = added["id0"];
    const std::string token = Command(atB, kFeedToken, {{"id", client.id}, {"check", client.check}})[kTokenField];
    ASSERT_EQ(token.size(), 43u);
    EXPECT_EQ(Command(atA, kFeedToken, {{"id", client.id}, {"check", client.check}})[kTokenField], token);
    long status = 0;
    AdminPost(atA, "/admin/push", TypeTwo(client.id, watch, "http://news.example/1"), &status);
    ASSERT_EQ(status, 200);

    // Both front ends answer the same feed. Behind one name (the same Host) it is the same
    // document, so each honours the other's validator.
    const std::string path = "/feed/" + token + "/" + watch + ".atom";
    const std::string host = "Host: " + atA.base.substr(std::string("http://").size());
    HttpReply fromA = Get(atA.base + path), fromB = Get(atB.base + path, {host});
    ASSERT_EQ(fromA.status, 200);
    ASSERT_EQ(fromB.status, 200);
    EXPECT_NE(fromB.body.find("href=\"http://news.example/1\""), std::string::npos) << fromB.body;
    EXPECT_EQ(fromB.body, fromA.body);
    const std::string etag = fromA.headers["ETag"];
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(Get(atB.base + path, {host, "If-None-Match: " + etag}).status, 304);

    // Replaced at A: the old address is gone at B too.
    const std::string fresh =
        Command(atA, kFeedToken, {{"id", client.id}, {"check", client.check}, {kResetField, "1"}})[kTokenField];
    ASSERT_EQ(fresh.size(), 43u);
    EXPECT_EQ(Get(atB.base + path).status, 404);
    EXPECT_EQ(Get(atB.base + "/feed/" + fresh + ".atom").status, 200);
}

TEST(FrontEnds, AnSqliteStoreMovedWithMigrateToServesItsClientsFromPostgreSQL) {
    const std::string db = lintara::testing::PgCluster::Shared().NewDatabase();
    ASSERT_FALSE(db.empty()) << lintara::testing::PgCluster::Shared().Error();
    const TestFolder folder("kserver-migrate-to");
    const std::filesystem::path embedded = folder.Make("sqlite");
    lintara::testing::KserverProgram alone("127.0.25.3", kServicePort, embedded,
                                           {"--no-checker", "--admin-token", kAdminToken});
    ASSERT_TRUE(alone.Start()) << alone.Output();
    Login client = RegisterAndLogin(alone.At());
    ASSERT_EQ(client.answer["Result"], "0");
    auto added = Packet(RegisterWatch(alone.At(), client, "A///0/0/0/0,")["Data"]);
    ASSERT_EQ(added["Result0"], "0");
    long status = 0;
    AdminPost(alone.At(), "/admin/push", TypeTwo(client.id, added["id0"], "u/1"), &status);
    ASSERT_EQ(status, 200);
    alone.Kill();  // even ended hard, what it committed moves

    // The move, and a second one into the now used database, which is refused.
    auto migrate = [&](const char* name) {
        lintara::testing::ChildProcess move;
        EXPECT_TRUE(move.Start({LINTARA_BINARY_DIR "/bin/kserver", "--db", (embedded / "kserver.db").string(),
                                "--migrate-to", db},
                               {}, folder.path / name));
        std::optional<int> status = move.Wait(60s);
        std::ifstream in(folder.path / name);
        const std::string output((std::istreambuf_iterator<char>(in)), {});
        return std::make_pair(status.has_value() && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, output);
    };
    auto [moved, said] = migrate("move.out");
    ASSERT_EQ(moved, 0) << said;
    EXPECT_NE(said.find("1 accounts"), std::string::npos) << said;
    auto [again, refused] = migrate("again.out");
    EXPECT_EQ(again, 1) << refused;
    EXPECT_NE(refused.find("not empty"), std::string::npos) << refused;

    // A front end of the database knows the account, its password, its watch and its packet.
    auto front = FrontEnd("127.0.25.4", db, folder.Make("front"));
    ASSERT_TRUE(front.Start()) << front.Output();
    auto login = Command(front.At(), 15, {{"id", client.id}, {"pass", client.form}, {"lastId", "0"}});
    ASSERT_EQ(login["Result"], "0");
    EXPECT_EQ(Packet(login["Data"])["PathId0"], added["id0"]);
    const std::string sessid = Connect(front.At(), client.id, login["check"]);
    ASSERT_FALSE(sessid.empty());
    auto backlog = Check(front.At(), sessid, 3);
    ASSERT_EQ(backlog.size(), 1u);
    auto batch = Packet(backlog[0].data);
    EXPECT_EQ(batch["type"], "1");
    EXPECT_EQ(batch["URL0"], "u/1");
    EXPECT_EQ(batch.count("URL1"), 0u);
}
