// The page checker on loopback pages. Every figure is a ratio to a bare page load (the page
// engine loading the same page in this process, no snapshot, no path) measured in the same
// iterations, so machines of any speed compare.
//   check: one job through a running checker process (frame out, load, snapshot, path
//          evaluation, frame back), reported also as checks per minute for one slot;
//   service cost per watch: what kserver spends on one check result of a path watched by W
//          accounts (record the links, publish one new link to each), divided by W;
//   pages per minute: N checker slots taking due pages from the store's queue, kPathsPerPage
//          watch paths on every page, against N checker processes loading the same pages
//          directly (one path, no store, no queue) in the same run; and the loads the pages'
//          server counted per page check (1: one load per page, not per path).

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QApplication>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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
        server_.new_task_queue = [] { return new httplib::ThreadPool(8); };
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
    // One of many pages of this server (the same list under its own address).
    std::string Url(int page) const { return Url() + "?p=" + std::to_string(page); }
    // Requests served so far.
    int Served() const { return served_.load() - kLinks; }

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
    CheckJob job{0, Pages().Url(), "", {{1, kListPath}}};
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
        if (!result || !result->ok || result->paths.size() != 1 || result->paths[0].links.size() != kLinks) {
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
    const CheckPage page = GroupByPage({*ReadCheckTarget(pathPlain)}).front();
    CheckResult answer{1, true, "", {PathLinks{true, "", {}}}};
    std::vector<CheckLink>& links = answer.paths.front().links;
    for (int i = 0; i < kLinks; ++i) links.push_back({"http://h/item/" + std::to_string(i), "新闻"});
    checker.Record(page, answer);  // the first check records
    int next = kLinks;
    double cost = 0, bare = 0;
    for (auto _ : state) {
        const std::string n = std::to_string(next);
        links.insert(links.begin(), {"http://h/item/" + n, "新闻 " + n});
        links.pop_back();
        ++next;
        const auto t0 = Clock::now();
        checker.Record(page, answer);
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

constexpr int kPathsPerPage = 5;
constexpr int kPagesPerWorker = 64;  // enough that a worker never waits for a page to fall due
constexpr auto kWarmUp = std::chrono::seconds(4);
constexpr auto kWindow = std::chrono::seconds(8);

// Page checks done by the checker's slots, started ones not counted.
int ChecksDone(const PageChecker& checker) {
    int n = 0;
    for (const auto& page : checker.Pages()) n += page.loads - (page.loading ? 1 : 0);
    return n;
}

void BM_PagesPerMinute(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const int pages = workers * kPagesPerWorker;
    const std::string program = LINTARA_BINARY_DIR "/bin/kchecker";
    for (auto _ : state) {
        // Bare: the workers' checker processes loading the pages directly, one path each.
        std::atomic<bool> stop{false};
        std::atomic<int> bareLoads{0};
        std::atomic<bool> counting{false};
        std::vector<std::thread> bare;
        for (int slot = 0; slot < workers; ++slot)
            bare.emplace_back([&, slot] {
                CheckerProcess checker({program, "--timeout", "30", "--offline", "--allow-private", kHost}, true);
                std::string error;
                for (int i = slot; !stop.load(); i += workers) {
                    CheckJob job{static_cast<uint64_t>(i + 1), Pages().Url(i % pages), "", {{1, kListPath}}};
                    auto result = checker.Run(job, std::chrono::seconds(60), stop, &error);
                    if (result && result->ok && counting.load()) ++bareLoads;
                }
            });
        std::this_thread::sleep_for(kWarmUp);
        counting = true;
        std::this_thread::sleep_for(kWindow);
        counting = false;
        stop = true;
        for (std::thread& t : bare) t.join();

        // Through the queue: every page watched through kPathsPerPage paths.
        SqliteStore store;
        std::string error;
        if (!store.Open(":memory:", &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const int64_t now = std::time(nullptr);
        for (int p = 0; p < pages; ++p) {
            auto user = store.CreateAccount(StoredPassword{"", "s", "h"}, now);
            for (int i = 0; i < kPathsPerPage; ++i) {
                KStrPacker path;
                path.AddField("IndexURL", Pages().Url(p).c_str(), 0, 1);
                path.AddField("iMethod", "1", 0, 1);
                path.AddBytes("PathContent", kListPath);
                path.AddField("cp", std::to_string(i).c_str(), 0, 1);  // a path of its own on the same page
                Watch w;
                w.userId = user.value_or(0);
                w.name = "bench";
                w.pathPlain = path.GetText();
                if (!user || !store.AddWatch(w, now)) {
                    state.SkipWithError("cannot add the watches");
                    return;
                }
            }
        }
        PageCheckerOptions options;
        options.program = program;
        options.offline = true;
        options.allowPrivate = {kHost};
        options.intervalSeconds = 1;
        options.loadsAtOnce = workers;
        options.loadsPerHost = workers;  // the pages share one loopback server
        PageChecker checker(store, options, nullptr);
        checker.Start();
        std::this_thread::sleep_for(kWarmUp);
        const int checksBefore = ChecksDone(checker), servedBefore = Pages().Served();
        std::this_thread::sleep_for(kWindow);
        const int checks = ChecksDone(checker) - checksBefore;
        const int served = Pages().Served() - servedBefore;
        checker.Stop();

        const double minutes = std::chrono::duration<double>(kWindow).count() / 60.0;
        state.SetIterationTime(std::chrono::duration<double>(kWindow).count());
        state.counters["workers"] = workers;
        state.counters["paths_per_page"] = kPathsPerPage;
        state.counters["pages_per_minute"] = benchmark::Counter(checks / minutes);
        state.counters["bare_loads_per_minute"] = benchmark::Counter(bareLoads.load() / minutes);
        state.counters["ratio_to_bare_loads"] =
            benchmark::Counter(bareLoads.load() > 0 ? double(checks) / bareLoads.load() : 0);
        state.counters["loads_per_page_check"] = benchmark::Counter(checks > 0 ? double(served) / checks : 0);
    }
}
BENCHMARK(BM_PagesPerMinute)->Arg(1)->Arg(2)->Arg(4)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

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
