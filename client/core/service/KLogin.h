#pragma once
// A login session: the account it acts for (KSessionAccount), its watch tables and account
// figures, its history store, the watches waiting for registration (KDelayedRegistrations),
// and its thread (KSessionThread), which logs in through the login exchange (LoginExchange.h)
// and keeps the login alive. Sessions are created by the starters of KLoginRegistry and live
// in its slots.
//
// Fields marked "session lock" are read under the shared session lock by other threads and
// changed by the session thread under the exclusive lock (or, for single words, atomically).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "client/core/service/DelayedRegistrations.h"
#include "client/core/service/DisplayInterfaces.h"
#include "client/core/service/HistoryFailures.h"
#include "client/core/service/KWatchRecord.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/SessionAccount.h"
#include "client/core/service/SessionThread.h"
#include "common/packets/KStrPackerParser.h"
#include "platform/messages/Messages.h"

namespace lintara::client {

class KLoginRegistry;

// The account figures copied from the login answer (shown by the account page).
struct AccountFigures {
    int li = 6;                 // watch limit
    uint64_t liiStart = 0;      // extra watches: start time in seconds,
    int liiDays = 0;            //   their number of days,
    int liiExtra = 0;           //   and how many
    std::string lip = "0.08";
    std::string smsp = "0.1";
    int lio = 5;
    std::string phoneNo;
    std::string balance;
    // The secret of the account's feed addresses, as the latest feed token request brought
    // it; empty until then. Never logged.
    std::string feedToken;
};

class KLogin {
public:
    // Credentials as KSessionAccount hands them out.
    using Credentials = KSessionAccount::Credentials;

    KLogin(KLoginRegistry& registry, int kind, ui::TargetHandle owner);
    ~KLogin();
    KLogin(const KLogin&) = delete;
    KLogin& operator=(const KLogin&) = delete;

    // --- the session thread ---
    // Starts it (the starters call it once the session is in its slot).
    void Start() { thread_.Start(); }
    void RequestStop() { thread_.RequestStop(); }
    bool StopRequested() const { return thread_.StopRequested(); }
    bool Ended() const { return thread_.Ended(); }
    // Waits until the thread has finished; false when `timeout` passed first.
    bool WaitEnded(std::chrono::milliseconds timeout) { return thread_.WaitEnded(timeout); }
    void JoinThread() { thread_.Join(); }
    // Stop-aware wait; false when stop was requested.
    bool Wait(std::chrono::milliseconds duration) { return thread_.Wait(duration); }

    // Unique in the process, and new for every login of the session: pushed packets carry the
    // serial of the push session that received them, and the dispatch hands a packet only to
    // the session that still has it. A packet still on its way when the session logs in again
    // is dropped; the new login asks for everything after the last id stored, so it comes
    // again, in its place.
    uint64_t Serial() const { return serial_.load(); }
    // A new serial, under the exclusive session lock: a dispatch under way finishes first. The
    // session thread calls it before every login (tests, to stand for one).
    void RenewSerial();
    // The dispatch could not store a packet of the push session with this serial: nothing
    // later of that push session is handled, and the subscription ends so that the session
    // logs in again from the last id it stored.
    void AbandonPush(uint64_t serial) { abandoned_ = serial; }
    bool PushAbandoned(uint64_t serial) const { return serial != 0 && abandoned_.load() == serial; }
    bool PushAbandoned() const { return PushAbandoned(Serial()); }
    int Kind() const { return kind_; }
    int State() const { return state_; }
    bool LoggedIn() const { return state_ >= kStateLoggedIn; }
    // Session state 3 once the push channel is joined.
    void SetJoined() { state_ = kStateJoined; }

    // The account: identity, last id and user.cfg.
    KSessionAccount& Account() { return account_; }
    const KSessionAccount& Account() const { return account_; }
    // The credentials as they stand, for a caller that does not hold the session lock: this
    // takes it (shared). A holder of the lock calls Account().CurrentCredentials() instead: the
    // lock is not re-entrant, so taking it twice deadlocks as soon as a writer waits in between.
    Credentials CopyCredentials() const;
    // The watches waiting for their registration.
    KDelayedRegistrations& Delayed() { return delayed_; }

    // Session lock.
    const AccountFigures& Figures() const { return figures_; }
    AccountFigures& Figures() { return figures_; }
    KWatchTables& Watches() { return watches_; }
    const KWatchTables& Watches() const { return watches_; }
    // Readers under the shared session lock may still change the watch tables (the runner
    // registers a watch, the dispatch marks one removed): they take this mutex as well while
    // they use the tables. Holders of the exclusive session lock need not.
    std::recursive_mutex& WatchesMutex() { return watchesMutex_; }
    // Session lock. Opened after the session's first successful login; null before.
    IHistoryWriter* History() { return history_.get(); }
    // A session driven by other code (tests) is given its history.
    void SetHistory(std::unique_ptr<IHistoryWriter> history) { history_ = std::move(history); }
    // Session lock. Why the history could not be opened, while History() is null because of it.
    const HistoryFailure& OpenFailure() const { return openFailure_; }
    // The history's failures as the user is told of them, and the wait they cause.
    KHistoryFailures& HistoryFailures() { return historyFailures_; }
    // Exclusive session lock: the offline data of the last login answer, handed to the
    // dispatch once this session is the main one (before, the dispatch would give it to the
    // session being replaced).
    void SetPendingOffline(std::unique_ptr<KStrPackerParser> reader) { pendingOffline_ = std::move(reader); }

    // Set by the starters before Start: the session this one replaces once logged in (a details
    // session: the earlier details session, waited for before its own request).
    void SetSessionToReplace(std::shared_ptr<KLogin> session) { toReplace_ = std::move(session); }
    KLoginRegistry& Registry() { return registry_; }
    // The window that receives 1225. A by-hand session starts with the login form as its owner;
    // once it is the main session the main window takes over (it answers 1225 with result 0).
    ui::TargetHandle Owner() const;
    void SetOwner(ui::TargetHandle owner);

private:
    // The thread changes the kind, the state, the history and the pending offline data.
    friend class KSessionThread;

    KLoginRegistry& registry_;
    std::atomic<uint64_t> serial_;
    std::atomic<uint64_t> abandoned_{0};
    std::atomic<int> kind_;
    std::atomic<int> state_{kStateIdle};
    mutable std::mutex ownerMutex_;  // the main window switches the owner from its own thread
    ui::TargetHandle owner_;
    std::shared_ptr<KLogin> toReplace_;
    KSessionAccount account_;
    KDelayedRegistrations delayed_;
    std::unique_ptr<IHistoryWriter> history_;
    HistoryFailure openFailure_;
    KHistoryFailures historyFailures_;
    std::unique_ptr<KStrPackerParser> pendingOffline_;
    KWatchTables watches_;
    std::recursive_mutex watchesMutex_;
    AccountFigures figures_;
    // Last, so that it stops and joins before the rest goes.
    KSessionThread thread_{*this};
};

}  // namespace lintara::client
