/*
 * Keeps two maps in step: watches by path id, and path id by hash. Put and Remove change both
 * together, so a lookup by hash finds the id under which the watch is stored.
 */
#include "client/core/service/KWatchRecord.h"

namespace lintara::client {

void KWatchTables::Put(const KWatchRecord& record) {
    auto old = byId_.find(record.pathId);
    // The replaced record's old hash is dropped first, so a watch whose hash changed is no longer
    // found under the old one.
    if (old != byId_.end()) idByHash_.erase(old->second.hash);
    byId_[record.pathId] = record;
    idByHash_[record.hash] = record.pathId;
}

KWatchRecord* KWatchTables::Find(uint64_t pathId) {
    auto it = byId_.find(pathId);
    // The pointer stays valid until that watch is removed or the tables are cleared, because
    // std::map does not move its elements.
    return it == byId_.end() ? nullptr : &it->second;
}

const KWatchRecord* KWatchTables::Find(uint64_t pathId) const {
    auto it = byId_.find(pathId);
    return it == byId_.end() ? nullptr : &it->second;
}

std::optional<uint64_t> KWatchTables::FindByHash(uint64_t hash) const {
    auto it = idByHash_.find(hash);
    if (it == idByHash_.end()) return std::nullopt;
    return it->second;
}

void KWatchTables::Remove(uint64_t pathId) {
    auto it = byId_.find(pathId);
    if (it == byId_.end()) return;
    // The hash is read from the stored record, so it must be erased before the record is.
    idByHash_.erase(it->second.hash);
    byId_.erase(it);
}

void KWatchTables::Clear() {
    byId_.clear();
    idByHash_.clear();
}

std::vector<KWatchRecord> KWatchTables::All() const {
    std::vector<KWatchRecord> all;
    all.reserve(byId_.size());
    // Copies come back in ascending path-id order; changing them leaves the tables as they are.
    for (const auto& [id, record] : byId_) all.push_back(record);
    return all;
}

}  // namespace lintara::client
