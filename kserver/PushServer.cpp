#include "kserver/PushServer.h"

// Boost 1.74's Asio uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/text/TextUtil.h"
#include "kserver/PushHub.h"
#include "kserver/PushProtocol.h"

namespace lintara::kserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr char kJson[] = "application/json";
constexpr size_t kHeaderLimit = 8 * 1024;

std::string ErrorJson(int code, const char* value) {
    return text::Format("[{\"raw\":\"ERR\",\"data\":{\"code\":\"%d\",\"value\":\"%s\"}}]", code, value);
}

std::string PathOf(beast::string_view target) {
    std::string path(target);
    if (auto q = path.find('?'); q != std::string::npos) path.resize(q);
    return path;
}

}  // namespace

struct PushServer::Impl {
    PushServerOptions options;
    PushProtocol& protocol;
    PushHub& hub;
    // Before the loop: the connections it still holds when it goes count themselves out.
    std::atomic<size_t> connections{0};
    // The sockets of the connections alive now: those the loop still holds when it stops are
    // closed by Stop, so no poller waits on a stopped server until it is destroyed.
    std::mutex liveMutex;
    std::set<tcp::socket*> live;
    std::atomic<size_t> posts{0};  // posts taken and not yet answered
    std::atomic<bool> stopping{false};
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::vector<std::thread> threads;
    bool started = false;
    bool stopped = false;

    Impl(PushServerOptions o, PushProtocol& p, PushHub& h) : options(std::move(o)), protocol(p), hub(h) {}
    void Accept();
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, PushServer::Impl& server)
        : stream_(std::move(socket)), server_(server) {
        ++server_.connections;
        std::lock_guard lock(server_.liveMutex);
        server_.live.insert(&stream_.socket());
    }
    ~Connection() {
        {
            std::lock_guard lock(server_.liveMutex);
            server_.live.erase(&stream_.socket());
        }
        --server_.connections;
    }

    void Start() { ReadRequest(); }

    // Refuses the connection with a fixed answer and closes it.
    void Refuse() {
        http::response<http::string_body> res{http::status::service_unavailable, 11};
        res.set(http::field::content_type, kJson);
        res.body() = ErrorJson(503, "SERVER_FULL");
        res.keep_alive(false);
        Write(std::move(res));
    }

private:
    void ReadRequest() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(server_.options.maxBodyBytes);
        stream_.expires_after(std::chrono::seconds(server_.options.readTimeoutSeconds));
        http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
            self->OnRequest(ec);
        });
    }

    void OnRequest(beast::error_code ec) {
        if (ec == http::error::body_limit) {
            Answer(http::status::payload_too_large, ErrorJson(413, "HTTP_ERROR"), false);
            return;
        }
        if (ec) return Close();
        http::request<http::string_body> req = parser_->release();
        parser_.reset();
        keepAlive_ = req.keep_alive();
        const std::string path = PathOf(req.target());
        if ((req.method() == http::verb::get || req.method() == http::verb::post) && path == "/health") {
            Answer(http::status::ok, "ok\n", keepAlive_, "text/plain");
            return;
        }
        if (req.method() != http::verb::post || (path != "/0/" && path != "/0")) {
            Answer(http::status::not_found, ErrorJson(404, "HTTP_ERROR"), keepAlive_);
            return;
        }
        // The request has been read whole: give its buffer back while the poll is held.
        if (buffer_.size() == 0) buffer_.shrink_to_fit();
        stream_.expires_never();
        ++server_.posts;
        inPost_ = true;
        link_ = std::make_shared<PollLink>();
        answered_ = false;
        WatchPoller();
        beast::error_code peerError;
        const auto peer = stream_.socket().remote_endpoint(peerError);
        std::string peerAddr = peerError ? std::string() : peer.address().to_string();
        auto self = shared_from_this();
        auto reply = [self](std::string answer) {
            asio::post(self->stream_.get_executor(), [self, answer = std::move(answer)]() mutable {
                self->OnAnswer(std::move(answer));
            });
        };
        server_.protocol.Handle(req.body(), peerAddr, link_, std::move(reply), server_.options.storeInLoop);
    }

    // Reads while the poll is held: an end of stream or an error means the poller has gone.
    void WatchPoller() {
        stream_.socket().async_read_some(buffer_.prepare(512), [self = shared_from_this()](beast::error_code ec, size_t n) {
            if (self->answered_) {
                self->buffer_.commit(n);  // the start of the next request, if any
                self->pendingWatch_ = false;
                self->AfterWatch();
                return;
            }
            if (ec) {
                self->pendingWatch_ = false;
                self->link_->Close(self->server_.hub);
                self->Close();
                return;
            }
            self->buffer_.commit(n);
            self->WatchPoller();
        });
        pendingWatch_ = true;
    }

    void OnAnswer(std::string answer) {
        if (closed_) return;
        answered_ = true;
        http::response<http::string_body> res{http::status::ok, 11};
        res.set(http::field::content_type, kJson);
        res.body() = std::move(answer);
        res.keep_alive(keepAlive_);
        pendingAnswer_.emplace(std::move(res));
        // The watching read must end first; its completion writes the answer.
        if (pendingWatch_) {
            beast::error_code ignored;
            stream_.socket().cancel(ignored);
        } else {
            AfterWatch();
        }
    }

    void AfterWatch() {
        if (!pendingAnswer_) return;
        auto res = std::move(*pendingAnswer_);
        pendingAnswer_.reset();
        Write(std::move(res));
    }

    void Answer(http::status status, std::string body, bool keepAlive, const char* type = kJson) {
        http::response<http::string_body> res{status, 11};
        res.set(http::field::content_type, type);
        res.body() = std::move(body);
        res.keep_alive(keepAlive);
        keepAlive_ = keepAlive;
        Write(std::move(res));
    }

    void Write(http::response<http::string_body> res) {
        res.prepare_payload();
        auto out = std::make_shared<http::response<http::string_body>>(std::move(res));
        stream_.expires_after(std::chrono::seconds(server_.options.readTimeoutSeconds));
        http::async_write(stream_, *out, [self = shared_from_this(), out](beast::error_code ec, size_t) {
            self->EndPost();
            if (ec || !out->keep_alive() || self->server_.stopping) return self->Close();
            self->ReadRequest();
        });
    }

    void EndPost() {
        if (inPost_) --server_.posts;
        inPost_ = false;
    }

    void Close() {
        EndPost();
        if (closed_) return;
        closed_ = true;
        if (link_) link_->Close(server_.hub);
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    PushServer::Impl& server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> pendingAnswer_;
    std::shared_ptr<PollLink> link_;
    bool keepAlive_ = true;
    bool answered_ = true;
    bool pendingWatch_ = false;
    bool closed_ = false;
    bool inPost_ = false;
};

}  // namespace

void PushServer::Impl::Accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ec);
            auto connection = std::make_shared<Connection>(std::move(socket), *this);
            if (connections.load() > options.maxConnections)
                connection->Refuse();
            else
                connection->Start();
        }
        Accept();
    });
}

PushServer::PushServer(PushServerOptions options, PushProtocol& protocol, PushHub& hub)
    : impl_(std::make_unique<Impl>(std::move(options), protocol, hub)) {}

PushServer::~PushServer() { Stop(); }

bool PushServer::Bind(std::string* error) {
    beast::error_code ec;
    const auto address = asio::ip::make_address(impl_->options.host, ec);
    if (ec) {
        if (error) *error = "not an address: " + impl_->options.host;
        return false;
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(impl_->options.port));
    tcp::acceptor& acceptor = impl_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    // Only SO_REUSEADDR: SO_REUSEPORT would let a second server bind the same address and
    // port silently and take half of the first one's polls.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        if (error) *error = ec.message();
        beast::error_code ignored;
        acceptor.close(ignored);
        return false;
    }
    return true;
}

int PushServer::Port() const {
    beast::error_code ec;
    auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void PushServer::Start() {
    if (impl_->started) return;
    impl_->started = true;
    impl_->Accept();
    for (int i = 0; i < std::max(1, impl_->options.threads); ++i)
        impl_->threads.emplace_back([this] { impl_->io.run(); });
}

void PushServer::Stop() {
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->stopping = true;
    asio::post(impl_->io, [this] {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
    });
    // The hub has answered every held poll: let the loop write those answers out (briefly)
    // before it stops, so no poller waits for its own time-out.
    for (int i = 0; i < 100 && impl_->started && impl_->posts.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    impl_->io.stop();
    for (std::thread& t : impl_->threads)
        if (t.joinable()) t.join();
    impl_->threads.clear();
    beast::error_code ignored;
    impl_->acceptor.close(ignored);
    // The loop has stopped with connections still in it (a request on its way, an answer not
    // yet written): they go with the server object, which may outlive the stop, so their
    // sockets are closed now. No loop thread runs any more to touch them.
    std::lock_guard lock(impl_->liveMutex);
    for (tcp::socket* socket : impl_->live) {
        socket->shutdown(tcp::socket::shutdown_both, ignored);
        socket->close(ignored);
    }
}

size_t PushServer::Connections() const { return impl_->connections.load(); }

}  // namespace lintara::kserver
