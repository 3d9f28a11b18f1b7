#pragma once
// A history that cannot be opened or written. A packet that should have been stored and was
// not must never be passed: the dispatch abandons the push session it came with (nothing later
// of that session is handled, so neither a later packet nor its lastId can move past it), and
// the session logs in again from the last id it stored, after a wait that grows while the
// history stays unwritable. The user is told once, in a box with the file's path and the
// reason, until a store succeeds again; a later failure is then told again.
//
// Any thread: the dispatch (user-interface thread) and the session thread (opening) report
// here, the session thread reads the count for its wait.

#include <atomic>
#include <chrono>

#include "client/core/service/DisplayInterfaces.h"

namespace lintara::client {

// The longest wait before a login while the history stays unwritable.
inline constexpr std::chrono::milliseconds kLongestStoreRetry = std::chrono::minutes(5);

class KHistoryFailures {
public:
    // A pushed packet could not be stored: counted, and told unless this run of failures was
    // told already.
    void StoreFailed(const HistoryFailure& failure);
    // The history could not be opened: told the same way; the packets it then cannot store
    // are counted as they come.
    void OpenFailed(const HistoryFailure& failure);
    // A packet was stored: the next failure is told again, and the wait starts over.
    void Stored();
    // Failed stores since the last one that succeeded.
    int Failures() const { return failures_.load(); }

private:
    void Tell(const HistoryFailure& failure);

    std::atomic<int> failures_{0};
    std::atomic<bool> told_{false};
};

// The wait before the next login after `failures` failed stores in a row: `reconnect` after
// none or one, doubled for each further one, never beyond kLongestStoreRetry (nor below
// `reconnect`).
std::chrono::milliseconds ReconnectDelay(std::chrono::milliseconds reconnect, int failures);

}  // namespace lintara::client
