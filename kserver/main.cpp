// kserver: the stand-in service on one host. Runs until SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/text/TextUtil.h"
#include "kserver/AddressPolicy.h"
#include "kserver/KServer.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: kserver --host H --port P --db FILE [--admin-token T] [--push-port N]\n"
                 "               [--hold SECONDS] [--quiet] [--check-interval SECONDS] [--no-checker]\n"
                 "               [--allow-private ADDR[:PORT]]...\n"
                 "  The page checker reaches only public addresses; --allow-private names one more\n"
                 "  (a literal address, any port unless one is given), e.g. this machine's own pages.\n"
                 "  The admin token may also come from $KSERVER_ADMIN_TOKEN (keeps it out of ps).\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    lintara::kserver::KServerOptions options;
    options.quiet = false;
    options.dbPath.clear();
    options.checker = true;
    if (const char* token = std::getenv("KSERVER_ADMIN_TOKEN")) options.adminToken = token;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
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
            if (!number(options.checkIntervalSeconds) || options.checkIntervalSeconds < 1) return Usage();
        } else if (arg == "--allow-private") {
            const char* v = value();
            if (!v) return Usage();
            if (!lintara::kserver::ParseAllowedAddress(v)) {
                std::fprintf(stderr, "kserver: --allow-private takes a literal address with an optional port: %s\n", v);
                return Usage();
            }
            options.allowPrivate.push_back(v);
        } else if (arg == "--no-checker") {
            options.checker = false;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            return Usage();
        }
    }
    if (options.dbPath.empty()) return Usage();

    // Block the stop signals before any server thread exists, then wait for them here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    lintara::kserver::KServer server(options);
    std::string error;
    if (!server.Start(&error)) {
        std::fprintf(stderr, "kserver: %s\n", error.c_str());
        return 1;
    }
    const std::string checker =
        options.checker ? lintara::text::Format("every %d s", options.checkIntervalSeconds) : std::string("off");
    std::printf("kserver: request service %s, push server %s/0/?, admin endpoints %s, page checker %s\n",
                server.ServiceUrl().c_str(), server.PushUrl().c_str(), options.adminToken.empty() ? "off" : "on",
                checker.c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.Stop();
    return 0;
}
