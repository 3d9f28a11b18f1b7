#include "kserver/PushHub.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "kserver/Credentials.h"
#include "kserver/PushBacklog.h"
#include "kserver/ServiceConstants.h"
#include "kserver/ServiceStore.h"

namespace lintara::kserver {
namespace {

constexpr int kPacketsPerAnswer = 50;
constexpr auto kSessionIdle = std::chrono::minutes(10);
constexpr size_t kSessionsPerUser = 4;
// A held CHECK looks at the stop flag at least this often even without a wake-up.
constexpr auto kWakeInterval = std::chrono::milliseconds(500);

}  // namespace

PushHub::PushHub(ServiceStore& store) : store_(store) {}

std::optional<uint64_t> PushHub::Publish(uint64_t userId, int type, std::string_view body) {
    auto id = store_.AppendPacket(userId, type, body, std::time(nullptr));
    if (!id) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        ++published_[userId];
    }
    wake_.notify_all();
    return id;
}

void PushHub::Wake(const std::set<uint64_t>& users) {
    if (users.empty()) return;
    {
        std::lock_guard lock(mutex_);
        for (uint64_t user : users) ++published_[user];
    }
    wake_.notify_all();
}

void PushHub::LoginChanged(uint64_t userId, int64_t generation) {
    {
        std::lock_guard lock(mutex_);
        int64_t& g = generations_[userId];
        g = std::max(g, generation);
    }
    wake_.notify_all();
}

bool PushHub::Current(const Session& s) const {
    auto it = generations_.find(s.userId);
    return it != generations_.end() && it->second == s.generation;
}

void PushHub::DropStaleSessions(uint64_t userId) {
    auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> mine;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.lastSeen > kSessionIdle || !Current(it->second)) {
            it = sessions_.erase(it);
            continue;
        }
        if (it->second.userId == userId) mine.emplace_back(it->second.lastSeen, it->first);
        ++it;
    }
    // A client that reconnects again and again keeps only its newest few sessions.
    if (mine.size() >= kSessionsPerUser) {
        std::sort(mine.begin(), mine.end());
        for (size_t i = 0; i + kSessionsPerUser <= mine.size(); ++i) sessions_.erase(mine[i].second);
    }
}

std::string PushHub::Connect(uint64_t userId, int64_t generation, uint64_t after) {
    std::string sessid = RandomText(32, "0123456789abcdef");
    if (sessid.empty()) return {};
    // Read before the session exists: a packet published meanwhile is newer and simply
    // arrives as a live one.
    const uint64_t newest = store_.NewestPacketId(userId);
    std::lock_guard lock(mutex_);
    int64_t& g = generations_[userId];
    g = std::max(g, generation);
    DropStaleSessions(userId);
    sessions_[sessid] = Session{userId, generation, after, newest > after ? newest : 0,
                                std::chrono::steady_clock::now()};
    return sessid;
}

bool PushHub::Valid(std::string_view sessid) {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(sessid);
    return it != sessions_.end() && Current(it->second);
}

PushHub::CheckResult PushHub::Check(std::string_view sessid, std::chrono::milliseconds hold) {
    const auto deadline = std::chrono::steady_clock::now() + hold;
    std::unique_lock lock(mutex_);
    for (;;) {
        auto it = sessions_.find(sessid);
        if (it == sessions_.end() || !Current(it->second)) return {CheckStatus::BadSession, {}};
        it->second.lastSeen = std::chrono::steady_clock::now();
        const uint64_t userId = it->second.userId;
        const uint64_t cursor = it->second.cursor;
        const uint64_t backlogEnd = it->second.backlogEnd;
        // Noted before the query, so a packet published while we read is not slept through.
        const uint64_t seen = published_[userId];

        if (backlogEnd != 0) {
            lock.unlock();
            auto stored = store_.PacketsAfter(userId, cursor, kMaxReplay);
            std::set<uint64_t> watches;
            for (const Watch& w : store_.Watches(userId)) watches.insert(w.id);
            BacklogBatch batch =
                FoldBacklog(stored, kMaxReplay, backlogEnd, watches, kPacketsPerAnswer, kMaxOfflineItems);
            lock.lock();
            it = sessions_.find(sessid);
            if (it == sessions_.end() || !Current(it->second)) return {CheckStatus::BadSession, {}};
            // Another CHECK of the same session sent this batch meanwhile: look again.
            if (it->second.cursor != cursor || it->second.backlogEnd != backlogEnd) continue;
            if (batch.covered != 0) it->second.cursor = batch.covered;
            if (batch.done || batch.packets.empty()) it->second.backlogEnd = 0;
            if (!batch.packets.empty()) return {CheckStatus::Data, std::move(batch.packets)};
            continue;
        }

        lock.unlock();
        auto stored = store_.PacketsAfter(userId, cursor, kPacketsPerAnswer);
        lock.lock();

        it = sessions_.find(sessid);
        if (it == sessions_.end() || !Current(it->second)) return {CheckStatus::BadSession, {}};
        CheckResult out;
        // A second CHECK of the same session may have taken some of them meanwhile.
        for (const StoredPacket& p : stored) {
            if (p.id <= it->second.cursor) continue;
            out.packets.push_back("lastId:" + std::to_string(p.id) + ";" + p.body);
            it->second.cursor = p.id;
        }
        if (!out.packets.empty()) {
            out.status = CheckStatus::Data;
            return out;
        }
        auto now = std::chrono::steady_clock::now();
        if (stopping_ || now >= deadline) return out;

        ++held_;
        const int64_t generation = it->second.generation;
        wake_.wait_until(lock, std::min(deadline, now + kWakeInterval), [&] {
            return stopping_ || published_[userId] != seen || generations_[userId] != generation;
        });
        --held_;
    }
}

void PushHub::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

int PushHub::HeldChecks() const {
    std::lock_guard lock(mutex_);
    return held_;
}

}  // namespace lintara::kserver
