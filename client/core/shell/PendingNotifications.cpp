/*
 * Keeps notifications in a deque. Add scans the whole queue for an equal kind and watch before
 * appending at the back, and TakeOldest pops from the front.
 */
#include "client/core/shell/PendingNotifications.h"

#include <algorithm>

namespace lintara::shell {

bool PendingNotifications::Add(int32_t kind, uint64_t watchId) {
    bool queued = std::any_of(queue_.begin(), queue_.end(), [&](const PendingNotification& p) {
        return p.kind == kind && p.watchId == watchId;
    });
    if (queued) return false;
    // The reserved field is always stored as zero.
    queue_.push_back({kind, 0, watchId});
    return true;
}

std::optional<PendingNotification> PendingNotifications::TakeOldest() {
    if (queue_.empty()) return std::nullopt;
    PendingNotification p = queue_.front();
    queue_.pop_front();
    return p;
}

}  // namespace lintara::shell
