// The watch operations' requests and statuses against a raw loopback listener: the fields each
// runner writes into Data, and the status a failed set-up, transport or answer ends with.
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceAddress.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/WatchOperations.h"
#include "tests/support/ClientDoubles.h"

namespace lintara::client {
namespace {

using test::HttpOk;
using test::RawListener;
using test::ResponseTable;
using test::TempHome;

// The path id given to the bench's one watch; the Data packets below carry it as PathId:777, and
// the delete packet carries it as PathId0(3):777.
constexpr uint64_t kWatch = 777;

// A logged-in main session of account 1001 holding watch 777, over a listener at host.
struct OperationBench {
    // server is declared before home, so it is built first and home can be given the listener's
    // host and port. The rest builds a registry over env and a joined session for account 1001
    // that holds watch 777 switched off. It adopts that session as main and registers a row for
    // the watch, whose key the runners get.
    explicit OperationBench(const char* host, std::function<std::string(const std::string&)> answer)
        : server(host, std::move(answer)), home(std::string(host) + ":" + std::to_string(server.Port())) {
        env.display.watchList = nullptr;
        registry = std::make_unique<KLoginRegistry>(env);
        session = std::make_shared<KLogin>(*registry, kKindMain, ui::TargetHandle());
        session->Account().SetByHand("1001", "alice", "FORM", true);
        session->SetJoined();
        KWatchRecord w;
        w.pathId = kWatch;
        w.name = "新闻";
        w.flags = protocol::watchstate::kSwitchedOff;
        session->Watches().Put(w);
        registry->AdoptMain(session);
        key = rows->AddRegistered(kWatch);
    }
    // The last request the listener got, or an empty string when none came, so the finds in the
    // tests fail instead of reading an empty list.
    std::string Request() const { return server.Requests().empty() ? std::string() : server.Requests().back(); }

    RawListener server;
    TempHome home;
    SessionEnvironment env;
    std::unique_ptr<KLoginRegistry> registry;
    std::shared_ptr<KLogin> session;
    // Shared with every runner built from the bench, so a runner's changes to the rows are visible
    // here through Find.
    std::shared_ptr<WatchRowTable> rows = std::make_shared<WatchRowTable>();
    WatchListItem key = kNoListItem;
};

// An answer whose table holds Result 0; every runner in the first test is expected to return 0
// with it.
std::string Ok() { return HttpOk(ResponseTable({{"Result", "0"}})); }

TEST(WatchOperations, EachRunnerWritesItsDataFields) {
    OperationBench bench("127.0.6.131", [](const std::string&) { return Ok(); });
    struct Case {
        const char* what;
        std::function<std::unique_ptr<KRunner>()> make;
        const char* command;
        const char* data;       // the Data packet as sent
    };
    // Each case names the command number expected in the request and the exact Data packet.
    // Subscribing all with index -1 and no list item carries no PathId, while the one-watch
    // runners carry the row's watch id. SetPhoneNumber adds phoneNo before stage.
    const Case cases[] = {
        {"subscribe all", [&] {
             return std::make_unique<KSubscribePath>(*bench.registry, nullptr, ui::TargetHandle(), bench.rows, -1,
                                                     kNoListItem, kStageChange, kSubscribeAll);
         }, "00000040", "idUser:1001;stage:2;SubType:2;"},
        {"phone", [&] {
             auto r = std::make_unique<KSubscribePath>(*bench.registry, nullptr, ui::TargetHandle(), bench.rows, 0,
                                                       bench.key);
             r->SetPhoneNumber("13800138000");
             return r;
         }, "00000040", "idUser:1001;PathId:777;phoneNo:13800138000;stage:0;SubType:1;"},
        {"unsubscribe one", [&] {
             return std::make_unique<KSubscribePath>(*bench.registry, nullptr, ui::TargetHandle(), bench.rows, 0,
                                                     bench.key, kStageChange, kUnsubscribeSelected);
         }, "00000040", "idUser:1001;PathId:777;stage:2;SubType:3;"},
        {"recommend", [&] { return std::make_unique<KPubPathRunner>(*bench.registry, nullptr, ui::TargetHandle(), kWatch); },
         "00000077", "PathId:777;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Request returns only the newest request, so each case is checked right after its own
        // Run.
        EXPECT_EQ(c.make()->Run(), 0);
        const std::string r = bench.Request();
        EXPECT_NE(r.find(c.command), std::string::npos);
        // Besides Data, every request carries the account id as a separate form field named id.
        EXPECT_NE(r.find("name=\"id\"\r\n\r\n1001\r\n"), std::string::npos);
        EXPECT_NE(r.find(std::string("name=\"Data\"\r\n\r\n") + c.data + "\r\n"), std::string::npos) << r;
    }
    // Unsubscribing one watch leaves its flags 0, subscribing all sets every watch's to 4.
    EXPECT_EQ(bench.session->Watches().Find(kWatch)->flags, 0u);
    // The previous case unsubscribed watch 777 and left its flags 0; subscribing all then sets
    // them to kSms.
    KSubscribePath all(*bench.registry, nullptr, ui::TargetHandle(), bench.rows, -1, kNoListItem, kStageChange,
                       kSubscribeAll);
    EXPECT_EQ(all.Run(), 0);
    EXPECT_EQ(bench.session->Watches().Find(kWatch)->flags, protocol::watchstate::kSms);

    // Deleting takes the watch out of the session and its row out of the table.
    KDeletePath del(*bench.registry, nullptr, ui::TargetHandle(), bench.rows, 0, bench.key);
    // Deleting sends command 00000033 and drops the watch from the session and its row from the
    // table, which the failure test below shows happens only on success.
    EXPECT_EQ(del.Run(), 0);
    EXPECT_NE(bench.Request().find("00000033"), std::string::npos);
    EXPECT_NE(bench.Request().find("name=\"Data\"\r\n\r\nidUser:1001;PathId0(3):777;\r\n"), std::string::npos);
    EXPECT_EQ(bench.session->Watches().Find(kWatch), nullptr);
    EXPECT_FALSE(bench.rows->Find(bench.key).has_value());
}

TEST(WatchOperations, FailuresEndWithTheirStatusAndChangeNothing) {
    struct Case {
        const char* host;
        std::string answer;
        int status;
    };
    // Result 3, a table with no Result and an empty body are expected to end with 7, 6 and 8
    // respectively.
    const Case cases[] = {
        {"127.0.6.132", HttpOk(ResponseTable({{"Result", "3"}})), 7},
        {"127.0.6.133", HttpOk(ResponseTable({{"Other", "0"}})), 6},
        {"127.0.6.134", HttpOk(""), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // Each case gets its own bench and listener, so one failed delete cannot affect the next
        // case.
        OperationBench bench(c.host, [&](const std::string&) { return c.answer; });
        KDeletePath del(*bench.registry, nullptr, ui::TargetHandle(), bench.rows, 0, bench.key);
        EXPECT_EQ(del.Run(), c.status);
        // A failed answer leaves both the session's watch and the table's row in place.
        EXPECT_NE(bench.session->Watches().Find(kWatch), nullptr);
        EXPECT_TRUE(bench.rows->Find(bench.key).has_value());
    }
    // Nobody listens: the transport fails.
    int closedPort = 0;
    {
        // The listener lives only inside this block, so its port is closed by the time a runner
        // connects to it.
        RawListener gone("127.0.6.135", [](const std::string&) { return Ok(); });
        closedPort = gone.Port();
    }
    OperationBench bench("127.0.6.136", [](const std::string&) { return Ok(); });
    // fc.txt is written with the closed listener's host and port and the service addresses are
    // reset, after which the recommend runner is expected to end with 5.
    std::ofstream("fc.txt", std::ios::binary | std::ios::trunc) << "127.0.6.135:" << closedPort;
    ResetServiceAddresses();
    EXPECT_EQ(KPubPathRunner(*bench.registry, nullptr, ui::TargetHandle(), kWatch).Run(), 5);

    // Not logged in, and no main session at all.
    bench.session->RequestStop();
    auto idle = std::make_shared<KLogin>(*bench.registry, kKindMain, ui::TargetHandle());
    bench.registry->AdoptMain(idle);
    EXPECT_EQ(KDeletePath(*bench.registry, nullptr, ui::TargetHandle(), bench.rows, 0, bench.key).Run(), 3);
    // A registry with no main session at all makes the runner end with 4.
    KLoginRegistry empty;
    EXPECT_EQ(KPubPathRunner(empty, nullptr, ui::TargetHandle(), kWatch).Run(), 4);
    // A row that went meanwhile: nothing is sent.
    const size_t sent = bench.server.Requests().size();
    // With its row already removed, the delete returns 0 without sending anything, as the
    // unchanged request count shows.
    bench.rows->Remove(bench.key);
    EXPECT_EQ(KDeletePath(*bench.registry, nullptr, ui::TargetHandle(), bench.rows, 0, bench.key).Run(), 0);
    EXPECT_EQ(bench.server.Requests().size(), sent);
}

}  // namespace
}  // namespace lintara::client
