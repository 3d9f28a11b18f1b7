#pragma once
// A named auto-reset event between processes of one user: a FIFO in the runtime folder. Set
// writes a byte; a wait that sees bytes takes them all, which releases one waiter and leaves
// the event reset. The bytes stay in the FIFO while any party keeps the event open, so a
// client that sets the event before the waiter opens it is still seen.

#include <chrono>
#include <memory>
#include <string_view>

#include "common/posix/UniqueFd.h"

namespace lintara::ipc {

class NamedEvent {
public:
    enum class WaitResult { kSignalled, kTimedOut, kFailed };

    // Creates the event, or opens it when it exists; null with errno set on failure (also
    // when the name is taken by something that is not this user's FIFO).
    static std::unique_ptr<NamedEvent> CreateOrOpen(std::string_view name);

    bool Set();
    WaitResult Wait(std::chrono::milliseconds timeout);

private:
    explicit NamedEvent(posix::UniqueFd fd) : fd_(std::move(fd)) {}
    posix::UniqueFd fd_;
};

}  // namespace lintara::ipc
