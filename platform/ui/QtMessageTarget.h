#pragma once
// Delivers a MessageTarget's mail on the Qt event loop of the thread that created it.
//
// Any thread posts through the TargetHandle; each message travels inside a Qt event to a
// small receiver object and reaches the handler on the owner's thread. When the target goes
// away, the mailbox closes first (later posts are refused and their payloads freed) and then
// the receiver dies, which discards its queued events and with them their payloads.

#include <functional>
#include <memory>

#include "platform/messages/Messages.h"

class QObject;

namespace lintara::ui {

class QtMessageTarget {
public:
    using Handler = std::function<void(PostedMessage&)>;
    explicit QtMessageTarget(Handler handler);
    ~QtMessageTarget();
    QtMessageTarget(const QtMessageTarget&) = delete;
    QtMessageTarget& operator=(const QtMessageTarget&) = delete;

    TargetHandle Handle() const;

private:
    std::unique_ptr<QObject> receiver_;
    std::unique_ptr<MessageTarget> target_;
};

}  // namespace lintara::ui
