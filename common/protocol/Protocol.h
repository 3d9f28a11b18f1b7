#pragma once
// The service protocol's numbers, defined once for the client and kserver: the plugin id and
// command numbers of the request service, the values of its "Result" field, the types of
// pushed packets, the bits of a watch's state and the special ids. Each side may give them
// names of its own, but only by referring to these.

#include <cstdint>

namespace lintara::protocol {

// Every request carries idPlugin, written "%.8d".
inline constexpr int kPluginNumber = 5701;
inline constexpr char kPluginId[] = "00005701";

inline constexpr int kServicePort = 5966;
inline constexpr int kPushPort = 6969;
// CONNECT's params: the user id as "name" and, added by this product, the login's token as
// "check", which ties the push session to that login (a server that knows only "name" ignores it).
inline constexpr char kConnectUserParam[] = "name";
inline constexpr char kConnectCheckParam[] = "check";

// iCmd of the request service.
namespace cmd {
inline constexpr int kRegisterWatches = 6;
inline constexpr int kRegisterAccount = 14;
inline constexpr int kLogin = 15;
inline constexpr int kAccountDetails = 18;
inline constexpr int kChangePassword = 19;
inline constexpr int kLogout = 25;
inline constexpr int kDeleteWatch = 33;
inline constexpr int kSmsSubscription = 40;
inline constexpr int kBalance = 47;
inline constexpr int kForgotPassword = 55;
inline constexpr int kChat = 60;
inline constexpr int kCrashReport = 61;
inline constexpr int kDeleteChosenWatches = 62;
inline constexpr int kRaiseLimit = 64;
inline constexpr int kRecommend = 77;
// Our own: the account's feed token ("id", "check"; "reset" = "1" replaces it first). The
// answer's "token" is the secret part of the feed addresses below.
inline constexpr int kFeedToken = 90;
}  // namespace cmd

// The feed token command's fields and the feed addresses it makes: every watch of the
// account at base + kFeedPrefix + token + kFeedSuffix, one watch at
// base + kFeedPrefix + token + "/" + path id + kFeedSuffix (base: the service's web address).
namespace feed {
inline constexpr char kResetField[] = "reset";
inline constexpr char kTokenField[] = "token";
inline constexpr char kFeedPrefix[] = "/feed/";
inline constexpr char kFeedSuffix[] = ".atom";
}  // namespace feed

// Values of the answer field "Result" (per watch, the register-watches answer's Result0...).
namespace result {
inline constexpr int kOk = 0;
inline constexpr int kBadRequest = 1;          // missing or malformed fields, unknown watch
inline constexpr int kUnknownCommand = 2;
inline constexpr int kServerError = 5;          // storage failed; nothing was changed
inline constexpr int kTooManyRequests = 7;      // this address (or account) must wait; nothing was done
inline constexpr int kWatchExists = 201;
inline constexpr int kWatchLimit = 601;
inline constexpr int kNameTaken = 1002;
inline constexpr int kBalanceTooLow = 1201;
inline constexpr int kLoggedInElsewhere = 3001;
inline constexpr int kWrongUserOrPassword = 4001;
}  // namespace result

// The field "type" of a pushed packet.
namespace pushed {
inline constexpr int kLoginOffline = 0;  // offline data of the login answer
inline constexpr int kOffline = 1;
inline constexpr int kNewLinks = 2;
inline constexpr int kSystem = 3;
inline constexpr int kNewLinksAlt = 4;
inline constexpr int kWatchRemoved = 9;
inline constexpr int kChat = 10;
inline constexpr int kWatchFigures = 11;
inline constexpr int kWatchesSwitched = 12;
inline constexpr int kWatchesRemoved = 13;
inline constexpr int kQuota = 14;
}  // namespace pushed

// Bits of a watch's state ("state" of the login answer's watch list, the client's flags).
namespace watchstate {
inline constexpr int kSwitchedOff = 2;
inline constexpr int kSms = 4;
inline constexpr int kRemoved = 8;
}  // namespace watchstate

// The lastId of a client that has received nothing yet.
inline constexpr uint64_t kNoLastId = UINT64_MAX;

}  // namespace lintara::protocol
