#pragma once
// A program a test runs as a process of its own, to kill it at any moment: in its own process
// group (so a kill takes what it started along), with variables added to its environment and
// its standard output and error in a file. One still running when the object goes is killed.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lintara::testing {

class ChildProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    ChildProcess() = default;
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is the program's path. False when it could not be started.
    bool Start(const std::vector<std::string>& argv, const Environment& environment,
               const std::filesystem::path& output);
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // Sends the signal to the process group.
    void Signal(int signal) const;
    // Waits up to `limit` for the end; the wait status, or none while it still runs.
    std::optional<int> Wait(std::chrono::milliseconds limit);
    // SIGKILL to the group, and the end collected.
    void Kill();

private:
    pid_t pid_ = -1;
};

}  // namespace lintara::testing
