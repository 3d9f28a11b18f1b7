/*
 * Keeps push sessions and the CHECK polls they hold open, and answers each held poll with the
 * account's stored packets. Connect opens a session with a cursor and, when packets are already
 * waiting, a backlog end. Check parks a hold (ticket, callback, deadline) on the session and
 * starts a fetch. Fetch reads either a folded backlog batch or live packets, gives them to the
 * session's oldest hold and moves the cursor. OnStoreEvent restarts fetches and drops sessions
 * whose login generation has been passed, and the reaper thread ends holds at their deadlines;
 * `mutex_` guards every map, while store reads and callbacks run outside it, answers being
 * gathered in an Answers list first.
 */
#include "kserver/PushHub.h"

#include <algorithm>
#include <ctime>

#include "kserver/Credentials.h"
#include "kserver/PushBacklog.h"
#include "kserver/ServiceConstants.h"

namespace lintara::kserver {
namespace {

// Serves both as FoldBacklog's packet limit per answer and as the row limit of each live read.
constexpr int kPacketsPerAnswer = 50;
constexpr auto kSessionIdle = std::chrono::minutes(10);
// With five older sessions of the user, DropStaleSessions drops the oldest two, so the new session
// makes four.
constexpr size_t kSessionsPerUser = 4;

}  // namespace

PushHub::PushHub(Store& store, Runner runBlocking, size_t maxSessions)
    : store_(store), runBlocking_(std::move(runBlocking)), maxSessions_(std::max<size_t>(1, maxSessions)) {
    // The reaper runs until Shutdown sets `stopping_` and joins it.
    reaper_ = std::thread([this] { Reap(); });
}

PushHub::~PushHub() { Shutdown(); }

std::optional<uint64_t> PushHub::Publish(uint64_t userId, int type, std::string_view body) {
    return store_.AppendPacket(userId, type, body, std::time(nullptr));
}

// Must run without `mutex_` held: a callback may call back into the hub.
void PushHub::Send(Answers& answers) {
    for (auto& [done, result] : answers)
        if (done) done(std::move(result));
    answers.clear();
}

// A user with no recorded generation has no current session. Generations only ever rise, through
// std::max.
bool PushHub::Current(const Session& s) const {
    auto it = generations_.find(s.userId);
    return it != generations_.end() && it->second == s.generation;
}

// An unknown ticket is ignored, so a hold already ended by the reaper, a fetch or Cancel is not
// answered twice. The ticket is found among the entries sharing its deadline and removed from the
// session's waiting list, keeping `holds_`, `deadlines_` and `waiting` in step.
void PushHub::EndHold(uint64_t ticket, CheckStatus status, Answers& answers) {
    auto it = holds_.find(ticket);
    if (it == holds_.end()) return;
    auto [from, to] = deadlines_.equal_range(it->second.deadline);
    for (auto d = from; d != to; ++d) {
        if (d->second == ticket) {
            deadlines_.erase(d);
            break;
        }
    }
    if (auto s = sessions_.find(it->second.sessid); s != sessions_.end()) {
        auto& waiting = s->second.waiting;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), ticket), waiting.end());
    }
    answers.emplace_back(std::move(it->second.done), CheckResult{status, {}});
    holds_.erase(it);
}

// Needs a non-empty waiting list whose front is in `holds_`. Returns the callback instead of
// queuing it, so the caller runs it with the packets after unlocking.
PushHub::CheckDone PushHub::TakeOldestHold(Session& s) {
    const uint64_t ticket = s.waiting.front();
    s.waiting.pop_front();
    auto it = holds_.find(ticket);
    CheckDone done = std::move(it->second.done);
    auto [from, to] = deadlines_.equal_range(it->second.deadline);
    for (auto d = from; d != to; ++d) {
        if (d->second == ticket) {
            deadlines_.erase(d);
            break;
        }
    }
    holds_.erase(it);
    return done;
}

void PushHub::DropSession(std::map<std::string, Session, std::less<>>::iterator it, Answers& answers) {
    // A copy, since EndHold erases from the deque being walked.
    const std::deque<uint64_t> waiting = it->second.waiting;
    for (uint64_t ticket : waiting) EndHold(ticket, CheckStatus::BadSession, answers);
    auto user = userSessions_.find(it->second.userId);
    if (user != userSessions_.end()) {
        user->second.erase(it->first);
        if (user->second.empty()) userSessions_.erase(user);
    }
    sessions_.erase(it);
}

void PushHub::DropStaleSessions(uint64_t userId, Answers& answers) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> mine;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        // A session holding a poll is never dropped for idleness, only for a passed generation.
        const bool idle = now - it->second.lastSeen > kSessionIdle && it->second.waiting.empty();
        if (idle || !Current(it->second)) {
            auto next = std::next(it);
            DropSession(it, answers);
            it = next;
            continue;
        }
        if (it->second.userId == userId) mine.emplace_back(it->second.lastSeen, it->first);
        ++it;
    }
    // A client that reconnects again and again keeps only its newest few sessions.
    if (mine.size() >= kSessionsPerUser) {
        std::sort(mine.begin(), mine.end());
        for (size_t i = 0; i + kSessionsPerUser <= mine.size(); ++i) {
            if (auto it = sessions_.find(mine[i].second); it != sessions_.end()) DropSession(it, answers);
        }
    }
}

std::string PushHub::Connect(uint64_t userId, int64_t generation, uint64_t after, bool* full) {
    *full = false;
    // Failure to draw an id returns an empty id with `*full` false.
    std::string sessid = RandomText(32, "0123456789abcdef");
    if (sessid.empty()) return {};
    // Read before the session exists: a packet stored meanwhile is newer and simply arrives
    // as a live one.
    const uint64_t newest = store_.NewestPacketId(userId);
    Answers answers;
    {
        std::lock_guard lock(mutex_);
        int64_t& g = generations_[userId];
        // A Connect carrying an older generation than one already seen still creates its session,
        // but Current rejects it at once.
        g = std::max(g, generation);
        DropStaleSessions(userId, answers);
        if (stopping_ || sessions_.size() >= maxSessions_) {
            *full = !stopping_;
            sessid.clear();
        } else {
            Session s;
            s.userId = userId;
            s.generation = generation;
            s.cursor = after;
            // 0 means no backlog and Fetch goes straight to live packets: after=10, newest=15
            // gives a backlog ending at 15; newest=10 gives 0.
            s.backlogEnd = newest > after ? newest : 0;
            s.lastSeen = std::chrono::steady_clock::now();
            sessions_.emplace(sessid, std::move(s));
            userSessions_[userId].insert(sessid);
        }
    }
    Send(answers);
    return sessid;
}

bool PushHub::Valid(std::string_view sessid) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sessid);
    return it != sessions_.end() && Current(it->second);
}

// Returns 0 once `done` has been called with a refusal. The session is looked up again under the
// second lock because it may have been dropped between the two.
uint64_t PushHub::Check(std::string_view sessid, std::chrono::milliseconds hold, CheckDone done, bool mayBlock) {
    std::vector<std::string> fetches;
    uint64_t ticket = 0;
    std::optional<CheckStatus> refused;
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(sessid);
        if (stopping_ || it == sessions_.end() || !Current(it->second)) {
            refused = stopping_ ? CheckStatus::Idle : CheckStatus::BadSession;
        }
    }
    // Answered outside the lock: the callback may post elsewhere, or even call in again.
    if (refused) {
        done({*refused, {}});
        return 0;
    }
    {
        std::lock_guard lock(mutex_);
        auto it = sessions_.find(sessid);
        if (it == sessions_.end()) {
            refused = CheckStatus::BadSession;
        } else {
            Session& s = it->second;
            s.lastSeen = std::chrono::steady_clock::now();
            ticket = nextTicket_++;
            const auto deadline = s.lastSeen + hold;
            holds_.emplace(ticket, Hold{it->first, std::move(done), deadline});
            deadlines_.emplace(deadline, ticket);
            s.waiting.push_back(ticket);
            // Queues a fetch only when none runs for the session; otherwise the running one is
            // told to look again.
            WantFetch(it->first, s, fetches);
        }
    }
    if (refused) {
        done({*refused, {}});
        return 0;
    }
    reaperWake_.notify_one();
    // The first look at the store is made here rather than handed on (as far as it may wait).
    for (const std::string& id : fetches) Fetch(id, mayBlock);
    return ticket;
}

void PushHub::Cancel(uint64_t ticket) {
    Answers answers;
    {
        std::lock_guard lock(mutex_);
        EndHold(ticket, CheckStatus::Idle, answers);
    }
    Send(answers);
}

// At most one Fetch runs per session; `again` makes that one loop instead of starting a second.
void PushHub::WantFetch(const std::string& sessid, Session& s, std::vector<std::string>& fetches) {
    if (s.fetching) {
        s.again = true;
        return;
    }
    s.fetching = true;
    s.again = false;
    fetches.push_back(sessid);
}

void PushHub::StartFetches(const std::vector<std::string>& fetches) {
    for (const std::string& sessid : fetches) runBlocking_([this, sessid] { Fetch(sessid); });
}

void PushHub::Fetch(const std::string& sessid, bool mayBlock) {
    // The session stays `fetching`: the worker's Fetch takes the job over.
    const auto handOff = [this, &sessid] { runBlocking_([this, sessid] { Fetch(sessid); }); };
    std::unique_lock lock(mutex_);
    for (;;) {
        auto it = sessions_.find(sessid);
        if (it == sessions_.end()) return;
        Session& s = it->second;
        // Nobody to hand packets to: the next CHECK looks again.
        if (s.waiting.empty()) {
            s.fetching = false;
            return;
        }
        // Cleared before the unlocked read, so a store event during it sets it again and the loop
        // reads once more.
        s.again = false;
        const uint64_t userId = s.userId, cursor = s.cursor, backlogEnd = s.backlogEnd;
        lock.unlock();

        std::vector<std::string> packets;
        uint64_t newCursor = cursor;
        bool backlogOver = false;
        if (backlogEnd != 0) {
            // A backlog read always needs the blocking store.
            if (!mayBlock) return handOff();
            auto stored = store_.PacketsAfter(userId, cursor, kMaxReplay);
            std::set<uint64_t> watches;
            for (const Watch& w : store_.Watches(userId)) watches.insert(w.id);
            BacklogBatch batch =
                FoldBacklog(stored, kMaxReplay, backlogEnd, watches, kPacketsPerAnswer, kMaxOfflineItems);
            if (batch.covered != 0) newCursor = batch.covered;
            // An empty batch means nothing was stored between the cursor and the backlog end, so
            // the backlog is over too.
            backlogOver = batch.done || batch.packets.empty();
            packets = std::move(batch.packets);
        } else {
            auto stored = mayBlock ? std::optional(store_.LivePacketsAfter(userId, cursor, kPacketsPerAnswer))
                                   : store_.KnownPacketsAfter(userId, cursor, kPacketsPerAnswer);
            if (!stored) return handOff();
            for (const StoredPacket& p : *stored) {
                packets.push_back("lastId:" + std::to_string(p.id) + ";" + p.body);
                newCursor = p.id;
            }
        }

        lock.lock();
        it = sessions_.find(sessid);
        if (it == sessions_.end()) return;
        Session& now = it->second;
        CheckDone done;
        // A hold that ended while the store was read takes nothing; the packets stay for the next.
        if (!packets.empty() && !now.waiting.empty()) {
            now.cursor = newCursor;
            if (backlogOver) now.backlogEnd = 0;
            done = TakeOldestHold(now);
        } else if (packets.empty() && backlogOver) {
            now.cursor = newCursor;  // covered stored packets the client is not given (other watches)
            now.backlogEnd = 0;
        }
        if (done) {
            lock.unlock();
            done({CheckStatus::Data, std::move(packets)});
            lock.lock();
            // Loops to serve the session's next waiting hold from the new cursor.
            continue;  // more may wait for a second CHECK of the same session
        }
        // Also loops when the backlog has just ended empty, so a still-waiting hold gets live
        // packets now rather than at the next store event.
        if (!now.again && !(packets.empty() && backlogOver && backlogEnd != 0)) {
            now.fetching = false;
            return;
        }
    }
}

void PushHub::OnStoreEvent(const StoreEvent& event) {
    std::vector<std::string> fetches;
    Answers answers;
    {
        std::lock_guard lock(mutex_);
        switch (event.kind) {
            case StoreEvent::Kind::PacketStored: {
                auto user = userSessions_.find(event.userId);
                if (user == userSessions_.end()) break;
                for (const std::string& sessid : user->second) {
                    auto it = sessions_.find(sessid);
                    if (it != sessions_.end() && !it->second.waiting.empty()) WantFetch(sessid, it->second, fetches);
                }
                break;
            }
            case StoreEvent::Kind::LoginChanged: {
                int64_t& g = generations_[event.userId];
                g = std::max(g, event.generation);
                auto user = userSessions_.find(event.userId);
                if (user == userSessions_.end()) break;
                // A copy, since DropSession erases from the user's set.
                const std::set<std::string> mine = user->second;
                for (const std::string& sessid : mine) {
                    auto it = sessions_.find(sessid);
                    if (it != sessions_.end() && !Current(it->second)) DropSession(it, answers);
                }
                break;
            }
            case StoreEvent::Kind::Resync:
                for (auto& [sessid, s] : sessions_)
                    if (!s.waiting.empty()) WantFetch(sessid, s, fetches);
                break;
        }
    }
    Send(answers);
    StartFetches(fetches);
    // Logins and logouts may have gone unheard too: a session they voided must not live on.
    if (event.kind == StoreEvent::Kind::Resync) runBlocking_([this] { ReadGenerationsAgain(); });
}

void PushHub::ReadGenerationsAgain() {
    std::vector<uint64_t> users;
    {
        std::lock_guard lock(mutex_);
        for (const auto& entry : userSessions_) users.push_back(entry.first);
    }
    for (uint64_t user : users) {
        // An account that cannot be read now keeps its sessions; the next resync looks again.
        if (auto account = store_.FindAccount(user))
            OnStoreEvent({StoreEvent::Kind::LoginChanged, user, account->loginGen});
    }
}

void PushHub::Reap() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        Answers answers;
        // Every hold whose deadline has passed is ended with Idle; after sending, the loop starts
        // over because time has moved on.
        while (!deadlines_.empty() && deadlines_.begin()->first <= now)
            EndHold(deadlines_.begin()->second, CheckStatus::Idle, answers);
        if (!answers.empty()) {
            lock.unlock();
            Send(answers);
            lock.lock();
            continue;
        }
        // Check's notify_one wakes this wait so that a new, earlier deadline is taken into
        // account.
        if (deadlines_.empty())
            reaperWake_.wait(lock);
        else
            reaperWake_.wait_until(lock, deadlines_.begin()->first);
    }
}

void PushHub::Shutdown() {
    Answers answers;
    {
        std::lock_guard lock(mutex_);
        // From here Connect and Check refuse, and the reaper loop ends.
        stopping_ = true;
        std::vector<uint64_t> tickets;
        for (const auto& [ticket, hold] : holds_) tickets.push_back(ticket);
        for (uint64_t ticket : tickets) EndHold(ticket, CheckStatus::Idle, answers);
    }
    reaperWake_.notify_all();
    Send(answers);
    // Join is skipped when Shutdown runs on the reaper thread itself, which cannot join itself;
    // the destructor calls Shutdown again after an explicit call.
    if (reaper_.joinable() && reaper_.get_id() != std::this_thread::get_id()) reaper_.join();
}

int PushHub::HeldChecks() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(holds_.size());
}

size_t PushHub::Sessions() const {
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace lintara::kserver
