#pragma once
// One checker process as kserver sees it: started on first use, fed one job at a time over a
// socket pair on its standard input and output, killed (with everything it started) when it
// does not answer in time, and started afresh for the next job after it died. Used by one
// worker thread only.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/posix/UniqueFd.h"
#include "kserver/CheckProtocol.h"

namespace lintara::kserver {

// The environment a checker process gets from kserver's `environment`: only what the engine
// needs to run (paths, locale, time zone, its display platform, the sandbox switch an operator
// set, sanitizer settings); never a secret of the service such as its admin token, nor a
// desktop session to talk to.
std::vector<std::string> CheckerEnvironment(const char* const* environment);

class CheckerProcess {
public:
    // `argv`: the program and its arguments. `quiet`: the checker's own diagnostics are
    // dropped instead of going to kserver's standard error.
    CheckerProcess(std::vector<std::string> argv, bool quiet);
    ~CheckerProcess();
    CheckerProcess(const CheckerProcess&) = delete;
    CheckerProcess& operator=(const CheckerProcess&) = delete;

    // Runs one job. None with *error when the process could not start, died during the job,
    // answered nonsense or did not answer within `limit` (it is then killed), or when `stop`
    // was raised (checked several times a second).
    std::optional<CheckResult> Run(const CheckJob& job, std::chrono::milliseconds limit,
                                   const std::atomic<bool>& stop, std::string* error);

    // The running process, or -1.
    pid_t Pid() const { return pid_.load(); }
    // How many times a process was started.
    int Starts() const { return starts_.load(); }
    void Kill();

private:
    bool Start(std::string* error);
    // Collects the ended process and says how it ended.
    std::string Reap();

    std::vector<std::string> argv_;
    bool quiet_;
    std::atomic<pid_t> pid_{-1};
    posix::UniqueFd channel_;
    std::string buffer_;
    std::atomic<int> starts_{0};
};

}  // namespace lintara::kserver
