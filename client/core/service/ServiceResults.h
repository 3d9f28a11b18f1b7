#pragma once
// The result codes of the client's service layer. Each operation has its own enumeration with
// the numbers the service protocol and the windows rely on (a 1225 carries them as its lParam,
// tests and logs show them), and a text for each value: ResultText has a switch without a
// default, so a code added here without a text does not compile. Logs show both, through
// Describe: "text (number)".
//
// A session request that the service refuses with a non-zero Result reports 100 + Result; only
// the two refusals the session treats specially are named, any other such value has the text
// of a refusal.

#include <string>
#include <string_view>

#include "common/protocol/Protocol.h"

namespace lintara::client {

// What a session request adds to the service's non-zero Result when it reports the refusal.
inline constexpr int kRefusalBase = 100;

// Registering an account (command 14).
enum class RegisterResult : int {
    kOk = 0, kInitFailed = 1, kPluginFailed = 2, kPostFailed = 3, kNoUserId = 4, kNoPassword = 5,
    kEmptyAnswer = 6,
};

// Logging in (command 15) and applying its answer.
enum class LoginResult : int {
    kOk = 0, kTransport = -2, kNoBayeux = 7, kBadWatchList = 8, kWatchWithoutName = 9,
    kWatchWithoutIndex = 10, kWatchWithoutAddress = 11, kWatchWithoutHash = 12, kBadOfflineData = 13,
    kEmptyAnswer = 14, kLoggedInElsewhere = kRefusalBase + protocol::result::kLoggedInElsewhere,
    kWrongPassword = kRefusalBase + protocol::result::kWrongUserOrPassword,
};

// Logging out (command 25).
enum class LogOutResult : int { kOk = 0, kInitFailed = 1, kPluginFailed = 2, kPostFailed = 3 };

// Changing the account details (command 18).
enum class DetailsResult : int { kOk = 0, kTransport = -2, kPostFailed = 3, kNoResult = 4, kEmptyAnswer = 6 };

// How a session ended (the log's "KLogin::LongConnectionThreadReal err:%d").
enum class SessionResult : int { kOk = 0, kLoginFailed = 1, kDetailsFailed = 4, kSubscriptionFailed = 9 };

// What a session reports to its owner window as the lParam of 1225.
enum class SessionReport : int { kLoggedIn = 0, kFailed = 1, kWrongPassword = 2, kConnectionLost = 6 };

// The push subscription (FSubscribeTo); kStopped is its only success. kBadAnswer and
// kNotStored are the client's own: a poll answered with an HTTP error or with what is no push
// answer, and a pushed packet the history could not store.
enum class SubscribeResult : int {
    kStopped = 0, kConnectFailed = 1, kNoSessId = 2, kJoinFailed = 3, kWaitFailed = 4, kServerError = 5,
    kSilent = 6, kBadAnswer = 7, kNotStored = 8,
};

// The register-watches request (command 6).
enum class RegisterWatchesResult : int {
    kOk = 0, kNoPacket = 1, kInitFailed = 2, kPostFailed = 3, kNoAnswer = 4, kUnparsable = 5,
    kNoResultUS = 6, kResultUSRefused = 7, kNoResult = 8, kResultRefused = 9, kNoData = 10, kBadData = 11,
    kDelayed = 202,
};

// Registering one new watch (PostNewPathToPubServer).
enum class PathResult : int { kRegistered = 0, kRefused = 1, kSendFailed = 2, kWithdrawn = 3, kDelayed = 202 };

// The watch operations (commands 33, 40, 62, 77): the status each runner ends with.
enum class WatchOperationResult : int {
    kOk = 0, kNotLoggedIn = 3, kNoSession = 4, kPostFailed = 5, kNoResult = 6, kRefused = 7,
    kNoClientOrEmptyAnswer = 8, kCommandRefused = 9,
};

// Handing a pushed datum to the main window.
enum class HandOffResult : int { kOk = 0, kDropped = 1 };

// Receiving the items of a pushed packet. kAlreadyStored: every item of it was stored before
// (nothing is stored or shown again).
enum class ReceiveResult : int {
    kOk = 0, kNoStartInfo = 1, kNoPath = 3, kUnknownSummaryWatch = 6, kNotStored = 7, kAlreadyStored = 8,
};

// The forgotten-password request (command 55): the service answers with a Result field, or
// without one for an unknown user.
enum class ForgotPasswordResult : int { kOk = 0, kInitFailed = 1, kPostFailed = 2, kEmptyAnswer = 3, kNoResult = 4 };

// Changing the password (command 19).
enum class ChangePasswordResult : int {
    kOk = 0, kNotLoggedIn = 3, kNoAccount = 4, kPostFailed = 5, kNoResult = 6, kRefused = 7, kInitFailed = 8,
    kPluginFailed = 9,
};

// The balance query (command 47).
enum class BalanceResult : int { kOk = 0, kNotLoggedIn = 1, kInitFailed = 2, kPostFailed = 3, kNoResult = 4, kRefused = 5 };

// Raising the watch limit (command 64). The service's own "balance too low" passes through, so
// the dialog can say why it was refused.
enum class RaiseLimitResult : int {
    kOk = 0, kNotLoggedIn = 1, kInitFailed = 2, kPostFailed = 3, kNoData = 4, kRefused = 5,
    kBalanceTooLow = protocol::result::kBalanceTooLow,
};

// Asking for (or replacing) the account's feed token.
enum class FeedTokenResult : int {
    kOk = 0, kNotLoggedIn = 1, kInitFailed = 2, kPostFailed = 3, kNoResult = 4, kRefused = 5, kNoToken = 6,
};

// Sending a chat line (command 60).
enum class ChatResult : int { kOk = 0, kNotLoggedIn = 1, kNoSession = 2, kCommandRefused = 3, kPostFailed = 4, kEmptyAnswer = 5 };

std::string_view ResultText(RegisterResult r);
std::string_view ResultText(LoginResult r);
std::string_view ResultText(LogOutResult r);
std::string_view ResultText(DetailsResult r);
std::string_view ResultText(SessionResult r);
std::string_view ResultText(SessionReport r);
std::string_view ResultText(SubscribeResult r);
std::string_view ResultText(RegisterWatchesResult r);
std::string_view ResultText(PathResult r);
std::string_view ResultText(WatchOperationResult r);
std::string_view ResultText(HandOffResult r);
std::string_view ResultText(ReceiveResult r);
std::string_view ResultText(ForgotPasswordResult r);
std::string_view ResultText(ChangePasswordResult r);
std::string_view ResultText(BalanceResult r);
std::string_view ResultText(RaiseLimitResult r);
std::string_view ResultText(ChatResult r);
std::string_view ResultText(FeedTokenResult r);

template <typename Result>
constexpr int Code(Result r) {
    return static_cast<int>(r);
}

// "text (number)" for the logs.
template <typename Result>
std::string Describe(Result r) {
    return std::string(ResultText(r)) + " (" + std::to_string(Code(r)) + ")";
}

}  // namespace lintara::client
