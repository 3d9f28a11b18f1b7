// Page checks as shared work: two kchecker workers (--db, no kserver beside them) and one
// kserver front end on one PostgreSQL database (a cluster this program starts), pages served
// on loopback by the test itself. Every address here is 127.0.26.N.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kserver/store/Pg.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/KserverProgram.h"
#include "tests/support/ListPage.h"
#include "tests/support/PgCluster.h"
#include "tests/support/ServiceTestClient.h"
#include "tests/support/TestFolder.h"

using namespace lintara::kserver::testing;
using namespace std::chrono_literals;
using lintara::testing::TestFolder;
using lintara::testing::ChildProcess;
using lintara::testing::ListPage;
using lintara::testing::Eventually;

namespace {

constexpr int kServicePort = 15926;
constexpr int kIntervalSeconds = 2;

// A worker of the shared database: two loads at once, a short interval and a short lease.
bool StartWorker(ChildProcess& worker, const std::string& db, const std::filesystem::path& output) {
    return worker.Start({LINTARA_BINARY_DIR "/bin/kchecker", "--db", db, "--workers", "2", "--check-interval",
                         std::to_string(kIntervalSeconds), "--lease", "3", "--timeout", "10", "--offline",
                         "--allow-private", "127.0.26.2", "--allow-private", "127.0.26.3"},
                        {}, output);
}

// The worker leasing `page` now, by its pid (worker names are host:pid:n), or -1.
pid_t LeaseHolder(const std::string& db, const std::string& page) {
    std::string error;
    auto connection = lintara::kserver::pg::Connect(db, &error);
    if (!connection) return -1;
    lintara::kserver::pg::Session s(connection.get());
    auto r = s.Run("SELECT lease_owner FROM check_queue WHERE page = $1::bytea",
                   lintara::kserver::pg::Params().Bytes(page));
    if (s.Failed() || r.Rows() != 1) return -1;
    const std::string owner = r.Bytes(0, 0);
    const size_t first = owner.find(':'), second = owner.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) return -1;
    return static_cast<pid_t>(std::stol(owner.substr(first + 1, second - first - 1)));
}

// A client watching every page through two paths each, its push session open; it keeps every
// link it was told, per watch.
struct Watcher {
    Login login;
    std::string sessid;
    int chl = 3;
    std::map<std::string, std::vector<std::string>> told;  // watch id → hrefs, as told

    void Poll(const ServiceAt& at) {
        for (const PushObject& o : Check(at, sessid, chl++)) {
            if (!o.hasString) continue;
            auto p = Packet(o.data);
            if (p["type"] != "2") continue;
            for (int i = 0; p.count("URL" + std::to_string(i)); ++i) told[p["path"]].push_back(p["URL" + std::to_string(i)]);
        }
    }
};

}  // namespace

TEST(CheckerWorkers, TwoWorkersShareThePagesOneLoadPerIntervalEveryLinkToEveryWatcherOnceAndADeadWorkersPageMovesOn) {
    const std::string db = lintara::testing::PgCluster::Shared().NewDatabase();
    ASSERT_FALSE(db.empty()) << lintara::testing::PgCluster::Shared().Error();
    const TestFolder folder("kchecker-workers");
    lintara::testing::KserverProgram front("127.0.26.1", kServicePort, folder.Make("front"),
                                           {"--db", db, "--no-checker", "--hold", "1"});
    ASSERT_TRUE(front.Start()) << front.Output();
    const ServiceAt at = front.At();

    // Three pages, two of them on one host; each watched through two paths by every watcher.
    ListPage p1("127.0.26.2"), p2("127.0.26.3"), p3("127.0.26.3");
    std::vector<ListPage*> pages = {&p1, &p2, &p3};
    std::vector<Watcher> watchers(3);
    std::set<std::string> watchIds;
    for (Watcher& w : watchers) {
        w.login = RegisterAndLogin(at);
        for (ListPage* page : pages)
            for (bool noTitleDup : {false, true}) {
                WatchSpec spec;
                spec.indexUrl = page->Url();
                spec.pathContent = ListPage::kPath;
                spec.noTitleDup = noTitleDup;
                auto added = Packet(RegisterWatch(at, w.login, spec)["Data"]);
                ASSERT_EQ(added["Result0"], "0");
                watchIds.insert(added["id0"]);
            }
        w.sessid = Connect(at, w.login.id, w.login.check);
        ASSERT_FALSE(w.sessid.empty());
    }

    ChildProcess a, b;
    ASSERT_TRUE(StartWorker(a, db, folder.path / "a.out"));
    ASSERT_TRUE(StartWorker(b, db, folder.path / "b.out"));
    ASSERT_TRUE(Eventually([&] { return p1.Requests() > 0 && p2.Requests() > 0 && p3.Requests() > 0; }, 60s));

    // The pages grow; every new link reaches every watch of every watcher, once.
    std::map<ListPage*, std::vector<std::pair<std::string, std::string>>> links;
    for (ListPage* page : pages) links[page] = {{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}};  // as they start
    std::vector<std::string> expected[3];  // per page, in the order they appeared
    auto grow = [&](int round) {
        for (size_t i = 0; i < pages.size(); ++i) {
            const std::string name = "n" + std::to_string(round) + "p" + std::to_string(i);
            links[pages[i]].insert(links[pages[i]].begin(), {name, "新闻 " + name});
            pages[i]->SetLinks(links[pages[i]]);
            expected[i].push_back(pages[i]->Href(name));
        }
    };
    auto allTold = [&] {
        for (Watcher& w : watchers) w.Poll(at);
        size_t want = 0, got = 0;
        for (const auto& e : expected) want += 2 * e.size() * watchers.size();
        for (const Watcher& w : watchers)
            for (const auto& [watch, hrefs] : w.told) got += hrefs.size();
        return got >= want;
    };
    // What the workers and the watchers saw, for a failure's message.
    auto story = [&] {
        std::string out;
        for (const char* name : {"a.out", "b.out"}) {
            std::ifstream in(folder.path / name);
            out += std::string(name) + ":\n" + std::string(std::istreambuf_iterator<char>(in), {});
        }
        for (const Watcher& w : watchers)
            for (const auto& [watch, hrefs] : w.told) out += w.login.id + "/" + watch + ": " + std::to_string(hrefs.size()) + "\n";
        for (ListPage* page : pages) out += page->Url() + ": " + std::to_string(page->Requests()) + " request(s)\n";
        std::string error;
        if (auto connection = lintara::kserver::pg::Connect(db, &error)) {
            lintara::kserver::pg::Session s(connection.get());
            auto r = s.Run("SELECT convert_from(page, 'UTF8') || ' due ' || (due - extract(epoch from now())::bigint) || ' lease '"
                           " || convert_from(lease_owner, 'UTF8') || ' failures ' || failures FROM check_queue");
            for (int i = 0; i < r.Rows(); ++i) out += r.Bytes(i, 0) + "\n";
        }
        return out;
    };
    for (int round = 0; round < 2; ++round) {
        grow(round);
        ASSERT_TRUE(Eventually(allTold, 60s)) << "round " << round << "\n" << story();
    }

    // One worker is killed in the middle of a load; the other takes its page once the lease ends.
    p1.SetMode(ListPage::Mode::Hang);
    ASSERT_TRUE(Eventually([&] { return p1.Holding() > 0; }, 60s));
    const pid_t holder = LeaseHolder(db, p1.Url());
    ASSERT_TRUE(holder == a.Pid() || holder == b.Pid()) << holder;
    ChildProcess& dead = holder == a.Pid() ? a : b;
    ChildProcess& alive = holder == a.Pid() ? b : a;
    dead.Kill();
    ASSERT_TRUE(alive.Running());
    const int before = p1.Requests();
    p1.SetMode(ListPage::Mode::Ok);
    grow(2);
    ASSERT_TRUE(Eventually(allTold, 60s)) << story();
    EXPECT_GT(p1.Requests(), before);  // only the surviving worker is left to load it

    // Nothing comes twice, however long one waits.
    const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(2 * kIntervalSeconds);
    while (std::chrono::steady_clock::now() < settle) allTold();
    for (const Watcher& w : watchers) {
        ASSERT_EQ(w.told.size(), 6u) << w.login.id;
        for (const auto& [watch, hrefs] : w.told) {
            EXPECT_TRUE(watchIds.count(watch)) << watch;
            std::multiset<std::string> seen(hrefs.begin(), hrefs.end());
            for (const std::string& href : seen) EXPECT_EQ(seen.count(href), 1u) << href << " told twice to " << watch;
        }
        size_t all = 0;
        for (const auto& [watch, hrefs] : w.told) all += hrefs.size();
        EXPECT_EQ(all, 2 * (expected[0].size() + expected[1].size() + expected[2].size())) << w.login.id;
    }

    // Each page was loaded once per interval, whatever its paths and watchers and however many
    // workers: due times are whole seconds, so two loads of a page are never less than
    // interval - 1 apart (two workers loading it at once would be a few milliseconds apart).
    for (ListPage* page : pages) {
        auto times = page->RequestTimes();
        for (size_t i = 1; i < times.size(); ++i) {
            const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
            EXPECT_GE(gap.count(), (kIntervalSeconds - 1) * 1000 - 100) << page->Url() << " request " << i;
        }
    }
}
