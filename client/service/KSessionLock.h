#pragma once
// The process-wide session lock: shared for readers of the session slots, the session's watch
// tables and the account figures; exclusive for replacing or ending a session and for applying
// a login answer.
//
// Writer-preferring: a writer that waits keeps the entry gate, so readers that arrive after it
// queue behind it instead of starving it. Not re-entrant: a thread that holds the lock must not
// take it again, or a waiting writer deadlocks both.

#include <condition_variable>
#include <mutex>

namespace lintara::client {

class KSessionLock {
public:
    void LockShared();
    void LockExclusive();
    void Unlock();

private:
    enum class State { kFree, kShared, kExclusive };
    std::mutex entry_;                 // held while a taker waits for its turn
    std::mutex state_mutex_;           // guards state_ and readers_
    std::condition_variable freed_;    // signalled whenever the lock becomes free
    State state_ = State::kFree;
    int readers_ = 0;
};

class SharedSessionLock {
public:
    explicit SharedSessionLock(KSessionLock& lock) : lock_(lock) { lock_.LockShared(); }
    ~SharedSessionLock() { lock_.Unlock(); }
    SharedSessionLock(const SharedSessionLock&) = delete;
    SharedSessionLock& operator=(const SharedSessionLock&) = delete;

private:
    KSessionLock& lock_;
};

class ExclusiveSessionLock {
public:
    explicit ExclusiveSessionLock(KSessionLock& lock) : lock_(lock) { lock_.LockExclusive(); }
    ~ExclusiveSessionLock() { lock_.Unlock(); }
    ExclusiveSessionLock(const ExclusiveSessionLock&) = delete;
    ExclusiveSessionLock& operator=(const ExclusiveSessionLock&) = delete;

private:
    KSessionLock& lock_;
};

}  // namespace lintara::client
