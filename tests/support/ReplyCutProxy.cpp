/*
 * Runs one background thread that accepts loopback clients, opens a matching connection to the
 * target port for each, and copies bytes both ways through a single poll loop. CutReplyTo stores a
 * marker under mutex_, and Pass looks for it in client chunks. A hit flags that link, so the
 * server's next chunk is dropped, counted in cuts_, and the link is closed. The thread starts only
 * after bind, listen and getsockname succeed. The destructor sets stop_ and joins, which waits out
 * at most one 50 ms poll.
 */
#include "tests/support/ReplyCutProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace lintara::testing {

// Keeping both descriptors in one Link ties them to its single entry in links_, and Serve erases
// that entry when either side is done.
struct ReplyCutProxy::Link {
    posix::UniqueFd client, server;
    bool cutting = false;  // the marker went by: the server's next bytes are lost
};

namespace {

// Port 0 lets the kernel pick a free port when binding; the constructor reads the chosen port back
// afterwards.
sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

ReplyCutProxy::ReplyCutProxy(int targetPort) : targetPort_(targetPort) {
    listener_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at = Loopback(0);
    socklen_t len = sizeof at;
    // Any failure leaves listener_ empty and starts no thread, so Listening() reports false and
    // Port() stays 0.
    if (!listener_ || ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_.Get(), 16) != 0 ||
        ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        listener_.Reset();
        return;
    }
    port_ = ntohs(at.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

ReplyCutProxy::~ReplyCutProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

// Only one marker is held at a time, and a later call replaces one that has not matched yet.
void ReplyCutProxy::CutReplyTo(std::string marker) {
    std::lock_guard lock(mutex_);
    marker_ = std::move(marker);
}

bool ReplyCutProxy::Pass(Link& link, bool fromClient) {
    char buffer[16384];
    const int from = fromClient ? link.client.Get() : link.server.Get();
    const int to = fromClient ? link.server.Get() : link.client.Get();
    // A return of 0 (the peer closed) or below 0 (an error) ends the link.
    const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    // The whole received chunk is dropped, however many reply bytes it holds.
    if (!fromClient && link.cutting) {
        ++cuts_;
        return false;  // the reply goes nowhere, and the link with it
    }
    if (fromClient) {
        std::lock_guard lock(mutex_);
        // The marker is matched only within this one received chunk. Clearing it on a match arms
        // the cut for a single message.
        if (!marker_.empty() && std::search(buffer, buffer + n, marker_.begin(), marker_.end()) != buffer + n) {
            // The client chunk that matched is still forwarded below, so the server acts on it
            // before its reply is lost.
            link.cutting = true;
            marker_.clear();
        }
    }
    // send may write fewer bytes than asked, so it loops. MSG_NOSIGNAL turns a closed peer into an
    // error instead of SIGPIPE.
    for (ssize_t sent = 0; sent < n;) {
        const ssize_t m = ::send(to, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (m <= 0) return false;
        sent += m;
    }
    return true;
}

void ReplyCutProxy::Serve() {
    while (!stop_) {
        // Rebuilt each turn: index 0 is the listener, and link i sits at 1+2i for its client and
        // 2+2i for its server.
        std::vector<pollfd> fds = {{listener_.Get(), POLLIN, 0}};
        for (const auto& link : links_) {
            fds.push_back({link->client.Get(), POLLIN, 0});
            fds.push_back({link->server.Get(), POLLIN, 0});
        }
        // A timeout or an interrupted poll just loops again, so stop_ is checked at least every 50
        // ms.
        if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
        std::vector<bool> done(links_.size(), false);
        for (size_t i = 0; i < links_.size(); ++i) {
            for (int side = 0; side < 2 && !done[i]; ++side) {
                if (fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))
                    done[i] = !Pass(*links_[i], side == 0);
            }
        }
        // Erasing backwards keeps the lower indices valid while done is walked.
        for (size_t i = links_.size(); i-- > 0;)
            if (done[i]) links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
        // New links are added after the loop above, so this turn's fds indices still match links_.
        if (fds[0].revents & POLLIN) {
            posix::UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            posix::UniqueFd server(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_in target = Loopback(targetPort_);
            // On any failure both descriptors are dropped here, and the accepted client sees its
            // connection close.
            if (client.Get() < 0 || server.Get() < 0 ||
                ::connect(server.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0)
                continue;
            auto link = std::make_unique<Link>();
            link->client = std::move(client);
            link->server = std::move(server);
            links_.push_back(std::move(link));
        }
    }
}

}  // namespace lintara::testing
