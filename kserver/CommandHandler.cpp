/*
 * Carries out client commands, which arrive as decoded forms, by reading and changing the Store
 * and by publishing pushed packets through PushHub. Handle first checks idPlugin and iCmd, then
 * counts the three commands that need no login against per-address limits, and then switches on
 * the command number. Handlers authenticate in one of two ways: Authorize matches an account's
 * current login check by id, while CheckPassword verifies the password under LoginGuard's waits
 * and reports every failure to it. Changes to watches or limits are followed by
 * PublishWatcherCount or EnforceQuota, so other clients learn of them. deferred_, guarded by
 * deferMutex_, holds per-user counts of watch registrations that are to be answered as queued.
 */
#include "kserver/CommandHandler.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <set>

#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"
#include "common/packets/PathHash.h"
#include "common/text/TextUtil.h"
#include "kserver/PushHub.h"
#include "kserver/ServiceConstants.h"
#include "kserver/feed/FeedRequest.h"
#include "kserver/store/StoreRules.h"

namespace lintara::kserver {
namespace {

// The cap on PathCount in one registration. A larger count is clamped to it, and paths beyond it
// in the packet are ignored.
constexpr int kMaxWatchesPerRequest = 20;
// A password form is only ever checked for length; longer ones are refused before any hashing.
constexpr size_t kMaxPasswordForm = 64;
constexpr size_t kMaxEmail = 100;
// Watch text fields longer than this are cut to it, not refused.
constexpr size_t kMaxWatchText = 4096;

// An absent field gives none, while a field present with an empty value gives an empty view;
// callers treat the two differently.
std::optional<std::string_view> Get(const Form& form, std::string_view name) {
    auto it = form.find(name);
    if (it == form.end()) return std::nullopt;
    return std::string_view(it->second);
}

// The command's "Data" packet: present and well formed, or the request is refused.
bool LoadData(const Form& form, KStrPackerParser& packet) {
    auto data = Get(form, "Data");
    return data && packet.Load(*data) == 0;
}

// Only digit strings pass, so "-1" or " 12" give none.
std::optional<uint64_t> ParseId(std::optional<std::string_view> s) {
    if (!s || !text::IsAllDigits(*s)) return std::nullopt;
    return text::ParseUint64(*s);
}

// The value is checked against the int32 range before narrowing, so "3000000000" gives none
// instead of a wrapped number.
std::optional<int> ParseSmallInt(std::optional<std::string_view> s) {
    if (!s) return std::nullopt;
    auto v = text::ParseInt(*s);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return static_cast<int>(*v);
}

// A table carrying only Result. Ok is the same table with kOk.
ResponseTable Refused(int code) {
    ResponseTable t;
    t.Add("Result", code);
    return t;
}

ResponseTable Ok() { return Refused(result::kOk); }

// Drops trailing NUL bytes only: "Name\0\0" becomes "Name", and zeros inside the text stay.
std::string StripZeros(std::string_view s) {
    while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
    return std::string(s);
}

// A user name as the registration form allows it: 5 to 20 bytes of ASCII letters, digits,
// "@", or bytes of multi-byte characters.
bool ValidUserName(std::string_view name) {
    // For example, "alice" passes, "bob" is too short, and "a.b.c" fails on the dots. Length
    // counts bytes, so multi-byte characters use up the 20 bytes faster.
    if (name.size() < 5 || name.size() > 20) return false;
    return std::all_of(name.begin(), name.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c >= 0x80 || std::isalnum(c) || c == '@';
    });
}

// Only the length is checked, because this is the form the client derives, not a plain password.
bool ValidPasswordForm(std::string_view form) { return !form.empty() && form.size() <= kMaxPasswordForm; }

// 5 to 18 bytes, with an optional leading '+' and digits after it: "+4912345" passes, while
// "12-34567" does not.
bool ValidPhone(std::string_view phone) {
    if (phone.size() < 5 || phone.size() > 18) return false;
    size_t start = phone[0] == '+' ? 1 : 0;
    return text::IsAllDigits(phone.substr(start));
}

// Each call with the same base adds another value under that base. The explicit length keeps
// embedded zero bytes.
void AddNumbered(KStrPacker& p, const char* base, std::string_view value) {
    p.AddSameField(base, value.data(), static_cast<int>(value.size()));
}

}  // namespace

// For example, 1250 gives "12.50", -5 gives "-0.05" and 0 gives "0.00". The sign is written apart
// from the absolute value, so the cents of a negative amount print without a minus sign of their
// own.
std::string MoneyText(int64_t cents) {
    return text::Format("%s%lld.%02lld", cents < 0 ? "-" : "", static_cast<long long>(std::llabs(cents) / 100),
                        static_cast<long long>(std::llabs(cents) % 100));
}

CommandHandler::CommandHandler(Store& store, PushHub& hub, const cipher::CipherState& cipher,
                               RequestLimits& limits, LoginGuard& guard, std::string bayeux, Logger log)
    : store_(store),
      hub_(hub),
      cipher_(cipher),
      limits_(limits),
      guard_(guard),
      bayeux_(std::move(bayeux)),
      log_(std::move(log)) {}

void CommandHandler::Log(const std::string& line) const {
    if (log_) log_(line);
}

// The new count replaces any earlier one. A negative count is stored as 0, which RegisterWatches
// treats as not deferring.
void CommandHandler::DeferWatchRegistrations(uint64_t userId, int count) {
    std::lock_guard lock(deferMutex_);
    deferred_[userId] = std::max(0, count);
}

ResponseTable CommandHandler::Handle(const Form& form, std::string_view peerAddr) {
    auto plugin = Get(form, "idPlugin");
    auto command = Get(form, "iCmd");
    // idPlugin only needs a numeric prefix that matches, while iCmd must be all digits.
    if (!plugin || text::AtoiPrefix(*plugin) != kPluginNumber || !command || !text::IsAllDigits(*command)) {
        ResponseTable t = Refused(result::kBadRequest);
        t.Add("Error", "idPlugin and iCmd are required");
        return t;
    }
    const int number = static_cast<int>(text::AtoiPrefix(*command));
    // Commands anyone may send without a login, each of which stores something or costs work:
    // counted per address, and refused cheaply over the limit.
    std::optional<LimitedRequest> limited;
    if (number == cmd::kRegisterAccount) limited = LimitedRequest::kRegistration;
    if (number == cmd::kCrashReport) limited = LimitedRequest::kCrashReport;
    if (number == cmd::kForgotPassword) limited = LimitedRequest::kPasswordReset;
    // The size is checked before Admit, so an oversized report is refused without using up the
    // address's allowance.
    if (number == cmd::kCrashReport) {
        auto data = Get(form, "Data");
        if (data && data->size() > limits_.Options().maxCrashReportBytes) {
            ResponseTable t = Refused(result::kBadRequest);
            t.Add("Error", "crash report too large");
            return t;
        }
    }
    // Only the three commands marked above are counted; every other command skips the limit.
    if (limited && !limits_.Admit(*limited, peerAddr)) {
        ResponseTable t = Refused(result::kTooManyRequests);
        t.Add("Error", "too many requests from this address; try again later");
        return t;
    }
    switch (number) {
        case cmd::kRegisterWatches: return RegisterWatches(form);
        case cmd::kRegisterAccount: return Register();
        case cmd::kLogin: return Login(form, peerAddr);
        case cmd::kAccountDetails: return AccountDetails(form, peerAddr);
        case cmd::kChangePassword: return ChangePassword(form, peerAddr);
        case cmd::kLogout: return Logout(form, peerAddr);
        case cmd::kDeleteWatch: return DeleteWatch(form, false);
        case cmd::kSmsSubscription: return SmsSubscription(form);
        case cmd::kBalance: return Balance(form);
        case cmd::kForgotPassword: return ForgotPassword(form);
        case cmd::kChat: return Chat(form);
        case cmd::kCrashReport: return CrashReport(form);
        case cmd::kDeleteChosenWatches: return DeleteWatch(form, true);
        case cmd::kRaiseLimit: return RaiseLimit(form);
        case cmd::kRecommend: return Recommend(form);
        case cmd::kFeedToken: return FeedToken(form);
        default: {
            ResponseTable t = Refused(result::kUnknownCommand);
            t.Add("Error", "unknown command");
            return t;
        }
    }
}

// Returns a Caller that has either a refusal or an account. An unknown or non-numeric id gives
// kWrongUserOrPassword; an account whose current login does not match "check", or a missing
// "check", gives kLoggedInElsewhere.
CommandHandler::Caller CommandHandler::Authorize(const Form& form) {
    Caller caller;
    auto id = ParseId(Get(form, "id"));
    auto account = id ? store_.FindAccount(*id) : std::nullopt;
    if (!account) {
        caller.refusal = result::kWrongUserOrPassword;
        return caller;
    }
    auto check = Get(form, "check");
    if (!check || !account->LoggedInWith(*check)) {
        caller.refusal = result::kLoggedInElsewhere;
        return caller;
    }
    caller.account = std::move(*account);
    return caller;
}

// "id" is preferred over "UserName", and the name is used only when byNameToo is set, as Login
// sets it. out.account is filled only when the password verifies; a positive out.wait means the
// check was not attempted.
CommandHandler::PasswordCheck CommandHandler::CheckPassword(const Form& form, bool byNameToo,
                                                            std::string_view peerAddr) {
    PasswordCheck out;
    auto pass = Get(form, "pass");
    std::optional<Account> account;
    if (auto id = ParseId(Get(form, "id")))
        account = store_.FindAccount(*id);
    else if (auto name = Get(form, "UserName"); byNameToo && name && !name->empty())
        account = store_.FindAccountByName(*name);
    // A caller in its wait learns nothing of the password: it is not even looked at.
    out.wait = guard_.WaitBefore(account ? &*account : nullptr, peerAddr);
    if (out.wait > 0) return out;
    // Every failure is reported to the guard, including an unknown account (as nullptr), so
    // guessing names still counts against the address.
    if (!pass || !account || !VerifyPasswordForm(account->password, *pass)) {
        guard_.Failed(account ? &*account : nullptr, peerAddr);
        return out;
    }
    guard_.Succeeded(*account, *pass);
    out.account = std::move(account);
    return out;
}

// Without a wait, a wrong password and an unknown user give the same code.
ResponseTable CommandHandler::PasswordRefused(const PasswordCheck& check) {
    if (check.wait <= 0) return Refused(result::kWrongUserOrPassword);
    ResponseTable t = Refused(result::kTooManyRequests);
    t.Add("Error", text::Format("too many failed logins; try again in %lld s", static_cast<long long>(check.wait)));
    t.Add("wait", std::to_string(check.wait));
    return t;
}

ResponseTable CommandHandler::Register() {
    // The generated password is returned once, in this answer; only the hash of its form is
    // stored. An empty string from RandomAlnum counts as a failure.
    std::string password = RandomAlnum(kGeneratedPasswordLength);
    // PasswordForm derives the form the client will send at login, so the stored hash is compared
    // against that form later.
    auto stored = password.empty() ? std::nullopt : HashPasswordForm(PasswordForm(password), guard_.Cost());
    auto id = stored ? store_.CreateAccount(*stored, std::time(nullptr)) : std::nullopt;
    if (!id) return Refused(result::kServerError);
    Log("registered account " + std::to_string(*id));
    ResponseTable t = Ok();
    t.Add("idUser", std::to_string(*id));
    t.Add("pass", password);
    return t;
}

ResponseTable CommandHandler::Login(const Form& form, std::string_view peerAddr) {
    PasswordCheck checked = CheckPassword(form, true, peerAddr);
    if (!checked.account) return PasswordRefused(checked);
    auto& account = checked.account;
    // A client that presents the check of an earlier login learns that another one has
    // logged in since; it may log in again without a check, and then it wins.
    if (auto check = Get(form, "check");
        check && !check->empty() && !account->check.empty() && !SameSecret(*check, account->check)) {
        return Refused(result::kLoggedInElsewhere);
    }
    std::optional<uint64_t> lastId = ParseId(Get(form, "lastId"));
    if (lastId == kNoLastId) lastId.reset();  // the client has received nothing yet

    // The check is what later commands present to Authorize. RecordLogin stores it together with
    // the address and the client's lastId, and an empty one counts as a failure.
    std::string check = RandomAlnum(kCheckLength);
    auto generation = check.empty() ? std::nullopt : store_.RecordLogin(account->id, check, peerAddr, lastId);
    if (!generation) return Refused(result::kServerError);
    // The quota is enforced before the watch list is built below, so the list already shows any
    // watches switched or removed.
    EnforceQuota(account->id);
    Log("login of account " + std::to_string(account->id) + " from " + std::string(peerAddr));

    ResponseTable t = Ok();
    t.Add("check", check);
    t.Add("bayeux", bayeux_);
    t.Add("UserName", account->name);
    t.Add("idUser", std::to_string(account->id));
    t.Add("phoneNo", account->phone);
    t.Add("balance", MoneyText(account->balanceCents));
    t.Add("li", account->li);
    // Three numbers separated by commas: start, days, count, for example "100,30,5".
    t.Add("lii", text::Format("%llu,%d,%d", static_cast<unsigned long long>(account->liiStart), account->liiDays,
                              account->liiCount));
    // Both figures are sent with exactly two decimals.
    t.Add("lip", text::Format("%.2f", account->lip));
    t.Add("smsp", text::Format("%.2f", account->smsp));
    t.Add("lio", account->lio);
    std::string watchList = LoginWatchList(account->id);
    if (!watchList.empty()) t.Add("Data", watchList);
    // No DataAdd: the client takes over the lastId of a DataAdd at once, before any push
    // session has delivered, so messages missed while away come over the push instead, in
    // offline batches whose lastId the client takes only once it has stored them.
    return t;
}

// One group of numbered fields per watch. uc is the number of watches of the same plain path among
// all users, counted as watches, not as distinct users.
std::string CommandHandler::LoginWatchList(uint64_t userId) {
    KStrPacker p;
    for (const Watch& w : store_.Watches(userId)) {
        AddNumbered(p, "PathId", std::to_string(w.id));
        AddNumbered(p, "Name", w.name);
        AddNumbered(p, "Index", w.indexUrl);
        AddNumbered(p, "DisplayURL", w.displayUrl);
        AddNumbered(p, "ShortCut", w.shortcut);
        AddNumbered(p, "Hash", std::to_string(w.hash));
        AddNumbered(p, "state", std::to_string(w.state));
        AddNumbered(p, "uc", std::to_string(store_.WatchesOfPath(w.pathPlain).size()));
    }
    return p.TakeText();
}

// Needs the password and looks the account up by id only. Without PassNew the current pass is
// hashed again, so the stored hash is rewritten at the guard's current cost either way.
ResponseTable CommandHandler::AccountDetails(const Form& form, std::string_view peerAddr) {
    PasswordCheck checked = CheckPassword(form, false, peerAddr);
    if (!checked.account) return PasswordRefused(checked);
    auto& account = checked.account;
    auto name = Get(form, "UserName");
    auto newForm = Get(form, "PassNew");
    auto email = Get(form, "email").value_or("");
    if (!name || !ValidUserName(*name) || email.size() > kMaxEmail || (newForm && !ValidPasswordForm(*newForm)))
        return Refused(result::kBadRequest);
    // Dereferencing "pass" holds up, because CheckPassword succeeds only when it is present.
    auto stored = HashPasswordForm(newForm ? *newForm : *Get(form, "pass"), guard_.Cost());
    if (!stored) return Refused(result::kServerError);
    bool taken = false;
    // The store sets taken when the name is in use, which gives kNameTaken instead of a server
    // error.
    if (!store_.SetDetails(account->id, *name, *stored, email, &taken))
        return Refused(taken ? result::kNameTaken : result::kServerError);
    Log("account " + std::to_string(account->id) + " is now named " + std::string(*name));
    return Ok();
}

ResponseTable CommandHandler::ChangePassword(const Form& form, std::string_view peerAddr) {
    PasswordCheck checked = CheckPassword(form, false, peerAddr);
    if (!checked.account) return PasswordRefused(checked);
    auto& account = checked.account;
    auto newForm = Get(form, "PassNew");
    if (!newForm || !ValidPasswordForm(*newForm)) return Refused(result::kBadRequest);
    auto stored = HashPasswordForm(*newForm, guard_.Cost());
    if (!stored || !store_.SetPassword(account->id, *stored)) return Refused(result::kServerError);
    Log("password of account " + std::to_string(account->id) + " changed");
    return Ok();
}

// Needs both the password and the current login's check.
ResponseTable CommandHandler::Logout(const Form& form, std::string_view peerAddr) {
    PasswordCheck checked = CheckPassword(form, false, peerAddr);
    if (!checked.account) return PasswordRefused(checked);
    auto& account = checked.account;
    // Only the current login may end itself; a stale client must not log out the newer one.
    if (auto check = Get(form, "check"); !check || !SameSecret(*check, account->check))
        return Refused(result::kLoggedInElsewhere);
    auto generation = store_.RecordLogout(account->id);
    if (!generation) return Refused(result::kServerError);
    Log("logout of account " + std::to_string(account->id));
    return Ok();
}

// Needs no password and no login; Handle's per-address limit is its only brake. An id is preferred
// over a name.
ResponseTable CommandHandler::ForgotPassword(const Form& form) {
    std::optional<Account> account;
    if (auto id = ParseId(Get(form, "id")))
        account = store_.FindAccount(*id);
    else if (auto name = Get(form, "UserName"); name && !name->empty())
        account = store_.FindAccountByName(*name);
    if (!account) {
        // The client reads only whether "Result" is there: without it, it reports that no
        // such user exists.
        ResponseTable t;
        t.Add("Error", "no such user");
        return t;
    }
    // Only a hash of the password is kept, so a real service would mail a reset link; this
    // one sends no mail at all.
    Log("password reset requested for account " + std::to_string(account->id) +
        (account->email.empty() ? " (no mail address on file)" : " (a reset mail would be sent)"));
    return Ok();
}

ResponseTable CommandHandler::CrashReport(const Form& form) {
    // Needs no login: a report without a numeric id is filed under account 0.
    auto id = ParseId(Get(form, "id")).value_or(0);
    auto data = Get(form, "Data");
    if (!data) return Refused(result::kBadRequest);
    if (!store_.AddCrashReport(id, *data, std::time(nullptr))) return Refused(result::kServerError);
    Log("crash report stored for account " + std::to_string(id));
    return Ok();
}

// Reads Data0 first and falls back to Data.
ResponseTable CommandHandler::RegisterWatches(const Form& form) {
    const std::optional<uint64_t> userId = ParseId(Get(form, "id"));
    const auto check = Get(form, "check");
    auto data = Get(form, "Data0");
    if (!data) data = Get(form, "Data");
    KStrPackerParser packet;
    const bool wellFormed = data && !data->empty() && packet.Load(*data) == 0;
    bool deferring = false;
    // The deferral is looked up before any login check; the login is then checked in the branch
    // below before the request is answered as queued.
    if (userId) {
        std::lock_guard lock(deferMutex_);
        auto it = deferred_.find(*userId);
        deferring = it != deferred_.end() && it->second > 0;
    }
    // Each addition checks the caller's login itself, in its own transaction: on a networked
    // store a registration is then one round trip. An answer given before any addition (the
    // request refused as malformed, or answered as queued) checks the login first, so a caller
    // who is not logged in learns nothing else.
    bool loginSeen = false;
    // The login is checked up front only when the request will not reach AddWatch with an id and a
    // check, or will be answered as queued. Authorize refuses a missing id or check, so past this
    // point both are present.
    if (!wellFormed || !userId || !check || deferring) {
        Caller caller = Authorize(form);
        if (caller.refusal) return Refused(caller.refusal);
        if (!wellFormed) return Refused(result::kBadRequest);
        loginSeen = true;
    }

    ResponseTable t;
    t.Add("ResultUS", result::kOk);
    t.Add("Result", result::kOk);
    if (deferring) {
        std::lock_guard lock(deferMutex_);
        // Checked again under the lock, because another request may have used the last deferred
        // count since the first look; in that case this one registers normally.
        if (auto it = deferred_.find(*userId); it != deferred_.end() && it->second > 0) {
            --it->second;
            // An empty Data with Result kOk is the queued answer.
            t.Add("Data", "");
            Log("watch registration of account " + std::to_string(*userId) + " answered as queued");
            return t;
        }
    }

    // PathCount defaults to "1" and is clamped to 1..20: "0" gives 1, and "50" gives 20.
    int count = static_cast<int>(std::clamp<long long>(text::AtoiPrefix(packet.FieldOr("PathCount", "1")), 1,
                                                       kMaxWatchesPerRequest));
    KStrPacker answer;
    const int64_t now = std::time(nullptr);
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        auto path = packet.Field("path" + n);
        auto addition = packet.Field("addition" + n);
        // A missing addition becomes empty, but one that is present and fails to decipher makes
        // the entry bad, just like a path that fails to decipher.
        auto plainPath = path ? cipher::DecipherPacket(cipher_, *path) : std::nullopt;
        auto plainAddition = addition ? cipher::DecipherPacket(cipher_, *addition) : std::optional<std::string>("");
        KStrPackerParser pathFields;
        int code = result::kOk;
        NewWatchOutcome outcome;
        // A bad entry still gets an answer line, with outcome's defaults and kBadRequest, so
        // answer lines stay in step with the request's indexes.
        if (!plainPath || !plainAddition || pathFields.Load(*plainPath) != 0 || !pathFields.Has("PathContent")) {
            code = result::kBadRequest;
        } else {
            Watch w;
            w.userId = *userId;
            w.name = StripZeros(packet.FieldOr("Name" + n)).substr(0, kMaxWatchText);
            w.displayUrl = StripZeros(packet.FieldOr("DisplayURL" + n)).substr(0, kMaxWatchText);
            w.indexUrl = StripZeros(packet.FieldOr("IndexURL" + n)).substr(0, kMaxWatchText);
            w.shortcut = StripZeros(packet.FieldOr("ShortCut" + n)).substr(0, kMaxWatchText);
            w.pathCipher = std::string(*path);
            w.pathPlain = *plainPath;
            w.additionPlain = *plainAddition;
            // The hash is taken over the ciphered path text as received, not over the deciphered
            // one.
            w.hash = PathHash(*path);
            auto added = store_.AddWatch(std::move(w), now, *check);
            if (!added) {
                code = result::kServerError;
            } else {
                outcome = *added;
                code = outcome.result;
                const bool refused = code == result::kLoggedInElsewhere || code == result::kWrongUserOrPassword;
                // A login not yet seen good refuses the request as a whole, as a login checked
                // first would; one replaced midway refuses the rest of the watches only.
                if (refused && !loginSeen) return Refused(code);
                if (!refused) loginSeen = true;
                if (code == result::kOk) {
                    Log("account " + std::to_string(*userId) + " watches " + std::to_string(outcome.id));
                    // Tells the other watchers of this path its new count; the registering user is
                    // left out.
                    PublishWatcherCount(outcome.pathWatches, *userId);
                }
            }
        }
        // One id/Result/uc triple per index, in request order.
        AddNumbered(answer, "id", std::to_string(outcome.id));
        AddNumbered(answer, "Result", std::to_string(code));
        AddNumbered(answer, "uc", std::to_string(outcome.uc));
    }
    if (!loginSeen) {
        // No addition got as far as the login (every path malformed, or the store failing).
        Caller caller = Authorize(form);
        if (caller.refusal) return Refused(caller.refusal);
    }
    t.Add("Data", answer.TakeText());
    return t;
}

// The store decides what changes. This method only publishes: one packet for switched watches and
// one listing the removed ids, each only when its list is not empty.
void CommandHandler::EnforceQuota(uint64_t userId) {
    QuotaChanges changes = store_.EnforceQuota(userId, std::time(nullptr));
    if (!changes.switched.empty())
        hub_.Publish(userId, pushed::kWatchesSwitched, rules::SwitchedPacket(changes.switched));
    if (!changes.removed.empty()) {
        KStrPacker p;
        p.AddBytes("type", std::to_string(pushed::kWatchesRemoved));
        for (uint64_t id : changes.removed) AddNumbered(p, "PathId", std::to_string(id));
        hub_.Publish(userId, pushed::kWatchesRemoved, p.GetText());
    }
    if (!changes.Empty())
        Log("quota of account " + std::to_string(userId) + ": " + std::to_string(changes.switched.size()) +
            " watch(es) switched, " + std::to_string(changes.removed.size()) + " removed");
}

// Used after deletions, which run first, so the deleted watches no longer count.
void CommandHandler::PublishWatcherCount(std::string_view pathPlain, uint64_t exceptUser) {
    std::vector<std::pair<uint64_t, uint64_t>> watches;
    for (const Watch& w : store_.WatchesOfPath(pathPlain)) watches.emplace_back(w.id, w.userId);
    PublishWatcherCount(watches, exceptUser);
}

void CommandHandler::PublishWatcherCount(const std::vector<std::pair<uint64_t, uint64_t>>& pathWatches,
                                         uint64_t exceptUser) {
    // uc counts distinct users, while packets go per watch. For example, watches (1,A), (2,A) and
    // (3,B) give uc 2, with packets to A for watches 1 and 2 and to B for watch 3, except to
    // exceptUser.
    std::set<uint64_t> users;
    for (const auto& [watch, user] : pathWatches) users.insert(user);
    for (const auto& [watch, user] : pathWatches) {
        if (user == exceptUser) continue;
        KStrPacker p;
        p.AddBytes("type", std::to_string(pushed::kWatchFigures));
        AddNumbered(p, "path", std::to_string(watch));
        AddNumbered(p, "uc", std::to_string(users.size()));
        hub_.Publish(user, pushed::kWatchFigures, p.GetText());
    }
}

// When chosen is set it reads PathId0 up to PathId999 until the first missing or non-numeric id;
// otherwise it reads only PathId0.
ResponseTable CommandHandler::DeleteWatch(const Form& form, bool chosen) {
    Caller caller = Authorize(form);
    if (caller.refusal) return Refused(caller.refusal);
    KStrPackerParser packet;
    if (!LoadData(form, packet)) return Refused(result::kBadRequest);
    std::vector<uint64_t> ids;
    for (int i = 0; i < (chosen ? 1000 : 1); ++i) {
        auto id = ParseId(packet.Field("PathId" + std::to_string(i)));
        if (!id) break;
        ids.push_back(*id);
    }
    if (ids.empty()) return Refused(result::kBadRequest);
    // Paths are collected before the deletion, since the watches cannot be found afterwards; only
    // the caller's own watches count.
    std::vector<std::string> paths;
    for (uint64_t id : ids)
        if (auto w = store_.FindWatch(id); w && w->userId == caller.account.id) paths.push_back(w->pathPlain);
    // Any refusal by the store is reported as a bad request.
    if (!store_.DeleteWatches(caller.account.id, ids)) return Refused(result::kBadRequest);
    for (const std::string& path : paths) PublishWatcherCount(path, caller.account.id);
    EnforceQuota(caller.account.id);
    Log("account " + std::to_string(caller.account.id) + " deleted " + std::to_string(ids.size()) + " watch(es)");
    return Ok();
}

// Stage 0 issues a code, 1 verifies it and binds the phone, 2 changes subscriptions on a bound
// phone, and 3 unbinds.
ResponseTable CommandHandler::SmsSubscription(const Form& form) {
    Caller caller = Authorize(form);
    if (caller.refusal) return Refused(caller.refusal);
    Account& account = caller.account;
    KStrPackerParser packet;
    if (!LoadData(form, packet)) return Refused(result::kBadRequest);
    auto stage = ParseSmallInt(packet.Field("stage"));
    int kind = ParseSmallInt(packet.Field("SubType")).value_or(0);
    auto watch = ParseId(packet.Field("PathId"));
    const int64_t now = std::time(nullptr);
    if (!stage) return Refused(result::kBadRequest);

    // Kinds 1 and 2 pass kSms as the first state argument, for one watch or for all; kinds 3 and 4
    // pass it as the second. Kind 0 changes nothing and succeeds, while kinds 1 and 3 fail without
    // a PathId, and so does any other kind.
    auto applyKind = [&]() -> bool {
        constexpr int kSms = watchstate::kSms;
        switch (kind) {
            case 1: return watch && store_.SetWatchState(account.id, *watch, kSms, 0);
            case 2: return store_.SetAllWatchStates(account.id, kSms, 0);
            case 3: return watch && store_.SetWatchState(account.id, *watch, 0, kSms);
            case 4: return store_.SetAllWatchStates(account.id, 0, kSms);
            default: return kind == 0;
        }
    };

    switch (*stage) {
        case 0: {  // a phone number: send it a code
            auto phone = packet.Field("phoneNo");
            if (!phone || !ValidPhone(*phone)) return Refused(result::kBadRequest);
            // ValidPhone above ensures at least five bytes, so the last-four substring in the log
            // line is in range. An empty code means generation failed.
            std::string code = RandomDigits(6);
            if (code.empty() || !store_.SetSmsCode(account.id, *phone, code, now + kSmsCodeSeconds))
                return Refused(result::kServerError);
            // No SMS leaves this stand-in; the code is readable through the admin account view.
            Log("SMS code for account " + std::to_string(account.id) + " issued to phone ending " +
                std::string(phone->substr(phone->size() - 4)));
            break;
        }
        case 1: {  // the code: bind the phone and subscribe
            auto code = packet.Field("VerifyCode");
            std::string phone;
            // CheckSmsCode must return exactly 1. It fills phone with the number the code was
            // issued to, so the phone bound here is the one from stage 0, not anything sent in
            // this request.
            if (!code || store_.CheckSmsCode(account.id, *code, now, &phone) != 1) return Refused(result::kBadRequest);
            if (!store_.SetPhone(account.id, phone) || !applyKind()) return Refused(result::kBadRequest);
            account.phone = phone;
            break;
        }
        case 2:  // a bound phone: change the subscriptions
            if (account.phone.empty() || !applyKind()) return Refused(result::kBadRequest);
            break;
        case 3:  // unbind the phone
            if (!store_.SetPhone(account.id, "") || !store_.SetAllWatchStates(account.id, 0, 4))
                return Refused(result::kServerError);
            break;
        default:
            return Refused(result::kBadRequest);
    }
    // Every successful stage answers with the balance inside Data.
    KStrPacker answer;
    answer.AddBytes("balance", MoneyText(account.balanceCents));
    ResponseTable t = Ok();
    t.Add("Data", answer.GetText());
    return t;
}

ResponseTable CommandHandler::Recommend(const Form& form) {
    Caller caller = Authorize(form);
    if (caller.refusal) return Refused(caller.refusal);
    KStrPackerParser packet;
    if (!LoadData(form, packet)) return Refused(result::kBadRequest);
    auto watch = ParseId(packet.Field("PathId"));
    if (!watch) watch = ParseId(packet.Field("PathId0"));
    // Takes PathId and falls back to PathId0. The store decides whether the caller may recommend
    // that watch.
    if (!watch || !store_.SetRecommended(caller.account.id, *watch)) return Refused(result::kBadRequest);
    Log("watch " + std::to_string(*watch) + " recommended");
    return Ok();
}

ResponseTable CommandHandler::Chat(const Form& form) {
    Caller caller = Authorize(form);
    if (caller.refusal) return Refused(caller.refusal);
    KStrPackerParser packet;
    if (!LoadData(form, packet)) return Refused(result::kBadRequest);
    auto watchId = ParseId(packet.Field("PathId"));
    auto nick = packet.Field("nickName");
    auto message = packet.Field("chatMsg");
    // Empty messages are refused; an empty nick name is allowed.
    if (!watchId || !nick || !message || nick->size() > kMaxNickBytes || message->size() > kMaxChatBytes ||
        message->empty())
        return Refused(result::kBadRequest);
    auto watch = store_.FindWatch(*watchId);
    // The sender must own the watch it names.
    if (!watch || watch->userId != caller.account.id) return Refused(result::kBadRequest);
    // Each recipient files the line under its own watch of the same path.
    int relayed = 0;
    for (const Watch& other : store_.WatchesOfPath(watch->pathPlain)) {
        // Skips the sender's own watches and removed watches; relayed counts only the publishes
        // the hub accepted.
        if (other.userId == caller.account.id || (other.state & watchstate::kRemoved)) continue;
        KStrPacker p;
        p.AddBytes("type", std::to_string(pushed::kChat));
        p.AddBytes("PathId", std::to_string(other.id));
        p.AddBytes("nickName", *nick);
        p.AddBytes("chatMsg", *message);
        if (hub_.Publish(other.userId, pushed::kChat, p.GetText())) ++relayed;
    }
    Log("chat line on watch " + std::to_string(*watchId) + " relayed to " + std::to_string(relayed) + " user(s)");
    return Ok();
}

ResponseTable CommandHandler::Balance(const Form& form) {
    Caller caller = Authorize(form);
    if (caller.refusal) return Refused(caller.refusal);
    ResponseTable t = Ok();
    t.Add("balance", MoneyText(caller.account.balanceCents));
    return t;
}

ResponseTable CommandHandler::RaiseLimit(const Form& form) {
    Caller caller = Authorize(form);
    if (caller.refusal) return Refused(caller.refusal);
    KStrPackerParser packet;
    if (!LoadData(form, packet)) return Refused(result::kBadRequest);
    auto count = ParseSmallInt(packet.Field("lic"));
    auto days = ParseSmallInt(packet.Field("lid"));
    // The cost is computed here from the account's own figures; the client's "money" is
    // only its estimate and is not trusted.
    RaiseOutcome outcome = (count && days)
                               ? store_.RaiseLimit(caller.account.id, *count, *days, std::time(nullptr))
                               : RaiseOutcome{result::kBadRequest, caller.account.balanceCents, 0};
    // Only the store branch, where count and days are both set, can give kOk, so the dereferences
    // in the log line hold up.
    if (outcome.result == result::kOk) {
        EnforceQuota(caller.account.id);
        Log("account " + std::to_string(caller.account.id) + " raised its limit by " + std::to_string(*count) +
            " for " + std::to_string(*days) + " days, cost " + MoneyText(outcome.costCents));
    }
    KStrPacker answer;
    answer.AddBytes("Result", std::to_string(outcome.result));
    answer.AddBytes("balance", MoneyText(outcome.balanceCents));
    // The outer Result is always kOk; the raise's own result travels inside Data.
    ResponseTable t = Ok();
    t.Add("Data", answer.GetText());
    return t;
}

ResponseTable CommandHandler::FeedToken(const Form& form) {
    Caller caller = Authorize(form);
    if (caller.refusal) return Refused(caller.refusal);
    const auto reset = Get(form, protocol::feed::kResetField);
    const uint64_t id = caller.account.id;
    const int64_t now = std::time(nullptr);
    // The token itself is never logged: it is all a reader needs to follow the account.
    std::string fresh = feed::NewFeedToken();
    if (fresh.empty()) return Refused(result::kServerError);
    std::optional<FeedOwner> owner;
    // Only "1" resets. Any other value, or none, asks the store for the account's token and hands
    // it the fresh one along with the request.
    if (reset && *reset == "1") {
        if (store_.ReplaceFeedToken(id, fresh, now)) owner = FeedOwner{id, fresh, now};
        if (owner) Log("account " + std::to_string(id) + " replaced its feed address");
    } else {
        owner = store_.FeedTokenOf(id, fresh, now);
    }
    if (!owner) return Refused(result::kServerError);
    ResponseTable t = Ok();
    t.Add(protocol::feed::kTokenField, owner->token);
    return t;
}

}  // namespace lintara::kserver
