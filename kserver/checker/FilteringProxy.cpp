#include "kserver/checker/FilteringProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/text/TextUtil.h"

namespace lintara::checker {
namespace {

using kserver::IpAddress;

// This bounds the request head that Serve reads before answering 400. The check runs before each
// read, so the buffer can pass it by up to one 16384-byte chunk.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// Beyond this many live connections, Accept answers 503 until Reap removes finished ones.
constexpr size_t kMaxConnections = 64;
constexpr int kBacklog = 64;

// MSG_NOSIGNAL turns a send to a closed peer into an error rather than a SIGPIPE that would end
// the process. A send of zero bytes also counts as failure, so the loop cannot spin.
bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Errors go out as a complete plain-text response with Content-Length and Connection: close. A
// failed send is ignored, since nothing more is done with the socket.
void Answer(int fd, int status, std::string_view reason, const std::string& body) {
    SendAll(fd, text::Format("HTTP/1.1 %d %.*s\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: %zu\r\n"
                             "Connection: close\r\n\r\n",
                             status, static_cast<int>(reason.size()), reason.data(), body.size()) +
                    body);
}

// Only the statuses that Serve and Open produce have their own text; any other status gets
// "Error".
std::string_view StatusText(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}

// "host:port" or "[v6]:port"; the port defaults to `defaultPort`.
bool SplitAuthority(std::string_view authority, int defaultPort, std::string* host, int* port) {
    // For example, "[::1]:8443" gives host "::1" and port 8443, and "Example.com" with defaultPort
    // 443 gives "example.com" and 443. ":80" fails on the empty host, and "a:0" or "a:70000" fail
    // on the port range.
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        *host = std::string(authority.substr(1, close - 1));
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
        }
    } else {
        // Without brackets, the last colon splits off the port. When there is no colon, substr(0,
        // npos) keeps the whole text as the host.
        const size_t colon = authority.rfind(':');
        *host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
    }
    *port = defaultPort;
    if (!portText.empty()) {
        auto n = text::ParseInt(portText);
        if (!n || *n < 1 || *n > 65535) return false;
        *port = static_cast<int>(*n);
    }
    std::transform(host->begin(), host->end(), host->begin(), [](unsigned char c) { return std::tolower(c); });
    // An empty host, or one holding whitespace, a line break or a slash, is rejected.
    return !host->empty() && host->find_first_of(" \t\r\n/") == std::string::npos;
}

// This matches only when the colon directly follows the name, compared case-insensitively.
// "connection: x" matches "Connection", but "Connection-Foo: x" does not.
bool HeaderNamed(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Fills the connect target from the address's raw bytes, 16 for IPv6 and 4 for IPv4, with the port
// in network order. *length tells connect which structure was filled.
sockaddr_storage SocketAddress(const IpAddress& address, int port, socklen_t* length) {
    sockaddr_storage out{};
    if (address.v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&a->sin6_addr, address.bytes.data(), 16);
        *length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&out);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&a->sin_addr, address.bytes.data(), 4);
        *length = sizeof(sockaddr_in);
    }
    return out;
}

}  // namespace

FilteringProxy::FilteringProxy(Options options) : options_(std::move(options)) {
    // With no resolver given, names are looked up through getaddrinfo.
    if (!options_.resolver) options_.resolver = SystemResolve;
}

// Stop does its work only once, so destroying a proxy that was already stopped, or never started,
// does nothing more.
FilteringProxy::~FilteringProxy() { Stop(); }

std::vector<IpAddress> FilteringProxy::SystemResolve(const std::string& host, std::string* error) {
    std::vector<IpAddress> out;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0) {
        *error = "cannot resolve " + host + ": " + ::gai_strerror(rc);
        return out;
    }
    // getaddrinfo can list one address several times, so duplicates are dropped and Open tries
    // each address once. An empty result sets *error, which Open turns into a 502.
    for (addrinfo* a = found; a; a = a->ai_next)
        if (auto address = kserver::FromSockaddr(a->ai_addr))
            if (std::find(out.begin(), out.end(), *address) == out.end()) out.push_back(*address);
    ::freeaddrinfo(found);
    if (out.empty()) *error = "no address for " + host;
    return out;
}

bool FilteringProxy::Start(std::string* error) {
    // The eventfd is never read. After Stop writes to it, every poll that watches it keeps
    // reporting it ready, so one write wakes the acceptor and all connection threads.
    wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!wake_ || !listener_) {
        *error = std::string("the checker's proxy cannot start: ") + std::strerror(errno);
        return false;
    }
    // The zero port left by value-initialization lets the kernel pick a free port on 127.0.0.1.
    // getsockname reads back the port chosen, which is stored in port_.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.Get(), kBacklog) != 0 ||
        ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = std::string("the checker's proxy cannot listen: ") + std::strerror(errno);
        return false;
    }
    port_ = ntohs(address.sin_port);
    // The acceptor starts only after listener_ is listening, because it polls and accepts on it.
    acceptor_ = std::thread([this] { Accept(); });
    return true;
}

void FilteringProxy::Stop() {
    // exchange lets only the first call do the work. stop_ is set before the write, so a thread
    // woken by wake_ also sees it.
    if (stop_.exchange(true)) return;
    if (wake_) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_.Get(), &one, sizeof one);
    }
    if (acceptor_.joinable()) acceptor_.join();
    // Reap(true) joins every remaining connection thread, once the acceptor can no longer add to
    // the list.
    Reap(true);
}

std::vector<FilteringProxy::Refusal> FilteringProxy::TakeRefusals() {
    std::lock_guard lock(mutex_);
    // Hands back the list and clears it, so refusals from one job's load are not seen by the next.
    // The checker calls this before and after each load.
    return std::exchange(refusals_, {});
}

void FilteringProxy::Reap(bool all) {
    std::list<std::unique_ptr<Connection>> finished;
    {
        // Threads are joined outside the lock, because a Serve thread may be waiting for mutex_ in
        // Open to record a refusal.
        std::lock_guard lock(mutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all || (*it)->done.load()) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished)
        if (c->thread.joinable()) c->thread.join();
}

void FilteringProxy::Accept() {
    while (!stop_.load()) {
        pollfd p[2] = {{listener_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        // The one-second timeout makes Reap(false) run regularly even with no new connections, so
        // finished threads are joined. A poll failure other than EINTR ends accepting.
        if (::poll(p, 2, 1000) < 0 && errno != EINTR) return;
        Reap(false);
        if (stop_.load() || p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        posix::UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) continue;
        std::lock_guard lock(mutex_);
        // Over the limit, the client gets a 503, and its socket closes when client goes out of
        // scope at continue.
        if (connections_.size() >= kMaxConnections) {
            Answer(client.Get(), 503, StatusText(503), "too many connections\n");
            continue;
        }
        auto connection = std::make_unique<Connection>();
        Connection* c = connection.get();
        // The thread holds a raw pointer to its Connection, which stays valid because Reap joins
        // the thread before the Connection is destroyed. done is set only after Serve returns.
        c->thread = std::thread([this, c, fd = std::move(client)]() mutable {
            Serve(std::move(fd));
            c->done.store(true);
        });
        connections_.push_back(std::move(connection));
    }
}

posix::UniqueFd FilteringProxy::Open(const std::string& host, int port, int* status, std::string* reason) {
    std::string error;
    std::vector<IpAddress> addresses = options_.resolver(host, &error);
    // A failed resolution answers 502, with the resolver's message or a default one.
    if (addresses.empty()) {
        *status = 502;
        *reason = error.empty() ? "no address for " + host : error;
        return {};
    }
    std::string refusal;
    for (const IpAddress& address : addresses) {
        // Each refused address is skipped and only the first reason is kept. That reason is
        // prefixed with the host unless the host is that very address literal.
        if (auto why = kserver::RefusalReason(address, port, options_.allowed)) {
            if (refusal.empty()) refusal = host == kserver::ToString(address) ? *why : host + ": " + *why;
            continue;
        }
        socklen_t length = 0;
        const sockaddr_storage target = SocketAddress(address, port, &length);
        posix::UniqueFd upstream(::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!upstream) continue;
        // Connect without blocking, so that Stop is heard during a slow connect.
        int rc = ::connect(upstream.Get(), reinterpret_cast<const sockaddr*>(&target), length);
        // On the nonblocking socket, connect reports EINPROGRESS and poll waits up to
        // connectTimeout. A timeout, or wake_ firing first, leaves soError at ETIMEDOUT and fails
        // this address. Otherwise SO_ERROR gives the connect's outcome.
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p[2] = {{upstream.Get(), POLLOUT, 0}, {wake_.Get(), POLLIN, 0}};
            int ready;
            do {
                ready = ::poll(p, 2, static_cast<int>(options_.connectTimeout.count()));
            } while (ready < 0 && errno == EINTR);
            int soError = ETIMEDOUT;
            socklen_t soLength = sizeof soError;
            if (ready > 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP)))
                ::getsockopt(upstream.Get(), SOL_SOCKET, SO_ERROR, &soError, &soLength);
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        }
        // A failed address leaves its message in error, and the loop tries the next address; only
        // the last failure's message is kept.
        if (rc != 0) {
            error = "cannot connect to " + kserver::ToString(address) + ": " + std::strerror(errno);
            continue;
        }
        // Blocking mode is restored because SendAll relies on SO_SNDTIMEO, and every recv comes
        // after poll.
        const int flags = ::fcntl(upstream.Get(), F_GETFL);
        ::fcntl(upstream.Get(), F_SETFL, flags & ~O_NONBLOCK);
        return upstream;
    }
    // 403 is chosen only when some address was refused and none failed to connect, such as a name
    // resolving only to refused addresses. A mix of refused and failed addresses answers 502 and
    // records nothing for TakeRefusals.
    if (!refusal.empty() && error.empty()) {
        *status = 403;
        *reason = refusal;
        std::lock_guard lock(mutex_);
        refusals_.push_back({host, port, refusal});
        return {};
    }
    *status = 502;
    *reason = error;
    return {};
}

void FilteringProxy::Serve(posix::UniqueFd client) {
    SetSendTimeout(client.Get());
    // The request's head: the request line and the headers.
    std::string buffer;
    size_t headEnd = std::string::npos;
    char chunk[16384];
    // The deadline covers reading the whole head, not each read, so a client that trickles bytes
    // is still cut off at idleTimeout.
    const auto deadline = std::chrono::steady_clock::now() + options_.idleTimeout;
    while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeadBytes) return Answer(client.Get(), 400, StatusText(400), "request head too long\n");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || stop_.load()) return;
        pollfd p[2] = {{client.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        // On a timeout or a wake, the loop goes round so its top rechecks the deadline and stop_.
        if (::poll(p, 2, static_cast<int>(left.count())) <= 0 || p[1].revents) continue;
        ssize_t n = ::recv(client.Get(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        buffer.append(chunk, static_cast<size_t>(n));
    }
    // head keeps the last header's CRLF, so the header loop below finds an end for every line.
    // rest is whatever followed the blank line, a body start or the first tunnel bytes, and it is
    // sent upstream before relaying.
    const std::string head = buffer.substr(0, headEnd + 2);
    const std::string rest = buffer.substr(headEnd + 4);
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    // The line splits at its first and last spaces. With fewer than two spaces, sp2 equals sp1 and
    // the answer is 400.
    const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1) return Answer(client.Get(), 400, StatusText(400), "not a request\n");
    const std::string method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string version = line.substr(sp2 + 1);

    std::string host, pathAndQuery;
    int port = 0;
    const bool tunnel = method == "CONNECT";
    if (tunnel) {
        if (!SplitAuthority(target, 443, &host, &port))
            return Answer(client.Get(), 400, StatusText(400), "not an authority: " + target + "\n");
    } else {
        // Only plain http comes as a full address; https and wss come as tunnels.
        constexpr std::string_view kHttp = "http://";
        if (target.size() <= kHttp.size() || !std::equal(kHttp.begin(), kHttp.end(), target.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            }))
            return Answer(client.Get(), 400, StatusText(400), "not an http address: " + target + "\n");
        const size_t slash = target.find('/', kHttp.size());
        const std::string authority = target.substr(kHttp.size(), slash - kHttp.size());
        pathAndQuery = slash == std::string::npos ? "/" : target.substr(slash);
        // An authority holding '@' is rejected.
        if (authority.find('@') != std::string::npos || !SplitAuthority(authority, 80, &host, &port))
            return Answer(client.Get(), 400, StatusText(400), "not an http address: " + target + "\n");
    }

    int status = 0;
    std::string reason;
    posix::UniqueFd upstream = Open(host, port, &status, &reason);
    if (!upstream) return Answer(client.Get(), status, StatusText(status), reason + "\n");
    SetSendTimeout(upstream.Get());

    if (tunnel) {
        if (!SendAll(client.Get(), "HTTP/1.1 200 Connection established\r\n\r\n")) return;
    } else {
        // The same request in origin form, without the proxy's own headers; one request per
        // connection, so a later request on it cannot reach a host that was never checked.
        std::string request = method + " " + pathAndQuery + " " + version + "\r\n";
        // Every header line is copied except the proxy and connection-control ones, which the
        // Connection: close line below replaces.
        for (size_t at = lineEnd + 2; at < head.size();) {
            const size_t end = head.find("\r\n", at);
            const std::string_view header(head.data() + at, end - at);
            at = end + 2;
            if (HeaderNamed(header, "Proxy-Connection") || HeaderNamed(header, "Proxy-Authorization") ||
                HeaderNamed(header, "Connection") || HeaderNamed(header, "Keep-Alive"))
                continue;
            request.append(header).append("\r\n");
        }
        request += "Connection: close\r\n\r\n";
        if (!SendAll(upstream.Get(), request)) return;
    }
    if (!rest.empty() && !SendAll(upstream.Get(), rest)) return;
    Relay(client.Get(), upstream.Get());
}

// For example, an idleTimeout of 2500 ms gives 2 s and 500000 µs, and a send blocked longer than
// that fails.
void FilteringProxy::SetSendTimeout(int fd) const {
    // A peer that stops reading must not hold a connection's thread for ever.
    const auto ms = options_.idleTimeout.count();
    timeval limit{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void FilteringProxy::Relay(int client, int upstream) {
    // When upstream ends or a send to the client fails, the client's write side is shut and
    // relaying stops. When the client ends, upstream's write side is shut but its answer keeps
    // flowing. A quiet period of idleTimeout, or a wake, ends the relay.
    bool clientOpen = true;
    char chunk[65536];
    for (;;) {
        // Once clientOpen is false, the client is polled with no events, so its closed socket no
        // longer makes poll return at once.
        pollfd p[3] = {{upstream, POLLIN, 0}, {wake_.Get(), POLLIN, 0}, {client, static_cast<short>(clientOpen ? POLLIN : 0), 0}};
        int ready = ::poll(p, 3, static_cast<int>(options_.idleTimeout.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || p[1].revents) return;  // idle too long, or stopping
        if (p[0].revents) {
            ssize_t n = ::recv(upstream, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !SendAll(client, std::string_view(chunk, static_cast<size_t>(n)))) {
                ::shutdown(client, SHUT_WR);
                return;
            }
        }
        if (clientOpen && p[2].revents) {
            ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                clientOpen = false;
                ::shutdown(upstream, SHUT_WR);
            } else if (!SendAll(upstream, std::string_view(chunk, static_cast<size_t>(n)))) {
                return;
            }
        }
    }
}

}  // namespace lintara::checker
