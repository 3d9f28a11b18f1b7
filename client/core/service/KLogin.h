#pragma once
// A login session: one account's state, its thread (LongConnectionThreadReal) that registers,
// logs in, keeps the login alive, runs the push subscription while logged in, and cleans up
// at its end. Sessions are created by the starters of KLoginRegistry and live in its slots.
//
// Fields marked "session lock" are read under the shared session lock by other threads and
// changed by the session thread under the exclusive lock (or, for single words, atomically).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/core/account/KIniFile.h"
#include "client/core/service/DisplayInterfaces.h"
#include "client/core/service/KWatchRecord.h"
#include "client/core/service/ServiceResults.h"
#include "common/packets/KResponseParser.h"
#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"
#include "common/protocol/Protocol.h"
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
};

// One new watch on its way to the service: the packet the pipe intake made, a copy of the
// watch record and (in the record) the watch list row that shows it.
struct KPathJob {
    KStrPacker packet;
    KWatchRecord record;
};

struct DelayedRegistration {
    int done = 0;
    std::unique_ptr<KPathJob> job;
};

class KLogin {
public:
    KLogin(KLoginRegistry& registry, int kind, ui::TargetHandle owner);
    ~KLogin();
    KLogin(const KLogin&) = delete;
    KLogin& operator=(const KLogin&) = delete;

    // Starts the session thread (the starters call it once the session is in its slot).
    void Start();
    void RequestStop() { stop_ = 1; }
    bool StopRequested() const { return stop_ != 0; }
    const std::atomic<int>& StopFlag() const { return stop_; }
    bool Ended() const { return ended_; }
    // Waits until the thread has finished; false when `timeout` passed first.
    bool WaitEnded(std::chrono::milliseconds timeout);
    void JoinThread();

    // Unique in the process; pushed packets carry the serial of the session that received them.
    uint64_t Serial() const { return serial_; }
    int Kind() const { return kind_; }
    int State() const { return state_; }
    bool LoggedIn() const { return state_ >= 2; }
    bool Remembered() const { return remember_ != 0; }

    // Session lock.
    const std::string& UserId() const { return userId_; }
    const std::string& UserName() const { return userName_; }
    const std::string& PasswordForm() const { return passForm_; }
    const std::optional<std::string>& PlainPassword() const { return plainPassword_; }
    const std::string& Check() const { return check_; }
    uint64_t LastId() const { return lastId_.load(); }
    const AccountFigures& Figures() const { return figures_; }
    AccountFigures& Figures() { return figures_; }
    KWatchTables& Watches() { return watches_; }
    const KWatchTables& Watches() const { return watches_; }
    // Readers under the shared session lock may still change the watch tables (the runner
    // registers a watch, the dispatch marks one removed): they take this mutex as well while
    // they use the tables. Holders of the exclusive session lock need not.
    std::recursive_mutex& WatchesMutex() { return watchesMutex_; }

    // The delayed registrations, first in first out (their own lock: the runner thread and the
    // session thread both use them under the shared session lock).
    void AppendDelayed(std::unique_ptr<KPathJob> job);
    void PushDelayedFront(std::unique_ptr<KPathJob> job);
    std::unique_ptr<KPathJob> TakeDelayedHead();
    size_t DelayedCount() const;
    // Session lock. Opened after the session's first successful login; null before.
    IHistoryWriter* History() { return history_.get(); }
    // A session driven by other code (tests) is given its history.
    void SetHistory(std::unique_ptr<IHistoryWriter> history) { history_ = std::move(history); }
    // Runs fn on the account's user.cfg under the session's settings lock (the dispatch, the
    // settings store and the session thread all write it).
    void WithUserConfig(const std::function<void(account::KIniFile&)>& fn);

    // Stores the last id, logs "设置lastid:%u" and writes it into user.cfg (saved).
    void SetLastId(uint64_t id);
    // Writes user.cfg when the session is logged in and remembered.
    void SaveUserSettings();
    // A finished details session of the same user hands over its new credentials.
    void TakeCredentials(const std::string& userName, const std::string& passForm);

    // Set by the starters before Start.
    void SetByHand(std::string userId, std::string userName, std::string passForm, bool remember);
    void SetDetails(std::string userId, std::string newName, std::string newPassForm,
                    std::string currentPassForm, std::string email);
    void SetSessionToReplace(std::shared_ptr<KLogin> session) { toReplace_ = std::move(session); }
    // The credentials as they stand (a finished details session may replace them from its own
    // thread at any time). CurrentCredentials: the caller holds the session lock. CopyCredentials
    // takes it (shared) itself, for a caller that does not: the lock is not re-entrant, so
    // taking it twice deadlocks as soon as a writer waits in between.
    struct Credentials {
        std::string userId, userName, passForm;
        std::optional<std::string> plainPassword;
        std::string check;
    };
    Credentials CurrentCredentials() const;
    Credentials CopyCredentials() const;
    // Session state 3 once the push channel is joined.
    void SetJoined() { state_ = 3; }
    KLoginRegistry& Registry() { return registry_; }
    // The window that receives 1225. A by-hand session starts with the login form as its owner;
    // once it is the main session the main window takes over (it answers 1225 with result 0).
    ui::TargetHandle Owner() const;
    void SetOwner(ui::TargetHandle owner);

    // The requests, each a whole exchange with the service (public for the tests).
    RegisterResult RequestRegister(std::string* newId, std::string* newPassword);
    // Also applies the answer; a refusal by the service is 100 + its Result (see LoginResult).
    LoginResult RequestLogIn(bool byNameOnly);
    LogOutResult RequestLogOut();
    // A refusal by the service is 100 + its Result.
    DetailsResult RequestAccountDetails();

    // Stop-aware wait; false when stop was requested.
    bool Wait(std::chrono::milliseconds duration);

private:
    void ThreadMain();
    int Prepare(bool* doRegister, bool* fromCurUserId);
    void Registration();
    void ClearUserNameOf(const std::string& oldId);
    void ResetAccount();
    SessionResult LoginLoop(bool fromCurUserId, SessionReport* reported, bool* startOver);
    LoginResult ApplyLoginAnswer(KResponseParser& answer);
    LoginResult ApplyLoginAnswerLocked(KResponseParser& answer, std::vector<std::string>* lines);
    void OnLoggedIn();
    void OpenHistory();
    void PostPendingOffline();
    void End(SessionResult result, SessionReport reported);
    void RemoveUserFolder();
    bool LoadUserConfig(const std::string& id);
    // The account's last id: user.cfg's, or the history file's when that one is further on.
    void LoadLastId(const std::string& id);
    std::optional<std::string> FindIdByUserName(const std::string& name) const;

    KLoginRegistry& registry_;
    const uint64_t serial_;
    std::atomic<int> kind_;
    std::atomic<int> state_{0};
    std::atomic<int> stop_{0};
    int remember_ = 1;
    std::string userId_;
    std::string userName_;
    std::string passForm_;
    std::optional<std::string> plainPassword_;
    std::string currentPassForm_;
    std::string email_;
    std::string check_;
    std::atomic<uint64_t> lastId_{protocol::kNoLastId};
    mutable std::mutex ownerMutex_;  // the main window switches the owner from its own thread
    ui::TargetHandle owner_;
    std::shared_ptr<KLogin> toReplace_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    std::mutex endedMutex_;
    std::condition_variable endedCv_;
    // The settings lock: after the session lock and the watch tables' mutex in the lock order.
    mutable std::recursive_mutex cfgMutex_;
    account::KIniFile userCfg_;
    std::atomic<bool> userCfgLoaded_{false};
    std::string cfgUserId_;  // the account whose user.cfg userCfg_ holds
    bool saveCredentials_ = false;
    std::unique_ptr<IHistoryWriter> history_;
    // The offline data of the last login answer, handed to the dispatch once this session is
    // the main one (before, the dispatch would give it to the session being replaced).
    std::unique_ptr<KStrPackerParser> pendingOffline_;
    KWatchTables watches_;
    std::recursive_mutex watchesMutex_;
    mutable std::mutex delayedMutex_;
    std::deque<DelayedRegistration> delayed_;
    AccountFigures figures_;
};

}  // namespace lintara::client
