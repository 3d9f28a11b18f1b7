#include "client/core/service/WatchRowTable.h"

#include <atomic>

namespace lintara::client {
namespace {
std::atomic<WatchListItem> g_lastKey{0};
}

WatchListItem NextWatchRowKey() { return --g_lastKey; }

WatchListItem WatchRowTable::AddNew() {
    const WatchListItem key = NextWatchRowKey();
    Row row;
    row.data = {kRowNotRegistered, key, 0};
    std::lock_guard lock(mutex_);
    rows_.emplace(key, std::move(row));
    return key;
}

void WatchRowTable::KeepJob(WatchListItem key, const KPathJob& job) {
    auto copy = std::make_unique<KPathJob>(job);
    copy->record.listItem = key;
    std::lock_guard lock(mutex_);
    auto it = rows_.find(key);
    if (it != rows_.end() && it->second.data.state == kRowNotRegistered) it->second.job = std::move(copy);
}

WatchListItem WatchRowTable::AddRegistered(uint64_t pathId) {
    const WatchListItem key = NextWatchRowKey();
    Row row;
    row.data = {kRowRegistered, key, pathId};
    std::lock_guard lock(mutex_);
    rows_.emplace(key, std::move(row));
    return key;
}

std::optional<WatchRowData> WatchRowTable::Find(WatchListItem key) const {
    std::lock_guard lock(mutex_);
    auto it = rows_.find(key);
    if (it == rows_.end()) return std::nullopt;
    return it->second.data;
}

std::optional<WatchListItem> WatchRowTable::KeyOf(uint64_t pathId) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, row] : rows_)
        if (row.data.state == kRowRegistered && row.data.pathId == pathId) return key;
    return std::nullopt;
}

bool WatchRowTable::SetRegistered(WatchListItem key, uint64_t pathId) {
    std::lock_guard lock(mutex_);
    auto it = rows_.find(key);
    if (it == rows_.end()) return false;
    it->second.data.state = kRowRegistered;
    it->second.data.pathId = pathId;
    it->second.job.reset();
    return true;
}

bool WatchRowTable::Remove(WatchListItem key) {
    std::lock_guard lock(mutex_);
    auto it = rows_.find(key);
    if (it == rows_.end()) return false;
    // A row that goes before its watch is registered takes the registration with it.
    if (it->second.job) it->second.job->Withdraw();
    rows_.erase(it);
    return true;
}

std::vector<WatchListItem> WatchRowTable::RemoveRegistered() {
    std::vector<WatchListItem> removed;
    std::lock_guard lock(mutex_);
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (it->second.data.state == kRowRegistered) {
            removed.push_back(it->first);
            it = rows_.erase(it);
        } else {
            ++it;
        }
    }
    return removed;
}

std::vector<WatchRowData> WatchRowTable::All() const {
    std::vector<WatchRowData> all;
    std::lock_guard lock(mutex_);
    for (const auto& [key, row] : rows_) all.push_back(row.data);
    return all;
}

size_t WatchRowTable::Size() const {
    std::lock_guard lock(mutex_);
    return rows_.size();
}

void WatchRowTable::MarkHandedTo(WatchListItem key, uint64_t sessionSerial) {
    std::lock_guard lock(mutex_);
    if (auto it = rows_.find(key); it != rows_.end()) it->second.handedTo = sessionSerial;
}

std::vector<KPathJob> WatchRowTable::TakeOrphans(uint64_t currentSerial) {
    std::vector<KPathJob> orphans;
    std::lock_guard lock(mutex_);
    for (auto& [key, row] : rows_) {
        if (row.data.state != kRowNotRegistered || !row.job) continue;
        if (row.handedTo == 0 || row.handedTo == currentSerial) continue;
        orphans.push_back(*row.job);
        row.handedTo = currentSerial;
    }
    return orphans;
}

}  // namespace lintara::client
