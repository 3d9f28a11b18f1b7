/*
 * Mailboxes hand posted messages to a delivery function until they are closed. Handles post
 * through a mailbox, and each target closes its mailbox when it is destroyed.
 */
#include "platform/messages/Messages.h"

namespace lintara::ui {

bool Mailbox::Post(PostedMessage message) {
    std::lock_guard lock(mutex_);
    // Delivery runs under the mutex, so once Close returns no delivery is still in progress. A
    // delivery function must not post to its own mailbox.
    if (!deliver_) return false;  // the message and its payload die here
    deliver_(std::move(message));
    return true;
}

void Mailbox::Close() {
    std::lock_guard lock(mutex_);
    deliver_ = nullptr;
}

bool Mailbox::IsOpen() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(deliver_);
}

bool TargetHandle::Post(unsigned id, int64_t wParam, int64_t lParam,
                        std::unique_ptr<Payload> payload) const {
    if (!box_) return false;
    PostedMessage m;
    m.id = id;
    m.wParam = wParam;
    m.lParam = lParam;
    m.payload = std::move(payload);
    return box_->Post(std::move(m));
}

MessageTarget::MessageTarget(DeliverFn deliver)
    : box_(std::make_shared<Mailbox>(std::move(deliver))) {}

MessageTarget::~MessageTarget() { box_->Close(); }

}  // namespace lintara::ui
