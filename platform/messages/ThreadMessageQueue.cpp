/*
 * A mutex-guarded deque with a condition variable: any thread posts, one owner waits, and Close
 * drains the deque and refuses later posts. Handle wraps the queue in a mailbox so that code which
 * only knows targets can post into it.
 */
#include "platform/messages/ThreadMessageQueue.h"

namespace lintara::ui {

bool ThreadMessageQueue::Post(unsigned id, int64_t wParam, int64_t lParam,
                              std::unique_ptr<Payload> payload) {
    PostedMessage m;
    m.id = id;
    m.wParam = wParam;
    m.lParam = lParam;
    m.payload = std::move(payload);
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        queue_.push_back(std::move(m));
    }
    ready_.notify_one();
    return true;
}

std::optional<PostedMessage> ThreadMessageQueue::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
    // Covers both a timeout and a closed queue; Close has already emptied the queue by then.
    if (queue_.empty()) return std::nullopt;
    PostedMessage m = std::move(queue_.front());
    queue_.pop_front();
    return m;
}

void ThreadMessageQueue::Close() {
    std::deque<PostedMessage> dropped;
    std::shared_ptr<Mailbox> box;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Dropped messages are freed when this function returns, outside the lock.
        dropped.swap(queue_);
        box = box_;
    }
    // Closed outside the lock because the mailbox delivers while holding its own mutex and then
    // takes this one. Taking the locks in the reverse order could deadlock.
    if (box) box->Close();
    ready_.notify_all();
}

bool ThreadMessageQueue::IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

TargetHandle ThreadMessageQueue::Handle() {
    std::lock_guard lock(mutex_);
    if (!box_) {
        // The mailbox holds a raw this. Close, which the destructor calls, closes the mailbox so
        // that no later post reaches a destroyed queue.
        box_ = std::make_shared<Mailbox>([this](PostedMessage m) {
            Post(m.id, m.wParam, m.lParam, std::move(m.payload));
        });
        // A handle requested after Close gets a mailbox that is already closed.
        if (closed_) box_->Close();
    }
    return TargetHandle(box_);
}

}  // namespace lintara::ui
