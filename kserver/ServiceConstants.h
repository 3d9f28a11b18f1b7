#pragma once
// The service's own figures: account defaults and limits. The protocol's numbers (commands,
// answer codes, pushed types, watch-state bits, special ids) come from the one protocol header.

#include <cstdint>

#include "common/protocol/Protocol.h"

namespace lintara::kserver {

using protocol::kNoLastId;
using protocol::kPluginId;
using protocol::kPluginNumber;
namespace cmd = protocol::cmd;
namespace result = protocol::result;
namespace pushed = protocol::pushed;
namespace watchstate = protocol::watchstate;

// Account figures of a new account.
inline constexpr int kDefaultLimit = 6;             // li
inline constexpr double kDefaultExtraPrice = 0.08;  // lip: one extra watch for one day
inline constexpr double kDefaultSmsPrice = 0.1;     // smsp
inline constexpr int kDefaultGraceDays = 5;         // lio
inline constexpr int kMaxPaidDays = 300;

inline constexpr int kMaxLinksPerPath = 5000;       // links gone from a page the checker still remembers
inline constexpr int kMaxItemsPerPacket = 500;      // new links one pushed packet carries at most

inline constexpr int kFirstAccountId = 100001;
inline constexpr int kGeneratedPasswordLength = 8;
inline constexpr int kCheckLength = 10;             // the client keeps at most 11 bytes
inline constexpr int kSmsCodeSeconds = 600;
inline constexpr int kSmsCodeAttempts = 5;
inline constexpr int kMaxChatBytes = 1200;          // 300 characters of up to 4 bytes
inline constexpr int kMaxNickBytes = 80;            // 20 characters
inline constexpr int kMaxReplay = 200;              // stored packets one offline batch covers at most
inline constexpr int kMaxOfflineItems = 1000;       // items one offline batch carries at most (the
                                                    // client stores a batch in one transaction)
inline constexpr int kMaxCrashReportBytes = 256 * 1024;
inline constexpr int kMaxStoredPackets = 2000;      // per user; older ones are dropped

}  // namespace lintara::kserver
