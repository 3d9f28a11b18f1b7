// The page checker on loopback pages. Every figure is a ratio to a bare page load (the page
// engine loading the same page in this process, no snapshot, no path) measured in the same
// iterations, so machines of any speed compare.
//   check: one job through a running checker process (frame out, load, snapshot, path
//          evaluation, frame back), reported also as checks per minute for one slot;
//   service cost per watch: what kserver spends on one check result of a path watched by W
//          accounts (record the links, publish one new link to each), divided by W.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "common/packets/KStrPacker.h"
#include "kserver/CheckerProcess.h"
#include "kserver/PageChecker.h"
#include "kserver/store/SqliteStore.h"
#include "platform/page/PageEngine.h"

using namespace lintara;
using namespace lintara::kserver;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kHost[] = "127.0.9.41";
constexpr int kLinks = 50;
constexpr char kListPath[] =
    "#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,UL///0/0/0/0,LI///0/0/0/0,A///0/0/0/0,";

// A news list of kLinks items whose newest item changes on every request.
class ListServer {
public:
    ListServer() {
        server_.Get("/list", [this](const httplib::Request&, httplib::Response& res) {
            const int top = ++served_;
            std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><ul>";
            for (int i = top; i > top - kLinks; --i)
                html += "<li><a href=\"/item/" + std::to_string(i) + "\">新闻 " + std::to_string(i) + "</a></li>";
            res.set_content(html + "</ul></body></html>", "text/html; charset=utf-8");
        });
        port_ = server_.bind_to_any_port(kHost);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ListServer() {
        server_.stop();
        thread_.join();
    }
    std::string Url() const { return "http://" + std::string(kHost) + ":" + std::to_string(port_) + "/list"; }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> served_{kLinks};
};

ListServer& Pages() {
    static ListServer pages;
    return pages;
}

// Made and dropped by main while the application object lives.
std::unique_ptr<page::PageEngine> engine;

page::PageEngine& Engine() { return *engine; }

// One bare load of the list page; its seconds.
double BareLoad() {
    const auto t0 = Clock::now();
    std::string error;
    if (!Engine().LoadUrl(QUrl(QString::fromStdString(Pages().Url())), &error)) return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_CheckThroughChecker(benchmark::State& state) {
    CheckerProcess checker({LINTARA_BINARY_DIR "/bin/kchecker", "--timeout", "30", "--offline", "--allow-private", kHost},
                           true);
    std::atomic<bool> stop{false};
    CheckJob job{0, Pages().Url(), "", 1, kListPath};
    std::string error;
    if (!checker.Run(job, std::chrono::seconds(60), stop, &error)) {  // the engine's start is not a check
        state.SkipWithError(error.c_str());
        return;
    }
    double checks = 0, bare = 0;
    for (auto _ : state) {
        ++job.id;
        const auto t0 = Clock::now();
        auto result = checker.Run(job, std::chrono::seconds(60), stop, &error);
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!result || !result->ok || result->links.size() != kLinks) {
            state.SkipWithError(result ? result->error.c_str() : error.c_str());
            break;
        }
        const double b = BareLoad();
        if (b < 0) {
            state.SkipWithError("bare load failed");
            break;
        }
        checks += t;
        bare += b;
        state.SetIterationTime(t);
    }
    if (checks <= 0 || bare <= 0) return;
    state.counters["checks_per_minute"] = benchmark::Counter(60.0 * double(state.iterations()) / checks);
    state.counters["bare_loads_per_minute"] = benchmark::Counter(60.0 * double(state.iterations()) / bare);
    state.counters["ratio_to_bare_load"] = benchmark::Counter(checks / bare);
}
BENCHMARK(BM_CheckThroughChecker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ServiceCostPerWatch(benchmark::State& state) {
    const int watchers = static_cast<int>(state.range(0));
    SqliteStore store;
    std::string error;
    if (!store.Open(":memory:", &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    PageChecker checker(store, PageCheckerOptions{}, nullptr);  // never started: no processes
    KStrPacker path;
    path.AddField("IndexURL", Pages().Url().c_str(), 0, 1);
    path.AddField("iMethod", "1", 0, 1);
    path.AddBytes("PathContent", kListPath);
    const std::string pathPlain(path.GetText());
    const int64_t now = std::time(nullptr);
    for (int i = 0; i < watchers; ++i) {
        auto user = store.CreateAccount(StoredPassword{"", "s", "h"}, now);
        Watch w;
        w.userId = user.value_or(0);
        w.name = "bench";
        w.pathPlain = pathPlain;
        if (!user || !store.AddWatch(w, now)) {
            state.SkipWithError("cannot add the watches");
            return;
        }
    }
    auto target = ReadCheckTarget(pathPlain);
    CheckResult result{0, true, "", {}};
    for (int i = 0; i < kLinks; ++i) result.links.push_back({"http://h/item/" + std::to_string(i), "新闻"});
    checker.Record(*target, result);  // the first check records
    int next = kLinks;
    double cost = 0, bare = 0;
    for (auto _ : state) {
        const std::string n = std::to_string(next);
        result.links.insert(result.links.begin(), {"http://h/item/" + n, "新闻 " + n});
        result.links.pop_back();
        ++next;
        const auto t0 = Clock::now();
        checker.Record(*target, result);
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        const double b = BareLoad();
        if (b < 0) {
            state.SkipWithError("bare load failed");
            break;
        }
        cost += t;
        bare += b;
        state.SetIterationTime(t / watchers);
    }
    if (cost <= 0 || bare <= 0) return;
    state.counters["watchers"] = watchers;
    state.counters["per_watch_ratio_to_bare_load"] = benchmark::Counter(cost / watchers / bare);
    state.counters["per_check_ratio_to_bare_load"] = benchmark::Counter(cost / bare);
}
BENCHMARK(BM_ServiceCostPerWatch)->Arg(1)->Arg(100)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    page::PageEngine::PrepareProcess(true);
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    engine = std::make_unique<page::PageEngine>(page::PageEngineOptions{.offline = true});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    engine.reset();
    return 0;
}
