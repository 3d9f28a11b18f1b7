#pragma once
// A program a test starts and owns, to end it at any moment: in its own process group (so an
// end takes what it started along), its environment the test's with some variables set or
// removed, its standard output and error in a file. One still running when the object goes is
// ended and reaped, also when the test failed half way or was killed on its time-out.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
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

    // argv[0] is the program's path. False when it could not be started.
    bool Start(const std::vector<std::string>& argv, const EnvChanges& env, const std::filesystem::path& output);
    pid_t Pid() const { return pid_; }
    // False once it ended (and it is reaped then).
    bool Running();
    // Sends the signal to the process group.
    void Signal(int signal) const;
    // Waits up to `limit` for the end; the wait status (0: exited with 0), or none while it
    // still runs.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // SIGTERM to the group, `grace` to end, then SIGKILL; reaped either way.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // SIGKILL to the group at once, and the end collected.
    void Kill();

private:
    pid_t pid_ = -1;
};

}  // namespace lintara::testing
