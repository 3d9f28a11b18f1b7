#pragma once
// The thread of a login session (LongConnectionThreadReal): it prepares the account (the
// remembered one, the one typed by hand, or a new anonymous one), registers an account when
// there is none, logs in and keeps the login, runs the push subscription while logged in, and
// cleans up at its end. A details session only sends the account's new details.
//
// Its stop flag is polled by every wait (stop-aware waits, network waits every 400 ms); the
// session's owner sees the end through Ended/WaitEnded.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "client/core/service/ServiceResults.h"

namespace lintara::client {

class KLogin;

class KSessionThread {
public:
    explicit KSessionThread(KLogin& session) : session_(session) {}
    KSessionThread(const KSessionThread&) = delete;
    KSessionThread& operator=(const KSessionThread&) = delete;

    void Start();
    void RequestStop() { stop_ = 1; }
    bool StopRequested() const { return stop_ != 0; }
    bool Ended() const { return ended_; }
    // Waits until the thread has finished; false when `timeout` passed first.
    bool WaitEnded(std::chrono::milliseconds timeout);
    void Join();
    // Stop-aware wait; false when stop was requested.
    bool Wait(std::chrono::milliseconds duration);

private:
    void Main();
    // Which account to log in with; doRegister when a new one must be made first.
    void Prepare(bool* doRegister, bool* fromCurUserId);
    void PrepareMain(bool* doRegister, bool* fromCurUserId);
    void PrepareByHand();
    void Registration();
    void ResetAccount();
    SessionResult LoginLoop(bool fromCurUserId, SessionReport* reported, bool* startOver);
    LoginResult LogInOnce();
    // A login by name answered for another account than the id's: the session takes it over
    // (its file, its last id), and the previous account's history is closed.
    void TakeOverAccount(const std::string& previousId);
    // The service says the user is logged in elsewhere: true to try again at once.
    bool AskAfterLoggedInElsewhere(LoginResult rc);
    // An automatic login with a wrong password: the remembered account is forgotten.
    void ForgetRefusedAccount();
    void OnLoggedIn();
    void OpenHistory();
    void ReplacePreviousSession();
    void PostPendingOffline();
    void CloseForgottenAccount();
    void End(SessionResult result, SessionReport reported);

    KLogin& session_;
    std::thread thread_;
    std::atomic<int> stop_{0};
    std::atomic<bool> ended_{false};
    std::mutex endedMutex_;
    std::condition_variable endedCv_;
};

}  // namespace lintara::client
