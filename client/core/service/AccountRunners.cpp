/*
 * Runs the account requests. Each Run begins a ServiceRequest for its command, adds fields, sends,
 * maps the outcome onto its result enum and returns it through Report. Runners that need the
 * account take a SessionCopy with CopyMain under the shared lock and send with no lock held. They
 * write any answer through ApplyToMain, which changes the session only if it is still the main
 * one. KFogotPassword needs no session.
 */
#include "client/core/service/AccountRunners.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/ServiceRequest.h"
#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/TextUtil.h"
#include "platform/messages/Reporter.h"

namespace lintara::account {
namespace {

using client::ServiceRequest;
using Sent = ServiceRequest::Sent;
using Begun = ServiceRequest::Begun;

// What a runner needs of the main session, copied under the shared lock.
struct SessionCopy {
    std::shared_ptr<client::KLogin> session;  // keeps it alive for the apply step
    std::string userId;
    std::string check;
    bool loggedIn = false;
};

// The main session is fetched first and then checked again under the lock; the result is none when
// there is no main session or it changed in between.
std::optional<SessionCopy> CopyMain(client::KLoginRegistry& registry) {
    std::shared_ptr<client::KLogin> main = registry.MainSession();
    if (!main) return std::nullopt;
    client::SharedSessionLock lock(registry.Lock());
    // Only the session that is still the main one counts; a replaced one is ending.
    if (registry.Main() != main.get()) return std::nullopt;
    client::KLogin::Credentials c = main->Account().CurrentCredentials();
    // Strings are copied so the request can be built after the lock is released.
    return SessionCopy{main, c.userId, c.check, main->LoggedIn()};
}

// Applies an answer to the session the request was made for, if it is still the main one.
template <class Fn>
void ApplyToMain(client::KLoginRegistry& registry, const SessionCopy& copy, Fn&& apply) {
    client::ExclusiveSessionLock lock(registry.Lock());
    // copy.session keeps the object alive, so its address cannot belong to another session and the
    // pointer comparison is meaningful.
    if (registry.Main() == copy.session.get()) apply(*copy.session);
}

template <class Result>
int Report(const char* what, Result r) {
    // Logs "what: description" for any result other than kOk and returns the enum's integer value
    // as Run's result.
    if (r != Result::kOk) ui::Log(std::string(what) + ": " + client::Describe(r));
    return static_cast<int>(r);
}

}  // namespace

int KFogotPassword::Run() {
    using R = client::ForgotPasswordResult;
    ServiceRequest request;
    // Both Begin failures report kInitFailed here.
    if (request.Begin(protocol::cmd::kForgotPassword) != Begun::kOk) return Report("KFogotPassword", R::kInitFailed);
    if (!userId_.empty())
        request.Add("id", userId_);
    else
        request.Add("UserName", userName_);
    switch (request.Send()) {
        case Sent::kAnswered: break;
        // Empty and unparsable answers are told apart from transport failures, which fall to
        // kPostFailed.
        case Sent::kEmpty:
        case Sent::kUnparsable: return Report("KFogotPassword", R::kEmptyAnswer);
        default: return Report("KFogotPassword", R::kPostFailed);
    }
    // Only the presence of "Result" counts: the service leaves it out for an unknown user.
    return Report("KFogotPassword", request.Answer().Field("Result") ? R::kOk : R::kNoResult);
}

int KChgPassword::Run() {
    using R = client::ChangePasswordResult;
    // No main session gives kNoAccount and a session not logged in gives kNotLoggedIn, unlike the
    // other runners, which report both as kNotLoggedIn.
    auto copy = CopyMain(registry_);
    if (!copy) return Report("KChgPassword", R::kNoAccount);
    if (!copy->loggedIn) return Report("KChgPassword", R::kNotLoggedIn);
    ServiceRequest request;
    switch (request.Begin(protocol::cmd::kChangePassword)) {
        case Begun::kOk: break;
        case Begun::kInitFailed: return Report("KChgPassword", R::kInitFailed);
        case Begun::kPluginFailed: return Report("KChgPassword", R::kPluginFailed);
    }
    request.Add("id", copy->userId);
    request.Add("pass", oldForm_);
    request.Add("PassNew", newForm_);
    switch (request.Send()) {
        case Sent::kAnswered: break;
        case Sent::kEmpty:
        // Unlike KFogotPassword, an empty or unparsable answer reports kInitFailed.
        case Sent::kUnparsable: return Report("KChgPassword", R::kInitFailed);
        default: return Report("KChgPassword", R::kPostFailed);
    }
    auto result = request.Result();
    if (!result) return Report("KChgPassword", R::kNoResult);
    // Any nonzero Result is a refusal; a missing one is kNoResult.
    if (*result != 0) return Report("KChgPassword", R::kRefused);
    // The service now knows only the new form: the account's file and the next automatic
    // login must use it, whoever is the main session by now.
    registry_.TakeNewPassword(copy->userId, newForm_);
    return Report("KChgPassword", R::kOk);
}

int KQueryBalance::Run() {
    using R = client::BalanceResult;
    auto copy = CopyMain(registry_);
    if (!copy || !copy->loggedIn) return Report("KQueryBalance", R::kNotLoggedIn);
    ServiceRequest request;
    if (request.Begin(protocol::cmd::kBalance) != Begun::kOk) return Report("KQueryBalance", R::kInitFailed);
    request.Add("id", copy->userId);
    request.Add("check", copy->check);
    // Any send outcome but an answer is kPostFailed here, empty or unparsable answers included.
    if (request.Send() != Sent::kAnswered) return Report("KQueryBalance", R::kPostFailed);
    auto result = request.Result();
    if (!result) return Report("KQueryBalance", R::kNoResult);
    if (*result != 0) return Report("KQueryBalance", R::kRefused);
    // A success answer without a balance still reports kOk and leaves the figures unchanged.
    if (auto balance = request.Answer().Field("balance")) {
        std::string text(*balance);
        ApplyToMain(registry_, *copy, [&](client::KLogin& s) { s.Figures().balance = text; });
    }
    return Report("KQueryBalance", R::kOk);
}

int KLIRunner::Run() {
    using R = client::RaiseLimitResult;
    auto copy = CopyMain(registry_);
    if (!copy || !copy->loggedIn) return Report("KLIRunner", R::kNotLoggedIn);
    ServiceRequest request;
    if (request.Begin(protocol::cmd::kRaiseLimit) != Begun::kOk) return Report("KLIRunner", R::kInitFailed);
    request.Add("id", copy->userId);
    request.Add("check", copy->check);
    KStrPacker data;
    // The three values travel packed into one Data field; money is printed with %f, so 50 becomes
    // 50.000000.
    data.AddBytes("lic", std::to_string(count_));
    data.AddBytes("lid", std::to_string(days_));
    // Only an estimate: the service computes the price from its own figures.
    data.AddBytes("money", text::Format("%f", static_cast<double>(cost_)));
    request.Add("Data", data.GetText());
    if (request.Send() != Sent::kAnswered) return Report("KLIRunner", R::kPostFailed);
    auto dataText = request.Answer().Field("Data");
    if (!dataText) return Report("KLIRunner", R::kNoData);
    KStrPackerParser answer;
    if (answer.Load(*dataText) != 0) return Report("KLIRunner", R::kNoData);
    auto result = answer.Field("Result");
    auto balance = answer.Field("balance");
    // Decision order: a Result equal to kBalanceTooLow's value comes first, then any other nonzero
    // Result or a missing balance is kRefused; a missing Result with a balance present counts as
    // success.
    if (result && text::AtoiPrefix(*result) == static_cast<int>(R::kBalanceTooLow))
        return Report("KLIRunner", R::kBalanceTooLow);
    if ((result && text::AtoiPrefix(*result) != 0) || !balance) return Report("KLIRunner", R::kRefused);
    // Normalises the balance to two decimals: 12.5 becomes 12.50, and text that is no number
    // becomes 0.00.
    const std::string balanceText = text::Format("%.2f", std::strtod(std::string(*balance).c_str(), nullptr));
    // The new period is recorded from the client's clock, replacing start, days and extra in the
    // figures.
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    ApplyToMain(registry_, *copy, [&](client::KLogin& s) {
        client::AccountFigures& f = s.Figures();
        f.balance = balanceText;
        f.liiStart = now;
        f.liiDays = days_;
        f.liiExtra = count_;
    });
    return Report("KLIRunner", R::kOk);
}

int KFeedToken::Run() {
    using R = client::FeedTokenResult;
    auto copy = CopyMain(registry_);
    if (!copy || !copy->loggedIn) return Report("KFeedToken", R::kNotLoggedIn);
    ServiceRequest request;
    if (request.Begin(protocol::cmd::kFeedToken) != Begun::kOk) return Report("KFeedToken", R::kInitFailed);
    request.Add("id", copy->userId);
    request.Add("check", copy->check);
    // The reset field is sent only when asked; otherwise the request carries just id and check.
    if (reset_) request.Add(protocol::feed::kResetField, "1");
    if (request.Send() != Sent::kAnswered) return Report("KFeedToken", R::kPostFailed);
    auto result = request.Result();
    if (!result) return Report("KFeedToken", R::kNoResult);
    if (*result != 0) return Report("KFeedToken", R::kRefused);
    auto token = request.Answer().Field(protocol::feed::kTokenField);
    // It goes into an address as it is: anything but the URL-safe alphabet is refused.
    const auto urlSafe = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_'; };
    if (!token || token->empty() || !std::all_of(token->begin(), token->end(), urlSafe))
        return Report("KFeedToken", R::kNoToken);
    std::string text(*token);
    ApplyToMain(registry_, *copy, [&](client::KLogin& s) { s.Figures().feedToken = text; });
    return Report("KFeedToken", R::kOk);
}

}  // namespace lintara::account
