/*
 * Runs a throwaway PostgreSQL server for the test program and hands out one new database per call.
 * Shared() yields a single instance whose first NewDatabase() call, under the mutex, runs Start.
 * Start clears folders left by ended programs, makes a temporary folder named with the process id,
 * runs initdb and then postgres as child processes through Spawn, and polls a connection until the
 * server answers. NewDatabase reads running_ and port_ as Start left them. Stop, run by the
 * destructor at program exit, ends the server and removes the folder.
 */
#include "tests/support/PgCluster.h"

#include <arpa/inet.h>
#include <glob.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace lintara::testing {
namespace {

// The newest installed server's programs (Debian: /usr/lib/postgresql/VERSION/bin).
std::string ServerBin() {
    // glob sorts its matches unless told otherwise, so the last path is the last version folder in
    // that order; no match leaves bin empty, which Start reports as an error.
    glob_t found{};
    std::string bin;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
        bin = std::filesystem::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().string();
    globfree(&found);
    return bin;
}

// Binding to port 0 makes the kernel pick a free loopback port, which getsockname then reads back.
// The port is free only at that moment, which is why Start tries again if postgres exits. Returns
// 0 when bind or getsockname fails.
int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(s);
    return port;
}

// Starts `argv` as the postgres user when we are root, with the given output file.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& log, bool dieWithParent) {
    // pw stays null unless we are root, so otherwise the child keeps the current user.
    const passwd* pw = geteuid() == 0 ? getpwnam("postgres") : nullptr;
    const pid_t parent = getpid();
    // The parent returns the child's pid, or -1 when fork fails, which Start's init < 0 check
    // treats as a failure.
    pid_t child = fork();
    if (child != 0) return child;
    if (pw && (setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0)) _exit(126);
    // The child gets SIGQUIT when the parent dies. The getppid check covers a parent that died
    // before prctl took effect.
    if (dieWithParent) {
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
        if (getppid() != parent) _exit(0);
    }
    if (!freopen(log.c_str(), "a", stdout) || !freopen(log.c_str(), "a", stderr)) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a full path; 127 means the exec itself failed.
    execv(args[0], args.data());
    _exit(127);
}

// The clusters' folders are named after the test program that owns them.
constexpr char kFolderPrefix[] = "lintara-pg-";

// A test program killed outright (a time limit, SIGKILL) could not remove its cluster's folder;
// its server ended with it. Folders whose owner no longer runs go now.
void RemoveFoldersOfEndedPrograms() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(kFolderPrefix, 0) != 0) continue;
        const std::string rest = name.substr(sizeof kFolderPrefix - 1);
        const size_t dash = rest.find('-');
        // The name must be prefix, digits, a dash, then the mkdtemp suffix. For example,
        // "1234-aB3xYz" gives dash 4 and a first non-digit at 4, so the owner is 1234. "x12-…" or
        // "-…" are skipped.
        if (dash == std::string::npos || dash == 0 || rest.find_first_not_of("0123456789") != dash) continue;
        const pid_t owner = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        // Signal 0 only checks that the process exists. Only ESRCH (no such process) removes the
        // folder, so EPERM, a live process of another user, keeps it.
        if (owner != getpid() && kill(owner, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(entry.path(), ec);
    }
}

// PQconnectdb returns a connection object even on failure, so callers check PQstatus; the deleter
// frees it either way.
std::unique_ptr<PGconn, decltype(&PQfinish)> ConnectTo(const std::string& url) {
    return {PQconnectdb(url.c_str()), PQfinish};
}

}  // namespace

PgCluster& PgCluster::Shared() {
    static PgCluster cluster;
    return cluster;
}

PgCluster::~PgCluster() { Stop(); }

bool PgCluster::Start() {
    const std::string bin = ServerBin();
    if (bin.empty()) {
        error_ = "no PostgreSQL server installed (Debian package postgresql; tools/deps.sh installs it)";
        return false;
    }
    RemoveFoldersOfEndedPrograms();
    std::string pattern =
        (std::filesystem::temp_directory_path() / (kFolderPrefix + std::to_string(getpid()) + "-XXXXXX")).string();
    // mkdtemp overwrites the XXXXXX in place, so pattern then holds the real folder name.
    if (!mkdtemp(pattern.data())) {
        error_ = "mkdtemp failed";
        return false;
    }
    folder_ = pattern;
    if (geteuid() == 0) {
        const passwd* pw = getpwnam("postgres");
        if (!pw || chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            error_ = "cannot hand the cluster's folder to the postgres user";
            return false;
        }
    }
    const std::string data = folder_ + "/data", log = folder_ + "/server.log";
    // With trust authentication the URLs below need no password.
    pid_t init = Spawn({bin + "/initdb", "-D", data, "-U", "postgres", "--auth=trust", "-E", "UTF8", "--no-sync",
                        "--locale=C"},
                       folder_ + "/initdb.log", false);
    int status = 0;
    if (init < 0 || waitpid(init, &status, 0) != init || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error_ = "initdb failed (see " + folder_ + "/initdb.log)";
        return false;
    }
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
        port_ = FreePort();
        // -k puts the server's Unix socket in the private folder rather than a shared one.
        server_ = Spawn({bin + "/postgres", "-D", data, "-p", std::to_string(port_), "-k", folder_, "-c",
                         "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                         "full_page_writes=off", "-c", "max_connections=400"},
                        log, true);
        const std::string url = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/postgres";
        // Up to 300 tries of 100 ms, about 30 s per port.
        for (int i = 0; i < 300; ++i) {
            // A server that already exited is reaped here and the outer loop picks a new port, up
            // to 5 in all.
            if (waitpid(server_, &status, WNOHANG) == server_) {
                server_ = -1;
                break;  // the port was taken meanwhile: another one
            }
            if (PQstatus(ConnectTo(url).get()) == CONNECTION_OK) {
                running_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (!running_) error_ = "postgres did not start (see " + log + ")";
    return running_;
}

void PgCluster::Stop() {
    if (server_ > 0) {
        kill(server_, SIGINT);  // fast shutdown
        int status = 0;
        // Waits up to 100 × 100 ms = 10 s after SIGINT before resorting to SIGKILL.
        for (int i = 0; i < 100 && waitpid(server_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(server_, &status, WNOHANG) == 0) {
            kill(server_, SIGKILL);
            waitpid(server_, &status, 0);
        }
        server_ = -1;
    }
    running_ = false;
    // The folder goes even after a failed Start, since Start sets folder_ before the steps that
    // can fail.
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        folder_.clear();
    }
}

std::string PgCluster::NewDatabase() {
    std::lock_guard lock(mutex_);
    // Start is tried once per program. After a failed start, every later call returns empty with
    // the first error left in error_.
    if (!tried_) {
        tried_ = true;
        Start();
    }
    if (!running_) return {};
    const std::string base = "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/";
    // Names such as t4321_1, t4321_2 are made only of lowercase letters, digits and an underscore,
    // so CREATE DATABASE needs no quoting.
    const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
    auto admin = ConnectTo(base + "postgres");
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(admin.get(), ("CREATE DATABASE " + name).c_str()), PQclear);
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        error_ = PQerrorMessage(admin.get());
        return {};
    }
    return base + name;
}

}  // namespace lintara::testing
