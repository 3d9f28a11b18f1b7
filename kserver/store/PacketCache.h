#pragma once
// What one process knows of its accounts' newest packets, so that a poll on a database shared
// by several processes finds what waits without asking the database.
//
// An account's entry holds every packet of the account after `base` up to `newest`, the
// account's newest packet id when the entry was last known whole. It grows by packets told to
// it in their order: each packet comes with `prev`, the account's newest id before it, and
// extends the entry only when `prev` is the entry's newest. A packet told without the one
// before it, or without its text, ends the entry; the next read of the database makes it
// again. This order is sound because the store draws an account's ids under the account's
// append lock (they commit in id order) and notifications arrive in commit order; when the
// listening connection is lost, Clear() forgets everything.
//
// A read of the database is kept only when nothing was told about the account while it ran:
// whatever was heard before the read began had committed before it, so the read saw it, and
// whatever is heard after it was kept extends the entry or ends it.
//
// Packets this process commits are known before their notification arrives: Expect() before
// the COMMIT, then Committed() or Abandoned(). A notification of an expected packet is left
// to Committed(), which brings its text; both say whether that notification came first, so
// that the listener hears of the packet again once the cache holds it.
//
// Threads: any thread may call in; one mutex guards everything.

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "kserver/store/Store.h"

namespace lintara::kserver {

class PacketCache {
public:
    // At most `maxBytes` of packet text in all (the least recently asked accounts go first),
    // `maxBytesPerUser` in one account's entry (a larger one is not kept).
    PacketCache(size_t maxBytes, size_t maxBytesPerUser) : maxBytes_(maxBytes), maxBytesPerUser_(maxBytesPerUser) {}

    // The account's packets after `after`, at most `limit`, when its entry covers them all;
    // nothing when the database must be read. Packets up to `after` leave the entry.
    std::optional<std::vector<StoredPacket>> After(uint64_t userId, uint64_t after, int limit);

    // A read of the database for the account begins; its ticket goes to EndRead.
    uint64_t BeginRead(uint64_t userId);
    // What the read found, all in one snapshot: every packet after `after` (none left out by a
    // limit) and the account's newest id; null `packets` when it failed or was cut short.
    void EndRead(uint64_t userId, uint64_t ticket, uint64_t after, const std::vector<StoredPacket>* packets,
                 uint64_t newest);

    // This process is about to commit packet `id`.
    void Expect(uint64_t id);
    // It committed; `prev` is the account's newest id before it. True when its notification
    // was heard before this.
    bool Committed(uint64_t userId, uint64_t prev, const StoredPacket& packet);
    // Its transaction did not commit, or its outcome is not known (id 0: a packet of the
    // account that cannot be placed). True when a notification of it was heard before this.
    bool Abandoned(uint64_t userId, uint64_t id);
    // A notification: packet `id` of the account committed after `prev`; its text when the
    // notification carried it.
    void Heard(uint64_t userId, uint64_t id, uint64_t prev, const StoredPacket* packet);
    // Notifications may have been missed.
    void Clear();

    size_t Bytes() const;
    size_t Accounts() const;

private:
    struct Entry {
        uint64_t base = 0, newest = 0;
        std::vector<StoredPacket> packets;  // ascending ids, all above base
        size_t bytes = 0;
        std::list<uint64_t>::iterator recent;
    };
    struct Reading {
        int running = 0;
        uint64_t told = 0;  // things told about the account since the first read began
    };

    void Told(uint64_t userId);
    // Ends the wait for an expected packet; whether its notification came meanwhile.
    bool TakeExpected(uint64_t id);
    // Appends a packet that follows `prev`; false when it does not fit the entry.
    bool Extend(Entry& e, uint64_t prev, const StoredPacket& packet);
    void Erase(uint64_t userId);
    void Touch(Entry& e);
    void Shrink();

    const size_t maxBytes_, maxBytesPerUser_;
    mutable std::mutex mutex_;
    std::unordered_map<uint64_t, Entry> entries_;
    std::list<uint64_t> recent_;  // accounts, the most recently asked first
    std::unordered_map<uint64_t, Reading> reading_;
    std::unordered_map<uint64_t, bool> expected_;  // packet id: its notification heard
    size_t bytes_ = 0;
};

}  // namespace lintara::kserver
