// kserver: the stand-in service on one host. Runs until SIGINT or SIGTERM. With
// --migrate-to it moves its SQLite store into PostgreSQL and ends instead.

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/posix/StopSignals.h"
#include "common/text/TextUtil.h"
#include "kserver/AddressPolicy.h"
#include "kserver/KServer.h"
#include "kserver/store/MoveToPostgres.h"
#include "kserver/store/PgStore.h"
#include "kserver/store/SqliteStore.h"

namespace {

// Exit status 2 for every usage error; callers return it straight from main.
int Usage() {
    std::fprintf(stderr,
                 "usage: kserver --host H --port P --db FILE|postgresql://... [--admin-token T] [--push-port N]\n"
                 "               [--hold SECONDS] [--quiet] [--check-interval SECONDS] [--no-checker]\n"
                 "               [--max-sessions N] [--push-threads N] [--allow-private ADDR[:PORT]]...\n"
                 "       kserver --db FILE --migrate-to postgresql://...\n"
                 "  The page checker reaches only public addresses; --allow-private names one more\n"
                 "  (a literal address, any port unless one is given), e.g. this machine's own pages.\n"
                 "  The admin token may also come from $KSERVER_ADMIN_TOKEN (keeps it out of ps).\n");
    return 2;
}

// Every held poll is a socket: a front end may use all the descriptors it is allowed.
void RaiseDescriptorLimit() {
    // Only the soft limit is raised, up to the hard one; a failure leaves the limit as it was and
    // is not reported.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int MigrateTo(const std::string& file, const std::string& url) {
    // The source must be a file and the target a PostgreSQL URL; either reversed is a usage error.
    if (lintara::kserver::IsPostgresUrl(file) || !lintara::kserver::IsPostgresUrl(url)) return Usage();
    lintara::kserver::SqliteStore from;
    lintara::kserver::PgStore to;
    std::string error, report;
    if (!from.Open(file, &error)) {
        std::fprintf(stderr, "kserver: cannot open %s: %s\n", file.c_str(), error.c_str());
        return 1;
    }
    if (!to.Open(url, 1, &error)) {
        std::fprintf(stderr, "kserver: cannot open the PostgreSQL database: %s\n", error.c_str());
        return 1;
    }
    // On failure nothing is reported as moved and the exit status is 1, as for an open failure.
    if (!lintara::kserver::MoveToPostgres(from, to, &report, &error)) {
        std::fprintf(stderr, "kserver: nothing moved: %s\n", error.c_str());
        return 1;
    }
    std::printf("kserver: moved %s into PostgreSQL\n", report.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    lintara::kserver::KServerOptions options;
    options.quiet = false;
    options.dbPath.clear();
    options.checker = true;
    std::string migrateTo;
    // Read before the arguments, so a later --admin-token replaces it.
    if (const char* token = std::getenv("KSERVER_ADMIN_TOKEN")) options.adminToken = token;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Advances i past the value it returns, so the loop does not read the value as an option;
        // null when the option is last.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        // Range 0 to 65535 for every numeric option that uses it, ports and seconds alike.
        auto number = [&](int& out) {
            const char* v = value();
            auto n = v ? lintara::text::ParseInt(v) : std::nullopt;
            if (!n || *n < 0 || *n > 65535) return false;
            out = static_cast<int>(*n);
            return true;
        };
        if (arg == "--host") {
            const char* v = value();
            if (!v) return Usage();
            options.host = v;
        } else if (arg == "--port") {
            if (!number(options.port)) return Usage();
        } else if (arg == "--push-port") {
            if (!number(options.pushPort)) return Usage();
        } else if (arg == "--hold") {
            if (!number(options.holdSeconds)) return Usage();
        } else if (arg == "--db") {
            const char* v = value();
            if (!v) return Usage();
            options.dbPath = v;
        } else if (arg == "--admin-token") {
            const char* v = value();
            if (!v) return Usage();
            options.adminToken = v;
        } else if (arg == "--check-interval") {
            // An interval of zero is refused on top of the shared range.
            if (!number(options.checkIntervalSeconds) || options.checkIntervalSeconds < 1) return Usage();
        } else if (arg == "--allow-private") {
            const char* v = value();
            if (!v) return Usage();
            // Checked now so a bad address stops startup; the text is kept as given.
            if (!lintara::kserver::ParseAllowedAddress(v)) {
                std::fprintf(stderr, "kserver: --allow-private takes a literal address with an optional port: %s\n", v);
                return Usage();
            }
            options.allowPrivate.push_back(v);
        } else if (arg == "--migrate-to") {
            const char* v = value();
            if (!v) return Usage();
            migrateTo = v;
        } else if (arg == "--max-sessions") {
            const char* v = value();
            auto n = v ? lintara::text::ParseInt(v) : std::nullopt;
            // Parsed apart from number because its range reaches far beyond 65535.
            if (!n || *n < 1 || *n > 10'000'000) return Usage();
            options.maxSessions = static_cast<size_t>(*n);
        } else if (arg == "--push-threads") {
            if (!number(options.pushThreads) || options.pushThreads < 1 || options.pushThreads > 64) return Usage();
        } else if (arg == "--no-checker") {
            options.checker = false;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            // Any unknown argument, and any option left without its value, ends in usage.
            return Usage();
        }
    }
    // Both modes need --db.
    if (options.dbPath.empty()) return Usage();
    // Migration returns before the descriptor limit, the signals and the server are touched.
    if (!migrateTo.empty()) return MigrateTo(options.dbPath, migrateTo);
    RaiseDescriptorLimit();

    // Before any server thread exists, so the stop signals come only to the wait below.
    const lintara::posix::StopSignals stopSignals;

    lintara::kserver::KServer server(options);
    std::string error;
    // A start failure exits with 1 after printing the reason.
    if (!server.Start(&error)) {
        std::fprintf(stderr, "kserver: %s\n", error.c_str());
        return 1;
    }
    const std::string checker =
        options.checker ? lintara::text::Format("every %d s", options.checkIntervalSeconds) : std::string("off");
    std::printf("kserver: request service %s, push server %s/0/?, admin endpoints %s, page checker %s, store %s\n",
                server.ServiceUrl().c_str(), server.PushUrl().c_str(), options.adminToken.empty() ? "off" : "on",
                checker.c_str(), lintara::kserver::IsPostgresUrl(options.dbPath) ? "postgresql" : "sqlite");
    // Flushed so the start line appears at once even when stdout is a pipe, before main blocks.
    std::fflush(stdout);
    // Blocks until SIGINT or SIGTERM; the server is then stopped before main returns 0.
    stopSignals.Wait();
    server.Stop();
    return 0;
}
