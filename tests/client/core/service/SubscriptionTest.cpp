// The long connection against a push server of the test's own: the polls of both clients may
// finish together, and then both answers must be handed on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <thread>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/Subscription.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Reporter.h"
#include "platform/messages/ThreadMessageQueue.h"
#include "tests/support/ClientDoubles.h"

using namespace lintara;
using namespace lintara::client;
using namespace lintara::client::test;
using namespace std::chrono_literals;

namespace {

std::string HttpJson(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// Answers CONNECT and JOIN at once, holds the first CHECK, and answers it together with the
// second one as soon as that arrives; later CHECKs are held until the end.
class TwinAnswerPushServer {
public:
    explicit TwinAnswerPushServer(const char* host) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host, &a.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 8);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~TwinAnswerPushServer() {
        stop_ = true;
        thread_.join();
        for (auto& [fd, unused] : buffers_) close(fd);
        close(fd_);
    }
    int Port() const { return port_; }

private:
    void Serve() {
        int heldCheck = -1;
        while (!stop_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (auto& [fd, unused] : buffers_) fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int c = accept(fd_, nullptr, nullptr);
                if (c >= 0) buffers_[c];
            }
            for (size_t k = 1; k < fds.size(); ++k) {
                if (!(fds[k].revents & (POLLIN | POLLHUP))) continue;
                int c = fds[k].fd;
                char buf[4096];
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) {
                    close(c);
                    buffers_.erase(c);
                    continue;
                }
                std::string& request = buffers_[c];
                request.append(buf, static_cast<size_t>(n));
                size_t head = request.find("\r\n\r\n");
                if (head == std::string::npos) continue;
                size_t cl = request.find("Content-Length: ");
                size_t want = cl == std::string::npos ? 0 : std::strtoul(request.c_str() + cl + 16, nullptr, 10);
                if (request.size() < head + 4 + want) continue;
                std::string body = request.substr(head + 4);
                request.clear();
                if (body.find("CONNECT") != std::string::npos) {
                    Write(c, R"([{"raw":"LOGIN","data":{"sessid":"s1"}}])");
                } else if (body.find("JOIN") != std::string::npos) {
                    Write(c, R"([{"raw":"CHANNEL","data":{}}])");
                } else if (body.find("\"chl\":3") != std::string::npos) {
                    heldCheck = c;
                } else if (body.find("\"chl\":4") != std::string::npos && heldCheck >= 0) {
                    Write(heldCheck, R"([{"raw":"DATA","data":"type:11;lastId:1;path0:71;uc0:1;"}])");
                    Write(c, R"([{"raw":"DATA","data":"type:11;lastId:2;path0:72;uc0:2;"}])");
                }
            }
        }
    }
    static void Write(int fd, const std::string& body) {
        std::string reply = HttpJson(body);
        ssize_t written = write(fd, reply.data(), reply.size());
        (void)written;
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::map<int, std::string> buffers_;
    std::thread thread_;
};

}  // namespace

TEST(Subscription, BothPollsAnsweredInOneWaitAreBothHandedOn) {
    TwinAnswerPushServer server("127.0.6.36");
    TempHome home;
    LogCapture log;
    ui::ThreadMessageQueue mainWindow;
    ui::SetMainWindow(mainWindow.Handle());
    SessionEnvironment env;
    env.timings.pushWaitSeconds = 1;  // the first poll stays silent for one wait: a second one follows
    env.timings.subscribeFailure = 50ms;
    KLoginRegistry registry(std::move(env));
    KLogin session(registry, kKindMain, ui::TargetHandle{});

    std::atomic<int> result{-1};
    std::thread subscription([&] {
        result = Code(FSubscribeTo(session, "http://127.0.6.36:" + std::to_string(server.Port()), "1001"));
    });
    std::vector<std::string> paths;
    auto until = std::chrono::steady_clock::now() + 15s;
    while (paths.size() < 2 && std::chrono::steady_clock::now() < until) {
        auto m = mainWindow.Wait(200ms);
        if (!m || m->id != ui::kMsgPushedPacket) continue;
        auto* packet = m->PayloadAs<PacketPayload>();
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(packet->value.session, session.Serial());
        paths.emplace_back(packet->value.reader->Field("path0").value_or(""));
    }
    // The subscription goes on waiting instead of ending with a failed wait.
    EXPECT_FALSE(log.WaitFor("SelectTimeout出错，重新连接", 1500ms));
    session.RequestStop();
    subscription.join();
    ui::SetMainWindow({});
    // Both are handed on; in which order depends on which socket the client read first (the
    // older poll's first when both were complete in the same wait).
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"71", "72"}));
    EXPECT_EQ(result, Code(SubscribeResult::kStopped));
}
