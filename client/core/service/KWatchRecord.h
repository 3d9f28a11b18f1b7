#pragma once
// A watch as the client holds it, and the session's watch tables: by the 64-bit path id the
// service gave it, and by the path hash that the pipe intake computes to reject duplicates.
// The tables belong to a session and are used under the session lock (shared for reading and
// for the intake's additions, exclusive while a login answer replaces them).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lintara::client {

// Identifies a row of the watch list page; the page hands it out and takes it back.
using WatchListItem = int64_t;
inline constexpr WatchListItem kNoListItem = -1;

// The state of a watch as the list holds it: new, or registered with the service.
inline constexpr int kRowNotRegistered = 0;
inline constexpr int kRowRegistered = 3;

struct KWatchRecord {
    uint64_t pathId = 0;         // id the service gave the watch (0 until registered)
    std::string name;            // UTF-8
    std::string address;         // display address, UTF-8
    int index = 0;
    std::string shortcut;        // shortcut file text, may be empty
    uint32_t flags = 0;          // bits of protocol::watchstate
    int state = kRowNotRegistered;
    int onlineUsers = 0;         // uc
    uint64_t hash = 0;           // path hash
    int64_t lastMessageTime = 0; // time of the newest item received for it
    WatchListItem listItem = kNoListItem;
};

class KWatchTables {
public:
    // Enters or replaces the watch under its path id (and its hash).
    void Put(const KWatchRecord& record);
    KWatchRecord* Find(uint64_t pathId);
    const KWatchRecord* Find(uint64_t pathId) const;
    std::optional<uint64_t> FindByHash(uint64_t hash) const;
    bool HasHash(uint64_t hash) const { return FindByHash(hash).has_value(); }
    void Remove(uint64_t pathId);
    void Clear();
    size_t Size() const { return byId_.size(); }
    std::vector<KWatchRecord> All() const;

private:
    std::map<uint64_t, KWatchRecord> byId_;
    std::map<uint64_t, uint64_t> idByHash_;
};

}  // namespace lintara::client
