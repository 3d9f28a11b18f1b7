#pragma once
// The data behind the rows of the watch list page: for every row its key, its state (0 while
// the watch is on its way to the service, 3 once registered) and its path id. The page's rows
// carry only the key; the runners and the registration of new watches read and change the rest
// here, from their own threads, without touching a window.
//
// Keys come from one process-wide counter that starts at 0 and is decremented before each row
// is added (−1, −2, …), so a key names one row for the life of the process while other rows
// come and go.
//
// Threads: every member may be called from any thread (one mutex inside). It is never held
// while calling out, so it sits below every other lock.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "client/core/service/KLogin.h"
#include "client/core/service/KWatchRecord.h"

namespace lintara::client {

struct WatchRowData {
    int state = kRowNotRegistered;
    WatchListItem key = kNoListItem;
    uint64_t pathId = 0;  // valid in state 3
};

// The next key of the process (−1, −2, …).
WatchListItem NextWatchRowKey();

class WatchRowTable {
public:
    // A new watch from the extension: state 0.
    WatchListItem AddNew();
    // The registration job of a row in state 0, kept (a copy) so that a watch whose
    // registration was dropped with a replaced session can be sent again.
    void KeepJob(WatchListItem key, const KPathJob& job);
    // A watch the service already holds: state 3 under its path id.
    WatchListItem AddRegistered(uint64_t pathId);

    std::optional<WatchRowData> Find(WatchListItem key) const;
    // The key of the registered row of a watch.
    std::optional<WatchListItem> KeyOf(uint64_t pathId) const;
    // State 3 under the path id; false when the row is gone.
    bool SetRegistered(WatchListItem key, uint64_t pathId);
    // The row goes; a registration it still waited for is withdrawn (KPathJob).
    bool Remove(WatchListItem key);
    // Drops the registered rows (another account's list follows); rows of watches still on
    // their way stay. Returns the keys dropped.
    std::vector<WatchListItem> RemoveRegistered();
    std::vector<WatchRowData> All() const;
    size_t Size() const;

    // The registration of a new row was handed to the session with this serial.
    void MarkHandedTo(WatchListItem key, uint64_t sessionSerial);
    // Copies of the jobs of rows still in state 0 that were handed to a session other than
    // current (which has ended or been replaced, and with it its queue of delayed
    // registrations); each is marked as handed to current, so it is sent once.
    std::vector<KPathJob> TakeOrphans(uint64_t currentSerial);

private:
    struct Row {
        WatchRowData data;
        std::unique_ptr<KPathJob> job;  // state 0 only
        uint64_t handedTo = 0;          // session serial; 0 while still queued to the runner
    };
    mutable std::mutex mutex_;
    std::map<WatchListItem, Row> rows_;
};

}  // namespace lintara::client
