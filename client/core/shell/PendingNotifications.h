#pragma once
// What the blinking tray icon stands for: a queue of pending notifications, oldest first.
// A record that is already queued with the same kind and watch is not added again, so many
// arrivals of new links leave one record.

#include <cstdint>
#include <deque>
#include <optional>

namespace lintara::shell {

enum NotificationKind : int32_t {
    kNewLinks = 0,  // new links arrived: the history dialog answers the click
    kChatLine = 1,  // a chat line arrived for the watch: its chat window answers the click
};

struct PendingNotification {
    int32_t kind = kNewLinks;
    int32_t reserved = 0;
    uint64_t watchId = 0;
};

class PendingNotifications {
public:
    // False when an equal record was already queued.
    bool Add(int32_t kind, uint64_t watchId);
    std::optional<PendingNotification> TakeOldest();
    bool Empty() const { return queue_.empty(); }
    size_t Size() const { return queue_.size(); }
    void Clear() { queue_.clear(); }

private:
    std::deque<PendingNotification> queue_;
};

}  // namespace lintara::shell
