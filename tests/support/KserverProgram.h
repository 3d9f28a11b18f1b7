#pragma once
// The kserver program as the tests that kill it run it: on host:port (its push server on the
// fixed push port of that address), with its database and its output in a folder of the
// test's, checking watched pages every second and holding a poll one second. Started again
// on the same database it goes on where it ended. `extra` arguments come last and so win over
// these (e.g. "--db", "postgresql://…" for a front end of a shared database). Header only: the
// program's path comes from the suite's LINTARA_BINARY_DIR.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ServiceTestClient.h"

namespace lintara::testing {

class KserverProgram {
public:
    KserverProgram(std::string host, int port, std::filesystem::path folder, std::vector<std::string> extra = {})
        : host_(std::move(host)), port_(port), folder_(std::move(folder)), extra_(std::move(extra)) {}

    // Starts it and waits until it answers. `fault`: the check fault it ends with
    // (KSERVER_CHECK_FAULT), none by default.
    bool Start(const char* fault = nullptr) {
        ChildProcess::Environment environment;
        if (fault) environment.emplace_back("KSERVER_CHECK_FAULT", fault);
        std::vector<std::string> argv = {LINTARA_BINARY_DIR "/bin/kserver", "--host", host_, "--port",
                                         std::to_string(port_), "--db", (folder_ / "kserver.db").string(), "--hold", "1",
                                         "--check-interval", "1"};
        argv.insert(argv.end(), extra_.begin(), extra_.end());
        if (!process_.Start(argv, environment, folder_ / "kserver.out"))
            return false;
        for (int i = 0; i < 400; ++i) {
            if (kserver::testing::Get(At().base + "/health").status == 200) return true;
            if (process_.Wait(std::chrono::milliseconds(50))) return false;  // it ended instead
        }
        return false;
    }
    // Waits up to `limit` for its end; the wait status, or none while it still runs.
    std::optional<int> Wait(std::chrono::milliseconds limit) { return process_.Wait(limit); }
    void Kill() { process_.Kill(); }
    bool Running() const { return process_.Running(); }

    kserver::testing::ServiceAt At() const { return {host_, port_}; }
    // What it printed so far (every run appends).
    std::string Output() const {
        std::ifstream in(folder_ / "kserver.out");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string host_;
    int port_;
    std::filesystem::path folder_;
    std::vector<std::string> extra_;
    ChildProcess process_;
};

}  // namespace lintara::testing
