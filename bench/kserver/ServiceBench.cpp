// kserver over loopback. Every figure is also reported as a ratio to the server's empty
// handler (GET /health) measured in the same iterations, so machines of any speed compare.
//   login / register-watch: one request at a time on a kept-alive connection;
//   push delay: 100 users each with a held CHECK; one packet injected for each; the time
//   until all 100 answers are in, against 100 concurrent empty requests to the push port.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/cipher/PipeCipher.h"
#include "common/packets/KStrPacker.h"
#include "common/text/TextUtil.h"
#include "kserver/Credentials.h"
#include "kserver/KServer.h"
#include "kserver/ServiceCore.h"

using namespace lintara;
using namespace lintara::kserver;
using Clock = std::chrono::steady_clock;

namespace {

size_t Collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

struct Easy {
    CURL* curl = curl_easy_init();
    std::string body;
    curl_mime* mime = nullptr;
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    ~Easy() {
        curl_mime_free(mime);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    void Prepare(const std::string& url) {
        body.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    }
    void Form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields) {
        Prepare(url);
        curl_mime_free(mime);
        mime = curl_mime_init(curl);
        for (const auto& [name, value] : fields) {
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, name.c_str());
            curl_mime_data(part, value.data(), value.size());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    }
    void Raw(const std::string& url, const std::string& data) {
        Prepare(url);
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, data.c_str());
    }
    void Health(const std::string& url) {
        Prepare(url);
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    bool Perform() { return curl_easy_perform(curl) == CURLE_OK; }
};

std::string Field(const std::string& html, const std::string& name) {
    std::string open = "<tr><td>" + name + "</td><td>";
    size_t at = html.find(open);
    if (at == std::string::npos) return {};
    at += open.size();
    return html.substr(at, html.find("</td>", at) - at);
}

std::vector<std::pair<std::string, std::string>> Cmd(int command) {
    return {{"idPlugin", "00005701"}, {"iCmd", text::Format("%.8d", command)}, {"WXR", "1.0"}};
}

struct Account {
    std::string id, form, check;
};

Account NewAccount(KServer& server, Easy& easy) {
    Account a;
    easy.Form(server.ServiceUrl(), Cmd(14));
    easy.Perform();
    a.id = Field(easy.body, "idUser");
    a.form = PasswordForm(Field(easy.body, "pass"));
    auto login = Cmd(15);
    login.insert(login.end(), {{"id", a.id}, {"pass", a.form}});
    easy.Form(server.ServiceUrl(), login);
    easy.Perform();
    a.check = Field(easy.body, "check");
    return a;
}

KServer& Server() {
    static std::unique_ptr<KServer> server = [] {
        KServerOptions o;
        o.host = "127.0.5.100";
        o.port = 0;
        o.dbPath = ":memory:";
        o.holdSeconds = 30;
        o.threads = 200;
        auto s = std::make_unique<KServer>(o);
        if (!s->Start()) std::abort();
        return s;
    }();
    return *server;
}

// Times one request kind against the empty handler, alternating so both see the same load.
template <class Request>
void AgainstEmptyHandler(benchmark::State& state, Request request) {
    KServer& server = Server();
    Easy easy, empty;
    double target = 0, baseline = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!request(easy)) state.SkipWithError("request failed");
        auto t1 = Clock::now();
        empty.Health(server.BaseUrl() + "/health");
        if (!empty.Perform()) state.SkipWithError("empty request failed");
        auto t2 = Clock::now();
        target += std::chrono::duration<double>(t1 - t0).count();
        baseline += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["requests_per_s"] = benchmark::Counter(double(state.iterations()) / target);
    state.counters["empty_per_s"] = benchmark::Counter(double(state.iterations()) / baseline);
    state.counters["ratio_to_empty"] = benchmark::Counter(target / baseline);
}

void BM_Login(benchmark::State& state) {
    KServer& server = Server();
    Easy setup;
    Account a = NewAccount(server, setup);
    auto fields = Cmd(15);
    fields.insert(fields.end(), {{"id", a.id}, {"pass", a.form}});
    AgainstEmptyHandler(state, [&](Easy& easy) {
        easy.Form(server.ServiceUrl(), fields);
        return easy.Perform() && Field(easy.body, "Result") == "0";
    });
}
BENCHMARK(BM_Login)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_RegisterWatch(benchmark::State& state) {
    KServer& server = Server();
    Easy setup;
    Account a = NewAccount(server, setup);
    server.Core().Store().SetQuota(std::stoull(a.id), std::time(nullptr), 300, 1 << 30);
    auto cipher = cipher::MakeCipherState();
    std::string addition = cipher::EncipherPacket(cipher, "Title0(1):a;Title1(1):b;Title2(1):c;cc:3;big:0;");
    long n = 0;
    AgainstEmptyHandler(state, [&](Easy& easy) {
        KStrPacker path;
        path.AddField("IndexURL", "http://bench.example/", 0, 1);
        path.AddField("iMethod", "1", 0, 1);
        path.AddBytes("PathContent", "#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,A///0/0/" +
                                         std::to_string(n++) + "/0,");
        KStrPacker watch;
        watch.AddBytes("DisplayURL0", "http://bench.example/");
        watch.AddBytes("Name0", "bench");
        watch.AddBytes("PathCount", "1");
        watch.AddBytes("addition0", addition);
        watch.AddBytes("path0", cipher::EncipherPacket(cipher, path.GetText()));
        auto fields = Cmd(6);
        fields.insert(fields.end(), {{"id", a.id}, {"check", a.check}, {"Data0", std::string(watch.GetText())}});
        easy.Form(server.ServiceUrl(), fields);
        return easy.Perform() && Field(easy.body, "Result") == "0";
    });
}
BENCHMARK(BM_RegisterWatch)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Runs every transfer of the group to its end.
void RunAll(CURLM* multi) {
    int running = 1;
    while (running) {
        curl_multi_perform(multi, &running);
        if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    CURLMsg* msg;
    int left;
    while ((msg = curl_multi_info_read(multi, &left))) curl_multi_remove_handle(multi, msg->easy_handle);
}

void BM_PushDelayTo100HeldChecks(benchmark::State& state) {
    constexpr int kPollers = 100;
    KServer& server = Server();
    Easy setup;
    std::vector<Account> users;
    std::vector<std::string> sessions;
    for (int i = 0; i < kPollers; ++i) {
        users.push_back(NewAccount(server, setup));
        setup.Raw(server.PushUrl() + "/0/?",
                  "[{\"chl\":1,\"cmd\":\"CONNECT\",\"params\":{\"name\":\"" + users.back().id + "\"}}\n]");
        setup.Perform();
        size_t at = setup.body.find("\"sessid\":\"");
        if (at == std::string::npos) {
            state.SkipWithError("CONNECT failed");
            return;
        }
        sessions.push_back(setup.body.substr(at + 10, 32));
    }
    std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
    std::vector<std::unique_ptr<Easy>> polls(kPollers), empties(kPollers);
    for (auto& p : polls) p = std::make_unique<Easy>();
    for (auto& p : empties) p = std::make_unique<Easy>();
    double target = 0, baseline = 0;
    int chl = 3;
    for (auto _ : state) {
        for (int i = 0; i < kPollers; ++i) {
            polls[i]->Raw(server.PushUrl() + "/0/?",
                          "[{\"chl\":" + std::to_string(chl) + ",\"cmd\":\"CHECK\",\"sessid\":\"" + sessions[i] + "\"}]");
            curl_multi_add_handle(multi.get(), polls[i]->curl);
        }
        ++chl;
        // Let every CHECK reach the server and be held.
        int running = 0;
        for (int spins = 0; server.Core().Hub().HeldChecks() < kPollers && spins < 5000; ++spins) {
            curl_multi_perform(multi.get(), &running);
            curl_multi_poll(multi.get(), nullptr, 0, 1, nullptr);
        }
        auto t0 = Clock::now();
        for (const Account& a : users) server.InjectPacket(std::stoull(a.id), "type:3;Title0(1):t;Content0(1):c;");
        RunAll(multi.get());
        auto t1 = Clock::now();
        for (auto& e : empties) {
            e->Health(server.PushUrl() + "/health");
            curl_multi_add_handle(multi.get(), e->curl);
        }
        RunAll(multi.get());
        auto t2 = Clock::now();
        for (auto& p : polls)
            if (p->body.find("\"DATA\"") == std::string::npos) state.SkipWithError("a CHECK got no packet");
        target += std::chrono::duration<double>(t1 - t0).count();
        baseline += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["ratio_to_empty"] = benchmark::Counter(target / baseline);
}
BENCHMARK(BM_PushDelayTo100HeldChecks)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
