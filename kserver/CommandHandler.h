#pragma once
// The request service's commands: one multipart form in (idPlugin, iCmd and the command's
// fields), one response table out. Commands that act for a logged-in account carry id and
// check; a check from an earlier login is answered 3001 (the newer login wins), a wrong
// user or password 4001. Nothing here knows about HTTP, so it is tested directly.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/cipher/PipeCipher.h"
#include "kserver/LoginGuard.h"
#include "kserver/RequestLimits.h"
#include "kserver/ResponseTable.h"
#include "kserver/store/Store.h"

namespace lintara::kserver {

class PushHub;

using Form = std::map<std::string, std::string, std::less<>>;

// An amount of money as the client and the admin view show it: "12.50", "-0.05".
std::string MoneyText(int64_t cents);

class CommandHandler {
public:
    using Logger = std::function<void(const std::string&)>;
    CommandHandler(Store& store, PushHub& hub, const cipher::CipherState& cipher, RequestLimits& limits,
                   LoginGuard& guard, std::string bayeux, Logger log);

    ResponseTable Handle(const Form& form, std::string_view peerAddr);

    // Where the login answer says the push server is (set before the server serves).
    void SetBayeux(std::string bayeux) { bayeux_ = std::move(bayeux); }

    // The user's next `count` watch registrations are answered as queued (an empty Data),
    // as a busy service would; for tests and demos of the client's retry.
    void DeferWatchRegistrations(uint64_t userId, int count);

private:
    struct Caller {
        Account account;
        int refusal = 0;  // non-zero: the Result to answer
    };
    Caller Authorize(const Form& form);
    // The account whose password the form gives (id, or UserName when `byNameToo`), or none:
    // then `wait` > 0 when the caller must wait first (the password was not looked at).
    struct PasswordCheck {
        std::optional<Account> account;
        int64_t wait = 0;
    };
    PasswordCheck CheckPassword(const Form& form, bool byNameToo, std::string_view peerAddr);
    static ResponseTable PasswordRefused(const PasswordCheck& check);

    ResponseTable Register();
    ResponseTable Login(const Form& form, std::string_view peerAddr);
    ResponseTable AccountDetails(const Form& form, std::string_view peerAddr);
    ResponseTable ChangePassword(const Form& form, std::string_view peerAddr);
    ResponseTable Logout(const Form& form, std::string_view peerAddr);
    ResponseTable ForgotPassword(const Form& form);
    ResponseTable CrashReport(const Form& form);
    ResponseTable RegisterWatches(const Form& form);
    ResponseTable DeleteWatch(const Form& form, bool chosen);
    ResponseTable SmsSubscription(const Form& form);
    ResponseTable Recommend(const Form& form);
    ResponseTable Chat(const Form& form);
    ResponseTable Balance(const Form& form);
    ResponseTable RaiseLimit(const Form& form);
    ResponseTable FeedToken(const Form& form);

    // Applies the account's limit to its watches and tells the user what changed (types 12
    // and 13).
    void EnforceQuota(uint64_t userId);
    // Tells the other watchers of a path how many users watch it now (type 11): of the path's
    // watches as stored now, or as the caller's change left them (watch, account).
    void PublishWatcherCount(std::string_view pathPlain, uint64_t exceptUser);
    void PublishWatcherCount(const std::vector<std::pair<uint64_t, uint64_t>>& pathWatches, uint64_t exceptUser);
    std::string LoginWatchList(uint64_t userId);
    void Log(const std::string& line) const;

    Store& store_;
    PushHub& hub_;
    const cipher::CipherState& cipher_;
    RequestLimits& limits_;
    LoginGuard& guard_;
    std::string bayeux_;
    Logger log_;
    std::mutex deferMutex_;
    std::map<uint64_t, int> deferred_;
};

}  // namespace lintara::kserver
