#include "kserver/PageChecker.h"

#include <algorithm>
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
    options_.intervalSeconds = std::max(1, options_.intervalSeconds);
    options_.loadTimeoutSeconds = std::clamp(options_.loadTimeoutSeconds, 1, 3600);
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
    if (log_) log_(text::Format("page checker: every %d s, %d load(s) at once, checker %s", options_.intervalSeconds,
                                options_.loadsAtOnce, options_.program.c_str()));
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
}

void PageChecker::Refresh() {
    std::vector<CheckTarget> targets;
    for (const std::string& path : store_.CheckedPaths())
        if (auto t = ReadCheckTarget(path)) targets.push_back(std::move(*t));
    std::lock_guard lock(mutex_);
    std::set<std::string> live;
    const auto now = std::chrono::steady_clock::now();
    for (CheckTarget& t : targets) {
        live.insert(t.pathPlain);
        auto [it, added] = paths_.try_emplace(t.pathPlain);
        it->second.gone = false;
        if (added) {
            it->second.due = now;  // a new path is checked (and its links recorded) at once
            it->second.target = std::move(t);
        }
    }
    for (auto it = paths_.begin(); it != paths_.end();) {
        if (live.count(it->first)) {
            ++it;
        } else if (it->second.loading) {
            it->second.gone = true;
            ++it;
        } else {
            it = paths_.erase(it);
        }
    }
}

void PageChecker::Schedule() {
    const auto refreshEvery = std::min<std::chrono::steady_clock::duration>(
        kRefreshEvery, std::chrono::seconds(options_.intervalSeconds));
    auto nextRefresh = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (!stop_.load()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= nextRefresh) {
            lock.unlock();
            Refresh();
            lock.lock();
            now = std::chrono::steady_clock::now();
            nextRefresh = now + refreshEvery;
        }
        auto wakeAt = nextRefresh;
        // The most overdue paths go first.
        std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> due;
        for (auto& [path, state] : paths_) {
            if (state.loading || state.gone) continue;
            if (state.due <= now) due.emplace_back(state.due, path);
            else wakeAt = std::min(wakeAt, state.due);
        }
        std::sort(due.begin(), due.end());
        for (const auto& [when, path] : due) {
            if (loading_ >= options_.loadsAtOnce) break;
            PathState& state = paths_[path];
            const std::string& host = state.target.host;
            if (!host.empty() && busyHosts_.count(host)) continue;
            if (!host.empty()) busyHosts_.insert(host);
            state.loading = true;
            ++state.loads;
            ++loading_;
            queue_.push_back(path);
            workWake_.notify_one();
        }
        scheduleWake_.wait_until(lock, wakeAt, [&] { return stop_.load(); });
    }
}

void PageChecker::Work(size_t slot) {
    CheckerProcess& process = *processes_[slot];
    const auto limit = std::chrono::seconds(options_.loadTimeoutSeconds) + kAnswerSlack;
    std::unique_lock lock(mutex_);
    for (;;) {
        workWake_.wait(lock, [&] { return stop_.load() || !queue_.empty(); });
        if (stop_.load()) return;
        const std::string path = std::move(queue_.front());
        queue_.pop_front();
        const CheckTarget target = paths_[path].target;
        lock.unlock();

        CheckJob job;
        job.id = nextJob_++;
        job.url = target.url;
        job.body = target.body;
        job.method = target.method;
        job.pathContent = target.pathContent;
        std::string error;
        std::optional<CheckResult> result = process.Run(job, limit, stop_, &error);
        if (stop_.load()) return;
        if (!result) result = CheckResult{job.id, false, error, {}};
        Record(target, *result);

        lock.lock();
        auto it = paths_.find(path);
        if (it != paths_.end()) {
            PathState& state = it->second;
            state.loading = false;
            state.failures = result->ok ? 0 : state.failures + 1;
            state.lastError = result->ok ? std::string() : result->error;
            state.nextDelay = NextCheckDelay(options_, state.failures);
            state.due = std::chrono::steady_clock::now() + state.nextDelay;
            if (state.gone) paths_.erase(it);
        }
        if (!target.host.empty()) busyHosts_.erase(target.host);
        --loading_;
        scheduleWake_.notify_all();
    }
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

void PageChecker::Record(const CheckTarget& target, const CheckResult& result) {
    const int64_t now = std::time(nullptr);
    const CheckPackets packets = Packets();
    if (!result.ok) {
        if (log_) log_("check of " + target.url + " failed: " + result.error);
        // A page the checker may not reach will not get better by waiting: its watches go off
        // at once, the way a page that keeps failing switches them off.
        const int64_t switchOffAfter = result.refused ? 0 : options_.switchOffAfterSeconds;
        auto off = store_.RecordCheckFailure(target.pathPlain, now, switchOffAfter, packets);
        if (!off.empty() && log_)
            log_(text::Format("%s %s: %zu watch(es) switched off", target.url.c_str(),
                              result.refused ? "is refused" : "keeps failing", off.size()));
        return;
    }
    // The links seen and every watcher's packets are one transaction: when it fails (a full
    // disk, a service that ends half way) the links stay unseen and the next check finds them.
    auto checked = store_.RecordCheckedLinks(target.pathPlain, result.links, target.noTitleDup, now, packets);
    if (!checked) {
        if (log_) log_("check of " + target.url + ": the links could not be stored");
        return;
    }
    // A test ends the service here, the check's packets committed (the store's listener may
    // have woken the held polls for them already, or not).
    if (fault_ == CheckFault::kAfterCommit && !checked->fresh.empty()) std::abort();
    if (!checked->switchedOn.empty() && log_)
        log_(text::Format("%s loads again: %zu watch(es) switched on", target.url.c_str(), checked->switchedOn.size()));
    if (checked->firstCheck) {
        if (log_) log_(text::Format("first check of %s: %zu link(s) recorded", target.url.c_str(), result.links.size()));
        return;
    }
    if (!checked->fresh.empty() && log_)
        log_(text::Format("%s: %zu new link(s) for %zu account(s)", target.url.c_str(), checked->fresh.size(),
                          checked->told.size()));
}

std::vector<PageChecker::PathView> PageChecker::Paths() const {
    std::lock_guard lock(mutex_);
    std::vector<PathView> out;
    for (const auto& [path, s] : paths_)
        out.push_back({s.target.url, s.loads, s.failures, s.nextDelay, s.loading, s.lastError});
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
