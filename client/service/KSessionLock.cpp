/*
 * Implements the writer-preferring session lock. A taker keeps the entry gate while it waits on
 * the condition variable, so later arrivals queue behind it. Unlock frees the lock when the writer
 * or the last reader leaves, then wakes every waiter.
 */
#include "client/service/KSessionLock.h"

namespace lintara::client {

void KSessionLock::LockShared() {
    std::lock_guard gate(entry_);
    std::unique_lock lock(state_mutex_);
    freed_.wait(lock, [&] { return state_ != State::kExclusive; });
    ++readers_;
    state_ = State::kShared;
}

void KSessionLock::LockExclusive() {
    std::lock_guard gate(entry_);
    std::unique_lock lock(state_mutex_);
    freed_.wait(lock, [&] { return state_ == State::kFree; });
    state_ = State::kExclusive;
}

void KSessionLock::Unlock() {
    {
        std::lock_guard lock(state_mutex_);
        if (state_ == State::kShared) {
            // With three readers, the first two releases only count down to 1; the third one frees
            // the lock.
            if (--readers_ > 0) return;
        } else if (state_ == State::kFree) {
            return;  // an unbalanced release must not corrupt the count
        }
        readers_ = 0;
        state_ = State::kFree;
    }
    freed_.notify_all();
}

}  // namespace lintara::client
