#pragma once
// A loopback TCP proxy in front of a server (PostgreSQL in the store suite) that can lose one
// reply: once armed with a marker, the next client message that contains it is passed on, and
// the server's reply to it is not: the proxy closes both sides of that connection instead.
// The server has done what it was asked (a COMMIT, say); the client cannot know whether it did.
// Every other byte passes both ways as it comes.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/posix/UniqueFd.h"

namespace lintara::testing {

class ReplyCutProxy {
public:
    // Listens on 127.0.0.1 at a free port and forwards to 127.0.0.1:targetPort.
    explicit ReplyCutProxy(int targetPort);
    ~ReplyCutProxy();
    ReplyCutProxy(const ReplyCutProxy&) = delete;
    ReplyCutProxy& operator=(const ReplyCutProxy&) = delete;

    bool Listening() const { return listener_.Valid(); }
    int Port() const { return port_; }
    // The reply to the next client message containing `marker` is lost.
    void CutReplyTo(std::string marker);
    // Replies lost so far.
    int Cuts() const { return cuts_.load(); }

private:
    struct Link;
    void Serve();
    // Moves what is waiting on one side of the link; false when the link is done.
    bool Pass(Link& link, bool fromClient);

    int targetPort_ = 0;
    posix::UniqueFd listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;  // guards marker_
    std::string marker_;
    std::atomic<int> cuts_{0};
    std::vector<std::unique_ptr<Link>> links_;  // the serving thread's own
    std::thread thread_;
};

}  // namespace lintara::testing
