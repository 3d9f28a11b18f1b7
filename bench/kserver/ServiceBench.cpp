// kserver over loopback, with each store engine: SQLite (one front end, the embedded
// default) and PostgreSQL (two front ends on two addresses sharing one database, in a cluster
// the benchmark starts on loopback). Every figure is a ratio to a baseline measured in the
// same run, so machines of any speed compare:
//   register-watch and CHECK: one request at a time on a kept-alive connection, against the
//     same server's empty handler (/health on the same port), alternating: ratio_to_empty
//     against it sent the very same request (goal: at most 2), ratio_to_get against a bare
//     GET of it, which counts the request's own transfer as the handler's. Each
//     register-watch adds one watch to an account that has none (the one before is removed
//     outside the time), as a user under the watch limit does; a bench that only added would
//     measure an account whose watches grow into the thousands;
//   one PostgreSQL round trip (a prepared one-row SELECT on a connection of its own) against
//     a bare GET of the empty handler: the floor under every store operation on PostgreSQL;
//   held polls: N accounts each with a held CHECK, split over the front ends; one packet
//     stored for every account; the time until all N answers are in, per answered poll,
//     against the same figure at N = 100 (goal: at most 1.5 at 10,000). Also the push side's
//     threads (constant) and the resident memory each held poll added (goal: at most 32 KB;
//     the pollers run in a child process, so this is the server side's alone, with the
//     accounts' sessions in the hub and the store's caches counted in: an upper bound).
// The benchmark raises its own descriptor limit: 10,000 polls are 20,000 sockets.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <functional>
#include <ctime>
#include <filesystem>
#include <map>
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
#include "kserver/store/Pg.h"
#include "tests/support/PgCluster.h"

using namespace lintara;
using namespace lintara::kserver;
using Clock = std::chrono::steady_clock;

namespace {

enum Engine { kSqlite = 0, kPostgres = 1 };
const char* EngineName(int e) { return e == kSqlite ? "sqlite" : "postgresql"; }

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

void RaiseDescriptorLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlim_t want = 65536;
    if (limit.rlim_max < want && geteuid() == 0) limit.rlim_max = want;
    limit.rlim_cur = std::min(limit.rlim_max, want);
    setrlimit(RLIMIT_NOFILE, &limit);
}

// The front ends of one engine, started once for the whole run.
struct FrontEnds {
    std::vector<std::unique_ptr<KServer>> servers;
    std::string db;
};

FrontEnds& Servers(int engine) {
    static std::map<int, std::unique_ptr<FrontEnds>> all;
    auto& slot = all[engine];
    if (slot) return *slot;
    RaiseDescriptorLimit();
    slot = std::make_unique<FrontEnds>();
    std::string db = ":memory:";
    if (engine == kPostgres) {
        db = lintara::testing::PgCluster::Shared().NewDatabase();
        if (db.empty()) {
            std::fprintf(stderr, "no PostgreSQL: %s\n", lintara::testing::PgCluster::Shared().Error().c_str());
            std::abort();
        }
    }
    slot->db = db;
    const int count = engine == kPostgres ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        KServerOptions o;
        o.host = text::Format("127.0.5.%d", 100 + engine * 10 + i);
        o.port = 0;
        o.dbPath = db;
        o.holdSeconds = 120;
        // Each round's push sessions stay in the hub until they time out: room for a few rounds
        // of 10,000.
        o.maxSessions = 100000;
        auto s = std::make_unique<KServer>(o);
        std::string error;
        if (!s->Start(&error)) {
            std::fprintf(stderr, "kserver: %s\n", error.c_str());
            std::abort();
        }
        slot->servers.push_back(std::move(s));
    }
    return *slot;
}

// Times `target` against each baseline, one after the other in every round so all see the
// same load; each baseline's counter is the target's time over its own. A step that returns
// false fails the run. `prepare` runs before each round, outside the time.
using Step = std::function<bool()>;
void AgainstBaselines(benchmark::State& state, const Step& target,
                      const std::vector<std::pair<const char*, Step>>& baselines,
                      const std::function<void()>& prepare = {}) {
    double targetTime = 0;
    std::vector<double> baselineTimes(baselines.size(), 0);
    for (auto _ : state) {
        if (prepare) prepare();
        auto t0 = Clock::now();
        if (!target()) state.SkipWithError("request failed");
        const double taken = std::chrono::duration<double>(Clock::now() - t0).count();
        targetTime += taken;
        state.SetIterationTime(taken);
        for (size_t i = 0; i < baselines.size(); ++i) {
            auto b0 = Clock::now();
            if (!baselines[i].second()) state.SkipWithError("baseline request failed");
            baselineTimes[i] += std::chrono::duration<double>(Clock::now() - b0).count();
        }
    }
    for (size_t i = 0; i < baselines.size(); ++i)
        state.counters[baselines[i].first] = benchmark::Counter(targetTime / baselineTimes[i]);
}

// Times one request kind against the same server's empty handler (/health on the same port)
// sent the very request: ratio_to_empty is the handler's own cost over the transport's;
// ratio_to_get, against a bare GET of it, is reported too. `build` makes the request for a
// URL, `answered` checks the real answer.
template <class Build, class Answered>
void AgainstEmptyHandler(benchmark::State& state, const std::string& url, const std::string& emptyUrl, Build build,
                         Answered answered, const std::function<void()>& prepare = {}) {
    Easy easy, empty, bare;
    AgainstBaselines(
        state,
        [&] {
            build(easy, url);
            return easy.Perform() && answered(easy);
        },
        {{"ratio_to_empty",
          [&] {
              build(empty, emptyUrl);
              return empty.Perform() && empty.body == "ok\n";
          }},
         {"ratio_to_get",
          [&] {
              bare.Health(emptyUrl);
              return bare.Perform();
          }}},
        prepare);
}

void BM_RegisterWatch(benchmark::State& state) {
    state.SetLabel(EngineName(static_cast<int>(state.range(0))));
    KServer& server = *Servers(static_cast<int>(state.range(0))).servers[0];
    Easy setup;
    Account a = NewAccount(server, setup);
    server.Core().Store().SetQuota(std::stoull(a.id), std::time(nullptr), 300, 1 << 30);
    auto cipher = cipher::MakeCipherState();
    std::string addition = cipher::EncipherPacket(cipher, "Title0(1):a;Title1(1):b;Title2(1):c;cc:3;big:0;");
    long n = 0;
    const uint64_t user = std::stoull(a.id);
    const auto removeWatches = [&] {
        std::vector<uint64_t> ids;
        for (const Watch& w : server.Core().Store().Watches(user)) ids.push_back(w.id);
        if (!ids.empty()) server.Core().Store().DeleteWatches(user, ids);
    };
    AgainstEmptyHandler(
        state, server.ServiceUrl(), server.BaseUrl() + "/health",
        [&](Easy& easy, const std::string& url) {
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
            easy.Form(url, fields);
        },
        [](const Easy& easy) { return Field(easy.body, "Result") == "0"; }, removeWatches);
}
BENCHMARK(BM_RegisterWatch)->Arg(kSqlite)->Arg(kPostgres)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A CHECK that finds a packet waiting (stored before the round trip starts).
void BM_Check(benchmark::State& state) {
    state.SetLabel(EngineName(static_cast<int>(state.range(0))));
    KServer& server = *Servers(static_cast<int>(state.range(0))).servers[0];
    Easy setup;
    Account a = NewAccount(server, setup);
    setup.Raw(server.PushUrl() + "/0/?", "[{\"chl\":1,\"cmd\":\"CONNECT\",\"params\":{\"check\":\"" + a.check +
                                             "\",\"name\":\"" + a.id + "\"}}\n]");
    setup.Perform();
    size_t at = setup.body.find("\"sessid\":\"");
    if (at == std::string::npos) {
        state.SkipWithError("CONNECT failed");
        return;
    }
    const std::string sessid = setup.body.substr(at + 10, 32);
    const uint64_t user = std::stoull(a.id);
    int chl = 3;
    AgainstEmptyHandler(
        state, server.PushUrl() + "/0/?", server.PushUrl() + "/health",
        [&](Easy& easy, const std::string& url) {
            easy.Raw(url, "[{\"chl\":" + std::to_string(chl++) + ",\"cmd\":\"CHECK\",\"sessid\":\"" + sessid + "\"}]");
        },
        [](const Easy& easy) { return easy.body.find("\"DATA\"") != std::string::npos; },
        [&] { server.Core().Store().AppendPacket(user, 3, "type:3;Title0(1):t;Content0(1):c;", 0); });
}
BENCHMARK(BM_Check)->Arg(kSqlite)->Arg(kPostgres)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PgRoundTrip(benchmark::State& state) {
    FrontEnds& fe = Servers(kPostgres);
    std::string error;
    pg::Conn conn = pg::Connect(fe.db, &error);
    if (!conn) {
        state.SkipWithError(("no PostgreSQL connection: " + error).c_str());
        return;
    }
    pg::Prepared prepared;
    int64_t n = 0;
    // Against a bare GET of the empty handler: there is no request to send it.
    Easy bare;
    AgainstBaselines(
        state,
        [&] {
            pg::Session s(conn.get(), &prepared);
            pg::Result r = s.Run("SELECT $1::bigint", pg::Params().Int(++n));
            return !s.Failed() && r.Rows() == 1 && r.Int(0, 0) == n;
        },
        {{"ratio_to_get", [&] {
              bare.Health(fe.servers[0]->BaseUrl() + "/health");
              return bare.Perform();
          }}});
}
BENCHMARK(BM_PgRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The pollers live in a child process (this program again, with --poll-client), so that the
// front ends' sockets and the pollers' sockets each fit under the descriptor limit, and the
// memory and threads measured here are the server side's alone. Lines on its standard input:
// "P HOST PORT SESSID" per poller, "GO CHL" (send every poller a CHECK), "QUIT"; it answers
// "READY" once connected, "SENT" after each GO, and "DONE N" once every poll is answered (N of
// them with data).
struct PollClient {
    pid_t pid = -1;
    FILE* to = nullptr;
    FILE* from = nullptr;

    bool Start() {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl("/proc/self/exe", "service_bench", "--poll-client", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to = fdopen(in[1], "w");
        from = fdopen(out[0], "r");
        return pid > 0;
    }
    std::string Line() {
        char buf[256];
        if (!std::fgets(buf, sizeof buf, from)) return {};
        std::string line(buf);
        while (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    void Say(const std::string& line) {
        std::fputs((line + "\n").c_str(), to);
        std::fflush(to);
    }
    ~PollClient() {
        if (to) {
            Say("QUIT");
            std::fclose(to);
        }
        if (from) std::fclose(from);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
};

struct Poller {
    int fd = -1;
    std::string host;
    int port = 0;
    std::string sessid;
    std::string in;
    bool answered = false;
};

// True once the answer in p.in is whole.
bool Whole(const Poller& p) {
    size_t head = p.in.find("\r\n\r\n");
    if (head == std::string::npos) return false;
    size_t cl = p.in.find("Content-Length: ");
    if (cl == std::string::npos || cl > head) return false;
    return p.in.size() >= head + 4 + std::stoul(p.in.substr(cl + 16));
}

int RunPollClient() {
    RaiseDescriptorLimit();
    std::vector<Poller> pollers;
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    char line[512];
    std::vector<epoll_event> events(1024);
    while (std::fgets(line, sizeof line, stdin)) {
        char host[64], sessid[64];
        int port = 0, chl = 0;
        if (std::sscanf(line, "P %63s %d %63s", host, &port, sessid) == 3) {
            Poller p;
            p.sessid = sessid;
            p.host = host;
            p.port = port;
            pollers.push_back(std::move(p));
        } else if (std::strncmp(line, "READY?", 6) == 0) {
            std::printf("READY\n");
            std::fflush(stdout);
        } else if (std::sscanf(line, "GO %d", &chl) == 1) {
            // Connected when first used, and the CHECK sent at once: the server lets a
            // connection that sends nothing go after a while.
            for (Poller& p : pollers) {
                if (p.fd < 0) {
                    p.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_in local{}, remote{};
                    local.sin_family = remote.sin_family = AF_INET;
                    inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
                    inet_pton(AF_INET, p.host.c_str(), &remote.sin_addr);
                    remote.sin_port = htons(static_cast<uint16_t>(p.port));
                    if (p.fd < 0 || ::bind(p.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
                        ::connect(p.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
                        std::printf("FAIL %s\n", std::strerror(errno));
                        std::fflush(stdout);
                        return 1;
                    }
                    ::fcntl(p.fd, F_SETFL, O_NONBLOCK);
                    epoll_event ev{};
                    ev.events = EPOLLIN;
                    ev.data.ptr = &p;
                    epoll_ctl(ep, EPOLL_CTL_ADD, p.fd, &ev);
                }
                const std::string body = "[{\"chl\":" + std::to_string(chl) + ",\"cmd\":\"CHECK\",\"sessid\":\"" + p.sessid + "\"}]";
                const std::string req = "POST /0/? HTTP/1.1\r\nHost: b\r\nContent-Type: application/json\r\nContent-Length: " +
                                        std::to_string(body.size()) + "\r\n\r\n" + body;
                p.in.clear();
                p.answered = false;
                ::send(p.fd, req.data(), req.size(), MSG_NOSIGNAL);
            }
            std::printf("SENT\n");
            std::fflush(stdout);
            size_t answered = 0, withData = 0;
            const auto deadline = Clock::now() + std::chrono::seconds(300);
            while (answered < pollers.size() && Clock::now() < deadline) {
                const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
                for (int k = 0; k < n; ++k) {
                    Poller& p = *static_cast<Poller*>(events[k].data.ptr);
                    char buf[4096];
                    ssize_t got;
                    while ((got = ::recv(p.fd, buf, sizeof buf, 0)) > 0) p.in.append(buf, static_cast<size_t>(got));
                    if (!p.answered && Whole(p)) {
                        p.answered = true;
                        ++answered;
                        withData += p.in.find("\"DATA\"") != std::string::npos;
                    }
                }
            }
            std::printf("DONE %zu %zu\n", answered, withData);
            std::fflush(stdout);
        } else if (std::strncmp(line, "QUIT", 4) == 0) {
            break;
        }
    }
    // Closed with a reset, leaving no port in TIME_WAIT: a few rounds of 10,000 pollers within a
    // minute would otherwise use up the local ports.
    const linger abort{1, 0};
    for (Poller& p : pollers) {
        if (p.fd < 0) continue;
        ::setsockopt(p.fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(p.fd);
    }
    ::close(ep);
    return 0;
}

size_t ResidentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t Threads() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

int HeldChecks(FrontEnds& fe) {
    int n = 0;
    for (auto& s : fe.servers) n += s->Core().Hub().HeldChecks();
    return n;
}

void BM_HeldPolls(benchmark::State& state) {
    const int engine = static_cast<int>(state.range(0));
    const int polls = static_cast<int>(state.range(1));
    state.SetLabel(EngineName(engine));
    FrontEnds& fe = Servers(engine);
    Store& store = fe.servers[0]->Core().Store();
    const size_t memoryBefore = ResidentBytes();

    // The accounts, logged in from this machine, each with its push session on one front end.
    PollClient client;
    if (!client.Start()) {
        state.SkipWithError("cannot start the poll client");
        return;
    }
    std::vector<uint64_t> users;
    for (int i = 0; i < polls; ++i) {
        KServer& server = *fe.servers[static_cast<size_t>(i) % fe.servers.size()];
        const uint64_t user = store.CreateAccount(StoredPassword{"", "s", "h"}, 0).value_or(0);
        auto gen = store.RecordLogin(user, "c", "127.0.0.1", std::nullopt);
        bool full = false;
        const std::string sessid = gen ? server.Core().Hub().Connect(user, *gen, 0, &full) : std::string();
        if (sessid.empty()) {
            state.SkipWithError("cannot open the push sessions");
            return;
        }
        users.push_back(user);
        client.Say("P " + server.Host() + " " + std::to_string(server.PushPort()) + " " + sessid);
    }
    client.Say("READY?");
    if (client.Line() != "READY") {
        state.SkipWithError("the poll client could not connect every poller");
        return;
    }

    double perPoll = 0, memoryPerPoll = 0;
    size_t threads = 0;
    int chl = 3;
    for (auto _ : state) {
        client.Say("GO " + std::to_string(chl++));
        client.Line();  // SENT
        const auto heldBy = Clock::now() + std::chrono::seconds(120);
        while (HeldChecks(fe) < polls && Clock::now() < heldBy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (HeldChecks(fe) < polls) {
            state.SkipWithError(("not every CHECK was held: " + std::to_string(HeldChecks(fe)) + " of " +
                                 std::to_string(polls)).c_str());
            break;
        }
        const size_t now = ResidentBytes();
        memoryPerPoll = double(now - std::min(now, memoryBefore)) / polls;
        threads = Threads();

        const auto t0 = Clock::now();
        // One packet for every account, stored from a few threads (as several requests would).
        std::vector<std::thread> writers;
        const size_t kWriters = 4;
        for (size_t w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                for (size_t i = w; i < users.size(); i += kWriters)
                    store.AppendPacket(users[i], 3, "type:3;Title0(1):t;Content0(1):c;", 0);
            });
        }
        const std::string done = client.Line();
        const auto t1 = Clock::now();
        for (std::thread& t : writers) t.join();
        if (done != "DONE " + std::to_string(polls) + " " + std::to_string(polls)) {
            state.SkipWithError(("not every poll got its packet: " + done).c_str());
            break;
        }
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        perPoll += seconds / polls;
        state.SetIterationTime(seconds);
    }
    perPoll /= double(std::max<int64_t>(1, state.iterations()));
    static std::map<int, double> at100;
    if (polls == 100) at100[engine] = perPoll;
    state.counters["us_per_answered_poll"] = perPoll * 1e6;
    if (at100.count(engine) && at100[engine] > 0) state.counters["ratio_to_100"] = perPoll / at100[engine];
    state.counters["threads"] = double(threads);
    state.counters["kb_per_held_poll"] = memoryPerPoll / 1024.0;
    state.counters["front_ends"] = double(fe.servers.size());
}
BENCHMARK(BM_HeldPolls)
    ->ArgsProduct({{kSqlite, kPostgres}, {100, 1000, 10000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--poll-client") == 0) return RunPollClient();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
