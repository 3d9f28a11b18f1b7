/*
 * Runs one login session on its own thread. ThreadMain either sends a single account-details
 * request, or goes through Prepare (credentials from the app settings, an account file or the
 * by-hand form), Registration (a new anonymous account when none is usable), LoginLoop (log in,
 * open the history, handle refusals, subscribe, reconnect) and End (clean up, log out, report,
 * detach). The account fields and history_ are shared with other threads through the registry's
 * session lock: they are written under the exclusive lock and read under the shared one. The
 * delayed jobs have their own mutex, and log lines are written only after the session lock is
 * released.
 */
#include "client/service/KLogin.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "client/account/ConfigKeys.h"
#include "client/account/DataFolders.h"
#include "client/account/PasswordForm.h"
#include "client/account/SettingsStore.h"
#include "client/service/KLoginRegistry.h"
#include "client/service/ServiceAddress.h"
#include "client/service/ServiceConstants.h"
#include "client/service/ServiceRequest.h"
#include "client/service/Subscription.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/MessageIds.h"
#include "platform/ui/Reporter.h"

namespace lintara::client {
namespace fs = std::filesystem;
using text::Format;

namespace {

// Results of the login loop besides the session's own codes.
constexpr int kStartOver = -100;
// The check token is at most this long.
constexpr size_t kMaxCheck = 11;
// Log-out at the session's end is not cancelled by the stop flag (the stop is why the session
// ends), but it must not hold up the exit for long either.
constexpr int kLogOutLimitSeconds = 3;

// Passwords and password forms never reach the log in the clear.
constexpr char kMasked[] = "******";

// Returns an owned copy of the field, or nothing when the parser has no field of that name.
std::optional<std::string> FieldOf(const KBasePackerParser& p, const std::string& name) {
    auto v = p.Field(name);
    if (!v) return std::nullopt;
    return std::string(*v);
}

}  // namespace

// liiStart gets the current time so the figures have a start even when no answer carries a usable
// lii value. Account files this session creates get mode 0600 (owner read and write only).
KLogin::KLogin(KLoginRegistry& registry, int kind, ui::TargetHandle owner)
    : registry_(registry), kind_(kind), owner_(std::move(owner)) {
    figures_.liiStart = static_cast<uint64_t>(std::time(nullptr));
    userCfg_.SetNewFileMode(0600);
}

// Stops and joins the thread before the members it uses are destroyed; JoinThread handles the case
// where the last owner lets go on the session's own thread.
KLogin::~KLogin() {
    RequestStop();
    JoinThread();
}

// While the thread object is joinable, a second call does nothing.
void KLogin::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { ThreadMain(); });
}

// The predicate makes the wait return at once when End has already set ended_, and it ignores
// spurious wakeups; false means the timeout passed first.
bool KLogin::WaitEnded(std::chrono::milliseconds timeout) {
    std::unique_lock lock(endedMutex_);
    return endedCv_.wait_for(lock, timeout, [&] { return ended_.load(); });
}

void KLogin::JoinThread() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // the last owner let go on the session's own thread
    else
        thread_.join();
}

// Sleeps in slices of at most 100 ms so a stop is noticed quickly. Returns true when the whole
// duration passed and false on a stop; for 250 ms it sleeps 100, 100 and 50. A zero duration
// returns true at once, or false if a stop was already requested.
bool KLogin::Wait(std::chrono::milliseconds duration) {
    using clock = std::chrono::steady_clock;
    auto until = clock::now() + duration;
    while (!StopRequested()) {
        auto now = clock::now();
        if (now >= until) return true;
        auto step = std::min<clock::duration>(until - now, std::chrono::milliseconds(100));
        std::this_thread::sleep_for(step);
    }
    return false;
}

void KLogin::SetByHand(std::string userId, std::string userName, std::string passForm, bool remember) {
    userId_ = std::move(userId);
    userName_ = std::move(userName);
    passForm_ = std::move(passForm);
    // Stored as 1 or 0.
    remember_ = remember ? 1 : 0;
}

void KLogin::SetDetails(std::string userId, std::string newName, std::string newPassForm,
                        std::string currentPassForm, std::string email) {
    userId_ = std::move(userId);
    userName_ = std::move(newName);
    passForm_ = std::move(newPassForm);
    currentPassForm_ = std::move(currentPassForm);
    email_ = std::move(email);
}

void KLogin::AppendDelayed(std::unique_ptr<KPathJob> job) {
    std::lock_guard lock(delayedMutex_);
    // Each entry pairs the job with 0; this store takes ownership of the job.
    delayed_.push_back({0, std::move(job)});
}

void KLogin::PushDelayedFront(std::unique_ptr<KPathJob> job) {
    std::lock_guard lock(delayedMutex_);
    delayed_.push_front({0, std::move(job)});
}

// Ownership of the head job passes to the caller; an empty queue gives nullptr.
std::unique_ptr<KPathJob> KLogin::TakeDelayedHead() {
    std::lock_guard lock(delayedMutex_);
    if (delayed_.empty()) return nullptr;
    std::unique_ptr<KPathJob> job = std::move(delayed_.front().job);
    delayed_.pop_front();
    return job;
}

size_t KLogin::DelayedCount() const {
    std::lock_guard lock(delayedMutex_);
    return delayed_.size();
}

// The in-memory id always takes the new value, while the log shows only its low 32 bits. The file
// is written only when StoreLastId reports a change, and SaveUserSettings adds its own conditions.
void KLogin::SetLastId(uint64_t id) {
    lastId_ = id;
    ui::Log(Format(texts::kSetLastId, static_cast<unsigned>(id & 0xffffffffu)));
    // The file only moves forward (a late or repeated answer never moves it back).
    if (userCfgLoaded_ && account::StoreLastId(userCfg_, id)) SaveUserSettings();
}

void KLogin::SaveUserSettings() {
    // Nothing reaches the disk for a session that is not logged in, not remembered, or has no
    // account file loaded.
    if (LoggedIn() && Remembered() && userCfgLoaded_) userCfg_.Save();
}

// The plain password is dropped and only the form is written. An empty user name leaves the stored
// name unchanged.
void KLogin::TakeCredentials(const std::string& userName, const std::string& passForm) {
    userName_ = userName;
    passForm_ = passForm;
    plainPassword_.reset();
    if (!userCfgLoaded_) return;
    account::WriteAccountPassword(userCfg_, {passForm_, std::nullopt});
    if (!userName_.empty()) userCfg_.SetValue(account::kAccountSection, account::kKeyUserName, userName_);
    SaveUserSettings();
}

// cfgUserId_ records which account the loaded file belongs to; OnLoggedIn compares it with the id
// the service returned.
bool KLogin::LoadUserConfig(const std::string& id) {
    // The id comes from the service or a file: only digits may name a folder.
    std::optional<fs::path> file = account::AccountFile(id);
    if (!file) return false;
    userCfg_.Load(*file);
    cfgUserId_ = id;
    userCfgLoaded_ = true;
    return true;
}

// Searches the account files of the known ids for a UserName line equal to the name, and returns
// that file's id value. Only the first 999 bytes of each file are read, so lines beyond them are
// never found.
std::optional<std::string> KLogin::FindIdByUserName(const std::string& name) const {
    for (const std::string& folder : account::KnownAccountIds()) {
        std::ifstream in(fs::path(account::kUsersFolder) / folder / account::kAccountFileName,
                         std::ios::binary);
        if (!in) continue;
        char buffer[1000] = {};
        in.read(buffer, 999);
        std::string head(buffer, static_cast<size_t>(in.gcount()));
        // The whole stored name must match: a prefix would log in to another account.
        std::string wanted = "UserName=" + name;
        size_t at = 0;
        bool found = false;
        // A hit counts only when it starts a line and ends at CR, LF or the end of the text. For
        // the name bob, the text UserName=bobby is skipped because the character after the match
        // is b.
        while ((at = head.find(wanted, at)) != std::string::npos) {
            bool lineStart = at == 0 || head[at - 1] == '\n';
            size_t end = at + wanted.size();
            bool lineEnd = end == head.size() || head[end] == '\r' || head[end] == '\n';
            if (lineStart && lineEnd) {
                found = true;
                break;
            }
            at = end;
        }
        if (!found) continue;
        size_t id = head.find("id=");
        while (id != std::string::npos && id > 0 && head[id - 1] != '\n') id = head.find("id=", id + 1);
        if (id == std::string::npos) continue;
        size_t end = head.find_first_of("\r\n", id + 3);
        std::string value = head.substr(id + 3, end == std::string::npos ? std::string::npos : end - id - 3);
        if (text::IsAllDigits(value)) return value;
    }
    return std::nullopt;
}

// Used before a start-over. It clears the credentials, the check token and the last id, closes the
// history and forgets the account file, all under the exclusive lock so readers never see
// half-cleared state.
void KLogin::ResetAccount() {
    ExclusiveSessionLock lock(registry_.Lock());
    userId_.clear();
    userName_.clear();
    passForm_.clear();
    plainPassword_.reset();
    check_.clear();
    lastId_ = kNoLastId;
    history_.reset();
    userCfg_.Reset();
    userCfgLoaded_ = false;
    saveCredentials_ = false;
}

// ---------------------------------------------------------------------------------------------
// Requests

int KLogin::RequestRegister(std::string* newId, std::string* newPassword) {
    // Codes: 1 when init fails, 2 when the plugin fails, 3 when the post fails or is cancelled, 6
    // on an empty answer, 4 when idUser is missing or not all digits, 5 when pass is missing. The
    // outputs are written only on 0.
    ServiceRequest req;
    auto begun = req.Begin(kCmdRegisterAccount, [this] { return StopRequested(); });
    if (begun == ServiceRequest::Begun::kInitFailed) return 1;
    if (begun == ServiceRequest::Begun::kPluginFailed) return 2;
    auto sent = req.Send();
    if (sent == ServiceRequest::Sent::kPostFailed || sent == ServiceRequest::Sent::kCancelled) return 3;
    if (sent == ServiceRequest::Sent::kEmpty) return 6;
    auto id = req.Answer().Field("idUser");
    if (!id || !text::IsAllDigits(*id)) return 4;
    auto pass = req.Answer().Field("pass");
    if (!pass) return 5;
    *newId = std::string(*id);
    *newPassword = std::string(*pass);
    return 0;
}

int KLogin::RequestLogIn(bool byNameOnly) {
    ServiceRequest req;
    // Every failure to begin or send gives -2, and so does having neither an id nor a name. An
    // empty answer gives 14, and an unparsable answer is still handed on to ApplyLoginAnswer.
    if (req.Begin(kCmdLogIn, [this] { return StopRequested(); }) != ServiceRequest::Begun::kOk) return -2;
    std::string id, name, pass, check;
    {
        // A finished details session may hand over new credentials at any time.
        SharedSessionLock lock(registry_.Lock());
        id = userId_;
        name = userName_;
        pass = passForm_;
        check = check_;
    }
    // byNameOnly skips the id so the service resolves the account from the name. Without a name
    // that call returns -2.
    if (!byNameOnly && !id.empty())
        req.Add("id", id);
    else if (!name.empty())
        req.Add("UserName", name);
    else
        return -2;
    req.Add("pass", pass);
    // The last id is read once and sent as a decimal number.
    req.Add("lastId", Format("%" PRIu64, lastId_.load()));
    req.Add("check", check);
    auto sent = req.Send();
    if (sent == ServiceRequest::Sent::kEmpty) return 14;
    if (sent != ServiceRequest::Sent::kAnswered && sent != ServiceRequest::Sent::kUnparsable) return -2;
    KResponseParser answer = req.Answer();
    return ApplyLoginAnswer(answer);
}

int KLogin::ApplyLoginAnswer(KResponseParser& answer) {
    // Log lines wait until the lock is released: the log reaches the window synchronously,
    // and the window's thread may itself be waiting for the session lock.
    std::vector<std::string> lines;
    int rc;
    {
        ExclusiveSessionLock lock(registry_.Lock());
        rc = ApplyLoginAnswerLocked(answer, &lines);
    }
    for (const std::string& line : lines) ui::Log(line);
    return rc;
}

// Runs under the exclusive lock. Codes: -2 when Result is missing, 100 plus a nonzero Result (a
// Result of 3 gives 103), 7 without bayeux, 8 for bad Data, 9 to 12 for a missing field of a watch
// entry, 13 for bad DataAdd, otherwise 0. The fields read before an error stay applied.
int KLogin::ApplyLoginAnswerLocked(KResponseParser& answer, std::vector<std::string>* lines) {
    auto result = answer.Field("Result");
    if (!result) return -2;
    long long code = text::AtoiPrefix(*result);
    if (code != 0) return static_cast<int>(100 + code);
    // The check token is cut to at most kMaxCheck characters.
    if (auto check = answer.Field("check")) check_ = std::string(check->substr(0, kMaxCheck));
    auto bayeux = answer.Field("bayeux");
    if (!bayeux) return 7;
    lines->push_back(Format(texts::kBayeux, std::string(*bayeux).c_str()));

    if (auto v = answer.Field("UserName")) userName_ = std::string(*v);
    if (auto v = answer.Field("idUser")) {
        // The id names the account's folder: anything but digits is refused.
        if (text::IsAllDigits(*v))
            userId_ = std::string(*v);
        else
            lines->push_back("KLogin: idUser ignored (not a number)");
    }
    if (auto v = answer.Field("phoneNo")) figures_.phoneNo = std::string(*v);
    if (auto v = answer.Field("balance")) figures_.balance = std::string(*v);
    if (auto v = answer.Field("li")) figures_.li = static_cast<int>(text::AtoiPrefix(*v));
    if (auto v = answer.Field("lii")) {
        unsigned long long start = 0;
        int days = 0, extra = 0;
        std::string s(*v);
        // Only a full match of three comma-separated values replaces the figures. A partial or
        // malformed value keeps the earlier ones, including the start time set in the constructor.
        if (std::sscanf(s.c_str(), "%llu,%d,%d", &start, &days, &extra) == 3) {
            figures_.liiStart = start;
            figures_.liiDays = days;
            figures_.liiExtra = extra;
        }
    }
    if (auto v = answer.Field("lip")) figures_.lip = std::string(*v);
    if (auto v = answer.Field("smsp")) figures_.smsp = std::string(*v);
    if (auto v = answer.Field("lio")) figures_.lio = static_cast<int>(text::AtoiPrefix(*v));

    IWatchListView* list = registry_.Environment().display.watchList;
    // A session logged in by hand replaces the list, so the old account's watches go before the
    // new ones are added.
    if (kind_ == kKindByHand && list) list->Clear();

    if (auto data = answer.Field("Data")) {
        KStrPackerParser packet;
        if (packet.Load(*data) != KStrPackerParser::kOk) return 8;
        if (list) list->SuspendRedraw(true);
        int rc = 0;
        // Entries are numbered from 0 and end at the first missing PathId. When a later field is
        // missing the loop stops with its code, but the entries already read stay in watches_ and
        // in the list.
        for (int i = 0;; ++i) {
            std::string n = std::to_string(i);
            auto pathId = packet.Field("PathId" + n);
            if (!pathId) break;
            auto name = FieldOf(packet, "Name" + n);
            if (!name) { rc = 9; break; }
            auto index = FieldOf(packet, "Index" + n);
            if (!index) { rc = 10; break; }
            auto url = FieldOf(packet, "DisplayURL" + n);
            if (!url) { rc = 11; break; }
            auto hash = FieldOf(packet, "Hash" + n);
            if (!hash) { rc = 12; break; }
            KWatchRecord record;
            // A hash or path id that does not parse becomes 0.
            record.pathId = text::ParseUint64(*pathId).value_or(0);
            record.name = *name;
            record.address = *url;
            record.index = static_cast<int>(text::AtoiPrefix(*index));
            record.shortcut = FieldOf(packet, "ShortCut" + n).value_or("");
            if (auto st = packet.Field("state" + n)) record.flags = static_cast<uint32_t>(text::AtoiPrefix(*st));
            record.hash = text::ParseUint64(*hash).value_or(0);
            if (auto uc = packet.Field("uc" + n)) record.onlineUsers = static_cast<int>(text::AtoiPrefix(*uc));
            record.state = 3;
            watches_.Put(record);
            if (list) list->AddRegistered(record);
        }
        // Redraw is resumed before an error return, so a bad entry never leaves the list frozen.
        if (list) list->SuspendRedraw(false);
        if (rc != 0) return rc;
    }
    if (auto add = answer.Field("DataAdd")) {
        auto reader = std::make_unique<KStrPackerParser>();
        if (reader->Load(*add) != KStrPackerParser::kOk) return 13;
        // The offline packet is parsed here, and then the main window is sent a message that takes
        // over the parser.
        ui::MainWindow().Post(ui::kMsgPushedPacket, 0, kPushLoginOffline,
                              std::make_unique<PacketPayload>(std::move(reader)));
    }
    return 0;
}

// Begin gets no stop predicate, so a pending stop does not cancel the log-out; Send gives up after
// kLogOutLimitSeconds. The id and password go only when an id is known, and the check token always
// goes.
int KLogin::RequestLogOut() {
    ServiceRequest req;
    auto begun = req.Begin(kCmdLogOut);
    if (begun == ServiceRequest::Begun::kInitFailed) return 1;
    if (begun == ServiceRequest::Begun::kPluginFailed) return 2;
    {
        SharedSessionLock lock(registry_.Lock());
        if (!userId_.empty()) {
            req.Add("id", userId_);
            req.Add("pass", passForm_);
        }
        req.Add("check", check_);
    }
    auto sent = req.Send(kLogOutLimitSeconds);
    if (sent == ServiceRequest::Sent::kPostFailed || sent == ServiceRequest::Sent::kCancelled) return 3;
    return 0;
}

int KLogin::RequestAccountDetails() {
    ServiceRequest req;
    if (req.Begin(kCmdAccountDetails, [this] { return StopRequested(); }) != ServiceRequest::Begun::kOk)
        return -2;
    // The list ends at the first missing value.
    const std::string* values[] = {&userName_, &userId_, &currentPassForm_, &passForm_};
    const char* names[] = {"UserName", "id", "pass", "PassNew"};
    // Values are added in order until the first empty one. With an empty user name none of the
    // four is sent, and only email follows.
    for (int i = 0; i < 4 && !values[i]->empty(); ++i) req.Add(names[i], *values[i]);
    req.Add("email", email_);
    auto sent = req.Send();
    // Codes: -2 when the request cannot begin, 6 on an empty answer, 3 on any other send failure,
    // 4 when no result can be read, 100 plus a nonzero result.
    if (sent == ServiceRequest::Sent::kEmpty) return 6;
    if (sent != ServiceRequest::Sent::kAnswered && sent != ServiceRequest::Sent::kUnparsable) return 3;
    auto result = req.Result();
    if (!result) return 4;
    if (*result != 0) return static_cast<int>(100 + *result);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The session thread

void KLogin::ThreadMain() {
    const SessionEnvironment& env = registry_.Environment();
    // Only the session that wins the known-users turn reports the local account ids.
    if (registry_.TakeKnownUsersTurn() && env.knownUsers) env.knownUsers(account::KnownAccountIds());

    int result = 0;
    int reported = 0;
    if (kind_ == kKindDetails) {
        // A details session makes one request and reports 4 for any failure.
        if (RequestAccountDetails() != 0) result = 4;
        End(result, reported);
        return;
    }
    for (;;) {
        bool doRegister = false, fromCurUserId = false;
        Prepare(&doRegister, &fromCurUserId);
        if (doRegister) Registration();
        // A stop during registration ends the session without a login attempt, with result 0.
        if (StopRequested()) break;
        int rc = LoginLoop(fromCurUserId, &reported);
        // After a start-over, ResetAccount clears the refused account and Prepare runs again from
        // the app settings, which LoginLoop has just cleared.
        if (rc == kStartOver) {
            ResetAccount();
            continue;
        }
        result = rc;
        break;
    }
    End(result, reported);
}

int KLogin::Prepare(bool* doRegister, bool* fromCurUserId) {
    *doRegister = false;
    *fromCurUserId = false;
    // The main session logs in as the current user id from the app settings. A missing or
    // non-digit id, or a missing stored password, leads to registration.
    if (kind_ == kKindMain) {
        std::optional<std::string> id = account::AppSettings().GetAppValue(account::kKeyCurUserId);
        if (!id || id->empty() || !text::IsAllDigits(*id)) {
            *doRegister = true;
            return 0;
        }
        std::optional<fs::path> folder = account::AccountFolder(*id);
        std::error_code ec;
        // Without an account file userCfgLoaded_ stays false, so no password is found and the
        // session registers instead.
        if (folder && fs::exists(*folder / account::kAccountFileName, ec)) LoadUserConfig(*id);
        std::optional<account::AccountPassword> password;
        std::optional<std::string> name;
        if (userCfgLoaded_) {
            password = account::ReadAccountPassword(userCfg_);
            name = userCfg_.GetSetValue(account::kAccountSection, account::kKeyUserName);
            if (auto last = account::StoredLastId(userCfg_)) lastId_ = *last;
        }
        ui::Log(Format(texts::kLocalUser, id->c_str(), password ? kMasked : ""));
        if (!password) {
            *doRegister = true;
            return 0;
        }
        ExclusiveSessionLock lock(registry_.Lock());
        userId_ = *id;
        passForm_ = password->form;
        plainPassword_ = password->plain;
        if (name) userName_ = *name;
        *fromCurUserId = true;
        return 0;
    }
    if (kind_ == kKindByHand) {
        // saveCredentials_ makes OnLoggedIn write the typed credentials into the account file.
        if (Remembered()) saveCredentials_ = true;
        // A name alone is resolved to an id through the local account files; when none matches,
        // the service resolves it by name.
        if (userId_.empty() && !userName_.empty()) {
            if (auto id = FindIdByUserName(userName_)) userId_ = *id;
        }
        if (!userId_.empty()) {
            std::optional<fs::path> folder = account::AccountFolder(userId_);
            std::error_code ec;
            if (folder && fs::exists(*folder / account::kAccountFileName, ec)) {
                LoadUserConfig(userId_);
                if (auto last = account::StoredLastId(userCfg_)) lastId_ = *last;
            }
        }
        return 0;
    }
    // Log off: a new anonymous account.
    *doRegister = true;
    return 0;
}

// Retries until it succeeds or a stop is requested, waiting registerRetry between tries. On
// success the new account replaces the credentials under the exclusive lock and is marked for
// saving at login.
void KLogin::Registration() {
    while (!StopRequested()) {
        ui::Log(texts::kRegistering);
        std::string id, password;
        if (RequestRegister(&id, &password) == 0) {
            ui::Log(Format(texts::kRegistered, id.c_str(), kMasked));
            ExclusiveSessionLock lock(registry_.Lock());
            userId_ = id;
            userName_.clear();
            plainPassword_ = password;
            passForm_ = account::PasswordForm(password);
            saveCredentials_ = true;
            return;
        }
        ui::Log(texts::kRegisterFailed);
        Wait(registry_.Environment().timings.registerRetry);
    }
}

// Blanks the UserName value in the old account's file; when that file does not exist, nothing
// happens.
void KLogin::ClearUserNameOf(const std::string& oldId) {
    std::optional<fs::path> folder = account::AccountFolder(oldId);
    std::error_code ec;
    if (!folder || !fs::exists(*folder / account::kAccountFileName, ec)) return;
    account::KIniFile old;
    old.Load(*folder / account::kAccountFileName);
    old.SetValue(account::kAccountSection, account::kKeyUserName, "");
    old.Save();
}

// Repeats login, subscription and reconnect until stopped. result becomes 9 the first time
// subscribing fails and keeps that value, and it is what the loop returns when a stop ends it.
int KLogin::LoginLoop(bool fromCurUserId, int* reported) {
    const SessionEnvironment& env = registry_.Environment();
    int result = 0;
    while (!StopRequested()) {
        state_ = kStateLoggingIn;
        ui::Log(texts::kLoggingIn);
        ui::SetStatusText(text::Utf8ToUtf16(texts::kLoggingIn));
        int rc = RequestLogIn(false);
        // When a login by id fails and a name is known, a second attempt goes by name.
        if (rc != 0 && !StopRequested() && !userId_.empty() && !userName_.empty()) {
            std::string oldId = userId_;
            rc = RequestLogIn(true);
            // The name now belongs to another account: the old folder must not claim it.
            if (rc == 0 && userId_ != oldId) ClearUserNameOf(oldId);
        }
        ui::SetStatusText(u"");
        // The history is opened once, after the first attempt whatever its result, and only when
        // there is an account id. The folder is created first.
        if (!history_ && !userId_.empty() && env.openHistory) {
            if (std::optional<fs::path> folder = account::AccountFolder(userId_)) {
                std::error_code ec;
                fs::create_directories(*folder, ec);
                std::unique_ptr<IHistoryWriter> opened = env.openHistory(userId_);
                // After a start-over this may already be the main session, whose history
                // the dispatch reads under the shared lock.
                ExclusiveSessionLock lock(registry_.Lock());
                history_ = std::move(opened);
            }
        }
        if (StopRequested()) break;

        if (rc == kLoginElsewhere) {
            if (env.display.watchList) env.display.watchList->Clear();
            int answer = ui::ShowMessageBox(text::Utf8ToUtf16(texts::kLoggedInElsewhere), ui::kDefaultCaption,
                                            ui::kMbOkCancel | ui::kMbIconInformation);
            // OK drops the check token and tries again at once. Cancel starts the exit and waits
            // refusedLogin before the loop goes round again.
            if (answer == ui::kIdOk) {
                ExclusiveSessionLock lock(registry_.Lock());
                check_.clear();
                continue;
            }
            if (env.startExit) env.startExit();
            ui::Log(Format(texts::kLoginFailed, rc));
            Wait(env.timings.refusedLogin);
            continue;
        }
        // Any other session, or a main session whose credentials were not read from the app
        // settings, falls through to the generic failure handling.
        if (rc == kLoginWrongPassword) {
            *reported = 2;
            if (kind_ == kKindMain && fromCurUserId) {
                ui::ShowMessageBox(text::Utf8ToUtf16(texts::kAutoLoginRefused),
                                   text::Utf8ToUtf16(texts::kAutoLoginCaption),
                                   ui::kMbOk | ui::kMbIconInformation);
                // Clearing the current user id means the start-over registers a new account.
                account::AppSettings().SetAppValue(account::kKeyCurUserId, std::string_view());
                account::AppSettings().SaveAppConfig();
                return kStartOver;
            }
        }
        if (rc != 0) {
            // A by-hand login makes one attempt and reports 1 unless a more specific report was
            // set. Other kinds retry after loginRetry.
            if (kind_ == kKindByHand) {
                if (*reported == 0) *reported = 1;
                return 1;
            }
            Wait(env.timings.loginRetry);
            continue;
        }

        OnLoggedIn();
        // A failed subscription is reported to the owner with 6, but the loop still waits and logs
        // in again.
        if (FSubscribeTo(*this, PushUrl(), userId_) != 0) {
            result = 9;
            owner_.Post(ui::kMsgOperationDone, kind_, 6);
        }
        state_ = kStateLoggedIn;
        if (StopRequested()) break;
        Wait(env.timings.reconnect);
    }
    return result;
}

int KLogin::OnLoggedIn() {
    state_ = kStateLoggedIn;
    const SessionEnvironment& env = registry_.Environment();
    // The service may have answered for another account (a login by name): its own file, then.
    if (userCfgLoaded_ && cfgUserId_ != userId_) {
        userCfg_.Reset();
        userCfgLoaded_ = false;
        saveCredentials_ = true;
    }
    if (!userCfgLoaded_) LoadUserConfig(userId_);
    if (userCfgLoaded_) {
        // Credentials are written once per change, with the plain password as well when one is
        // known.
        if (saveCredentials_) {
            userCfg_.SetValue(account::kAccountSection, account::kKeyId, userId_);
            account::WriteAccountPassword(userCfg_, {passForm_, plainPassword_});
            saveCredentials_ = false;
        }
        if (!userName_.empty())
            userCfg_.SetValue(account::kAccountSection, account::kKeyUserName, userName_);
        account::AppSettings().LoadAccountSettings(userCfg_);
    }
    // Only a remembered session becomes the current user and saves its files.
    if (Remembered()) {
        account::AppSettings().SetAppValue(account::kKeyCurUserId, userId_);
        account::AppSettings().SaveAppConfig();
        SaveUserSettings();
    }
    if (toReplace_) {
        toReplace_->RequestStop();
        // Waits in 400 ms slices until the replaced session has ended, or until this one is asked
        // to stop.
        while (!toReplace_->WaitEnded(std::chrono::milliseconds(400)) && !StopRequested()) {
        }
        toReplace_.reset();
    }
    registry_.MakeMain(this);
    if (env.display.watchList) env.display.watchList->SetLoggedIn(true);
    owner_.Post(ui::kMsgOperationDone, kind_, 0);
    // The done message carries the kind the session started with. Later messages from LoginLoop
    // and End carry the main kind.
    kind_ = kKindMain;
    return 0;
}

// Removes every entry whose name does not start with a dot and ignores errors; the folder itself
// stays.
void KLogin::EmptyUserFolder() {
    std::optional<fs::path> folder = account::AccountFolder(userId_);
    if (!folder) return;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*folder, ec)) {
        std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] == '.') continue;
        fs::remove_all(entry.path(), ec);  // a symbolic link is removed, never followed
    }
}

// A nonzero result is logged and reported as at least 1. ended_ is set last, so a session waiting
// in OnLoggedIn continues only after Detach and the cleanup.
void KLogin::End(int result, int reported) {
    const SessionEnvironment& env = registry_.Environment();
    if (result != 0) {
        ui::Log(Format(texts::kSessionError, result));
        if (reported == 0) reported = 1;
    }
    if (!Remembered()) {
        // The dispatch may be writing into the history under the shared lock right now.
        std::unique_ptr<IHistoryWriter> history;
        {
            ExclusiveSessionLock lock(registry_.Lock());
            // The history is taken under the lock but closed outside it, and before the folder is
            // emptied, so its file is not open while it is removed.
            history = std::move(history_);
        }
        history.reset();  // closed before its folder is emptied
        EmptyUserFolder();
    }
    if (LoggedIn()) {
        RequestLogOut();
        bool isMain;
        {
            SharedSessionLock lock(registry_.Lock());
            isMain = registry_.Main() == this;
        }
        // Only the main session turns off the list's logged-in display, so a replaced session
        // cannot clear the state of its successor.
        if (env.display.watchList && isMain) env.display.watchList->SetLoggedIn(false);
    }
    state_ = kStateIdle;
    owner_.Post(ui::kMsgOperationDone, kind_, reported);
    registry_.Detach(this, result == 0);
    if (env.removeShortcutFiles) env.removeShortcutFiles();
    {
        std::lock_guard lock(endedMutex_);
        ended_ = true;
    }
    endedCv_.notify_all();
}

}  // namespace lintara::client
