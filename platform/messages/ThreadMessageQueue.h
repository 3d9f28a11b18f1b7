#pragma once
// A message queue for a plain worker thread (the request runner thread): any thread posts,
// the owner waits for the next message. A closed queue refuses posts and wakes the waiter.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/messages/Messages.h"

namespace lintara::ui {

class ThreadMessageQueue {
public:
    ThreadMessageQueue() = default;
    ~ThreadMessageQueue() { Close(); }
    ThreadMessageQueue(const ThreadMessageQueue&) = delete;
    ThreadMessageQueue& operator=(const ThreadMessageQueue&) = delete;

    // False (payload freed) when the queue is closed.
    bool Post(unsigned id, int64_t wParam = 0, int64_t lParam = 0,
              std::unique_ptr<Payload> payload = nullptr);
    // The next message; nothing when the wait timed out or the queue was closed and drained.
    std::optional<PostedMessage> Wait(std::chrono::milliseconds timeout);
    // Refuse further posts and wake the waiter; messages still queued are freed.
    void Close();
    bool IsClosed() const;
    // A handle that posts into this queue, for code that only knows targets.
    TargetHandle Handle();

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<PostedMessage> queue_;
    bool closed_ = false;
    std::shared_ptr<Mailbox> box_;
};

}  // namespace lintara::ui
