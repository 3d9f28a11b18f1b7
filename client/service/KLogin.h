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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/account/KIniFile.h"
#include "client/service/DisplayInterfaces.h"
#include "client/service/KWatchRecord.h"
#include "common/packets/KResponseParser.h"
#include "common/packets/KStrPacker.h"
#include "platform/ui/Messages.h"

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
    static constexpr uint64_t kNoLastId = ~0ULL;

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
    IHistoryWriter* History() { return history_.get(); }
    // The session opens its history after the login; a session driven by other code is given one.
    void SetHistory(std::unique_ptr<IHistoryWriter> history) { history_ = std::move(history); }
    account::KIniFile& UserConfig() { return userCfg_; }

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
    // Session state 3 once the push channel is joined.
    void SetJoined() { state_ = 3; }
    KLoginRegistry& Registry() { return registry_; }
    const ui::TargetHandle& Owner() const { return owner_; }

    // The requests, each a whole exchange with the service (public for the tests).
    int RequestRegister(std::string* newId, std::string* newPassword);
    int RequestLogIn(bool byNameOnly);
    int RequestLogOut();
    int RequestAccountDetails();

    // Stop-aware wait; false when stop was requested.
    bool Wait(std::chrono::milliseconds duration);

private:
    void ThreadMain();
    int Prepare(bool* doRegister, bool* fromCurUserId);
    void Registration();
    void ClearUserNameOf(const std::string& oldId);
    void ResetAccount();
    int LoginLoop(bool fromCurUserId, int* reported);
    int ApplyLoginAnswer(KResponseParser& answer);
    int ApplyLoginAnswerLocked(KResponseParser& answer, std::vector<std::string>* lines);
    int OnLoggedIn();
    void End(int result, int reported);
    bool LoadUserConfig(const std::string& id);
    void EmptyUserFolder();
    std::optional<std::string> FindIdByUserName(const std::string& name) const;

    KLoginRegistry& registry_;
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
    std::atomic<uint64_t> lastId_{kNoLastId};
    ui::TargetHandle owner_;
    std::shared_ptr<KLogin> toReplace_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    std::mutex endedMutex_;
    std::condition_variable endedCv_;
    account::KIniFile userCfg_;
    std::atomic<bool> userCfgLoaded_{false};
    std::string cfgUserId_;  // the account whose user.cfg userCfg_ holds
    bool saveCredentials_ = false;
    std::unique_ptr<IHistoryWriter> history_;
    KWatchTables watches_;
    std::recursive_mutex watchesMutex_;
    mutable std::mutex delayedMutex_;
    std::deque<DelayedRegistration> delayed_;
    AccountFigures figures_;
};

}  // namespace lintara::client
