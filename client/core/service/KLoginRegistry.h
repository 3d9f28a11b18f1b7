#pragma once
// The session registry: the three session slots (main, by hand, account details), the
// process-wide session lock that guards them, the current session's identity, and the
// starters that create sessions. Other modules read the main session through it:
//
//     SharedSessionLock lock(registry.Lock());
//     if (KLogin* main = registry.Main()) { ... main->Watches() ... }

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/core/account/MainSessionSettings.h"
#include "client/core/service/DisplayInterfaces.h"
#include "client/core/service/KLogin.h"
#include "client/core/service/KSessionLock.h"
#include "platform/messages/Messages.h"

namespace lintara::client {

// The waits of the session and the subscription. Only tests shorten them.
struct SessionTimings {
    std::chrono::milliseconds registerRetry{5000};
    std::chrono::milliseconds loginRetry{8000};
    std::chrono::milliseconds reconnect{6000};  // grows while the history cannot store (ReconnectDelay)
    std::chrono::milliseconds refusedLogin{4000};
    std::chrono::milliseconds subscribeFailure{3000};
    int pushWaitSeconds = 240;  // the silence limit: a poll unanswered this long ends the subscription
};

// What sessions need from the rest of the client. Every member may be left empty.
struct SessionEnvironment {
    ClientDisplay display;
    // The exit sequence (a refused forced login asks for it).
    std::function<void()> startExit;
    // Opens the history store of the session's account, after a successful login, on the
    // session thread (the account's folder exists; the watch tables hold the login answer's
    // watches, whose last-message times the store restores). Null, with the file and the
    // reason in *failure, when it cannot; the next login tries again.
    std::function<std::unique_ptr<IHistoryWriter>(KLogin& session, HistoryFailure* failure)> openHistory;
    // The last id an account's history file holds (committed with its messages), for a login
    // whose user.cfg was not written after the last stored packet. Nothing when unknown.
    std::function<std::optional<uint64_t>(const std::string& userId)> storedLastId;
    // The locally known accounts for the login page's user list (once per process).
    std::function<void(const std::vector<std::string>& userIds)> knownUsers;
    // An account whose folder was removed (it was not to be remembered): the login page's user
    // list must not offer it any more.
    std::function<void(const std::string& userId)> forgetKnownUser;
    // Removes the temporary shortcut files made to open links during the run.
    std::function<void()> removeShortcutFiles;
    SessionTimings timings;
};

class KLoginRegistry : public account::MainSessionSettingsTarget {
public:
    explicit KLoginRegistry(SessionEnvironment environment = {});
    // Stops every session and waits for their threads.
    ~KLoginRegistry() override;
    KLoginRegistry(const KLoginRegistry&) = delete;
    KLoginRegistry& operator=(const KLoginRegistry&) = delete;

    KSessionLock& Lock() { return lock_; }
    const SessionEnvironment& Environment() const { return env_; }

    // Slots: read under the session lock.
    KLogin* Main() const { return main_.get(); }
    // The main session with a reference that keeps it alive after the lock is released (for
    // work that must not hold the lock across a network exchange). Takes the lock, shared.
    std::shared_ptr<KLogin> MainSession();
    KLogin* ByHand() const { return byHand_.get(); }
    KLogin* Details() const { return details_.get(); }

    // The current session's identity (copied when a session becomes the main one).
    struct Identity {
        std::string userId;
        std::string userName;
        std::string passForm;
    };
    Identity Current() const;
    // The user id of the last session that logged in (crash reports name it).
    std::string LastLoggedInUserId() const;

    // Starters. 0, or 1 when refused.
    int StartMainSession(ui::TargetHandle owner);
    // userId or userName may be empty (the login form gives one of them).
    int LogInByHand(std::string userId, std::string userName, std::string passForm,
                    ui::TargetHandle owner, bool remember);
    int ChangeAccountDetails(std::string userId, std::string newUserName, std::string newPassForm,
                             std::string currentPassForm, std::string email, ui::TargetHandle owner);
    int LogOff(ui::TargetHandle owner);

    // Puts a session that other code drives (it is not started here) into the main slot: a
    // dispatch or runner can then be exercised without a service.
    void AdoptMain(std::shared_ptr<KLogin> session);

    // Sets the stop flag of every session in the slots.
    void StopAll();
    // True when no session thread is running any more.
    bool AllEnded();
    bool WaitAllEnded(std::chrono::milliseconds timeout);
    // Saves the main session's user.cfg (when logged in and remembered).
    void SaveUserSettings();

    // account::MainSessionSettingsTarget: the settings store writes account keys here.
    bool WithMainSessionAccount(const std::function<void(account::KIniFile&)>& apply) override;

    // Called by sessions on their own thread.
    // A session that logged in becomes the main one; the by-hand slot is cleared. Takes the
    // session lock exclusively.
    void MakeMain(KLogin* session);
    // Clears every slot that points to the session and hands the credentials of a finished
    // details session to the current session. Takes the session lock exclusively.
    void Detach(KLogin* session, bool succeeded);
    // A password change accepted by the service: the main session of that account stores the
    // new form (saved at once, the plain password forgotten) and the next automatic login uses
    // it. Takes the session lock exclusively. False when the main session is another account.
    bool TakeNewPassword(const std::string& userId, const std::string& passForm);
    // Once per process: whether the known-users list is still to be filled.
    bool TakeKnownUsersTurn();

private:
    std::shared_ptr<KLogin> Find(KLogin* session);
    std::shared_ptr<KLogin> Create(int kind, ui::TargetHandle owner);
    void Reap();

    SessionEnvironment env_;
    KSessionLock lock_;
    std::shared_ptr<KLogin> main_;
    std::shared_ptr<KLogin> byHand_;
    std::shared_ptr<KLogin> details_;
    Identity current_;
    std::string lastLoggedIn_;
    bool knownUsersDone_ = false;
    mutable std::mutex mutex_;  // guards sessions_, current_, lastLoggedIn_, knownUsersDone_
    std::vector<std::shared_ptr<KLogin>> sessions_;
};

// The process's registry (set by the client core at start, cleared at exit), for code that
// reaches the main session without knowing the shell: the runners, the dispatch.
void SetProcessRegistry(KLoginRegistry* registry);
KLoginRegistry* ProcessRegistry();

}  // namespace lintara::client
