#pragma once
// Numbered messages with owned payloads, posted from any thread to a message target.
//
// A target is reached through a TargetHandle, which may outlive it: posting to a target that no
// longer exists drops the message and frees its payload, so a worker never needs to know whether
// the window it reports to is still open. The Qt side delivers on the UI thread; tests and
// plain threads can attach any delivery function.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace lintara::ui {

// Base of every payload: whoever receives the message owns it.
class Payload {
public:
    virtual ~Payload() = default;
};

// A payload that carries one value.
template <class T>
class ValuePayload : public Payload {
public:
    explicit ValuePayload(T v) : value(std::move(v)) {}
    T value;
};

struct PostedMessage {
    unsigned id = 0;
    int64_t wParam = 0;
    int64_t lParam = 0;
    std::unique_ptr<Payload> payload;

    // The payload as T, or null when it is absent or of another type.
    template <class T>
    T* PayloadAs() const { return dynamic_cast<T*>(payload.get()); }
};

using DeliverFn = std::function<void(PostedMessage)>;

// The mailbox behind a target. The target opens it with its delivery function and closes it
// when it goes away; handles keep the mailbox alive, not the target.
class Mailbox {
public:
    explicit Mailbox(DeliverFn deliver) : deliver_(std::move(deliver)) {}
    // Returns false (and frees the message) when the mailbox is closed.
    bool Post(PostedMessage message);
    void Close();
    bool IsOpen() const;

private:
    mutable std::mutex mutex_;
    DeliverFn deliver_;
};

class TargetHandle {
public:
    TargetHandle() = default;
    explicit TargetHandle(std::shared_ptr<Mailbox> box) : box_(std::move(box)) {}
    bool IsWindow() const { return box_ && box_->IsOpen(); }
    bool Post(unsigned id, int64_t wParam = 0, int64_t lParam = 0,
              std::unique_ptr<Payload> payload = nullptr) const;
    bool operator==(const TargetHandle& other) const { return box_ == other.box_; }

private:
    std::shared_ptr<Mailbox> box_;
};

// Owned by a target: opens its mailbox on construction and closes it on destruction.
class MessageTarget {
public:
    explicit MessageTarget(DeliverFn deliver);
    ~MessageTarget();
    MessageTarget(const MessageTarget&) = delete;
    MessageTarget& operator=(const MessageTarget&) = delete;
    TargetHandle Handle() const { return TargetHandle(box_); }

private:
    std::shared_ptr<Mailbox> box_;
};

}  // namespace lintara::ui
