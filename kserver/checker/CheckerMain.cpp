// kchecker: the page checker. Without --db it is one checker process: it reads check jobs from
// its standard input, loads each page in the page engine, finds every watched path's links
// again in the one snapshot and answers on its standard output (frames of
// kserver/CheckProtocol.h). It runs one load at a time and keeps nothing between jobs; its
// parent runs several, and restarts one that crashes or hangs, so a hostile page never reaches
// the service itself.
//
// With --db it is a worker of the service's page checks on any machine that reaches the
// PostgreSQL database, with no kserver beside it: it takes due pages from the store's queue
// and runs N checker processes of its own (this same program without --db). It runs until
// SIGINT or SIGTERM.
//
// Every request of the engine goes through the checker's own filtering proxy, which refuses
// addresses off the public internet unless --allow-private names them; a page refused so is
// answered as refused, and its watches are switched off. Each job gets a fresh
// off-the-record profile: no cookie or storage of one user's page is seen by the next.
//
//   kchecker [--timeout SECONDS] [--offline] [--allow-private ADDR[:PORT]]...
//   kchecker --db postgresql://... [--workers N] [--check-interval S] [--lease S] [--timeout SECONDS]
//            [--offline] [--allow-private ADDR[:PORT]]...
// Exit codes: 0 when its input ends (or it was stopped), 1 the database cannot be opened, 2 usage,
// 3 the answer channel broke, 4 no proxy.

#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/posix/StopSignals.h"
#include "common/text/TextUtil.h"
#include "kserver/AddressPolicy.h"
#include "kserver/CheckProtocol.h"
#include "kserver/PageChecker.h"
#include "kserver/checker/FilteringProxy.h"
#include "kserver/store/Store.h"
#include "kserver/checker/WatchedLinks.h"
#include "platform/dom/SnapshotDocument.h"
#include "platform/page/OfflineInterceptor.h"
#include "platform/page/PageEngine.h"

namespace {

using lintara::kserver::CheckJob;
using lintara::kserver::CheckResult;

constexpr int kExitNoDatabase = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBrokenChannel = 3;
constexpr int kExitNoProxy = 4;
constexpr int kMaxWorkers = 64;

// Every option of both modes, parsed in one place.
struct CheckerArgs {
    int timeoutSeconds = 30;
    bool offline = false;
    // Private addresses pages may still be loaded from, as given (a worker passes them on to
    // its checker processes) and as the filtering proxy takes them.
    std::vector<std::string> allowPrivate;
    std::vector<lintara::kserver::AllowedAddress> allowed;
    std::string db;  // set: the worker mode
    int workers = 2;
    int intervalSeconds = 600;
    int leaseSeconds = 30;
};

int Usage() {
    std::fprintf(stderr,
                 "usage: kchecker [--timeout SECONDS] [--offline] [--allow-private ADDR[:PORT]]...\n"
                 "       kchecker --db postgresql://... [--workers N] [--check-interval S] [--lease S]\n"
                 "                [--timeout SECONDS] [--offline] [--allow-private ADDR[:PORT]]...\n");
    return kExitUsage;
}

std::optional<CheckerArgs> ParseArgs(int argc, char** argv) {
    CheckerArgs args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto number = [&](int low, int high, int& out) {
            auto n = value ? lintara::text::ParseInt(value) : std::nullopt;
            if (!n || *n < low || *n > high) return false;
            out = static_cast<int>(*n);
            ++i;
            return true;
        };
        if (arg == "--offline") {
            args.offline = true;
        } else if (arg == "--timeout") {
            if (!number(1, 3600, args.timeoutSeconds)) return std::nullopt;
        } else if (arg == "--allow-private") {
            auto allowed = value ? lintara::kserver::ParseAllowedAddress(value) : std::nullopt;
            if (!allowed) {
                std::fprintf(stderr, "kchecker: --allow-private takes a literal address with an optional port: %s\n",
                             value ? value : "");
                return std::nullopt;
            }
            args.allowPrivate.push_back(argv[++i]);
            args.allowed.push_back(*allowed);
        } else if (arg == "--db") {
            if (!value || !*value) return std::nullopt;
            args.db = argv[++i];
        } else if (arg == "--workers") {
            if (!number(1, kMaxWorkers, args.workers)) return std::nullopt;
        } else if (arg == "--check-interval") {
            if (!number(1, 86400 * 30, args.intervalSeconds)) return std::nullopt;
        } else if (arg == "--lease") {
            if (!number(3, 3600, args.leaseSeconds)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return args;
}

// The worker mode: the store's due pages, loaded by checker processes of this same program.
int RunWorkers(const CheckerArgs& args, const char* argv0) {
    if (!lintara::kserver::IsPostgresUrl(args.db)) {
        std::fprintf(stderr, "kchecker: --db takes a postgresql:// address; with an SQLite file kserver checks its pages itself\n");
        return kExitUsage;
    }
    // Before any thread exists, so the stop signals come only to the wait below.
    const lintara::posix::StopSignals stopSignals;

    std::string error;
    auto store = lintara::kserver::OpenStore(args.db, &error);
    if (!store) {
        std::fprintf(stderr, "kchecker: cannot open the database: %s\n", error.c_str());
        return kExitNoDatabase;
    }
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    lintara::kserver::PageCheckerOptions options;
    options.program = ec ? std::string(argv0) : self.string();
    options.offline = args.offline;
    options.quiet = true;
    options.intervalSeconds = args.intervalSeconds;
    options.loadsAtOnce = args.workers;
    options.loadTimeoutSeconds = args.timeoutSeconds;
    options.leaseSeconds = args.leaseSeconds;
    options.allowPrivate = args.allowPrivate;
    lintara::kserver::PageChecker checker(*store, options, [](const std::string& line) {
        std::fprintf(stderr, "kchecker: %s\n", line.c_str());
    });
    checker.Start();
    std::printf("kchecker: worker %s, %d load(s) at once, every %d s\n", checker.Worker().c_str(), args.workers,
                args.intervalSeconds);
    std::fflush(stdout);
    stopSignals.Wait();
    checker.Stop();
    return 0;
}

bool ReadFrame(int fd, std::string& buffer, std::string* payload) {
    char chunk[65536];
    for (;;) {
        bool broken = false;
        if (auto frame = lintara::kserver::TakeFrame(buffer, &broken)) {
            *payload = std::move(*frame);
            return true;
        }
        if (broken) return false;
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A page whose watch recorded a form body is loaded as the browser did: posted.
bool LoadPost(lintara::page::PageEngine& engine, const QWebEngineHttpRequest& request, int timeoutMs,
              std::string* error) {
    QWebEnginePage* page = engine.Page();
    bool done = false, ok = false;
    QEventLoop loop;
    QMetaObject::Connection finished = QObject::connect(page, &QWebEnginePage::loadFinished, &loop, [&](bool success) {
        done = true;
        ok = success;
        loop.quit();
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    page->load(request);
    if (!done) loop.exec();
    QObject::disconnect(finished);
    if (!done) {
        // The stopped load still reports its end; take it here, not in the next job's wait.
        QEventLoop stopped;
        QMetaObject::Connection end =
            QObject::connect(page, &QWebEnginePage::loadFinished, &stopped, [&stopped](bool) { stopped.quit(); });
        QTimer::singleShot(2000, &stopped, &QEventLoop::quit);
        page->triggerAction(QWebEnginePage::Stop);
        stopped.exec();
        QObject::disconnect(end);
        *error = "the page did not finish loading within " + std::to_string(timeoutMs / 1000) + " s";
        return false;
    }
    if (!ok) *error = "the page could not be loaded: " + request.url().toString().toStdString();
    return ok;
}

// Loads the job's page; an HTTP error status counts as a failed load, whatever the error
// page shows.
bool LoadJobPage(lintara::page::PageEngine& engine, const CheckJob& job, bool offline, int timeoutMs,
                 std::string* error) {
    const QUrl url(QString::fromStdString(job.url));
    const QString scheme = url.scheme().toLower();
    // Only web pages: a watch must not make the service read its own files.
    if (!url.isValid() || (scheme != "http" && scheme != "https")) {
        *error = "not a web address: " + job.url;
        return false;
    }
    if (offline && !lintara::page::IsLocalUrl(url)) {
        *error = "refused in offline mode: " + job.url;
        return false;
    }
    int httpStatus = 0;
    QMetaObject::Connection watch = QObject::connect(
        engine.Page(), &QWebEnginePage::loadingChanged, engine.Page(), [&httpStatus](const QWebEngineLoadingInfo& info) {
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) httpStatus = info.errorCode();
        });
    bool loaded = false;
    if (job.body.empty()) {
        loaded = engine.LoadUrl(url, error);
    } else {
        QWebEngineHttpRequest request(url, QWebEngineHttpRequest::Post);
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        request.setPostData(QByteArray::fromStdString(job.body));
        loaded = LoadPost(engine, request, timeoutMs, error);
    }
    QObject::disconnect(watch);
    if (httpStatus >= 400) {
        *error = lintara::text::Format("the page answered HTTP %d", httpStatus);
        return false;
    }
    return loaded;
}

CheckResult Check(lintara::checker::FilteringProxy& proxy, const lintara::page::PageEngineOptions& options,
                  const CheckJob& job) {
    // A fresh off-the-record profile per job: nothing of the previous user's page stays.
    lintara::page::PageEngine engine(options);
    proxy.TakeRefusals();
    CheckResult result;
    result.id = job.id;
    std::string error;
    if (!LoadJobPage(engine, job, options.offline, options.loadTimeoutMs, &error)) {
        result.error = error;
        // A page that fails while the proxy refused one of its addresses (the page itself or a
        // redirect on its way) lies where the checker may not go.
        auto refusals = proxy.TakeRefusals();
        if (!refusals.empty()) {
            result.refused = true;
            result.error = "refused: " + refusals.front().reason;
        }
        return result;
    }
    auto json = engine.Snapshot(&error);
    auto document = json ? lintara::dom::ParseSnapshot(*json, &error) : nullptr;
    if (!document) {
        result.error = error;
        return result;
    }
    // Every path watched on this page reads the one snapshot: one load however many paths.
    for (const lintara::kserver::CheckPath& path : job.paths)
        result.paths.push_back(lintara::checker::FindWatchedLinks(*document, path.method, path.pathContent));
    result.ok = true;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<CheckerArgs> args = ParseArgs(argc, argv);
    if (!args) return Usage();
    if (!args->db.empty()) return RunWorkers(*args, argv[0]);
    lintara::page::PageEngineOptions options;
    options.offline = args->offline;
    options.loadTimeoutMs = args->timeoutSeconds * 1000;
    options.scriptTimeoutMs = options.loadTimeoutMs;
    lintara::checker::FilteringProxy::Options proxyOptions;
    proxyOptions.allowed = args->allowed;
    // The answers get a descriptor of their own; whatever the engine prints goes to the
    // standard error and cannot break a frame.
    const int answers = ::dup(STDOUT_FILENO);
    if (answers < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return kExitBrokenChannel;

    // The proxy runs before the engine exists: the engine is told its port at start.
    lintara::checker::FilteringProxy proxy(std::move(proxyOptions));
    std::string proxyError;
    if (!proxy.Start(&proxyError)) {
        std::fprintf(stderr, "kchecker: %s\n", proxyError.c_str());
        return kExitNoProxy;
    }
    // The engine takes its switches from this variable (set, not added to: nothing inherited
    // may turn the proxy off). Chromium sends loopback addresses past any proxy unless told
    // not to; WebRTC's UDP would pass it too.
    const std::string switches = "--proxy-server=http://127.0.0.1:" + std::to_string(proxy.Port()) +
                                 " --proxy-bypass-list=<-loopback>"
                                 " --force-webrtc-ip-handling-policy=disable_non_proxied_udp";
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(switches));

    lintara::page::PageEngine::PrepareProcess(true);
    if (qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        std::fprintf(stderr, "kchecker: the page engine runs without its sandbox%s\n",
                     ::geteuid() == 0 ? " (it cannot start as root)" : "");
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);

    std::string buffer, payload;
    while (ReadFrame(STDIN_FILENO, buffer, &payload)) {
        CheckResult result;
        if (auto job = lintara::kserver::DecodeJob(payload)) {
            result = Check(proxy, options, *job);
        } else {
            result.error = "a job the checker cannot read";
        }
        if (!WriteAll(answers, lintara::kserver::Frame(lintara::kserver::EncodeResult(result))))
            return kExitBrokenChannel;
    }
    return 0;
}
