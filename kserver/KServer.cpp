#include "kserver/KServer.h"

#include <httplib.h>

#include <chrono>
#include <thread>

#include "common/packets/KStrPackerParser.h"
#include "common/text/TextUtil.h"
#include "kserver/PushServer.h"
#include "kserver/ServiceCore.h"
#include "kserver/store/Store.h"
#include "kserver/WebPages.h"
#include "kserver/feed/FeedPages.h"

namespace lintara::kserver {
namespace {

constexpr char kHtml[] = "text/html; charset=utf-8";

// Form fields of a request: multipart parts, then query or url-encoded fields.
Form FormOf(const httplib::Request& req) {
    Form form;
    for (const auto& [name, part] : req.files) form.emplace(name, part.content);
    for (const auto& [name, value] : req.params) form.emplace(name, value);
    return form;
}

WebRequest WebRequestOf(const httplib::Request& req) {
    WebRequest w;
    w.method = req.method;
    w.path = req.path;
    for (const auto& [name, value] : req.params) w.params.emplace(name, value);
    for (const auto& [name, part] : req.files) w.params.emplace(name, part.content);
    w.body = req.body;
    w.token = req.get_header_value("X-Admin-Token");
    w.peer = req.remote_addr;
    for (const char* name : {"Host", "If-None-Match", "If-Modified-Since"})
        if (req.has_header(name)) w.headers.emplace(name, req.get_header_value(name));
    return w;
}

void Send(httplib::Response& res, const WebAnswer& answer) {
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    // A 304 carries no body (nor its type).
    if (answer.status != 304) res.set_content(answer.body, answer.contentType.c_str());
}

// Only SO_REUSEADDR: the library would add SO_REUSEPORT, which lets a second server bind the
// same address and port silently and steal half of the first one's requests.
void BindOptions(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void Configure(httplib::Server& server, const KServerOptions& options) {
    const size_t threads = static_cast<size_t>(std::max(4, options.threads));
    // The library takes the queue over and deletes it when the server stops.
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server.set_payload_max_length(options.maxBodyBytes);
    server.set_read_timeout(10, 0);
    server.set_write_timeout(10, 0);
    // Idle keep-alive connections hold a worker; let them go soon so Stop is quick.
    server.set_keep_alive_timeout(2);
    server.set_socket_options(BindOptions);
    server.set_tcp_nodelay(true);
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.status = 500;
        res.set_content("internal error\n", "text/plain");
    });
}

bool WaitRunning(const httplib::Server& server) {
    for (int i = 0; i < 2000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server.is_running();
}

// The library closes a bound socket only when a running server stops, so a server that was
// bound but will not serve is run and stopped at once.
void Release(httplib::Server& server) {
    std::thread listener([&server] { server.listen_after_bind(); });
    WaitRunning(server);
    server.stop();
    listener.join();
}

// The database as a log may show it: a PostgreSQL URL without its password.
std::string StoreName(const std::string& db) {
    if (!IsPostgresUrl(db)) return db;
    const size_t scheme = db.find("://") + 3;
    const size_t at = db.find('@', scheme);
    const size_t colon = db.find(':', scheme);
    if (at == std::string::npos || colon == std::string::npos || colon > at) return db;
    return db.substr(0, colon + 1) + "***" + db.substr(at);
}

// A trivial answer on each port, to a GET or to a POST of any body: a readiness probe for
// scripts; for benchmarks, the baseline of a command (its very request, answered by nothing).
void Health(const httplib::Request&, httplib::Response& res) { res.set_content("ok\n", "text/plain"); }

// The request service's port: the commands, the payment and feedback pages, the demonstration
// site and the admin endpoints.
void RouteService(httplib::Server& service, ServiceCore& core) {
    service.Get("/health", Health);
    service.Post("/health", Health);
    service.Post("/kserver", [&core](const httplib::Request& req, httplib::Response& res) {
        Form form = FormOf(req);
        ResponseTable table = core.Commands().Handle(form, req.remote_addr);
        res.set_content(table.Html(), kHtml);
    });
    service.Get(kPaymentPath, [](const httplib::Request& req, httplib::Response& res) {
        Send(res, PaymentPage(WebRequestOf(req)));
    });
    auto feedback = [&core](const httplib::Request& req, httplib::Response& res) {
        Send(res, FeedbackPage(WebRequestOf(req), core.Store(), core.Limits()));
    };
    service.Get(kFeedbackPath, feedback);
    service.Post(kFeedbackPath, feedback);
    auto admin = [&core](const httplib::Request& req, httplib::Response& res) {
        Send(res, core.Admin().Handle(WebRequestOf(req)));
    };
    service.Get("/demo(/.*)?", [&core](const httplib::Request& req, httplib::Response& res) {
        Send(res, core.Demo().Handle(WebRequestOf(req)));
    });
    service.Get(kFeedRoute, [&core](const httplib::Request& req, httplib::Response& res) {
        Send(res, FeedPage(WebRequestOf(req), core.Store()));
    });
    service.Get("/admin/.*", admin);
    service.Post("/admin/.*", admin);
    // Requests the library refuses before routing (broken multipart, oversized bodies) still
    // get an answer in the form the port speaks.
    service.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (!res.body.empty()) return;
        ResponseTable table;
        table.Add("Result", protocol::result::kBadRequest);
        table.Add("Error", text::Format("request refused (HTTP %d)", res.status));
        res.set_content(table.Html(), kHtml);
    });
}

}  // namespace

struct KServer::Impl {
    std::unique_ptr<ServiceCore> core;
    httplib::Server service;
    std::unique_ptr<PushServer> push;
    std::thread serviceThread;
};

KServer::KServer(KServerOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

KServer::~KServer() { Stop(); }

std::string KServer::BaseUrl() const { return text::Format("http://%s:%d", options_.host.c_str(), port_); }
std::string KServer::ServiceUrl() const { return BaseUrl() + "/kserver"; }
std::string KServer::PushUrl() const { return text::Format("http://%s:%d", options_.host.c_str(), pushPort_); }

size_t KServer::PushConnections() const { return impl_ && impl_->push ? impl_->push->Connections() : 0; }

ServiceCore& KServer::Core() { return *impl_->core; }

bool KServer::Start(std::string* error) {
    if (running_) return true;
    if (impl_->core) {
        if (error) *error = "a KServer starts once; make a new one to start again";
        return false;
    }
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    if (options_.holdSeconds < 1) options_.holdSeconds = 1;
    // The bayeux value names the push server; the client logs it and needs nothing else.
    std::string bayeux = text::Format("http://%s:%d/0/?", options_.host.c_str(), options_.pushPort);
    std::string dbError;
    impl_->core = ServiceCore::Open(options_, bayeux, &dbError);
    if (!impl_->core) return fail("cannot open the database " + StoreName(options_.dbPath) + ": " + dbError);

    ServiceCore& core = *impl_->core;
    httplib::Server& service = impl_->service;
    Configure(service, options_);
    RouteService(service, core);
    PushServerOptions pushOptions;
    pushOptions.host = options_.host;
    pushOptions.port = options_.pushPort;
    pushOptions.threads = options_.pushThreads;
    pushOptions.maxConnections = options_.maxSessions;
    pushOptions.maxBodyBytes = options_.maxBodyBytes;
    pushOptions.storeInLoop = std::string_view(core.Store().Engine()) == "sqlite";
    impl_->push = std::make_unique<PushServer>(pushOptions, core.Push(), core.Hub());

    port_ = options_.port;
    if (port_ == 0) {
        port_ = service.bind_to_any_port(options_.host);
        if (port_ < 0) return fail("cannot bind the request service on " + options_.host);
    } else if (!service.bind_to_port(options_.host, port_)) {
        return fail(text::Format("cannot bind the request service on %s:%d", options_.host.c_str(), port_));
    }
    std::string pushError;
    if (!impl_->push->Bind(&pushError)) {
        Release(service);
        return fail(text::Format("cannot bind the push server on %s:%d: %s", options_.host.c_str(), options_.pushPort,
                                 pushError.c_str()));
    }
    pushPort_ = impl_->push->Port();
    if (pushPort_ != options_.pushPort)
        core.Commands().SetBayeux(text::Format("http://%s:%d/0/?", options_.host.c_str(), pushPort_));
    impl_->serviceThread = std::thread([&service] { service.listen_after_bind(); });
    impl_->push->Start();
    running_ = true;
    if (!WaitRunning(service)) {
        Stop();
        return fail("the server threads did not start");
    }
    core.Log(text::Format("request service %s, push server %s/0/?", ServiceUrl().c_str(), PushUrl().c_str()));
    core.StartChecker();
    return true;
}

void KServer::Stop() {
    if (!running_) return;
    running_ = false;
    impl_->core->StopChecker();
    // Held polls are answered first, so the loop has nothing left to wait for.
    impl_->core->Hub().Shutdown();
    impl_->push->Stop();
    impl_->service.stop();
    if (impl_->serviceThread.joinable()) impl_->serviceThread.join();
    impl_->core->StopPush();
    impl_->core->Log("stopped");
}

std::optional<uint64_t> KServer::InjectPacket(uint64_t userId, std::string_view packetBody) {
    if (!impl_->core) return std::nullopt;
    KStrPackerParser packet;
    if (packet.Load(packetBody) != 0) return std::nullopt;
    auto type = packet.Field("type");
    if (!type || !text::ParseInt(*type) || !impl_->core->Store().FindAccount(userId)) return std::nullopt;
    std::string body(packetBody);
    int typeNumber = static_cast<int>(*text::ParseInt(*type));
    ApplyPushedChange(impl_->core->Store(), userId, typeNumber, body);
    return impl_->core->Hub().Publish(userId, typeNumber, body);
}

}  // namespace lintara::kserver
