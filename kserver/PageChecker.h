#pragma once
// The page checker: one worker of the service's page checks. Every watched page (the address
// of one or more deciphered path packets, shared by all accounts that watch them) is checked
// once per interval, however many paths and accounts watch it and however many workers run:
// the store's due-check queue leases each due page to one worker (kserver's own, or kchecker
// --db on any machine that reaches the database). A check loads the page once in a checker
// process (CheckerProcess), evaluates every path on it against the one snapshot, compares the
// links found with those seen before on each path and stores the new ones as type-2 packets
// for every watching account in the same transaction that records them as seen; the store's
// listener then wakes the accounts' held polls, on whichever front end holds them. The first
// check of a path only records.
//
// Loads are bounded: at most `loadsAtOnce` at once here (one checker process each), at most
// `loadsPerHost` at once for one host (by resolved address) across all workers, each within a
// time limit. A failing page is tried again after twice the interval, then four times, up to
// a bound (the failures are counted in the queue, so any worker backs off alike); a path that
// keeps failing for `switchOffAfter` seconds switches its watches off (type 12, e = 0) until a
// check succeeds again (e = 1); a page at an address the checker may not reach switches them
// off at its first refusal. A worker renews its leases while it loads; when it dies or
// hangs, its pages go to another worker once the lease ends.
//
// Threads: one scheduler thread and one worker thread per slot. `mutex_` guards the page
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
#include <utility>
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
    int loadsPerHost = 1;              // across every worker sharing the store
    int leaseSeconds = 30;             // a page whose worker stops renewing goes to another after this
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

// A watched page with every path watched on it: what one check loads once.
struct CheckPage {
    std::string page;  // the queue's key: the address, and the form body after the separator
    std::string url;
    std::string body;
    std::string host;
    std::vector<CheckTarget> paths;
};
// The watched paths grouped by page, in the order of their first path.
std::vector<CheckPage> GroupByPage(std::vector<CheckTarget> targets);
// The key loads of `host` are bounded by: its first resolved address, or the name itself when
// it does not resolve.
std::string HostKeyOf(const std::string& host);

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

    // Takes a check's answer into the service: records every path's links, publishes the new
    // ones and switches watches off or on, in one transaction for the page. Whether the check
    // failed (no path's links were found). Called by the workers; public so that the service's
    // cost of an answer can be measured apart from the load.
    bool Record(const CheckPage& page, const CheckResult& result);

    // What this worker knows of one page, for tests and the admin view.
    struct PageView {
        std::string url;
        size_t paths = 0;    // watch paths on the page
        int loads = 0;       // checks this worker started
        int failures = 0;    // failed checks in a row
        std::chrono::seconds nextDelay{0};
        bool loading = false;
        std::string lastError;
    };
    std::vector<PageView> Pages() const;
    // This worker's name in the queue's leases.
    const std::string& Worker() const { return worker_; }
    // The running checker processes.
    std::vector<pid_t> CheckerPids() const;
    int CheckerStarts() const;

private:
    struct PageState {
        CheckPage page;
        std::string hostKey;
        int loads = 0;
        int failures = 0;
        std::chrono::seconds nextDelay{0};
        bool loading = false;
        bool gone = false;   // no longer watched; dropped once its load ends
        std::string lastError;
    };
    struct Job {
        CheckPage page;
        int failures = 0;  // before this check, as the queue counts them
    };

    void Schedule();
    void Work(size_t slot);
    void Refresh();
    // Leases due pages for the free slots and hands them to the workers.
    void TakeDue();
    // Checks one page and records every path's outcome; whether the check failed.
    bool Check(CheckerProcess& process, const CheckPage& page, std::string* error);
    // The packets a check's outcome makes, as the store writes them in its transaction.
    CheckPackets Packets() const;

    Store& store_;
    PageCheckerOptions options_;
    Logger log_;
    CheckFault fault_;

    mutable std::mutex mutex_;
    std::condition_variable scheduleWake_;
    std::condition_variable workWake_;
    std::string worker_;
    std::map<std::string, PageState> pages_;
    std::map<std::string, std::string> hostKeys_;  // resolved once per host name
    // The scheduler thread's own: the pages (and host keys) last brought to the queue, when to
    // bring them again whatever happens, and whether the queue handed out a page not listed.
    std::vector<std::pair<std::string, std::string>> synced_;
    std::chrono::steady_clock::time_point nextSync_{};
    bool queueStale_ = false;
    std::deque<Job> queue_;
    int loading_ = 0;
    bool slotFreed_ = false;  // a worker finished: take due pages now, not at the next tick
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> nextJob_{1};

    std::vector<std::unique_ptr<CheckerProcess>> processes_;
    std::vector<std::thread> workers_;
    std::thread scheduler_;
    bool started_ = false;
};

}  // namespace lintara::kserver
