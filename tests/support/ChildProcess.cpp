/*
 * Runs a test's helper program as a child process in its own process group. The child gets a
 * merged environment, and its output is appended to a file. The test can then wait for it, signal
 * it, stop it or kill it. pid_ holds the running child, or -1; Wait and Kill reset it once the
 * child has been reaped, and Start kills any earlier child first.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace lintara::testing {

bool ChildProcess::Start(const std::vector<std::string>& argv, const EnvChanges& env,
                         const std::filesystem::path& output) {
    Kill();
    // Everything the child needs is made before fork: the test may run threads, and only
    // async-signal-safe calls are allowed between fork and exec.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The parent's environment is copied into a sorted map. Each change then sets a value, or
    // removes the name when its value is empty; for example {"HOME", nullopt} removes HOME.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
        if (value) vars[name] = *value;
        else vars.erase(name);
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : vars) entries.push_back(name + "=" + value);
    std::vector<char*> rawEnv;
    for (std::string& e : entries) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);

    // O_APPEND lets repeated runs add to one file. O_CLOEXEC closes this descriptor at exec, while
    // the dup2 copies on stdout and stderr stay open.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out);
        return false;
    }
    // setpgid is called in both child and parent, so the group exists whichever runs first. execve
    // does not search PATH, so argv[0] must be a path, and a failed exec ends the child with 127.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed on its time-out leaves nothing behind
        // The tests end their programs on purpose; no core files of that.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execve(args[0], args.data(), rawEnv.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    ::close(out);
    pid_ = pid;
    return true;
}

// Running reaps the child if it has ended, so a true answer means it is still alive right now.
bool ChildProcess::Running() { return pid_ > 0 && !Wait(std::chrono::milliseconds(0)); }

void ChildProcess::Signal(int signal) const {
    // A negative pid signals the whole group, including anything the child started.
    if (pid_ > 0) ::kill(-pid_, signal);
}

// Polls with WNOHANG every 20 ms until the limit and returns the raw wait status. EINTR is
// retried; any other error forgets the child.
std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            return status;
        }
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    // The pid is copied because Wait and Kill reset pid_, and the group still has to be killed
    // afterwards.
    const pid_t pid = pid_;
    if (pid <= 0) return;
    Signal(SIGTERM);
    if (!Wait(grace)) Kill();
    ::kill(-pid, SIGKILL);  // whatever it left behind in its group
}

void ChildProcess::Kill() {
    if (pid_ <= 0) return;
    Signal(SIGKILL);
    int status = 0;
    // A blocking wait, retried on EINTR, so the child is always reaped before pid_ is cleared.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace lintara::testing
