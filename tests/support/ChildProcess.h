#pragma once
// A program a test starts and owns: its environment is the test's with some variables set or
// removed, its output goes to a file, and it is ended (SIGTERM, then SIGKILL) and reaped when
// the object goes, also when the test failed half way.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lintara::testing {

// Environment changes: a value sets the variable, none removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env, const std::filesystem::path& output) {
        Start(argv, env, output);
    }
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::vector<std::string>& argv, const EnvChanges& env, const std::filesystem::path& output) {
        Stop();
        // Everything the child needs is made before the fork: the test may run threads.
        std::vector<std::string> args = argv;
        std::vector<char*> rawArgs;
        for (std::string& a : args) rawArgs.push_back(a.data());
        rawArgs.push_back(nullptr);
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
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);                   // its own group: ending it ends what it started
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed on its time-out leaves nothing behind
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            ::execve(rawArgs[0], rawArgs.data(), rawEnv.data());
            ::_exit(127);
        }
        if (out >= 0) ::close(out);
        return pid_ > 0;
    }

    pid_t Pid() const { return pid_; }
    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        exitStatus_ = status;
        pid_ = -1;
        return false;
    }
    // The exit code once the program ended by itself within limit, else none.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Running() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (Running() || !exitStatus_) return std::nullopt;
        return WIFEXITED(*exitStatus_) ? WEXITSTATUS(*exitStatus_) : 128 + WTERMSIG(*exitStatus_);
    }
    // SIGTERM to the program's group, a few seconds to end, then SIGKILL.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) {
        const pid_t pid = pid_;  // Wait forgets it once the program is reaped
        if (pid <= 0) return;
        ::kill(-pid, SIGTERM);
        ::kill(pid, SIGTERM);
        if (!Wait(grace) && pid_ > 0) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::kill(-pid, SIGKILL);  // whatever it left behind in its group
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

}  // namespace lintara::testing
