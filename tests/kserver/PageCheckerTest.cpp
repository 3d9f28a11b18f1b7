// kserver with its page checker on loopback: pages served by the test itself, the real
// checker program (page engine offline), and clients that speak only the protocol; last, the
// kserver program ended in the middle of a check. Every test binds its own address 127.0.23.N
// (the push port is fixed at 6969).

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "kserver/CheckerProcess.h"
#include "kserver/KServer.h"
#include "kserver/PageChecker.h"
#include "kserver/ServiceCore.h"
#include "tests/support/Eventually.h"
#include "tests/support/KserverProgram.h"
#include "tests/support/ListPage.h"
#include "tests/support/ServiceTestClient.h"

using namespace lintara::kserver;
using namespace lintara::kserver::testing;
using namespace std::chrono_literals;
using lintara::testing::ListPage;

namespace {

using PacketFields = std::map<std::string, std::string>;
using lintara::testing::Eventually;

// Options for a server on 127.0.23.octet with the page checker running the kchecker program
// offline, a 1 s hold and a 1 s check interval so checks follow each other within a test's waits;
// TestOptions(1) supplies the rest and its host is replaced.
KServerOptions CheckerOptions(int octet) {
    KServerOptions o = TestOptions(1);
    o.host = "127.0.23." + std::to_string(octet);
    o.holdSeconds = 1;
    o.checker = true;
    o.checkerProgram = LINTARA_BINARY_DIR "/bin/kchecker";
    o.checkerOffline = true;
    o.allowPrivate = {o.host};  // the test's pages share the service's loopback address
    o.checkIntervalSeconds = 1;
    o.loadTimeoutSeconds = 20;
    return o;
}

// The one page the checker knows, as it knows it now.
PageChecker::PageView OnlyPath(KServer& s) {
    // A default-constructed view comes back when the checker knows no page or several, so a caller
    // reading it cannot tell those cases from a page with default figures.
    auto pages = s.Core().Checker()->Pages();
    return pages.size() == 1 ? pages[0] : PageChecker::PageView{};
}

// Waits until the checker has finished `n` more loads of its only path.
bool LoadsDone(KServer& s, int n) {
    // The target is counted from the loads already done when called. Example: loads is 3, n is 1,
    // target 4; the wait ends once loads reaches 4 with no load running, or passes 4 in any state.
    const int target = OnlyPath(s).loads + n;
    return Eventually([&] {
        auto p = OnlyPath(s);
        return p.loads > target || (p.loads == target && !p.loading);
    });
}

// A client logged in with its push session open.
struct Online {
    Login login;
    std::string sessid;
    std::string watchId;
    // Each Poll sends its CHECK with the next channel number, starting at 3, the number the
    // protocol tests give a session's first CHECK.
    int chl = 3;

    // The packets of one CHECK (held up to the server's hold time).
    std::vector<PacketFields> Poll(const ServiceAt& s) {
        std::vector<PacketFields> out;
        // Objects without a string, such as an idle answer at the end of the hold, add no packet.
        for (const PushObject& o : Check(s, sessid, chl++))
            if (o.hasString) out.push_back(Packet(o.data));
        return out;
    }
    // Polls until a packet of `type` arrives; the packets of that type seen by then.
    std::vector<PacketFields> WaitFor(const ServiceAt& s, const std::string& type, std::chrono::seconds limit = 90s) {
        std::vector<PacketFields> got;
        // Packets of `type` are gathered over every poll until at least one has come; on a
        // time-out the list comes back empty, which the callers' size checks catch.
        Eventually([&] {
            for (auto& p : Poll(s))
                if (p["type"] == type) got.push_back(p);
            return !got.empty();
        }, limit);
        return got;
    }
};

// Registers an account, registers the watch, then opens the push session with the login's check
// token; EXPECT rather than ASSERT lets a failed step return empty fields instead of ending the
// test here.
Online WatchOnline(const ServiceAt& s, const WatchSpec& spec) {
    Online c;
    c.login = RegisterAndLogin(s);
    auto answer = RegisterWatch(s, c.login, spec);
    c.watchId = Packet(answer["Data"])["id0"];
    EXPECT_EQ(Packet(answer["Data"])["Result0"], "0");
    c.sessid = Connect(s, c.login.id, c.login.check);
    EXPECT_FALSE(c.sessid.empty());
    return c;
}

// The (URL, Title) items of a link packet.
std::vector<std::pair<std::string, std::string>> Items(PacketFields p) {
    // Reads URL0, URL1 and so on and stops at the first missing index; the packet is taken by
    // value, so operator[] for a missing Title only adds an empty entry to the copy.
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; p.count("URL" + std::to_string(i)); ++i)
        out.emplace_back(p["URL" + std::to_string(i)], p["Title" + std::to_string(i)]);
    return out;
}

std::vector<PacketFields> OfType(const std::vector<PacketFields>& packets, const std::string& type) {
    std::vector<PacketFields> out;
    for (const auto& p : packets)
        if (p.at("type") == type) out.push_back(p);
    return out;
}

class PageCheck : public ::testing::Test {
protected:
    // EXPECT_TRUE rather than ASSERT_TRUE: the server is returned even when Start fails, and the
    // failure is reported with its error text.
    KServer& Start(KServerOptions o) {
        server_ = std::make_unique<KServer>(o);
        std::string error;
        EXPECT_TRUE(server_->Start(&error)) << error;
        return *server_;
    }
    // Every watch uses the page's own URL as its index and the ListPage path; noTitleDup stays off
    // unless asked for.
    WatchSpec Spec(const ListPage& page, bool noTitleDup = false) {
        WatchSpec spec;
        spec.indexUrl = page.Url();
        spec.pathContent = ListPage::kPath;
        spec.noTitleDup = noTitleDup;
        return spec;
    }
    std::unique_ptr<KServer> server_;
};

}  // namespace

// The delay is the interval doubled once per failure, held at the bound. Example: 600 s with 2
// failures gives 2400 s; with 3 it would be 4800 s and is held at 3600 s. With 60 failures the
// bound must hold rather than the doubling overflowing.
TEST(CheckDelay, DoublesAfterEachFailureUpToItsBound) {
    PageCheckerOptions o;
    o.intervalSeconds = 600;
    o.backoffLimitSeconds = 3600;
    const std::pair<int, int> cases[] = {{0, 600}, {1, 1200}, {2, 2400}, {3, 3600}, {4, 3600}, {60, 3600}};
    for (auto [failures, seconds] : cases) EXPECT_EQ(NextCheckDelay(o, failures).count(), seconds) << failures;
    o.backoffLimitSeconds = 10;  // a bound below the interval never shortens it
    EXPECT_EQ(NextCheckDelay(o, 3).count(), 600);
}

TEST_F(PageCheck, ANewLinkReachesEachWatcherOnceAndTheFirstCheckPushesNothing) {
    ListPage page("127.0.23.1");
    KServer& s = Start(CheckerOptions(1));
    Online online = WatchOnline(s, Spec(page));
    // A second account that is away: its links wait for its next login.
    Login away = RegisterAndLogin(s);
    ASSERT_EQ(Packet(RegisterWatch(s, away, Spec(page))["Data"])["Result0"], "0");

    // Two finished loads with unchanged links: the first records them, the second finds nothing
    // new, so the poll below must carry no link packet.
    ASSERT_TRUE(LoadsDone(s, 1));
    ASSERT_TRUE(LoadsDone(s, 1));
    EXPECT_EQ(OnlyPath(s).failures, 0) << OnlyPath(s).lastError;
    EXPECT_TRUE(OfType(online.Poll(s), "2").empty()) << "the first check only records the links";

    // Adds the href "new" titled Delta to the list, the one link neither check has seen.
    page.SetLinks({{"new", "Delta"}, {"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}});
    auto got = online.WaitFor(s, "2");
    ASSERT_EQ(got.size(), 1u);
    // The packet's path field names the watch by the id its registration answered with.
    EXPECT_EQ(got[0]["path"], online.watchId);
    EXPECT_EQ(Items(got[0]), (std::vector<std::pair<std::string, std::string>>{{page.Href("new"), "Delta"}}));

    // Two further loads make sure at least one later check has seen the same link set again.
    ASSERT_TRUE(LoadsDone(s, 2));
    EXPECT_TRUE(OfType(online.Poll(s), "2").empty()) << "a later check pushes the same link again";

    // The away account gets the link once, folded into its offline batch.
    auto answer = Command(s, 15, {{"id", away.id}, {"pass", away.form}, {"lastId", "18446744073709551615"}});
    ASSERT_EQ(answer["Result"], "0");
    std::string sessid = Connect(s, away.id, answer["check"]);
    std::vector<PacketFields> backlog;
    // The new session's first CHECK uses channel 3 and carries the backlog, in which offline
    // packets have type 1.
    for (const PushObject& o : Check(s, sessid, 3))
        if (o.hasString) backlog.push_back(Packet(o.data));
    auto offline = OfType(backlog, "1");
    ASSERT_EQ(offline.size(), 1u);
    EXPECT_EQ(Items(offline[0]), (std::vector<std::pair<std::string, std::string>>{{page.Href("new"), "Delta"}}));
    // done "1" marks the last offline batch of the backlog.
    EXPECT_EQ(offline[0]["done"], "1");
}

TEST_F(PageCheck, AReAddedLinkIsNotNewAndNoTitleDupDropsANewHrefWithAKnownTitle) {
    ListPage page("127.0.23.2");
    KServer& s = Start(CheckerOptions(2));
    Online plain = WatchOnline(s, Spec(page));
    Online noDup = WatchOnline(s, Spec(page, true));
    // Two paths on one page: one load serves both.
    ASSERT_TRUE(Eventually([&] { return OnlyPath(s).paths == 2; }));
    // Both watches sit on one path, so each load serves both of them and the page's request count
    // must match the load count.
    ASSERT_TRUE(LoadsDone(s, 2));
    EXPECT_TRUE(Eventually([&] {
        auto p = OnlyPath(s);
        return !p.loading && page.Requests() == p.loads;
    })) << page.Requests() << " requests, " << OnlyPath(s).loads << " checks";

    page.SetLinks({{"a", "Alpha"}, {"c", "Gamma"}, {"d", "Delta"}});  // b removed, d new
    auto first = plain.WaitFor(s, "2");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Items(first[0]), (std::vector<std::pair<std::string, std::string>>{{page.Href("d"), "Delta"}}));
    // The watch without repeated titles is told of d too, since Delta is a title it has not seen.
    ASSERT_EQ(noDup.WaitFor(s, "2").size(), 1u);

    // b comes back; e is a new address under a title already seen.
    page.SetLinks({{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}, {"d", "Delta"}, {"e", "Alpha"}});
    // b was known before it was removed, so only e reaches the plain watch, under the title Alpha
    // it already knew.
    auto second = plain.WaitFor(s, "2");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(Items(second[0]), (std::vector<std::pair<std::string, std::string>>{{page.Href("e"), "Alpha"}}));

    page.SetLinks({{"a", "Alpha"}, {"b", "Beta"}, {"f", "Foxtrot"}, {"g", "Foxtrot"}});
    // The watch without repeated titles heard nothing of e, and of f and g only f.
    auto third = noDup.WaitFor(s, "2");
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(Items(third[0]), (std::vector<std::pair<std::string, std::string>>{{page.Href("f"), "Foxtrot"}}));
    auto plainThird = plain.WaitFor(s, "2");
    ASSERT_EQ(plainThird.size(), 1u);
    // The plain watch gets f and g in one packet, because a repeated title does not filter it.
    EXPECT_EQ(Items(plainThird[0]).size(), 2u);
}

TEST_F(PageCheck, AFailingPageBacksOffPushesNothingSwitchesOffAndComesBack) {
    ListPage page("127.0.23.3");
    KServerOptions o = CheckerOptions(3);
    o.backoffLimitSeconds = 4;
    // A bound of 4 s keeps the backed-off delays short; after 1 s of failing the watch is switched
    // off.
    o.switchOffAfterSeconds = 1;
    KServer& s = Start(o);
    Online c = WatchOnline(s, Spec(page));
    ASSERT_TRUE(LoadsDone(s, 1));

    // The new link is set while the page fails, so it can only be found once the page answers
    // again.
    page.SetMode(ListPage::Mode::Error);
    page.SetLinks({{"new", "Delta"}, {"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}});
    // A type 12 packet reports a watch's switch: e0 "0" is off here, and e0 "1" is on after the
    // page recovers.
    auto off = c.WaitFor(s, "12");
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0]["PathId0"], c.watchId);
    EXPECT_EQ(off[0]["e0"], "0");
    // The packet may arrive before the worker has counted the failure that sent it.
    ASSERT_TRUE(Eventually([&] { return OnlyPath(s).failures >= 2; }));
    auto failing = OnlyPath(s);
    // The same interval and bound as the server's options, so the delay the checker reports can be
    // computed here. Example: 2 failures give 1 s doubled twice, 4 s, which is also the bound.
    PageCheckerOptions timing;
    timing.intervalSeconds = 1;
    timing.backoffLimitSeconds = 4;
    EXPECT_EQ(failing.nextDelay, NextCheckDelay(timing, failing.failures));
    EXPECT_GT(failing.nextDelay.count(), 1);
    // The recorded error must mention 500.
    EXPECT_NE(failing.lastError.find("500"), std::string::npos) << failing.lastError;
    // In the admin view a switched-off watch shows state 2.
    EXPECT_NE(AdminGet(s, "/admin/watches?user=" + c.login.id).find("\"state\":2"), std::string::npos);

    page.SetMode(ListPage::Mode::Ok);
    std::vector<PacketFields> seen;
    // Every packet up to the first link packet is kept, so the switch-on packet must be among
    // them.
    ASSERT_TRUE(Eventually([&] {
        for (auto& p : c.Poll(s)) seen.push_back(p);
        return !OfType(seen, "2").empty();
    }));
    auto on = OfType(seen, "12");
    ASSERT_EQ(on.size(), 1u) << "switched on before the new link arrives";
    EXPECT_EQ(on[0]["e0"], "1");
    auto links = OfType(seen, "2");
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(Items(links[0]), (std::vector<std::pair<std::string, std::string>>{{page.Href("new"), "Delta"}}));
    // The packets wake the poll as they commit, a moment before the worker counts the success.
    EXPECT_TRUE(Eventually([&] { return OnlyPath(s).failures == 0; })) << OnlyPath(s).failures;
}

TEST_F(PageCheck, ACheckerKilledMidLoadIsRestartedAndTheServiceKeepsAnswering) {
    ListPage page("127.0.23.4");
    KServer& s = Start(CheckerOptions(4));
    Online c = WatchOnline(s, Spec(page));
    ASSERT_TRUE(LoadsDone(s, 1));
    page.SetMode(ListPage::Mode::Hang);
    // The kill must land mid-load: the page is holding a request and the checker reports the path
    // as loading.
    ASSERT_TRUE(Eventually([&] { return page.Holding() > 0 && OnlyPath(s).loading; }));
    auto pids = s.Core().Checker()->CheckerPids();
    ASSERT_FALSE(pids.empty());
    // The start count is read before the kill, so a restart shows up as a higher count.
    const int starts = s.Core().Checker()->CheckerStarts();
    for (pid_t pid : pids) ASSERT_EQ(kill(pid, SIGKILL), 0);

    // The service answers while the checker is gone.
    Login other = RegisterAndLogin(s);
    EXPECT_FALSE(other.check.empty());
    EXPECT_EQ(Get(s.BaseUrl() + "/health").body, "ok\n");
    // The lost load counts as a failure, and its error says the checker died.
    ASSERT_TRUE(Eventually([&] { return OnlyPath(s).failures > 0; }));
    EXPECT_NE(OnlyPath(s).lastError.find("died"), std::string::npos) << OnlyPath(s).lastError;

    page.SetMode(ListPage::Mode::Ok);
    page.SetLinks({{"new", "Delta"}, {"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}});
    auto got = c.WaitFor(s, "2");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Items(got[0]), (std::vector<std::pair<std::string, std::string>>{{page.Href("new"), "Delta"}}));
    // The new link came through a checker started after the kill.
    EXPECT_GT(s.Core().Checker()->CheckerStarts(), starts);
}

TEST_F(PageCheck, APageThatNeverAnswersIsGivenUpAtTheLoadTimeLimit) {
    ListPage page("127.0.23.9");
    KServerOptions o = CheckerOptions(9);
    // A 1 s load limit, well below how long the hanging page holds a request.
    o.loadTimeoutSeconds = 1;
    KServer& s = Start(o);
    Online c = WatchOnline(s, Spec(page));
    ASSERT_TRUE(LoadsDone(s, 1));
    page.SetMode(ListPage::Mode::Hang);
    ASSERT_TRUE(Eventually([&] { return OnlyPath(s).failures > 0; }));
    EXPECT_NE(OnlyPath(s).lastError.find("did not finish loading within 1 s"), std::string::npos)
        << OnlyPath(s).lastError;
    // The count is read after the time-out failure; the link then arrives with no new start of the
    // checker.
    const int starts = s.Core().Checker()->CheckerStarts();
    page.SetMode(ListPage::Mode::Ok);
    page.SetLinks({{"new", "Delta"}, {"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}});
    ASSERT_EQ(c.WaitFor(s, "2").size(), 1u);
    EXPECT_EQ(s.Core().Checker()->CheckerStarts(), starts) << "the engine gave up by itself; no restart was needed";
}

TEST_F(PageCheck, AHundredAccountsWatchingOnePathCauseOneLoadPerCheck) {
    ListPage page("127.0.23.5");
    KServerOptions o = CheckerOptions(5);
    // Four slots give room for parallel loads, yet one path must still be loaded only once per
    // check.
    o.checkerSlots = 4;
    KServer& s = Start(o);
    std::vector<Login> logins;
    for (int i = 0; i < 100; ++i) {
        logins.push_back(RegisterAndLogin(s));
        // The index in the message names which registration failed.
        ASSERT_EQ(Packet(RegisterWatch(s, logins.back(), Spec(page))["Data"])["Result0"], "0") << i;
    }
    // Three loads with all hundred watches registered before the request counts are compared.
    ASSERT_TRUE(LoadsDone(s, 3));
    ASSERT_EQ(s.Core().Checker()->Pages().size(), 1u);
    // Between two checks the page has been asked for exactly once per check.
    auto oneRequestPerCheck = [&] {
        return Eventually([&] {
            auto p = OnlyPath(s);
            // Compared only while no load is running, when the counts cannot be one apart.
            return !p.loading && page.Requests() == p.loads;
        });
    };
    EXPECT_TRUE(oneRequestPerCheck()) << page.Requests() << " requests, " << OnlyPath(s).loads << " checks";

    page.SetLinks({{"new", "Delta"}, {"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}});
    ASSERT_TRUE(LoadsDone(s, 2));
    for (const Login& l : logins) {
        const auto user = std::stoull(l.id);
        int links = 0;
        // Reads the account's stored packets from id 0 (up to 1000) and counts type 2: every
        // account must hold the new link exactly once.
        for (const StoredPacket& p : s.Core().Store().PacketsAfter(user, 0, 1000))
            if (p.type == 2) ++links;
        EXPECT_EQ(links, 1) << l.id;
    }
    EXPECT_TRUE(oneRequestPerCheck()) << page.Requests() << " requests, " << OnlyPath(s).loads << " checks";
}

TEST_F(PageCheck, LoadsRunAtMostSlotsAtOnceAndOnePerHost) {
    // Three pages on two hosts, all holding their requests.
    ListPage a1("127.0.23.6"), a2("127.0.23.6"), b("127.0.23.7");
    // The pages hold their requests from the start, so the first loads stay running.
    for (ListPage* p : {&a1, &a2, &b}) p->SetMode(ListPage::Mode::Hang);
    KServerOptions o = CheckerOptions(6);
    // The second host must be allowed too, since only the service's own address is.
    o.allowPrivate.push_back("127.0.23.7");
    o.checkerSlots = 2;
    KServer& s = Start(o);
    // The returned clients are dropped at once; only the registered watches matter here.
    for (ListPage* p : {&a1, &a2, &b}) WatchOnline(s, Spec(*p));
    // One load per host: one of the two pages on .6 and the page on .7, which fills both slots.
    ASSERT_TRUE(Eventually([&] { return a1.Holding() + a2.Holding() == 1 && b.Holding() == 1; }));
    std::this_thread::sleep_for(1500ms);  // room for a wrong third load to start
    EXPECT_EQ(a1.Holding() + a2.Holding(), 1);
    int loading = 0;
    // Each page's loading flag counts as 0 or 1.
    for (auto& p : s.Core().Checker()->Pages()) loading += p.loading;
    EXPECT_EQ(loading, 2);
    for (ListPage* p : {&a1, &a2, &b}) p->SetMode(ListPage::Mode::Ok);
    // Once released, both pages on .6 are asked for, so the per-host rule delays a load and does
    // not drop it.
    ASSERT_TRUE(Eventually([&] { return a1.Requests() > 0 && a2.Requests() > 0; }));
}

TEST_F(PageCheck, TheDemoListGrowsOnAnAdminPost) {
    KServer& s = Start(CheckerOptions(8));
    const std::string before = Get(s.BaseUrl() + "/demo/").body;
    // Before any post the demo list has its fifth item and no sixth.
    EXPECT_NE(before.find("演示新闻第5条"), std::string::npos);
    EXPECT_EQ(before.find("演示新闻第6条"), std::string::npos);
    // The admin post adds one item and reports the new count of 6.
    EXPECT_NE(AdminPost(s, "/admin/demo-grow", "{}").find("\"items\":6"), std::string::npos);
    const std::string after = Get(s.BaseUrl() + "/demo/").body;
    EXPECT_NE(after.find("<a href=\"/demo/news/6.html\">演示新闻第6条</a>"), std::string::npos);
    EXPECT_NE(Get(s.BaseUrl() + "/demo/news/6.html").body.find("演示新闻第6条"), std::string::npos);
    long status = 0;
    // A second post also answers 200.
    AdminPost(s, "/admin/demo-grow", "{}", &status);
    EXPECT_EQ(status, 200);
    // An item that was never added answers 404.
    HttpReply missing = Get(s.BaseUrl() + "/demo/news/99.html");
    EXPECT_EQ(missing.status, 404);
}

TEST(CheckFault, AServiceEndedInTheMiddleOfACheckLosesNoLinkAndRepeatsNone) {
    struct Case {
        const char* fault;
        const char* host;
    } cases[] = {{"before-commit", "127.0.23.21"}, {"after-commit", "127.0.23.22"}};
    // The cases run in turn, each with its own program address and data folder, and share one page
    // on .20.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("check-fault-" + std::to_string(getpid()) + "-" + c.fault);
        // Leftovers of an earlier run with the same name are cleared before the program starts.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Gone however the case ends (after the program, which is declared later).
        struct RemovedAtEnd {
            std::filesystem::path path;
            ~RemovedAtEnd() { std::filesystem::remove_all(path); }
        } removed{folder};
        ListPage page("127.0.23.20");
        // The program serves on the case's host at port 15981, keeps its data in the folder, and
        // may load pages on .20.
        lintara::testing::KserverProgram program(c.host, 15981, folder, {"--allow-private", "127.0.23.20"});
        // The program is started with the fault point, at which it ends itself during the check
        // that finds the new link.
        ASSERT_TRUE(program.Start(c.fault)) << program.Output();
        const ServiceAt at = program.At();
        WatchSpec spec;
        spec.indexUrl = page.Url();
        spec.pathContent = ListPage::kPath;
        Online online = WatchOnline(at, spec);
        // The program's output must show its first check before the new link is set; otherwise the
        // link would be in the first check, which only records links.
        ASSERT_TRUE(Eventually([&] { return program.Output().find("first check of") != std::string::npos; }))
            << program.Output();

        // The check that finds the new link ends the service at the fault's point.
        page.SetLinks({{"new", "Delta"}, {"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}});
        std::optional<int> status = program.Wait(90s);
        ASSERT_TRUE(status.has_value());
        // The program must have ended by SIGABRT, the fault's way of stopping it.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << *status;

        // Started again, it tells the watcher of the link once: the link still new to the next
        // check (its packet was never committed), or its packet as it was committed.
        ASSERT_TRUE(program.Start()) << program.Output();
        // The all-ones lastId logs in as a client that has stored nothing, so a committed packet
        // comes back in the backlog.
        auto login = Command(at, 15, {{"id", online.login.id}, {"pass", online.login.form}, {"lastId", "18446744073709551615"}});
        ASSERT_EQ(login["Result"], "0");
        online.sessid = Connect(at, online.login.id, login["check"]);
        ASSERT_FALSE(online.sessid.empty());
        std::vector<std::string> told;
        // Collects the URLs of any packet with items, live link packets or offline batches alike.
        auto poll = [&] {
            for (PacketFields& p : online.Poll(at))
                for (const auto& [url, title] : Items(p)) told.push_back(url);
        };
        ASSERT_TRUE(Eventually([&] {
            poll();
            return !told.empty();
        }));
        // Two more checks (each asks for the page once) tell nothing more.
        const int loads = page.Requests();
        // Polling goes on while the page is asked for at least three more times, so a repeated
        // push would be seen.
        ASSERT_TRUE(Eventually([&] {
            poll();
            return page.Requests() >= loads + 3;
        }));
        // One last poll picks up anything the final check pushed.
        poll();
        EXPECT_EQ(told, std::vector<std::string>{page.Href("new")});
    }
}

namespace {

// A page of the test's that sends its visitor somewhere else.
class Redirector {
public:
    // Binds any free port on the given host, serves on its own thread, and waits until the server
    // runs, so Url() is valid once the constructor returns.
    Redirector(const std::string& host, std::string target) : host_(host), target_(std::move(target)) {
        // Every request for /go is answered with a redirect to the target.
        server_.Get("/go", [this](const httplib::Request&, httplib::Response& res) { res.set_redirect(target_); });
        port_ = server_.bind_to_any_port(host_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~Redirector() {
        // listen_after_bind blocks until stop(), so stop must come before join.
        server_.stop();
        thread_.join();
    }
    std::string Url() const { return "http://" + host_ + ":" + std::to_string(port_) + "/go"; }
    int Port() const { return port_; }

private:
    std::string host_, target_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace

TEST_F(PageCheck, APageOffThePublicWebIsNeverLoadedAndItsWatchIsSwitchedOff) {
    // The service and an allowed redirecting page on .10; the list page on .11 is not allowed.
    ListPage inside("127.0.23.11");
    Redirector redirect("127.0.23.10", inside.Url());
    KServerOptions o = CheckerOptions(10);
    // Only the redirector's host and port are allowed; the list page on .11 is not.
    o.allowPrivate = {"127.0.23.10:" + std::to_string(redirect.Port())};
    KServer& s = Start(o);

    WatchSpec direct = Spec(inside);
    WatchSpec redirected = Spec(inside);
    redirected.indexUrl = redirect.Url();
    // The page is watched directly and through the allowed redirect; each watch must be switched
    // off in the same way.
    for (const WatchSpec& spec : {direct, redirected}) {
        SCOPED_TRACE(spec.indexUrl);
        Online c = WatchOnline(s, spec);
        auto off = c.WaitFor(s, "12");
        ASSERT_EQ(off.size(), 1u);
        EXPECT_EQ(off[0]["PathId0"], c.watchId);
        EXPECT_EQ(off[0]["e0"], "0");
        EXPECT_NE(AdminGet(s, "/admin/watches?user=" + c.login.id).find("\"state\":2"), std::string::npos);
    }
    for (const auto& page : s.Core().Checker()->Pages()) {
        SCOPED_TRACE(page.url);
        // rfind at position 0 tests for a prefix: every page's error must begin with "refused: ".
        EXPECT_EQ(page.lastError.rfind("refused: ", 0), 0u) << page.lastError;
        // Even the redirected watch names .11, the address the redirect leads to.
        EXPECT_NE(page.lastError.find("127.0.23.11 is a loopback address"), std::string::npos) << page.lastError;
    }
    EXPECT_EQ(inside.Requests(), 0) << "not one request reached the refused page";
}

TEST(CheckerJobs, EachCheckStartsWithoutTheCookiesAndStorageOfTheLast) {
    // The page remembers its visitor by a cookie and by local storage, and lists what it found.
    httplib::Server site;
    // Atomic because the handler runs on the server's thread while the test reads the count.
    std::atomic<int> withCookie{0};
    site.Get("/list", [&](const httplib::Request& req, httplib::Response& res) {
        // The cookie link appears only when the request carries a Cookie header, and the page's
        // script adds the storage link only when local storage already holds the key.
        const bool known = req.has_header("Cookie");
        if (known) ++withCookie;
        res.set_header("Set-Cookie", "seen=1; Max-Age=3600");
        res.set_content(std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><ul>") +
                            (known ? "<li><a href=\"/cookie\">cookie</a></li>" : "") +
                            "<li><a href=\"/fresh\">fresh</a></li><li><a href=\"/also\">also</a></li><li><a href=\"/more\">more</a></li></ul><script>"
                            "if (localStorage.getItem('seen')) { var li = document.createElement('li');"
                            " li.innerHTML = '<a href=\"/storage\">storage</a>'; document.querySelector('ul').prepend(li); }"
                            "localStorage.setItem('seen', '1');</script></body></html>",
                        "text/html");
    });
    const int port = site.bind_to_any_port("127.0.23.12");
    std::thread serving([&] { site.listen_after_bind(); });
    // The destructor stops the site and joins its thread however the test ends, an early ASSERT
    // return included.
    struct Stopped {
        httplib::Server& site;
        std::thread& serving;
        ~Stopped() {
            site.stop();
            serving.join();
        }
    } stopped{site, serving};
    while (!site.is_running()) std::this_thread::sleep_for(1ms);

    CheckerProcess checker({LINTARA_BINARY_DIR "/bin/kchecker", "--timeout", "20", "--offline", "--allow-private",
                            "127.0.23.12"},
                           true);
    std::atomic<bool> stop{false};
    // One job for the list path; its id is raised before each run, so the two runs use ids 2 and
    // 3.
    CheckJob job{1, "http://127.0.23.12:" + std::to_string(port) + "/list", "", {{1, ListPage::kPath}}};
    for (int check = 0; check < 2; ++check) {
        SCOPED_TRACE(check);
        ++job.id;
        std::string error;
        // Each run is allowed 60 s; the stop flag stays false.
        auto result = checker.Run(job, 60s, stop, &error);
        ASSERT_TRUE(result) << error;
        ASSERT_TRUE(result->ok) << result->error;
        ASSERT_EQ(result->paths.size(), 1u);
        std::vector<std::string> titles;
        for (const CheckLink& link : result->paths[0].links) titles.push_back(link.title);
        // Exactly the three plain links: neither the cookie link nor the storage link, so the
        // second run kept nothing of the first.
        EXPECT_EQ(titles, (std::vector<std::string>{"fresh", "also", "more"}));
    }
    EXPECT_EQ(checker.Starts(), 1) << "both checks ran in the same checker process";
    // No request ever carried a Cookie header.
    EXPECT_EQ(withCookie.load(), 0);
}

TEST(CheckerJobs, TheCheckerGetsNoSecretOfTheService) {
    // The file name holds the process id, so parallel runs do not share it.
    const auto file = std::filesystem::temp_directory_path() / ("checker-env-" + std::to_string(getpid()));
    ::setenv("KSERVER_ADMIN_TOKEN", "secret-token", 1);
    ::setenv("LC_TIME", "C", 1);
    // The checker is a shell that writes its environment to the file.
    CheckerProcess checker({"/bin/sh", "-c", "env > " + file.string()}, true);
    std::atomic<bool> stop{false};
    std::string error;
    // The run fails, since the shell answers nothing a checker would; only the environment it was
    // given matters.
    EXPECT_FALSE(checker.Run(CheckJob{1, "http://example.com/", "", {{1, "x"}}}, 10s, stop, &error));
    ::unsetenv("KSERVER_ADMIN_TOKEN");
    std::ifstream in(file);
    // Reads the whole file into one string.
    const std::string seen((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(file);
    EXPECT_EQ(seen.find("secret-token"), std::string::npos) << seen;
    // LC_TIME must pass through, though the token does not.
    EXPECT_NE(seen.find("LC_TIME=C"), std::string::npos) << seen;

    // A null-terminated list like environ; the filter must keep PATH, LANG and HOME, in input
    // order, and drop every other entry, including the one without '='.
    const char* environment[] = {"KSERVER_ADMIN_TOKEN=t", "PATH=/usr/bin", "DISPLAY=:0", "PGPASSWORD=p",
                                 "LANG=zh_CN.UTF-8", "QTWEBENGINE_CHROMIUM_FLAGS=--no-proxy-server",
                                 "HOME=/home/k", "AWS_SECRET_ACCESS_KEY=x", "NOEQUALS", nullptr};
    EXPECT_EQ(CheckerEnvironment(environment),
              (std::vector<std::string>{"PATH=/usr/bin", "LANG=zh_CN.UTF-8", "HOME=/home/k"}));
}
