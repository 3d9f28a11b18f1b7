#pragma once
// The page checker: kserver's side of looking at watched pages again and again. Every watched
// path (the deciphered path packet, shared by all accounts that watch it) is checked once per
// interval, however many accounts watch it. A check loads the page in a checker process
// (CheckerProcess), compares the links found with those seen before on the path and stores
// the new ones as type-2 packets for every watching account in the same transaction that
// records them as seen; the store's listener then wakes the accounts' held polls, on whichever
// front end holds them. The first check of a path only records.
//
// Loads are bounded: at most `loadsAtOnce` at once (one checker process each), one per host
// at a time, each within a time limit. A failing path is tried again after twice the interval,
// then four times, up to a bound; one that keeps failing for `switchOffAfter` seconds
// switches its watches off (type 12, e = 0) until a check succeeds again (e = 1); a page at an
// address the checker may not reach switches them off at its first refusal.
//
// Threads: one scheduler thread and one worker thread per slot. `mutex_` guards the path
// table, the queue and the counters; no store or hub call is made while holding it.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kserver/CheckProtocol.h"
#include "kserver/store/Store.h"

namespace lintara::kserver {

class CheckerProcess;

struct PageCheckerOptions {
    std::string program;               // the checker program
    bool offline = false;              // the checker refuses every address off this machine
    // ADDR[:PORT] the checker may reach although they are not public (see AddressPolicy.h).
    std::vector<std::string> allowPrivate;
    bool quiet = true;                 // drop the checker's own diagnostics
    int intervalSeconds = 600;
    int loadsAtOnce = 2;
    int loadTimeoutSeconds = 30;
    int backoffLimitSeconds = 3600;    // the longest wait after failures (never below the interval)
    int64_t switchOffAfterSeconds = 86400;
};

// A watched path as the checker needs it, read from its path packet.
struct CheckTarget {
    std::string pathPlain;
    std::string url;
    std::string body;
    std::string host;
    int method = 1;
    std::string pathContent;
    bool noTitleDup = false;
};
std::optional<CheckTarget> ReadCheckTarget(const std::string& pathPlain);

// The wait before the next check of a path after `failures` failures in a row (0: none).
std::chrono::seconds NextCheckDelay(const PageCheckerOptions& options, int failures);

// Where a test makes the service end in a check (KSERVER_CHECK_FAULT, see PageChecker.cpp).
enum class CheckFault { kNone, kBeforeCommit, kAfterCommit };

class PageChecker {
public:
    using Logger = std::function<void(const std::string&)>;
    PageChecker(Store& store, PageCheckerOptions options, Logger log);
    ~PageChecker();
    PageChecker(const PageChecker&) = delete;
    PageChecker& operator=(const PageChecker&) = delete;

    void Start();
    // Ends the threads; a load under way is abandoned and its checker killed. Safe twice.
    void Stop();

    // Takes one check's result into the service: records the links, publishes the new ones
    // and switches the path's watches off or on. Called by the workers; public so that the
    // service's cost of a result can be measured apart from the load.
    void Record(const CheckTarget& target, const CheckResult& result);

    // What the checker knows of one path, for tests and the admin view.
    struct PathView {
        std::string url;
        int loads = 0;       // checks started
        int failures = 0;    // failed checks in a row
        std::chrono::seconds nextDelay{0};
        bool loading = false;
        std::string lastError;
    };
    std::vector<PathView> Paths() const;
    // The running checker processes.
    std::vector<pid_t> CheckerPids() const;
    int CheckerStarts() const;

private:
    struct PathState {
        CheckTarget target;
        std::chrono::steady_clock::time_point due;
        int loads = 0;
        int failures = 0;
        std::chrono::seconds nextDelay{0};
        bool loading = false;
        bool gone = false;   // no longer watched; dropped once its load ends
        std::string lastError;
    };

    void Schedule();
    void Work(size_t slot);
    void Refresh();
    // The packets a check's outcome makes, as the store writes them in its transaction.
    CheckPackets Packets() const;

    Store& store_;
    PageCheckerOptions options_;
    Logger log_;
    CheckFault fault_;

    mutable std::mutex mutex_;
    std::condition_variable scheduleWake_;
    std::condition_variable workWake_;
    std::map<std::string, PathState> paths_;
    std::deque<std::string> queue_;
    std::set<std::string> busyHosts_;
    int loading_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> nextJob_{1};

    std::vector<std::unique_ptr<CheckerProcess>> processes_;
    std::vector<std::thread> workers_;
    std::thread scheduler_;
    bool started_ = false;
};

}  // namespace lintara::kserver
