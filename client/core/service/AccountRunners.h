#pragma once
// The account's request runners: the forgotten password (55), the password change (19), the
// balance query (47), raising the watch limit (64), the feed token (our own) and the phone operations of the SMS
// subscription (40). Each runs on the request runner thread and reports (operation, result)
// with 1225 to the window that queued it.
//
// Threads and locks: a runner copies what its request needs from the main session under the
// shared session lock, sends without holding it (a login by hand that replaces the main session
// must not wait for the network), and takes the lock again, exclusively and briefly, to write
// its answer into the session it started from. A session that was replaced meanwhile is left
// alone: the answer belongs to the account the request named.

#include <cstdint>
#include <optional>
#include <string>

#include "client/core/service/KRunner.h"
#include "client/core/service/ServiceResults.h"
#include "common/protocol/Protocol.h"

namespace lintara::client {
class KLoginRegistry;
}

namespace lintara::account {

// Operation codes as the windows receive them in 1225: mostly the command's own number.
inline constexpr int kOpForgotPassword = protocol::cmd::kForgotPassword;
inline constexpr int kOpChangePassword = 0;
inline constexpr int kOpBalanceAfterRecharge = 56;
inline constexpr int kOpRaiseLimit = protocol::cmd::kRaiseLimit;
inline constexpr int kOpPhone = protocol::cmd::kSmsSubscription;
inline constexpr int kOpFeedToken = protocol::cmd::kFeedToken;

class KFogotPassword : public client::KRunner {
public:
    // One of the two is set: the id when the user typed an account id, else the name.
    KFogotPassword(ui::TargetHandle owner, std::string userId, std::string userName)
        : KRunner(nullptr, std::move(owner), kOpForgotPassword), userId_(std::move(userId)),
          userName_(std::move(userName)) {}
    int Run() override;

private:
    std::string userId_;
    std::string userName_;
};

class KChgPassword : public client::KRunner {
public:
    KChgPassword(client::KLoginRegistry& registry, ui::TargetHandle owner, std::string oldForm, std::string newForm)
        : KRunner(nullptr, std::move(owner), kOpChangePassword), registry_(registry), oldForm_(std::move(oldForm)),
          newForm_(std::move(newForm)) {}
    int Run() override;

private:
    client::KLoginRegistry& registry_;
    std::string oldForm_;
    std::string newForm_;
};

class KQueryBalance : public client::KRunner {
public:
    KQueryBalance(client::KLoginRegistry& registry, ui::TargetHandle owner, int operation = kOpBalanceAfterRecharge)
        : KRunner(nullptr, std::move(owner), operation), registry_(registry) {}
    int Run() override;

private:
    client::KLoginRegistry& registry_;
};

class KLIRunner : public client::KRunner {
public:
    KLIRunner(client::KLoginRegistry& registry, ui::TargetHandle owner, int days, int count, float cost)
        : KRunner(nullptr, std::move(owner), kOpRaiseLimit), registry_(registry), days_(days), count_(count),
          cost_(cost) {}
    int Run() override;

private:
    client::KLoginRegistry& registry_;
    int days_;
    int count_;
    float cost_;
};

// Asks the service for the account's feed token (with `reset`, a new one that voids every
// earlier feed address) and leaves it in the main session's figures for the window that
// queued it, which builds the addresses with FeedUrl.
class KFeedToken : public client::KRunner {
public:
    KFeedToken(client::KLoginRegistry& registry, ui::TargetHandle owner, bool reset)
        : KRunner(nullptr, std::move(owner), kOpFeedToken), registry_(registry), reset_(reset) {}
    int Run() override;

private:
    client::KLoginRegistry& registry_;
    bool reset_;
};

// One phone operation of the SMS subscription. Stage 0 sends the phone number (the service
// texts it a code), stage 1 the code (binds the phone and subscribes), stage 2 changes the
// subscription of a bound phone, stage 3 unbinds the phone. Kind: 0 none, 1 the watch, 2 all
// watches, 3 unsubscribe the watch, 4 unsubscribe all.
struct PhoneOperation {
    int stage = 0;
    int kind = 0;
    std::string phone;
    std::string code;
    std::optional<uint64_t> pathId;  // kinds 1 and 3
};

}  // namespace lintara::account
