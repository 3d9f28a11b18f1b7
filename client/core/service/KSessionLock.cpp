#include "client/core/service/KSessionLock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace lintara::client {
namespace {

// The locks this thread holds. Taking one of them again would deadlock as soon as a writer
// waits, which happens rarely enough to slip through every test: the re-entry itself is caught
// instead, every time, whether a writer waits or not.
thread_local std::vector<const KSessionLock*> t_held;

void NoteTaken(const KSessionLock* lock) {
    if (std::find(t_held.begin(), t_held.end(), lock) != t_held.end()) {
        std::fputs("KSessionLock: taken again by the thread that holds it (deadlocks with a waiting writer)\n",
                   stderr);
        std::abort();
    }
    t_held.push_back(lock);
}

void NoteReleased(const KSessionLock* lock) {
    auto it = std::find(t_held.begin(), t_held.end(), lock);
    if (it != t_held.end()) t_held.erase(it);
}

}  // namespace

void KSessionLock::LockShared() {
    NoteTaken(this);
    std::lock_guard gate(entry_);
    std::unique_lock lock(state_mutex_);
    freed_.wait(lock, [&] { return state_ != State::kExclusive; });
    ++readers_;
    state_ = State::kShared;
}

void KSessionLock::LockExclusive() {
    NoteTaken(this);
    std::lock_guard gate(entry_);
    std::unique_lock lock(state_mutex_);
    freed_.wait(lock, [&] { return state_ == State::kFree; });
    state_ = State::kExclusive;
}

void KSessionLock::Unlock() {
    NoteReleased(this);
    {
        std::lock_guard lock(state_mutex_);
        if (state_ == State::kShared) {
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
