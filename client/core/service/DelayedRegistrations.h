#pragma once
// The watches waiting for their registration with the service: the pipe intake and the runner
// queue a watch here while its session is not logged in, and the session thread registers the
// queue first thing once it is, first in first out. Its own lock: the runner thread and the
// session thread both use it under the shared session lock.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "client/core/service/KWatchRecord.h"
#include "common/packets/KStrPacker.h"

namespace lintara::client {

// One new watch on its way to the service: the packet the pipe intake made, a copy of the
// watch record and (in the record) the watch list row that shows it. Copies of a job (the row
// keeps one, a queue holds another) share one withdrawal: once the user deleted the row, no
// copy registers the watch, and one that was already on its way takes it off the service again.
struct KPathJob {
    KStrPacker packet;
    KWatchRecord record;
    std::shared_ptr<std::atomic<bool>> withdrawn = std::make_shared<std::atomic<bool>>(false);

    void Withdraw() const { *withdrawn = true; }
    bool Withdrawn() const { return *withdrawn; }
};

class KDelayedRegistrations {
public:
    void Append(std::unique_ptr<KPathJob> job);
    // A job that could not be sent goes back to the head, ahead of the others.
    void PushFront(std::unique_ptr<KPathJob> job);
    // The head, or null when none waits.
    std::unique_ptr<KPathJob> TakeHead();
    size_t Count() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::unique_ptr<KPathJob>> jobs_;
};

}  // namespace lintara::client
