#pragma once
// The process-wide session lock: shared for readers of the session slots, the session's watch
// tables and the account figures; exclusive for replacing or ending a session and for applying
// a login answer.
//
// Writer-preferring: a writer that waits keeps the entry gate, so readers that arrive after it
// queue behind it instead of starving it. Not re-entrant: a thread that holds the lock must not
// take it again, or a waiting writer deadlocks both; the lock stops the process (abort, with a
// line on stderr) the moment a thread tries, so the fault shows whether a writer waits or not.
//
// Threads of the client and what each owns
//   user-interface thread  every window; the dispatch of pushed packets (1054) and with it the
//                          history store's writes and page reads; the pop-ups. Reads the session
//                          under the shared lock.
//   session threads        (at most three: main, by hand, details) each owns its KLogin: it alone
//                          writes the session's credentials, check and state, taking the lock
//                          exclusively for what others read; the main session's thread also runs
//                          the push subscription and flushes the delayed registrations.
//   request runner thread  runs queued KRunner objects one at a time; a runner copies what its
//                          request needs under the shared lock and sends without it.
//   pipe server thread     reads watch messages; asks the session under the shared lock.
// Workers reach windows only by posted messages (1054, 1149, 1225), whose payloads the receiver
// owns; the log line is the one thing any thread calls directly.
//
// What guards what
//   session lock (this)               the session slots of KLoginRegistry; each session's
//                                     identity fields, check, history store pointer (and why
//                                     it could not be opened) and the offline data waiting for
//                                     the dispatch; the login answer's changes (exclusive). A
//                                     session's serial is renewed under it (exclusive), so a
//                                     dispatch of the previous push session's packet ends first.
//   KLogin::WatchesMutex()            the watch tables and account figures when a holder of the
//                                     shared lock changes them (runner, dispatch, history store).
//   the account's settings lock       the account's user.cfg document (KSessionAccount: session
//                                     thread, dispatch, settings store, a finished details session).
//   KLoginRegistry's own mutex        its list of sessions and the current identity.
//   AppSettings' lock                 data/Wardex.cfg and the current settings record.
//
// Lock order: session lock, then the watch tables' mutex, then the settings lock, then the
// registry's and the settings store's own mutexes. Never the other way round, and never the
// session lock across a network exchange: copy what the request needs, send, then lock again to
// apply the answer.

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
