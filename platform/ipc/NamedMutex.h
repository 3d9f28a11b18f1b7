#pragma once
// A named mutex between processes of one user: a lock file in the runtime folder, locked with
// flock for as long as the owner lives. The kernel drops the lock when the owner's process
// ends, however it ends, so a crashed client never leaves the name taken.

#include <memory>
#include <string_view>

#include "common/posix/UniqueFd.h"

namespace lintara::ipc {

class NamedMutex {
public:
    enum class Result { kAcquired, kHeldElsewhere, kFailed };

    // Takes the name. kHeldElsewhere when another holder (another process, or another
    // NamedMutex of this one) has it; kFailed with errno set when the lock file is unusable.
    static Result Acquire(std::string_view name, std::unique_ptr<NamedMutex>* out);

    // "Can the mutex be opened": true while some holder has the name. Never creates anything.
    static bool IsHeld(std::string_view name);

private:
    explicit NamedMutex(posix::UniqueFd fd) : fd_(std::move(fd)) {}
    posix::UniqueFd fd_;
};

}  // namespace lintara::ipc
