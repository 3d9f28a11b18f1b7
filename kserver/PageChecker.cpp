#include "kserver/PageChecker.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string_view>

#include "common/packets/KStrPackerParser.h"
#include "common/text/TextUtil.h"
#include "kserver/CheckerProcess.h"
#include "kserver/ServiceConstants.h"
#include "kserver/store/StoreRules.h"

namespace lintara::kserver {
namespace {

// New watches are picked up this often (or once per interval when that is shorter).
constexpr auto kRefreshEvery = std::chrono::seconds(2);
// Beyond the load's own limit: starting the engine, the snapshot, the answer.
constexpr auto kAnswerSlack = std::chrono::seconds(20);
// The shared queue is asked for due pages this often (and whenever a slot frees).
constexpr auto kTakeEvery = std::chrono::milliseconds(500);
// The error of a load abandoned because the checker stops.
constexpr char kStopped[] = "stopped";

// The test hook of the exactly-once tests. KSERVER_CHECK_FAULT ends the service with abort()
// in a check that found new links: "before-commit" inside the check's transaction, its packets
// written and not committed; "after-commit" once they are committed. Unset (or anything else)
// it does nothing; it is read only here, on the checker's path.
CheckFault CheckFaultFromEnvironment() {
    const char* value = std::getenv("KSERVER_CHECK_FAULT");
    const std::string_view fault = value ? value : "";
    if (fault == "before-commit") return CheckFault::kBeforeCommit;
    if (fault == "after-commit") return CheckFault::kAfterCommit;
    return CheckFault::kNone;
}

// This worker's name in the queue's leases: unique across machines, processes and checkers.
std::string WorkerName() {
    static std::atomic<int> made{0};
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) std::snprintf(host, sizeof host, "unknown");
    return text::Format("%s:%d:%d", host, static_cast<int>(::getpid()), ++made);
}

}  // namespace

std::optional<CheckTarget> ReadCheckTarget(const std::string& pathPlain) {
    KStrPackerParser packet;
    if (packet.Load(pathPlain) != 0) return std::nullopt;
    auto index = packet.Field("IndexURL");
    auto content = packet.Field("PathContent");
    if (!index || !content || index->empty() || content->empty()) return std::nullopt;
    CheckTarget t;
    t.pathPlain = pathPlain;
    std::tie(t.url, t.body) = SplitIndexUrl(*index);
    t.host = HostOf(t.url);
    t.method = static_cast<int>(text::AtoiPrefix(packet.FieldOr("iMethod", "1")));
    t.pathContent = std::string(*content);
    t.noTitleDup = text::AtoiPrefix(packet.FieldOr("noTitleDup", "0")) > 0;
    return t;
}

std::vector<CheckPage> GroupByPage(std::vector<CheckTarget> targets) {
    std::vector<CheckPage> pages;
    std::map<std::string, size_t> at;
    for (CheckTarget& t : targets) {
        std::string key = t.body.empty() ? t.url : t.url + std::string(kFormBodySeparator) + t.body;
        auto [it, added] = at.try_emplace(key, pages.size());
        if (added) pages.push_back({std::move(key), t.url, t.body, t.host, {}});
        pages[it->second].paths.push_back(std::move(t));
    }
    return pages;
}

std::string HostKeyOf(const std::string& host) {
    if (host.empty()) return host;
    std::string name = host;
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return host;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
    char text[NI_MAXHOST];
    if (::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return host;
    return text;
}

std::chrono::seconds NextCheckDelay(const PageCheckerOptions& options, int failures) {
    const int64_t interval = std::max(1, options.intervalSeconds);
    if (failures <= 0) return std::chrono::seconds(interval);
    const int64_t bound = std::max<int64_t>(interval, options.backoffLimitSeconds);
    int64_t delay = interval;
    for (int i = 0; i < failures && delay < bound; ++i) delay *= 2;
    return std::chrono::seconds(std::min(delay, bound));
}

PageChecker::PageChecker(Store& store, PageCheckerOptions options, Logger log)
    : store_(store), options_(std::move(options)), log_(std::move(log)), fault_(CheckFaultFromEnvironment()) {
    options_.loadsAtOnce = std::max(1, options_.loadsAtOnce);
    options_.loadsPerHost = std::max(1, options_.loadsPerHost);
    options_.intervalSeconds = std::max(1, options_.intervalSeconds);
    options_.loadTimeoutSeconds = std::clamp(options_.loadTimeoutSeconds, 1, 3600);
    options_.leaseSeconds = std::max(3, options_.leaseSeconds);
    worker_ = WorkerName();
}

PageChecker::~PageChecker() { Stop(); }

void PageChecker::Start() {
    if (started_) return;
    started_ = true;
    std::vector<std::string> argv = {options_.program, "--timeout", std::to_string(options_.loadTimeoutSeconds)};
    if (options_.offline) argv.push_back("--offline");
    for (const std::string& allowed : options_.allowPrivate) {
        argv.push_back("--allow-private");
        argv.push_back(allowed);
    }
    for (int i = 0; i < options_.loadsAtOnce; ++i)
        processes_.push_back(std::make_unique<CheckerProcess>(argv, options_.quiet));
    for (int i = 0; i < options_.loadsAtOnce; ++i) workers_.emplace_back([this, i] { Work(static_cast<size_t>(i)); });
    scheduler_ = std::thread([this] { Schedule(); });
    if (log_)
        log_(text::Format("page checker %s: every %d s, %d load(s) at once, checker %s", worker_.c_str(),
                          options_.intervalSeconds, options_.loadsAtOnce, options_.program.c_str()));
}

void PageChecker::Stop() {
    if (!started_ || stop_.exchange(true)) return;
    {
        std::lock_guard lock(mutex_);
    }
    scheduleWake_.notify_all();
    workWake_.notify_all();
    if (scheduler_.joinable()) scheduler_.join();
    for (std::thread& t : workers_)
        if (t.joinable()) t.join();
    processes_.clear();
    // Pages leased but not started go back at once instead of when their leases end.
    const int64_t now = std::time(nullptr);
    for (const Job& job : queue_) store_.FinishCheck(job.page.page, worker_, now, job.failures);
    queue_.clear();
}

void PageChecker::Refresh() {
    std::vector<CheckTarget> targets;
    for (const std::string& path : store_.CheckedPaths())
        if (auto t = ReadCheckTarget(path)) targets.push_back(std::move(*t));
    std::vector<CheckPage> pages = GroupByPage(std::move(targets));
    std::vector<DuePage> listed;
    for (const CheckPage& p : pages) {
        auto known = hostKeys_.find(p.host);
        if (known == hostKeys_.end()) known = hostKeys_.emplace(p.host, HostKeyOf(p.host)).first;
        listed.push_back({p.page, known->second, 0});
    }
    // The queue changes only when the watched pages do. Bringing an unchanged list to it every
    // few seconds would write every page under the queue's lock (which every worker's taking
    // waits for) for nothing; it is brought anyway once per interval, or when the queue
    // handed out a page this worker does not list, so what a worker with an older list
    // dropped or left behind is mended.
    std::vector<std::pair<std::string, std::string>> listedKeys;
    for (const DuePage& d : listed) listedKeys.emplace_back(d.page, d.hostKey);
    const auto steadyNow = std::chrono::steady_clock::now();
    if (queueStale_ || listedKeys != synced_ || steadyNow >= nextSync_) {
        if (store_.SyncCheckQueue(listed, std::time(nullptr))) {
            synced_ = std::move(listedKeys);
            nextSync_ = steadyNow + std::chrono::seconds(options_.intervalSeconds);
            queueStale_ = false;
        } else if (log_) {
            log_("page checker: the check queue could not be brought up to date");
        }
    }

    std::lock_guard lock(mutex_);
    std::set<std::string> live;
    for (size_t i = 0; i < pages.size(); ++i) {
        live.insert(pages[i].page);
        PageState& state = pages_[pages[i].page];
        state.gone = false;
        state.hostKey = listed[i].hostKey;
        state.page = std::move(pages[i]);
    }
    for (auto it = pages_.begin(); it != pages_.end();) {
        if (live.count(it->first)) {
            ++it;
        } else if (it->second.loading) {
            it->second.gone = true;
            ++it;
        } else {
            it = pages_.erase(it);
        }
    }
}

void PageChecker::TakeDue() {
    int free = 0;
    {
        std::lock_guard lock(mutex_);
        free = options_.loadsAtOnce - loading_;
    }
    if (free <= 0) return;
    const int64_t now = std::time(nullptr);
    std::vector<DuePage> taken = store_.TakeDueChecks(worker_, now, options_.leaseSeconds, free, options_.loadsPerHost);
    std::vector<DuePage> unknown;
    {
        std::lock_guard lock(mutex_);
        for (DuePage& due : taken) {
            auto it = pages_.find(due.page);
            if (it == pages_.end() || it->second.gone) {
                unknown.push_back(std::move(due));
                continue;
            }
            it->second.loading = true;
            ++it->second.loads;
            ++loading_;
            queue_.push_back({it->second.page, due.failures});
            workWake_.notify_one();
        }
    }
    // Listed by another worker since this one last looked, or no longer watched: back to the
    // queue, due as it was, and the queue is brought up to date at the next refresh.
    for (const DuePage& due : unknown) store_.FinishCheck(due.page, worker_, now, due.failures);
    if (!unknown.empty()) queueStale_ = true;
}

void PageChecker::Schedule() {
    const auto refreshEvery = std::min<std::chrono::steady_clock::duration>(
        kRefreshEvery, std::chrono::seconds(options_.intervalSeconds));
    const auto renewEvery = std::chrono::seconds(std::max(1, options_.leaseSeconds / 3));
    auto nextRefresh = std::chrono::steady_clock::now();
    auto nextRenew = nextRefresh + renewEvery;
    std::unique_lock lock(mutex_);
    while (!stop_.load()) {
        lock.unlock();
        auto now = std::chrono::steady_clock::now();
        if (now >= nextRefresh) {
            Refresh();
            nextRefresh = std::chrono::steady_clock::now() + refreshEvery;
        }
        if (now >= nextRenew) {
            store_.RenewLeases(worker_, std::time(nullptr), options_.leaseSeconds);
            nextRenew = now + renewEvery;
        }
        TakeDue();
        lock.lock();
        // Due times are whole seconds in the shared queue: look again within one, or when a slot frees.
        const auto wakeAt = std::min({nextRefresh, nextRenew, std::chrono::steady_clock::now() + kTakeEvery});
        scheduleWake_.wait_until(lock, wakeAt, [&] { return stop_.load() || slotFreed_; });
        slotFreed_ = false;
    }
}

void PageChecker::Work(size_t slot) {
    CheckerProcess& process = *processes_[slot];
    std::unique_lock lock(mutex_);
    for (;;) {
        workWake_.wait(lock, [&] { return stop_.load() || !queue_.empty(); });
        if (stop_.load()) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();

        std::string error;
        const bool failed = Check(process, job.page, &error);
        const int64_t now = std::time(nullptr);
        if (stop_.load() && error == kStopped) {
            // Abandoned, not failed: another worker may take it at once.
            store_.FinishCheck(job.page.page, worker_, now, job.failures);
            return;
        }
        const int failures = failed ? job.failures + 1 : 0;
        const auto delay = NextCheckDelay(options_, failures);
        if (!store_.FinishCheck(job.page.page, worker_, now + delay.count(), failures) && log_)
            log_("check of " + job.page.url + " outlasted its lease; another worker has the page now");

        lock.lock();
        auto it = pages_.find(job.page.page);
        if (it != pages_.end()) {
            PageState& state = it->second;
            state.loading = false;
            state.failures = failures;
            state.lastError = failed ? error : std::string();
            state.nextDelay = delay;
            if (state.gone) pages_.erase(it);
        }
        --loading_;
        slotFreed_ = true;
        scheduleWake_.notify_all();
    }
}

bool PageChecker::Check(CheckerProcess& process, const CheckPage& page, std::string* error) {
    const auto limit = std::chrono::seconds(options_.loadTimeoutSeconds) + kAnswerSlack;
    CheckJob job;
    job.id = nextJob_++;
    job.url = page.url;
    job.body = page.body;
    for (const CheckTarget& t : page.paths) job.paths.push_back({t.method, t.pathContent});
    std::optional<CheckResult> result = process.Run(job, limit, stop_, error);
    if (stop_.load()) {
        *error = kStopped;
        return true;
    }
    if (!result) result = CheckResult{job.id, false, *error, {}};
    const bool failed = Record(page, *result);
    if (failed && error->empty())
        *error = !result->error.empty() || result->paths.empty() ? result->error : result->paths.front().error;
    return failed;
}

CheckPackets PageChecker::Packets() const {
    CheckPackets packets;
    packets.newLinks = [](const Watch& w, const std::vector<CheckLink>& fresh) { return rules::NewLinksPackets(w.id, fresh); };
    packets.switched = [](const std::vector<uint64_t>& ids, bool on) {
        std::vector<std::pair<uint64_t, bool>> watches;
        for (uint64_t id : ids) watches.emplace_back(id, on);
        return rules::SwitchedPacket(watches);
    };
    // A test ends the service here, the check's packets written but not committed.
    if (fault_ == CheckFault::kBeforeCommit)
        packets.beforeCommit = [](const CheckedLinks& checked) {
            if (!checked.fresh.empty()) std::abort();
            return true;
        };
    return packets;
}

bool PageChecker::Record(const CheckPage& page, const CheckResult& answer) {
    CheckResult result = answer;
    if (result.ok && result.paths.size() != page.paths.size())
        result = CheckResult{result.id, false, "the checker answered for other paths", {}};
    // A page the checker may not reach will not get better by waiting: its watches go off at
    // once, the way a page that keeps failing switches them off.
    const int64_t switchOffAfter = result.refused ? 0 : options_.switchOffAfterSeconds;
    std::vector<PathCheck> outcomes;
    size_t failedPaths = 0;
    for (size_t i = 0; i < page.paths.size(); ++i) {
        const CheckTarget& target = page.paths[i];
        const PathLinks none{false, result.error, {}};
        const PathLinks& found = result.ok ? result.paths[i] : none;
        if (!found.ok) {
            ++failedPaths;
            if (log_) log_("check of " + target.url + " failed: " + found.error);
        }
        outcomes.push_back({target.pathPlain, found.ok, found.links, target.noTitleDup, switchOffAfter});
    }
    const bool failed = failedPaths == page.paths.size();

    // Every path of the page, its links and every watcher's packets are one transaction: when
    // it fails (a full disk, a service that ends half way) the links stay unseen and the next
    // check finds them.
    const int64_t now = std::time(nullptr);
    auto recorded = store_.RecordPageCheck(outcomes, now, Packets());
    if (!recorded) {
        if (log_) log_("check of " + page.url + ": the outcome could not be stored");
        return failed;
    }
    // A test ends the service here, the check's packets committed (the store's listener may
    // have woken the held polls for them already, or not).
    if (fault_ == CheckFault::kAfterCommit)
        for (const PathRecorded& r : *recorded)
            if (!r.checked.fresh.empty()) std::abort();
    if (!log_) return failed;
    for (size_t i = 0; i < page.paths.size(); ++i) {
        const PathRecorded& r = (*recorded)[i];
        if (!outcomes[i].found) {
            if (!r.switchedOff.empty())
                log_(text::Format("%s %s: %zu watch(es) switched off", page.url.c_str(),
                                  result.refused ? "is refused" : "keeps failing", r.switchedOff.size()));
            continue;
        }
        if (!r.checked.switchedOn.empty())
            log_(text::Format("%s loads again: %zu watch(es) switched on", page.url.c_str(), r.checked.switchedOn.size()));
        if (r.checked.firstCheck)
            log_(text::Format("first check of %s: %zu link(s) recorded", page.url.c_str(), outcomes[i].links.size()));
        else if (!r.checked.fresh.empty())
            log_(text::Format("%s: %zu new link(s) for %zu account(s)", page.url.c_str(), r.checked.fresh.size(),
                              r.checked.told.size()));
    }
    return failed;
}

std::vector<PageChecker::PageView> PageChecker::Pages() const {
    std::lock_guard lock(mutex_);
    std::vector<PageView> out;
    for (const auto& [key, s] : pages_)
        out.push_back({s.page.url, s.page.paths.size(), s.loads, s.failures, s.nextDelay, s.loading, s.lastError});
    return out;
}

std::vector<pid_t> PageChecker::CheckerPids() const {
    std::vector<pid_t> out;
    for (const auto& p : processes_)
        if (p->Pid() > 0) out.push_back(p->Pid());
    return out;
}

int PageChecker::CheckerStarts() const {
    int n = 0;
    for (const auto& p : processes_) n += p->Starts();
    return n;
}

}  // namespace lintara::kserver
