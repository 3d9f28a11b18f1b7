#pragma once
// The stand-in service, startable in-process: the request service (/kserver, the payment and
// feedback pages, the admin endpoints) on host:port and the push server (/0/?) on
// host:pushPort. Tests give every server its own loopback address because the push port is
// fixed at 6969.
//
//   lintara::kserver::KServerOptions o;
//   o.host = "127.0.5.1"; o.port = 0;            // 0: any free port
//   o.dbPath = ":memory:"; o.adminToken = "t";
//   lintara::kserver::KServer server(o);
//   if (!server.Start(&error)) ...;
//   curl to server.ServiceUrl(), server.PushUrl() + "/0/?"
//   (o.dbPath = "postgresql://…": several KServers on different hosts share one database)
//   server.Stop();                               // also done by the destructor
//
// With options.checker the service also checks every watched page (see PageChecker.h); the
// demonstration site under /demo/ is served either way.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/Protocol.h"
#include "kserver/LoginGuard.h"
#include "kserver/RequestLimits.h"

namespace lintara::kserver {

inline constexpr int kDefaultServicePort = protocol::kServicePort;
inline constexpr int kDefaultPushPort = protocol::kPushPort;

struct KServerOptions {
    std::string host = "127.0.0.1";
    int port = kDefaultServicePort;  // 0 picks a free port; Port() tells which
    int pushPort = kDefaultPushPort;
    std::string dbPath = ":memory:";   // an SQLite file, or postgresql://… shared by several front ends
    std::string adminToken;          // empty: the admin endpoints answer 403
    int holdSeconds = 30;            // how long a CHECK is held when there is nothing to send
    size_t maxBodyBytes = 1 << 20;   // larger request bodies are refused with 413
    int threads = 32;                // the request service's threads
    int pushThreads = 2;             // the push server's event loop; held CHECKs take none
    int storeWorkers = 4;            // threads that read the store for the push side
    size_t maxSessions = 20000;      // push connections and sessions; past it CONNECT is refused
    bool quiet = true;               // false: one log line per event on standard output
    // How often one address may register, report a crash, post feedback or ask for a password.
    RequestLimitOptions limits;
    // How passwords are hashed and how failed logins are slowed down.
    LoginGuardOptions login;

    // The page checker. Off unless asked for here; the kserver program turns it on.
    bool checker = false;
    int checkIntervalSeconds = 600;
    int checkerSlots = 2;            // loads at once, one checker process each
    int loadTimeoutSeconds = 30;
    int backoffLimitSeconds = 3600;  // the longest wait after failed checks
    int64_t switchOffAfterSeconds = 86400;  // a page failing this long switches its watches off
    std::string checkerProgram;      // empty: kchecker beside the running program
    bool checkerOffline = false;     // the checker refuses every address off this machine
    // Addresses off the public internet the checker may reach all the same: ADDR or ADDR:PORT,
    // each checked by ParseAllowedAddress (AddressPolicy.h).
    std::vector<std::string> allowPrivate;
};

class ServiceCore;

class KServer {
public:
    explicit KServer(KServerOptions options);
    ~KServer();
    KServer(const KServer&) = delete;
    KServer& operator=(const KServer&) = delete;

    // Opens the database and binds both ports; false with a reason when either fails.
    bool Start(std::string* error = nullptr);
    // Wakes every held CHECK, closes both ports and joins the server threads. Safe twice.
    void Stop();
    bool Running() const { return running_; }

    const std::string& Host() const { return options_.host; }
    int Port() const { return port_; }
    int PushPort() const { return pushPort_; }
    std::string BaseUrl() const;     // http://host:port (the service's web pages)
    std::string ServiceUrl() const;  // http://host:port/kserver
    std::string PushUrl() const;     // http://host:pushPort (the push path is "/0/?")
    // Connections open on the push port now (0 while stopped): those count against maxSessions.
    size_t PushConnections() const;

    // In-process counterpart of POST /admin/push: stores the packet body (fields as packet
    // text, "type" among them) for the user and wakes their held CHECKs. Returns its lastId,
    // or nothing for an unknown user or a body without type.
    std::optional<uint64_t> InjectPacket(uint64_t userId, std::string_view packetBody);

    ServiceCore& Core();

private:
    struct Impl;
    KServerOptions options_;
    std::unique_ptr<Impl> impl_;
    bool running_ = false;
    int port_ = 0;
    int pushPort_ = 0;
};

}  // namespace lintara::kserver
