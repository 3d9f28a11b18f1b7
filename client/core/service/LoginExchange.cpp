/*
 * Runs the login session's own exchanges with the service (registering, logging in, logging out,
 * changing the account details), each a ServiceRequest begun with a command, filled with fields,
 * sent, and its answer read. A login answer is applied in two stages: ApplyLoginAnswer takes the
 * exclusive session lock, and ApplyLoginAnswerLocked writes the identity, the figures (through
 * ReadFigures), the watch list (through ReadWatchList) and the pending offline reader into the
 * session, collecting its log lines for after the lock. Logging out reads the identity under a
 * shared lock only and sends with a short time limit. A service refusal becomes kRefusalBase plus
 * its Result.
 */
#include "client/core/service/LoginExchange.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "client/core/service/KLogin.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/ServiceRequest.h"
#include "common/packets/KResponseParser.h"
#include "common/packets/KStrPackerParser.h"
#include "common/protocol/Protocol.h"
#include "common/text/TextUtil.h"
#include "platform/messages/Reporter.h"

namespace lintara::client {
using text::Format;

namespace {

// The check token is at most this long.
constexpr size_t kMaxCheck = 11;
// Log-out at the session's end is not cancelled by the stop flag (the stop is why the session
// ends), but it must not hold up the exit for long either.
constexpr int kLogOutLimitSeconds = 3;

// Returns the field as an owned std::string, or nullopt when the answer has no such field.
std::optional<std::string> FieldOf(const KBasePackerParser& p, const std::string& name) {
    auto v = p.Field(name);
    if (!v) return std::nullopt;
    return std::string(*v);
}

// Each field is optional: a missing one leaves that figure as it was. Numeric fields take their
// leading digits through AtoiPrefix.
void ReadFigures(const KResponseParser& answer, AccountFigures& figures) {
    if (auto v = answer.Field("phoneNo")) figures.phoneNo = std::string(*v);
    if (auto v = answer.Field("balance")) figures.balance = std::string(*v);
    if (auto v = answer.Field("li")) figures.li = static_cast<int>(text::AtoiPrefix(*v));
    if (auto v = answer.Field("lii")) {
        unsigned long long start = 0;
        int days = 0, extra = 0;
        std::string s(*v);
        // The view is copied into s to get a terminated string for sscanf. "lii" must hold three
        // comma-separated numbers, e.g. "1000,30,5" sets liiStart 1000, liiDays 30, liiExtra 5; if
        // fewer than three parse, none of the three figures changes.
        if (std::sscanf(s.c_str(), "%llu,%d,%d", &start, &days, &extra) == 3) {
            figures.liiStart = start;
            figures.liiDays = days;
            figures.liiExtra = extra;
        }
    }
    if (auto v = answer.Field("lip")) figures.lip = std::string(*v);
    if (auto v = answer.Field("smsp")) figures.smsp = std::string(*v);
    if (auto v = answer.Field("lio")) figures.lio = static_cast<int>(text::AtoiPrefix(*v));
}

// The watch list of the answer's "Data" into the session's tables and onto the list page,
// up to the first watch that lacks a field.
LoginResult ReadWatchList(const KStrPackerParser& packet, KWatchTables& watches, IWatchListView* list) {
    // Fields carry the watch's index as a suffix ("PathId0", "Name0", "PathId1", ...). A missing
    // PathId ends the list normally; a later required field missing returns its own error, and the
    // watches before it stay in the table and on the list.
    for (int i = 0;; ++i) {
        std::string n = std::to_string(i);
        auto pathId = packet.Field("PathId" + n);
        if (!pathId) return LoginResult::kOk;
        auto name = FieldOf(packet, "Name" + n);
        if (!name) return LoginResult::kWatchWithoutName;
        auto index = FieldOf(packet, "Index" + n);
        if (!index) return LoginResult::kWatchWithoutIndex;
        auto url = FieldOf(packet, "DisplayURL" + n);
        if (!url) return LoginResult::kWatchWithoutAddress;
        auto hash = FieldOf(packet, "Hash" + n);
        if (!hash) return LoginResult::kWatchWithoutHash;
        KWatchRecord record;
        // A pathId or hash that does not parse is stored as 0.
        record.pathId = text::ParseUint64(*pathId).value_or(0);
        record.name = *name;
        record.address = *url;
        record.index = static_cast<int>(text::AtoiPrefix(*index));
        // ShortCut, state and uc are optional: the shortcut defaults to empty, and flags and
        // onlineUsers keep the record's defaults.
        record.shortcut = FieldOf(packet, "ShortCut" + n).value_or("");
        if (auto st = packet.Field("state" + n)) record.flags = static_cast<uint32_t>(text::AtoiPrefix(*st));
        record.hash = text::ParseUint64(*hash).value_or(0);
        if (auto uc = packet.Field("uc" + n)) record.onlineUsers = static_cast<int>(text::AtoiPrefix(*uc));
        record.state = kRowRegistered;
        watches.Put(record);
        if (list) list->AddRegistered(record);
    }
}

// Under the exclusive session lock; log lines are collected for after it.
LoginResult ApplyLoginAnswerLocked(KLogin& session, KResponseParser& answer, std::vector<std::string>* lines) {
    // Any offline reader left from an earlier answer is dropped first, so an answer that fails or
    // has no DataAdd never leaves a stale one pending.
    session.SetPendingOffline(nullptr);
    auto result = answer.Field("Result");
    // An answer without Result counts as a transport failure, not a refusal.
    if (!result) return LoginResult::kTransport;
    long long code = text::AtoiPrefix(*result);
    // A refusal maps into the enum's refusal range, e.g. Result 3 gives kRefusalBase + 3.
    if (code != 0) return static_cast<LoginResult>(kRefusalBase + code);
    KSessionAccount& account = session.Account();
    // A longer check token is cut to its first kMaxCheck characters.
    if (auto check = answer.Field("check")) account.SetCheck(std::string(check->substr(0, kMaxCheck)));
    auto bayeux = answer.Field("bayeux");
    // Without bayeux the login fails, but a check token stored above stays on the account.
    if (!bayeux) return LoginResult::kNoBayeux;
    lines->push_back(Format(texts::kBayeux, std::string(*bayeux).c_str()));

    if (auto v = answer.Field("UserName")) account.SetUserName(std::string(*v));
    if (auto v = answer.Field("idUser")) {
        // The id names the account's folder: anything but digits is refused.
        if (text::IsAllDigits(*v))
            account.SetUserId(std::string(*v));
        else
            lines->push_back("KLogin: idUser ignored (not a number)");
    }
    ReadFigures(answer, session.Figures());

    IWatchListView* list = session.Registry().Environment().display.watchList;
    // Only a login by hand empties the list page before the new list is read; other session kinds
    // add to what it already shows.
    if (session.Kind() == kKindByHand && list) list->Clear();

    if (auto data = answer.Field("Data")) {
        KStrPackerParser packet;
        // A Data field that does not load fails before redraw is suspended, so nothing is added.
        if (packet.Load(*data) != KStrPackerParser::kOk) return LoginResult::kBadWatchList;
        // Redraw is resumed before rc is checked, so a watch list that fails partway still leaves
        // the page redrawing.
        if (list) list->SuspendRedraw(true);
        LoginResult rc = ReadWatchList(packet, session.Watches(), list);
        if (list) list->SuspendRedraw(false);
        if (rc != LoginResult::kOk) return rc;
    }
    if (auto add = answer.Field("DataAdd")) {
        auto reader = std::make_unique<KStrPackerParser>();
        // By this point the watch list may already be in the session; a failure here still returns
        // an error.
        if (reader->Load(*add) != KStrPackerParser::kOk) return LoginResult::kBadOfflineData;
        // Handed over once this session is the main one.
        session.SetPendingOffline(std::move(reader));
    }
    return LoginResult::kOk;
}

LoginResult ApplyLoginAnswer(KLogin& session, KResponseParser& answer) {
    // Log lines wait until the lock is released: the log reaches the window synchronously,
    // and the window's thread may itself be waiting for the session lock.
    std::vector<std::string> lines;
    LoginResult rc;
    {
        // The lock lives only for this block, so it is released before the collected lines are
        // logged.
        ExclusiveSessionLock lock(session.Registry().Lock());
        rc = ApplyLoginAnswerLocked(session, answer, &lines);
    }
    for (const std::string& line : lines) ui::Log(line);
    return rc;
}

}  // namespace

// newId and newPassword are written only on success. A cancelled request is reported as a post
// failure, and an idUser that is not all digits is treated as missing.
RegisterResult RequestRegister(KLogin& session, std::string* newId, std::string* newPassword) {
    ServiceRequest req;
    auto begun = req.Begin(protocol::cmd::kRegisterAccount, [&session] { return session.StopRequested(); });
    if (begun == ServiceRequest::Begun::kInitFailed) return RegisterResult::kInitFailed;
    if (begun == ServiceRequest::Begun::kPluginFailed) return RegisterResult::kPluginFailed;
    auto sent = req.Send();
    if (sent == ServiceRequest::Sent::kPostFailed || sent == ServiceRequest::Sent::kCancelled)
        return RegisterResult::kPostFailed;
    if (sent == ServiceRequest::Sent::kEmpty) return RegisterResult::kEmptyAnswer;
    auto id = req.Answer().Field("idUser");
    if (!id || !text::IsAllDigits(*id)) return RegisterResult::kNoUserId;
    auto pass = req.Answer().Field("pass");
    if (!pass) return RegisterResult::kNoPassword;
    *newId = std::string(*id);
    *newPassword = std::string(*pass);
    return RegisterResult::kOk;
}

// Sends by id unless byNameOnly or the id is empty, otherwise by user name; with neither known it
// returns kTransport without sending anything.
LoginResult RequestLogIn(KLogin& session, bool byNameOnly) {
    ServiceRequest req;
    auto stop = [&session] { return session.StopRequested(); };
    if (req.Begin(protocol::cmd::kLogin, stop) != ServiceRequest::Begun::kOk) return LoginResult::kTransport;
    KSessionAccount::Credentials c = session.CopyCredentials();
    if (!byNameOnly && !c.userId.empty())
        req.Add("id", c.userId);
    else if (!c.userName.empty())
        req.Add("UserName", c.userName);
    else
        return LoginResult::kTransport;
    req.Add("pass", c.passForm);
    // The last id belongs to the account of the id; a login by name may land on another one,
    // which then resumes where its own logins left it.
    const uint64_t lastId = byNameOnly ? protocol::kNoLastId : session.Account().LastId();
    // Written as an unsigned 64-bit decimal number.
    req.Add("lastId", Format("%" PRIu64, lastId));
    req.Add("check", c.check);
    auto sent = req.Send();
    if (sent == ServiceRequest::Sent::kEmpty) return LoginResult::kEmptyAnswer;
    // An unparsable answer is not failed here; it is still handed to ApplyLoginAnswer.
    if (sent != ServiceRequest::Sent::kAnswered && sent != ServiceRequest::Sent::kUnparsable)
        return LoginResult::kTransport;
    KResponseParser answer = req.Answer();
    return ApplyLoginAnswer(session, answer);
}

LogOutResult RequestLogOut(KLogin& session) {
    ServiceRequest req;
    // No stop check is passed, unlike the other exchanges.
    auto begun = req.Begin(protocol::cmd::kLogout);
    if (begun == ServiceRequest::Begun::kInitFailed) return LogOutResult::kInitFailed;
    if (begun == ServiceRequest::Begun::kPluginFailed) return LogOutResult::kPluginFailed;
    {
        // The shared lock covers only the reading of the account's fields and is released before
        // Send.
        SharedSessionLock lock(session.Registry().Lock());
        const KSessionAccount& account = session.Account();
        // The id and password are sent only when an id is known; the check token is always sent.
        if (!account.UserId().empty()) {
            req.Add("id", account.UserId());
            req.Add("pass", account.PasswordForm());
        }
        req.Add("check", account.Check());
    }
    // Only a post failure or a cancellation is reported: an empty or unparsable answer still
    // counts as logged out, and the answer is not read.
    auto sent = req.Send(kLogOutLimitSeconds);
    if (sent == ServiceRequest::Sent::kPostFailed || sent == ServiceRequest::Sent::kCancelled)
        return LogOutResult::kPostFailed;
    return LogOutResult::kOk;
}

DetailsResult RequestAccountDetails(KLogin& session) {
    ServiceRequest req;
    if (req.Begin(protocol::cmd::kAccountDetails, [&session] { return session.StopRequested(); }) !=
        ServiceRequest::Begun::kOk)
        return DetailsResult::kTransport;
    // The list ends at the first missing value.
    const KSessionAccount& account = session.Account();
    const std::string* values[] = {&account.UserName(), &account.UserId(), &account.CurrentPassForm(),
                                   &account.PasswordForm()};
    const char* names[] = {"UserName", "id", "pass", "PassNew"};
    // Fields go in this order until the first empty value, e.g. with a user name and id but no
    // current password, only UserName and id are sent and PassNew is skipped even if set.
    for (int i = 0; i < 4 && !values[i]->empty(); ++i) req.Add(names[i], *values[i]);
    // The email is sent even when empty.
    req.Add("email", account.Email());
    auto sent = req.Send();
    if (sent == ServiceRequest::Sent::kEmpty) return DetailsResult::kEmptyAnswer;
    if (sent != ServiceRequest::Sent::kAnswered && sent != ServiceRequest::Sent::kUnparsable)
        return DetailsResult::kPostFailed;
    auto result = req.Result();
    // A missing Result is kNoResult; a nonzero Result becomes kRefusalBase plus it.
    if (!result) return DetailsResult::kNoResult;
    if (*result != 0) return static_cast<DetailsResult>(kRefusalBase + *result);
    return DetailsResult::kOk;
}

}  // namespace lintara::client
