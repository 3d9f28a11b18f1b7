/*
 * Keeps, per account, a run of recent packets in entries_, with a recency list for evicting the
 * least recently asked accounts and byte totals per entry and overall. A database read is
 * bracketed by BeginRead and EndRead, whose ticket is the account's told counter; every Committed,
 * Abandoned and Heard raises that counter, so a read overlapping any of them is dropped. Packets
 * this process commits are marked by Expect before their COMMIT and settled by Committed or
 * Abandoned, while Heard takes notifications.
 */
#include "kserver/store/PacketCache.h"

#include <algorithm>

namespace lintara::kserver {

namespace {

// The struct's own size is counted so that packets with empty bodies still cost something.
size_t SizeOf(const StoredPacket& p) { return p.body.size() + sizeof(StoredPacket); }
// What an entry costs besides its packets (its node, its place in the recency list), so that
// many empty entries count too.
constexpr size_t kEntryCost = 160;

}  // namespace

std::optional<std::vector<StoredPacket>> PacketCache::After(uint64_t userId, uint64_t after, int limit) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(userId);
    // Packets up to base have already been dropped, so a position before it cannot be served.
    if (it == entries_.end() || after < it->second.base) return std::nullopt;
    Entry& e = it->second;
    Touch(e);
    // What the caller has gone past is not asked for again (an older position reads the database).
    auto past = std::find_if(e.packets.begin(), e.packets.end(), [&](const StoredPacket& p) { return p.id > after; });
    for (auto p = e.packets.begin(); p != past; ++p) {
        e.bytes -= SizeOf(*p);
        bytes_ -= SizeOf(*p);
    }
    e.packets.erase(e.packets.begin(), past);
    e.base = after;
    // Example: base 10, packets 11..15, After(u, 13, 2) drops 11 to 13, sets base to 13 and
    // returns 14 and 15. A negative limit gives an empty vector.
    const size_t n = std::min(e.packets.size(), static_cast<size_t>(std::max(limit, 0)));
    return std::vector<StoredPacket>(e.packets.begin(), e.packets.begin() + static_cast<std::ptrdiff_t>(n));
}

uint64_t PacketCache::BeginRead(uint64_t userId) {
    std::lock_guard lock(mutex_);
    // running counts overlapping reads, so the record, and its counter, stays until the last of
    // them ends.
    Reading& r = reading_[userId];
    ++r.running;
    return r.told;
}

void PacketCache::EndRead(uint64_t userId, uint64_t ticket, uint64_t after, const std::vector<StoredPacket>* packets,
                          uint64_t newest) {
    std::lock_guard lock(mutex_);
    auto r = reading_.find(userId);
    if (r == reading_.end()) return;
    // Example: BeginRead returned 3, a Heard during the read raised told to 4, so this read is not
    // kept.
    const bool quiet = r->second.told == ticket;
    if (--r->second.running == 0) reading_.erase(r);
    if (!quiet || !packets) return;
    // The old entry is removed first so that its bytes leave bytes_; even an entry too large to
    // keep then leaves no stale one behind.
    Erase(userId);
    Entry e;
    e.bytes = kEntryCost;
    e.base = after;
    e.newest = newest;
    for (const StoredPacket& p : *packets) {
        if (p.id <= after) continue;
        e.bytes += SizeOf(p);
        e.newest = std::max(e.newest, p.id);
        e.packets.push_back(p);
    }
    if (e.bytes > maxBytesPerUser_) return;
    bytes_ += e.bytes;
    recent_.push_front(userId);
    e.recent = recent_.begin();
    entries_.emplace(userId, std::move(e));
    Shrink();
}

void PacketCache::Expect(uint64_t id) {
    std::lock_guard lock(mutex_);
    // false until Heard marks it; emplace leaves an id that is already expected unchanged.
    expected_.emplace(id, false);
}

bool PacketCache::Committed(uint64_t userId, uint64_t prev, const StoredPacket& packet) {
    std::lock_guard lock(mutex_);
    const bool heard = TakeExpected(packet.id);
    Told(userId);
    auto it = entries_.find(userId);
    // An account without an entry gains none: the next database read makes it.
    if (it != entries_.end() && !Extend(it->second, prev, packet)) Erase(userId);
    Shrink();
    return heard;
}

bool PacketCache::Abandoned(uint64_t userId, uint64_t id) {
    std::lock_guard lock(mutex_);
    const bool heard = TakeExpected(id);
    Told(userId);
    // It may have committed after all, and its notification may have been passed over.
    Erase(userId);
    return heard;
}

void PacketCache::Heard(uint64_t userId, uint64_t id, uint64_t prev, const StoredPacket* packet) {
    std::lock_guard lock(mutex_);
    Told(userId);
    // An expected packet is left to Committed, which brings its text; only the flag is set.
    if (auto e = expected_.find(id); e != expected_.end()) {
        e->second = true;
        return;
    }
    auto it = entries_.find(userId);
    // An id at or below newest is already covered.
    if (it == entries_.end() || id <= it->second.newest) return;
    if (!packet || packet->id != id || !Extend(it->second, prev, *packet)) Erase(userId);
    Shrink();
}

void PacketCache::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    recent_.clear();
    bytes_ = 0;
    // A read under way may have begun before what was missed: it is not kept either.
    for (auto& [user, r] : reading_) ++r.told;
}

size_t PacketCache::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

size_t PacketCache::Accounts() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// Callers hold mutex_.
bool PacketCache::TakeExpected(uint64_t id) {
    auto e = expected_.find(id);
    if (e == expected_.end()) return false;
    const bool heard = e->second;
    expected_.erase(e);
    return heard;
}

// Only accounts with a read under way keep a counter.
void PacketCache::Told(uint64_t userId) {
    if (auto r = reading_.find(userId); r != reading_.end()) ++r->second.told;
}

// Example: newest 20; packet 21 with prev 20 is appended, with prev 19 it is refused and the
// caller erases the entry.
bool PacketCache::Extend(Entry& e, uint64_t prev, const StoredPacket& packet) {
    if (packet.id <= e.newest) return true;  // already in
    if (prev != e.newest) return false;      // one before it is missing
    if (e.bytes + SizeOf(packet) > maxBytesPerUser_) return false;
    e.bytes += SizeOf(packet);
    bytes_ += SizeOf(packet);
    e.newest = packet.id;
    e.packets.push_back(packet);
    return true;
}

void PacketCache::Erase(uint64_t userId) {
    auto it = entries_.find(userId);
    if (it == entries_.end()) return;
    bytes_ -= it->second.bytes;
    recent_.erase(it->second.recent);
    entries_.erase(it);
}

void PacketCache::Touch(Entry& e) {
    // splice moves the node to the front in constant time and leaves e.recent valid.
    recent_.splice(recent_.begin(), recent_, e.recent);
}

// Evicts from the back, the least recently asked account, until the total fits maxBytes_.
void PacketCache::Shrink() {
    while (bytes_ > maxBytes_ && !recent_.empty()) Erase(recent_.back());
}

}  // namespace lintara::kserver
