// The checker's proxy against servers of the test on loopback. Names resolve through the
// test's own resolver, so a public-looking name can stand for a loopback address; no test
// here connects anywhere but loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <thread>

#include "common/posix/UniqueFd.h"
#include "kserver/checker/FilteringProxy.h"

using lintara::checker::FilteringProxy;
using namespace lintara::kserver;

namespace {

constexpr char kHost[] = "127.0.24.1";

// Serves two routes on kHost at a free port, listening on its own thread. The constructor returns
// only once the server runs, so no request races its start. The destructor stops the server before
// joining the thread.
class Site {
public:
    Site() {
        server_.Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
            // Keeps the Host header of the last /page request, so a test can see which name the
            // proxy passed on.
            hostHeader_ = req.get_header_value("Host");
            res.set_content("hello from the page", "text/plain");
        });
        server_.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            // Echoes the body, so a test can see a POST body arrive whole.
            res.set_content("got " + req.body, "text/plain");
        });
        port_ = server_.bind_to_any_port(kHost);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Site() {
        server_.stop();
        thread_.join();
    }
    int Port() const { return port_; }
    std::string HostHeader() const { return hostHeader_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::string hostHeader_;
};

// Sends `request` to the proxy and reads until it closes.
std::string Exchange(int proxyPort, const std::string& request, const std::string& afterConnect = "") {
    lintara::posix::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(proxyPort));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no connection";
    ::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char chunk[4096];
    bool tunnelled = afterConnect.empty();
    for (;;) {
        pollfd p{fd.Get(), POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::recv(fd.Get(), chunk, sizeof chunk, 0);
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
        if (!tunnelled && out.find("\r\n\r\n") != std::string::npos) {
            tunnelled = true;
            ::send(fd.Get(), afterConnect.data(), afterConnect.size(), MSG_NOSIGNAL);
        }
    }
    return out;
}

int Status(const std::string& answer) {
    // In "HTTP/1.1 200 OK" the status starts at offset 9. Any answer not starting with "HTTP/1."
    // gives 0.
    return answer.rfind("HTTP/1.", 0) == 0 ? std::atoi(answer.c_str() + 9) : 0;
}

// Starts a proxy whose resolver answers from `names` and counts each call. An unknown name sets
// the error and returns no addresses, and every listed address must parse. The resolver captures
// this, so names added after Start still count, and the fixture must not be moved.
struct Fixture {
    explicit Fixture(std::vector<AllowedAddress> allowed) {
        FilteringProxy::Options o;
        o.allowed = std::move(allowed);
        o.resolver = [this](const std::string& host, std::string* error) -> std::vector<IpAddress> {
            ++lookups;
            auto it = names.find(host);
            if (it == names.end()) {
                *error = "no such host " + host;
                return {};
            }
            std::vector<IpAddress> out;
            for (const auto& a : it->second) out.push_back(*ParseIpAddress(a));
            return out;
        };
        proxy = std::make_unique<FilteringProxy>(std::move(o));
        std::string error;
        EXPECT_TRUE(proxy->Start(&error)) << error;
    }
    std::map<std::string, std::vector<std::string>> names = {{kHost, {kHost}}};
    // Atomic because the test resets and reads it while the proxy may call the resolver.
    std::atomic<int> lookups{0};
    std::unique_ptr<FilteringProxy> proxy;
};

}  // namespace

TEST(FilteringProxy, ForwardsToAnAllowedAddressAndRefusesEveryOtherPrivateOne) {
    Site site;
    const std::string allowed = std::string(kHost) + ":" + std::to_string(site.Port());
    Fixture f({*ParseAllowedAddress(allowed)});
    f.names["news.example.com"] = {kHost};
    f.names["metadata.example.com"] = {"169.254.169.254"};
    f.names["inside.example.com"] = {"127.0.0.1"};
    const int port = f.proxy->Port();

    // The allowed page, by address and by a name that resolves to it: the connection goes to
    // the address checked and the page sees the name asked for.
    std::string answer = Exchange(port, "GET http://" + allowed + "/page HTTP/1.1\r\nHost: " + allowed +
                                            "\r\nProxy-Connection: keep-alive\r\n\r\n");
    EXPECT_EQ(Status(answer), 200) << answer;
    EXPECT_NE(answer.find("hello from the page"), std::string::npos);
    // Reset so the count covers only the named request. Exactly one lookup shows the proxy
    // connects to the address it checked, not to a second answer.
    f.lookups = 0;
    const std::string named = "news.example.com:" + std::to_string(site.Port());
    answer = Exchange(port, "GET http://" + named + "/page HTTP/1.1\r\nHost: " + named + "\r\n\r\n");
    EXPECT_EQ(Status(answer), 200) << answer;
    EXPECT_EQ(site.HostHeader(), named);
    EXPECT_EQ(f.lookups.load(), 1) << "the name is resolved once, and that answer is the one connected to";

    const std::string body = "a=1&b=2";
    // Content-Length 7 is the length of "a=1&b=2".
    answer = Exchange(port, "POST http://" + allowed + "/form HTTP/1.1\r\nHost: " + allowed +
                                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n" + body);
    EXPECT_NE(answer.find("got a=1&b=2"), std::string::npos) << answer;

    struct Refused {
        std::string request;
        std::string reason;
    };
    // The allowed host on the next port is refused, so an allowance covers an address together
    // with its port.
    const std::string otherPort = std::string(kHost) + ":" + std::to_string(site.Port() + 1);
    const Refused refused[] = {
        {"GET http://" + otherPort + "/page HTTP/1.1\r\n\r\n", "127.0.24.1 is a loopback address"},
        {"GET http://inside.example.com:" + std::to_string(site.Port()) + "/ HTTP/1.1\r\n\r\n",
         "inside.example.com: 127.0.0.1 is a loopback address"},
        {"GET http://metadata.example.com/latest/meta-data/ HTTP/1.1\r\n\r\n", "169.254.169.254 is a link-local"},
        {"CONNECT inside.example.com:443 HTTP/1.1\r\n\r\n", "127.0.0.1 is a loopback address"},
        {"CONNECT [::1]:443 HTTP/1.1\r\n\r\n", "::1 is a loopback address"},
        {"CONNECT 169.254.169.254:80 HTTP/1.1\r\n\r\n", "link-local"},
    };
    f.names["::1"] = {"::1"};
    f.names["169.254.169.254"] = {"169.254.169.254"};
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.request);
        answer = Exchange(port, r.request);
        EXPECT_EQ(Status(answer), 403) << answer;
        EXPECT_NE(answer.find(r.reason), std::string::npos) << answer;
    }
    // One record comes back per refused request, in order, with the host as written and the port.
    // The URL without a port is recorded as port 80. Taking drains the records, so a second take
    // is empty.
    auto refusals = f.proxy->TakeRefusals();
    ASSERT_EQ(refusals.size(), std::size(refused));
    EXPECT_EQ(refusals[0].host, kHost);
    EXPECT_EQ(refusals[0].port, site.Port() + 1);
    EXPECT_EQ(refusals[2].host, "metadata.example.com");
    EXPECT_EQ(refusals[2].port, 80);
    EXPECT_TRUE(f.proxy->TakeRefusals().empty());
}

TEST(FilteringProxy, TunnelsToAnAllowedAddressAndAnswersNonsenseWithAnError) {
    Site site;
    const std::string allowed = std::string(kHost) + ":" + std::to_string(site.Port());
    Fixture f({*ParseAllowedAddress(allowed)});
    const int port = f.proxy->Port();

    // The 200 is the proxy's answer to CONNECT, and the page text comes back through the tunnel.
    // Connection: close makes the site close, which ends Exchange.
    std::string answer = Exchange(port, "CONNECT " + allowed + " HTTP/1.1\r\nHost: " + allowed + "\r\n\r\n",
                                  "GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Status(answer), 200) << answer;
    EXPECT_NE(answer.find("hello from the page"), std::string::npos) << answer;

    // Each of these is refused as an error with the given status. The cases are a relative target,
    // a non-http scheme, user info, a port past 65535, a line that is no request, and a 70000-byte
    // header. A name the resolver does not know gives 502 instead.
    const std::pair<std::string, int> nonsense[] = {
        {"GET /relative HTTP/1.1\r\n\r\n", 400},
        {"GET ftp://" + allowed + "/ HTTP/1.1\r\n\r\n", 400},
        {"GET http://user@" + allowed + "/ HTTP/1.1\r\n\r\n", 400},
        {"CONNECT " + std::string(kHost) + ":99999 HTTP/1.1\r\n\r\n", 400},
        {"GET http://unknown.example.com/ HTTP/1.1\r\n\r\n", 502},
        {"garbage\r\n\r\n", 400},
        {"GET http://" + allowed + "/page HTTP/1.1\r\nX: " + std::string(70000, 'x') + "\r\n\r\n", 400},
    };
    for (const auto& [request, status] : nonsense) {
        SCOPED_TRACE(request.substr(0, 60));
        EXPECT_EQ(Status(Exchange(port, request)), status);
    }
    // None of these is recorded as a refusal, since refusals are kept apart from errors.
    EXPECT_TRUE(f.proxy->TakeRefusals().empty()) << "errors are not refusals";
}
