// The whole road of a new link, from the page to the history, while everything on it is ended
// at bad moments: a news list on loopback grows, kserver (with its checker) is killed and
// started again several times, once in the middle of a check's transaction and once right
// after it, and the client is killed and started again too. Every link the page gains reaches
// the account's history exactly once, and none of the links it showed at first ever does.
// kserver and kwardex run as programs, each on an address of its own (the push port is fixed).
// kserver runs once on its embedded SQLite store and once on a PostgreSQL database (a cluster
// this program starts on loopback).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/sqlite/Sqlite.h"
#include "kserver/Credentials.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/KserverProgram.h"
#include "tests/support/ListPage.h"
#include "tests/support/PgCluster.h"
#include "tests/support/ServiceTestClient.h"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lintara::testing::ChildProcess;
using lintara::testing::KserverProgram;
using lintara::testing::ListPage;
using lintara::testing::Eventually;
namespace service = lintara::kserver::testing;

constexpr int kServicePort = 15982;

bool OnPostgres(const std::string& engine) { return engine == "postgresql"; }
// Each engine's case has addresses of its own, so that both may run at once.
std::string PageHost(const std::string& engine) { return OnPostgres(engine) ? "127.0.42.1" : "127.0.41.1"; }
std::string ServiceHost(const std::string& engine) { return OnPostgres(engine) ? "127.0.42.2" : "127.0.41.2"; }
// The database kserver is given beyond its SQLite file: none, or a new PostgreSQL database.
std::vector<std::string> DatabaseArguments(const std::string& engine) {
    if (!OnPostgres(engine)) return {};
    const std::string url = lintara::testing::PgCluster::Shared().NewDatabase();
    return {"--db", url.empty() ? "postgresql://unavailable" : url};
}
// What kserver is given: its database, and the test's page host, which its checker may load.
std::vector<std::string> ServiceArguments(const std::string& engine) {
    std::vector<std::string> arguments = DatabaseArguments(engine);
    arguments.insert(arguments.end(), {"--allow-private", PageHost(engine)});
    return arguments;
}

std::string Read(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The titles in the history file, oldest first (none while it does not exist).
std::vector<std::string> HistoryTitles(const fs::path& file) {
    std::vector<std::string> titles;
    if (!fs::exists(file)) return titles;
    lintara::sqlite::SqliteDatabase db;
    if (!db.Open(file.string(), 5000)) return titles;
    lintara::sqlite::SqliteStatement st(db, "SELECT title FROM history ORDER BY id");
    while (st.NextRow()) titles.push_back(std::string(st.ColumnText(0).value_or("")));
    return titles;
}

class ExactlyOnceRun : public ::testing::TestWithParam<std::string> {
protected:
    static fs::path Root() { return fs::temp_directory_path() / ("exactly-once-run-" + std::to_string(::getpid())); }

    void SetUp() override {
        if (OnPostgres(GetParam())) {
            ASSERT_EQ(lintara::testing::PgCluster::Shared().Error(), "");
        }
        fs::remove_all(root_);
        fs::create_directories(root_ / "home" / "data");
        fs::create_directories(root_ / "run");
        fs::permissions(root_ / "run", fs::perms::owner_all);
    }
    void TearDown() override {
        client_.Kill();
        service_.Kill();
        if (HasFailure()) {
            std::fprintf(stderr, "--- kserver\n%s\n--- kwardex\n%s\n", service_.Output().c_str(),
                         Read(root_ / "kwardex.out").c_str());
        }
        fs::remove_all(root_);
    }

    // An account with a watch on the page, made over the protocol, that the client's program
    // home then remembers as its own (the client logs in with it at its start).
    void MakeAccount() {
        auto registered = service::Command(service_.At(), 14, {});
        id_ = registered["idUser"];
        ASSERT_FALSE(id_.empty());
        service::Login login;
        login.id = id_;
        login.form = lintara::kserver::PasswordForm(registered["pass"]);
        login.check = service::Command(service_.At(), 15, {{"id", id_}, {"pass", login.form}})["check"];
        service::WatchSpec spec;
        spec.name = "新闻";
        spec.indexUrl = page_.Url();
        spec.pathContent = ListPage::kPath;
        ASSERT_EQ(service::Packet(service::RegisterWatch(service_.At(), login, spec)["Data"])["Result0"], "0");
        service::Command(service_.At(), 25, {{"id", id_}, {"pass", login.form}, {"check", login.check}});
        std::ofstream(root_ / "home" / "fc.txt") << ServiceHost(GetParam()) << ":" << kServicePort;
        std::ofstream(root_ / "home" / "data" / "Wardex.cfg") << "[Wardex]\nCurUserId=" << id_ << "\n";
        fs::create_directories(root_ / "home" / "data" / "users" / id_);
        std::ofstream(root_ / "home" / "data" / "users" / id_ / "user.cfg")
            << "[UserInfo]\nid=" << id_ << "\npass=" << registered["pass"] << "\nencrypt=0\n";
    }

    bool StartClient() {
        return client_.Start({LINTARA_BINARY_DIR "/bin/kwardex", "A"},
                             {{"KWARDEX_HOME", (root_ / "home").string()},
                              {"XDG_RUNTIME_DIR", (root_ / "run").string()},
                              {"QT_QPA_PLATFORM", "offscreen"}},
                             root_ / "kwardex.out");
    }

    // The page gains two links on top, as a news list does.
    void Grow() {
        for (int i = 0; i < 2; ++i) {
            const std::string name = "n" + std::to_string(gained_.size());
            gained_.push_back("新" + name);
            links_.insert(links_.begin(), {name, gained_.back()});
        }
        page_.SetLinks(links_);
    }
    // Waits until the checker has asked for the page `n` more times.
    bool Checks(int n) {
        const int target = page_.Requests() + n;
        return Eventually([&] { return page_.Requests() >= target; }, 60s);
    }
    // A check fault ends the service in the check that finds what Grow() added.
    void EndInACheck(const char* fault) {
        service_.Kill();
        ASSERT_TRUE(service_.Start(fault)) << fault;
        Grow();
        std::optional<int> status = service_.Wait(60s);
        ASSERT_TRUE(status.has_value()) << fault;
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << fault;
        ASSERT_TRUE(service_.Start());
    }

    fs::path History() const { return root_ / "home" / "data" / "users" / id_ / "history.dat"; }
    // The history holds as many messages as the page gained so far (the client reconnects at
    // its own pace: several seconds after a service that went away).
    bool CaughtUp() {
        return Eventually([&] { return HistoryTitles(History()).size() >= gained_.size(); }, 60s);
    }

    const fs::path root_ = Root();
    ListPage page_{PageHost(GetParam())};
    KserverProgram service_{ServiceHost(GetParam()), kServicePort, Root(), ServiceArguments(GetParam())};
    ChildProcess client_;
    std::string id_;
    std::vector<std::pair<std::string, std::string>> links_;
    std::vector<std::string> first_, gained_;
};

}  // namespace

TEST_P(ExactlyOnceRun, APageThatGrowsWhileServiceAndClientAreKilledReachesTheHistoryExactlyOnce) {
    for (int i = 0; i < 5; ++i) {
        links_.push_back({"f" + std::to_string(i), "旧" + std::to_string(i)});
        first_.push_back(links_.back().second);
    }
    page_.SetLinks(links_);
    ASSERT_TRUE(service_.Start());
    MakeAccount();
    ASSERT_TRUE(Eventually([&] { return service_.Output().find("first check of") != std::string::npos; }, 60s));
    ASSERT_TRUE(StartClient());

    // Delivered while everything runs.
    Grow();
    ASSERT_TRUE(CaughtUp());
    // kserver killed at once, and again a little later, each time started again.
    Grow();
    service_.Kill();
    ASSERT_TRUE(service_.Start());
    ASSERT_TRUE(CaughtUp());
    Grow();
    std::this_thread::sleep_for(700ms);
    service_.Kill();
    ASSERT_TRUE(service_.Start());
    // Ended inside a check's transaction, and right after its commit.
    EndInACheck("before-commit");
    EndInACheck("after-commit");
    ASSERT_TRUE(CaughtUp());
    // The client killed while links arrive, and the page growing while it is away.
    Grow();
    ASSERT_TRUE(Checks(1));
    client_.Kill();
    Grow();
    ASSERT_TRUE(Checks(2));
    ASSERT_TRUE(StartClient());
    ASSERT_TRUE(CaughtUp());
    // Both killed together.
    Grow();
    std::this_thread::sleep_for(300ms);
    client_.Kill();
    service_.Kill();
    ASSERT_TRUE(service_.Start());
    ASSERT_TRUE(StartClient());

    // Everything arrives; two more checks and the client's own pace bring nothing more.
    ASSERT_TRUE(CaughtUp());
    ASSERT_TRUE(Checks(2));
    std::this_thread::sleep_for(1s);
    client_.Signal(SIGTERM);
    std::optional<int> ended = client_.Wait(20s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;

    std::vector<std::string> titles = HistoryTitles(History()), expected = gained_;
    std::sort(titles.begin(), titles.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(titles, expected);
    for (const std::string& old : first_) EXPECT_EQ(std::count(titles.begin(), titles.end(), old), 0) << old;
}

INSTANTIATE_TEST_SUITE_P(Engines, ExactlyOnceRun, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
