/*
 * Gives every result code of the client's service layer its text for logs and windows, with one
 * ResultText overload per enumeration. Each returns a view of a string literal, which lives for
 * the whole program, so callers such as Describe may keep the view after the call.
 */
#include "client/core/service/ServiceResults.h"

namespace lintara::client {

// Every switch below names each value and has no default: the compiler flags a value without
// a text. The return after a switch serves numbers that no enumerator names.

std::string_view ResultText(RegisterResult r) {
    // A value outside 0 to 6, such as a RegisterResult cast from 7, matches no case and falls
    // through to the text below.
    switch (r) {
    case RegisterResult::kOk: return "registered";
    case RegisterResult::kInitFailed: return "the request could not be prepared";
    case RegisterResult::kPluginFailed: return "the command could not be set";
    case RegisterResult::kPostFailed: return "the request could not be sent";
    case RegisterResult::kNoUserId: return "the answer has no user id";
    case RegisterResult::kNoPassword: return "the answer has no password";
    case RegisterResult::kEmptyAnswer: return "the answer is empty";
    }
    return "unknown registration result";
}

// kLoggedInElsewhere and kWrongPassword are 100 plus the service's Result; if either equalled
// another enumerator here, two case labels would share a value and the switch would not compile.
std::string_view ResultText(LoginResult r) {
    switch (r) {
    case LoginResult::kOk: return "logged in";
    case LoginResult::kTransport: return "the login could not be sent or has no Result";
    case LoginResult::kNoBayeux: return "the answer has no bayeux";
    case LoginResult::kBadWatchList: return "the watch list is not a packet";
    case LoginResult::kWatchWithoutName: return "a watch of the list has no Name";
    case LoginResult::kWatchWithoutIndex: return "a watch of the list has no Index";
    case LoginResult::kWatchWithoutAddress: return "a watch of the list has no DisplayURL";
    case LoginResult::kWatchWithoutHash: return "a watch of the list has no Hash";
    case LoginResult::kBadOfflineData: return "the offline data is not a packet";
    case LoginResult::kEmptyAnswer: return "the answer is empty";
    case LoginResult::kLoggedInElsewhere: return "the account is logged in elsewhere";
    case LoginResult::kWrongPassword: return "wrong user or password";
    }
    // Any other number reads as a refusal, which fits 100 plus a Result the enumeration does not
    // name; a stray small number such as 1 lands here too.
    return "the service refused the login";
}

// Log-out has codes only for preparing, setting the command and posting; its 1 to 3 match
// RegisterResult's numbers, and their texts match too.
std::string_view ResultText(LogOutResult r) {
    switch (r) {
    case LogOutResult::kOk: return "logged out";
    case LogOutResult::kInitFailed: return "the request could not be prepared";
    case LogOutResult::kPluginFailed: return "the command could not be set";
    case LogOutResult::kPostFailed: return "the request could not be sent";
    }
    return "unknown log-out result";
}

std::string_view ResultText(DetailsResult r) {
    switch (r) {
    case DetailsResult::kOk: return "details changed";
    // kTransport is -2, as in LoginResult, but here it reads as a preparation failure; 1 and 2 are
    // unused, while 3, 4 and 6 keep RegisterResult's numbers for sending, a missing field and an
    // empty answer.
    case DetailsResult::kTransport: return "the request could not be prepared";
    case DetailsResult::kPostFailed: return "the request could not be sent";
    case DetailsResult::kNoResult: return "the answer has no Result";
    case DetailsResult::kEmptyAnswer: return "the answer is empty";
    }
    // Any number without a case, 5 for one, reads as a refusal of the details.
    return "the service refused the details";
}

// Only 0, 1, 4 and 9 are named; a session that ends with 2, say, logs as unknown.
std::string_view ResultText(SessionResult r) {
    switch (r) {
    case SessionResult::kOk: return "ended";
    case SessionResult::kLoginFailed: return "the login failed";
    case SessionResult::kDetailsFailed: return "the details request failed";
    case SessionResult::kSubscriptionFailed: return "the long connection failed";
    }
    return "unknown session result";
}

// The numbers jump from 2 to 6, so 3 to 5 have no text and take the fallback.
std::string_view ResultText(SessionReport r) {
    switch (r) {
    case SessionReport::kLoggedIn: return "logged in";
    case SessionReport::kFailed: return "failed";
    case SessionReport::kWrongPassword: return "wrong user or password";
    case SessionReport::kConnectionLost: return "the long connection was lost";
    }
    return "unknown session report";
}

// The nine codes 0 to 8 are contiguous, so only a number below 0 or past 8 reaches the fallback.
std::string_view ResultText(SubscribeResult r) {
    switch (r) {
    case SubscribeResult::kStopped: return "stopped";
    case SubscribeResult::kConnectFailed: return "CONNECT failed";
    case SubscribeResult::kNoSessId: return "no session id";
    case SubscribeResult::kJoinFailed: return "JOIN failed";
    case SubscribeResult::kWaitFailed: return "the wait failed";
    case SubscribeResult::kServerError: return "the push server answered ERR";
    case SubscribeResult::kSilent: return "nothing received";
    case SubscribeResult::kBadAnswer: return "a poll was answered with no push answer";
    case SubscribeResult::kNotStored: return "a pushed packet could not be stored";
    }
    return "unknown subscription result";
}

// Each answer field has a code for missing and one for refused or bad: ResultUS 6 and 7, Result 8
// and 9, Data 10 and 11. The 202 of kDelayed is also the number of PathResult::kDelayed.
std::string_view ResultText(RegisterWatchesResult r) {
    switch (r) {
    case RegisterWatchesResult::kOk: return "answered";
    case RegisterWatchesResult::kNoPacket: return "no packet";
    case RegisterWatchesResult::kInitFailed: return "the request could not be prepared";
    case RegisterWatchesResult::kPostFailed: return "the request could not be sent";
    case RegisterWatchesResult::kNoAnswer: return "no answer";
    case RegisterWatchesResult::kUnparsable: return "the answer cannot be read";
    case RegisterWatchesResult::kNoResultUS: return "the answer has no ResultUS";
    case RegisterWatchesResult::kResultUSRefused: return "ResultUS is not 0";
    case RegisterWatchesResult::kNoResult: return "the answer has no Result";
    case RegisterWatchesResult::kResultRefused: return "Result is not 0";
    case RegisterWatchesResult::kNoData: return "the answer has no Data";
    case RegisterWatchesResult::kBadData: return "Data is not a packet";
    case RegisterWatchesResult::kDelayed: return "queued by the service";
    }
    return "unknown register-watches result";
}

// kWithdrawn means the registration was dropped because its row was deleted, which is kept apart
// from kRefused.
std::string_view ResultText(PathResult r) {
    switch (r) {
    case PathResult::kRegistered: return "registered";
    case PathResult::kRefused: return "refused";
    case PathResult::kSendFailed: return "send failed";
    case PathResult::kWithdrawn: return "withdrawn: its row was deleted";
    case PathResult::kDelayed: return "delayed";
    }
    return "unknown watch registration result";
}

// The codes start at 3, so 1 and 2 print as unknown; kNoClientOrEmptyAnswer joins two causes in
// one code, so its text names both.
std::string_view ResultText(WatchOperationResult r) {
    switch (r) {
    case WatchOperationResult::kOk: return "done";
    case WatchOperationResult::kNotLoggedIn: return "not logged in";
    case WatchOperationResult::kNoSession: return "no main session";
    case WatchOperationResult::kPostFailed: return "sending or receiving failed";
    case WatchOperationResult::kNoResult: return "the answer has no Result";
    case WatchOperationResult::kRefused: return "Result is not 0";
    case WatchOperationResult::kNoClientOrEmptyAnswer: return "no client or an empty answer";
    case WatchOperationResult::kCommandRefused: return "the client refused the command";
    }
    return "unknown watch operation result";
}

// Only 0 and 1 exist, and every other number prints as unknown.
std::string_view ResultText(HandOffResult r) {
    switch (r) {
    case HandOffResult::kOk: return "handed off";
    case HandOffResult::kDropped: return "dropped";
    }
    return "unknown hand-off result";
}

// 2, 4 and 5 are unused and print as unknown; kAlreadyStored and kNotStored stay apart, one being
// a repeat and the other a storage failure.
std::string_view ResultText(ReceiveResult r) {
    switch (r) {
    case ReceiveResult::kOk: return "received";
    case ReceiveResult::kNoStartInfo: return "StartInfo missing";
    case ReceiveResult::kNoPath: return "path missing";
    case ReceiveResult::kUnknownSummaryWatch: return "a watch of the offline summary is unknown";
    case ReceiveResult::kNotStored: return "the history could not store the items";
    case ReceiveResult::kAlreadyStored: return "the history holds every item already";
    }
    return "unknown receive result";
}

// Unlike the other requests here, a missing Result is shown as its cause, an unknown user, rather
// than as the words "no Result".
std::string_view ResultText(ForgotPasswordResult r) {
    switch (r) {
    case ForgotPasswordResult::kOk: return "the password is on its way";
    case ForgotPasswordResult::kInitFailed: return "the request could not be prepared";
    case ForgotPasswordResult::kPostFailed: return "the request could not be sent";
    case ForgotPasswordResult::kEmptyAnswer: return "the answer is empty";
    case ForgotPasswordResult::kNoResult: return "no such user";
    }
    return "unknown forgotten-password result";
}

// kInitFailed also covers an empty answer, so its text names both causes; kPluginFailed comes
// last, at 9, after the answer codes.
std::string_view ResultText(ChangePasswordResult r) {
    switch (r) {
    case ChangePasswordResult::kOk: return "password changed";
    case ChangePasswordResult::kNotLoggedIn: return "no account is logged in";
    case ChangePasswordResult::kNoAccount: return "there is no account";
    case ChangePasswordResult::kPostFailed: return "the request could not be sent";
    case ChangePasswordResult::kNoResult: return "the answer has no Result";
    case ChangePasswordResult::kRefused: return "the service refused the change";
    case ChangePasswordResult::kInitFailed: return "the request could not be prepared or the answer was empty";
    case ChangePasswordResult::kPluginFailed: return "the command could not be set";
    }
    return "unknown password-change result";
}

// Balance codes run from 0 to 5 with no gap: preparing, posting, reading Result and judging it.
std::string_view ResultText(BalanceResult r) {
    switch (r) {
    case BalanceResult::kOk: return "balance received";
    case BalanceResult::kNotLoggedIn: return "no account is logged in";
    case BalanceResult::kInitFailed: return "the request could not be prepared";
    case BalanceResult::kPostFailed: return "the request could not be sent";
    case BalanceResult::kNoResult: return "the answer has no Result";
    case BalanceResult::kRefused: return "the service refused the query";
    }
    return "unknown balance result";
}

// kBalanceTooLow takes the protocol's number; if that number equalled anything from 0 to 5, two
// case labels would clash and this switch would not compile.
std::string_view ResultText(RaiseLimitResult r) {
    switch (r) {
    case RaiseLimitResult::kOk: return "limit raised";
    case RaiseLimitResult::kNotLoggedIn: return "no account is logged in";
    case RaiseLimitResult::kInitFailed: return "the request could not be prepared";
    case RaiseLimitResult::kPostFailed: return "the request could not be sent";
    case RaiseLimitResult::kNoData: return "the answer has no Data";
    case RaiseLimitResult::kRefused: return "the service refused the purchase";
    case RaiseLimitResult::kBalanceTooLow: return "the balance does not cover the cost";
    }
    return "unknown raise-limit result";
}

// The same causes have other numbers than in WatchOperationResult: not logged in is 1 here but 3
// there, so a number must be read together with its enumeration.
std::string_view ResultText(ChatResult r) {
    switch (r) {
    case ChatResult::kOk: return "done";
    case ChatResult::kNotLoggedIn: return "not logged in";
    case ChatResult::kNoSession: return "no main session";
    case ChatResult::kCommandRefused: return "the client refused the command";
    case ChatResult::kPostFailed: return "sending or receiving failed";
    case ChatResult::kEmptyAnswer: return "the answer was empty";
    }
    return "unknown chat result";
}

// kNoToken, 6, is separate from kRefused, 5: an answer can be read and still hold no usable token.
std::string_view ResultText(FeedTokenResult r) {
    switch (r) {
    case FeedTokenResult::kOk: return "feed token received";
    case FeedTokenResult::kNotLoggedIn: return "no account is logged in";
    case FeedTokenResult::kInitFailed: return "the request could not be prepared";
    case FeedTokenResult::kPostFailed: return "the request could not be sent";
    case FeedTokenResult::kNoResult: return "the answer has no Result";
    case FeedTokenResult::kRefused: return "the service refused the request";
    case FeedTokenResult::kNoToken: return "the answer has no usable token";
    }
    return "unknown feed-token result";
}

}  // namespace lintara::client
