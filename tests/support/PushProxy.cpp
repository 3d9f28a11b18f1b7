/*
 * Relays TCP between clients and the service on one thread, started by the constructor and looping
 * in Serve over a single poll. Each accepted connection becomes a Link pairing a client socket
 * with a new service socket. FromClient copies client bytes onward, while FromService cuts service
 * bytes into whole HTTP answers and checks the armed fault for each answer that carries the data
 * marker. fault_ is shared with the test thread under mutex_, and the counters are atomic. links_
 * is touched only by the serving thread until the destructor has joined it.
 */
#include "tests/support/PushProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace lintara::testing {
namespace {

// The poll timeout bounds how long the destructor waits before Serve sees stop_.
constexpr int kPollMs = 50;

sockaddr_in Address(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    return a;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The length of the first whole HTTP answer in `buffer`, or 0 while it is incomplete.
size_t WholeAnswer(const std::string& buffer) {
    const size_t head = buffer.find("\r\n\r\n");
    if (head == std::string::npos) return 0;
    size_t length = 0;
    std::string lower = buffer.substr(0, head);
    // Headers are lowercased so Content-Length matches in any case. For example, with the blank
    // line at 40 and a length of 10, the total is 54; a 50-byte buffer returns 0. With no
    // Content-Length the length is the head alone.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (size_t at = lower.find("content-length:"); at != std::string::npos)
        length = std::strtoul(lower.c_str() + at + 15, nullptr, 10);
    const size_t total = head + 4 + length;
    return buffer.size() >= total ? total : 0;
}

}  // namespace

// Closing both sockets on destruction means erasing a Link from links_ ends both connections.
struct PushProxy::Link {
    int client = -1;
    int service = -1;
    bool silent = false;      // the client hears nothing more on this connection
    std::string fromService;  // what the service sent and the client has not had yet
    ~Link() {
        if (client >= 0) ::close(client);
        if (service >= 0) ::close(service);
    }
};

PushProxy::PushProxy(const std::string& listenHost, int listenPort, const std::string& targetHost, int targetPort)
    : targetHost_(targetHost), targetPort_(targetPort) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = Address(listenHost, listenPort);
    // On failure no thread starts, and Listening() reports false.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    thread_ = std::thread([this] { Serve(); });
}

PushProxy::~PushProxy() {
    stop_ = true;
    // Serve is joined before links_ is cleared, because links_ belongs to that thread.
    if (thread_.joinable()) thread_.join();
    links_.clear();
    if (listener_ >= 0) ::close(listener_);
}

void PushProxy::LoseNextDataAnswer(Fault how) {
    std::lock_guard lock(mutex_);
    // Arming again replaces a fault that has not yet fired.
    fault_ = how;
}

bool PushProxy::FaultPending() const {
    std::lock_guard lock(mutex_);
    return fault_ != Fault::kNone;
}

void PushProxy::Accept() {
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    auto link = std::make_unique<Link>();
    link->client = client;
    link->service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = Address(targetHost_, targetPort_);
    // On a failed connect the Link is destroyed, which closes the accepted client socket too.
    if (::connect(link->service, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) return;
    links_.push_back(std::move(link));
}

bool PushProxy::FromClient(Link& link) {
    char buffer[16384];
    ssize_t n = ::recv(link.client, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    // On a silent link, client bytes are read and dropped and the link stays alive.
    return link.silent || WriteAll(link.service, std::string_view(buffer, static_cast<size_t>(n)));
}

bool PushProxy::FromService(Link& link) {
    char buffer[16384];
    ssize_t n = ::recv(link.service, buffer, sizeof buffer, 0);
    if (n <= 0) {
        // A silent link outlives the service's end of it: the client must hear nothing, not a close.
        if (!link.silent) return false;
        ::close(link.service);
        // poll ignores a negative descriptor, so from now on only the client side is watched.
        link.service = -1;
        return true;
    }
    if (link.silent) return true;
    link.fromService.append(buffer, static_cast<size_t>(n));
    // Each whole answer is handled in turn; a partial tail stays buffered for the next recv.
    while (size_t whole = WholeAnswer(link.fromService)) {
        const std::string answer = link.fromService.substr(0, whole);
        link.fromService.erase(0, whole);
        Fault fault = Fault::kNone;
        if (answer.find("\"raw\":\"DATA\"") != std::string::npos) {
            std::lock_guard lock(mutex_);
            // The swap both takes the fault and resets fault_ to kNone, so one armed fault hits
            // exactly one answer.
            std::swap(fault, fault_);
        }
        if (fault == Fault::kClose) {
            ++lost_;
            // False makes Serve erase the link, closing both sockets before the client sees the
            // answer.
            return false;
        }
        if (fault == Fault::kHoldSilent) {
            ++lost_;
            link.silent = true;
            link.fromService.clear();
            return true;
        }
        if (!WriteAll(link.client, answer)) return false;
        ++passed_;
    }
    return true;
}

void PushProxy::Serve() {
    while (!stop_) {
        // Index 0 is the listener; link i uses 1+2i for the client and 2+2i for the service.
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        for (const auto& link : links_) {
            fds.push_back({link->client, POLLIN, 0});
            fds.push_back({link->service, POLLIN, 0});
        }
        // On a timeout or an error the loop just rechecks stop_.
        if (::poll(fds.data(), fds.size(), kPollMs) <= 0) continue;
        // Only the links polled this time; one accepted now is polled from the next turn on.
        const size_t polled = links_.size();
        if (fds[0].revents & POLLIN) Accept();
        std::vector<Link*> done;
        for (size_t i = 0; i < polled; ++i) {
            Link& link = *links_[i];
            const short fromClient = fds[1 + 2 * i].revents, fromService = fds[2 + 2 * i].revents;
            bool alive = true;
            if (fromClient & (POLLIN | POLLHUP | POLLERR)) alive = FromClient(link);
            if (alive && (fromService & (POLLIN | POLLHUP | POLLERR))) alive = FromService(link);
            if (!alive) done.push_back(&link);
        }
        // Links are erased only after the loop, so the references taken above stay valid
        // throughout it.
        std::erase_if(links_, [&](const std::unique_ptr<Link>& l) {
            return std::find(done.begin(), done.end(), l.get()) != done.end();
        });
    }
}

}  // namespace lintara::testing
