#pragma once
// Numbers and texts of the request service: command numbers, answer codes, account defaults.

#include <cstdint>

namespace lintara::service {

inline constexpr char kPluginId[] = "00005701";
inline constexpr int kPluginNumber = 5701;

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
}  // namespace cmd

// Values of the answer field "Result".
namespace result {
inline constexpr int kOk = 0;
inline constexpr int kBadRequest = 1;         // missing or malformed fields, unknown watch
inline constexpr int kUnknownCommand = 2;
inline constexpr int kServerError = 5;         // storage failed; nothing was changed
inline constexpr int kWatchExists = 201;
inline constexpr int kWatchLimit = 601;
inline constexpr int kNameTaken = 1002;
inline constexpr int kBalanceTooLow = 1201;
inline constexpr int kLoggedInElsewhere = 3001;
inline constexpr int kWrongUserOrPassword = 4001;
}  // namespace result

// Account figures of a new account.
inline constexpr int kDefaultLimit = 6;             // li
inline constexpr double kDefaultExtraPrice = 0.08;  // lip: one extra watch for one day
inline constexpr double kDefaultSmsPrice = 0.1;     // smsp
inline constexpr int kDefaultGraceDays = 5;         // lio
inline constexpr int kMaxPaidDays = 300;

// Bits of a watch's state.
inline constexpr int kWatchDisabled = 2;
inline constexpr int kWatchSms = 4;
inline constexpr int kWatchRemoved = 8;

// Pushed packet types.
namespace pushed {
inline constexpr int kOffline = 1;
inline constexpr int kNewLinks = 2;
inline constexpr int kWatcherCount = 11;
inline constexpr int kSwitched = 12;
}  // namespace pushed

inline constexpr int kMaxLinksPerPath = 5000;       // links the checker remembers per path

inline constexpr uint64_t kNoLastId = UINT64_MAX;   // the client's "nothing received yet"
inline constexpr int kFirstAccountId = 100001;
inline constexpr int kGeneratedPasswordLength = 8;
inline constexpr int kCheckLength = 10;             // the client keeps at most 11 bytes
inline constexpr int kSmsCodeSeconds = 600;
inline constexpr int kSmsCodeAttempts = 5;
inline constexpr int kMaxChatBytes = 1200;          // 300 characters of up to 4 bytes
inline constexpr int kMaxNickBytes = 80;            // 20 characters
inline constexpr int kMaxReplay = 200;              // stored packets one offline batch covers at most
inline constexpr int kMaxCrashReportBytes = 256 * 1024;
inline constexpr int kMaxStoredPackets = 2000;      // per user; older ones are dropped

}  // namespace lintara::service
