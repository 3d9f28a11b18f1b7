#pragma once
// The forward proxy inside every checker process through which the page engine makes each of
// its requests (the page, every redirect, each sub-resource and script fetch): the engine's
// request interceptor sees addresses by name only, while this proxy sees the name resolved,
// so it can refuse every address AddressPolicy refuses and then connect to exactly the
// address it checked (no second lookup a hostile name server could answer differently).
// Plain HTTP is forwarded, HTTPS and WebSockets pass as CONNECT tunnels; TLS is never opened.
//
// Listens on 127.0.0.1 on a free port. One thread accepts; one thread serves each connection.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/posix/UniqueFd.h"
#include "kserver/AddressPolicy.h"

namespace lintara::checker {

class FilteringProxy {
public:
    // The addresses a host name stands for; empty with *error when it has none.
    using Resolver = std::function<std::vector<kserver::IpAddress>(const std::string& host, std::string* error)>;

    struct Options {
        std::vector<kserver::AllowedAddress> allowed;
        Resolver resolver;  // empty: the system's resolver
        std::chrono::milliseconds connectTimeout{10000};
        std::chrono::milliseconds idleTimeout{60000};
    };

    struct Refusal {
        std::string host;  // as the engine asked for it, lower case
        int port = 0;
        std::string reason;
    };

    explicit FilteringProxy(Options options);
    ~FilteringProxy();
    FilteringProxy(const FilteringProxy&) = delete;
    FilteringProxy& operator=(const FilteringProxy&) = delete;

    bool Start(std::string* error);
    // Ends every connection and joins the threads. Safe twice.
    void Stop();
    int Port() const { return port_; }

    // The requests refused since the last call.
    std::vector<Refusal> TakeRefusals();

    static std::vector<kserver::IpAddress> SystemResolve(const std::string& host, std::string* error);

private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void Accept();
    void Serve(posix::UniqueFd client);
    // Resolves host, refuses what policy refuses, connects to the first address allowed.
    posix::UniqueFd Open(const std::string& host, int port, int* status, std::string* reason);
    void Relay(int client, int upstream);
    void SetSendTimeout(int fd) const;
    void Reap(bool all);

    Options options_;
    posix::UniqueFd listener_;
    posix::UniqueFd wake_;  // an eventfd raised by Stop; every wait polls it
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::vector<Refusal> refusals_;
};

}  // namespace lintara::checker
