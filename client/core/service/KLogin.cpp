#include "client/core/service/KLogin.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "client/core/account/ConfigKeys.h"
#include "client/core/account/DataFolders.h"
#include "client/core/account/PasswordForm.h"
#include "client/core/account/SettingsStore.h"
#include "client/core/service/Diagnostics.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceAddress.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/ServiceRequest.h"
#include "client/core/service/Subscription.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Reporter.h"

namespace lintara::client {
namespace fs = std::filesystem;
using text::Format;

namespace {

// The check token is at most this long.
constexpr size_t kMaxCheck = 11;
// Log-out at the session's end is not cancelled by the stop flag (the stop is why the session
// ends), but it must not hold up the exit for long either.
constexpr int kLogOutLimitSeconds = 3;

// Passwords and password forms never reach the log in the clear.
constexpr char kMasked[] = "******";

std::atomic<uint64_t> g_nextSerial{1};

std::optional<std::string> FieldOf(const KBasePackerParser& p, const std::string& name) {
    auto v = p.Field(name);
    if (!v) return std::nullopt;
    return std::string(*v);
}

}  // namespace

KLogin::KLogin(KLoginRegistry& registry, int kind, ui::TargetHandle owner)
    : registry_(registry), serial_(g_nextSerial++), kind_(kind), owner_(std::move(owner)) {
    figures_.liiStart = static_cast<uint64_t>(std::time(nullptr));
    userCfg_.SetNewFileMode(0600);
}

KLogin::~KLogin() {
    RequestStop();
    JoinThread();
}

void KLogin::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { ThreadMain(); });
}

ui::TargetHandle KLogin::Owner() const {
    std::lock_guard lock(ownerMutex_);
    return owner_;
}

void KLogin::SetOwner(ui::TargetHandle owner) {
    std::lock_guard lock(ownerMutex_);
    owner_ = std::move(owner);
}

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
    delayed_.push_back({0, std::move(job)});
}

void KLogin::PushDelayedFront(std::unique_ptr<KPathJob> job) {
    std::lock_guard lock(delayedMutex_);
    delayed_.push_front({0, std::move(job)});
}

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

void KLogin::SetLastId(uint64_t id) {
    lastId_ = id;
    ui::Log(Format(texts::kSetLastId, static_cast<unsigned>(id & 0xffffffffu)));
    // The file only moves forward (a late or repeated answer never moves it back).
    std::lock_guard cfg(cfgMutex_);
    if (userCfgLoaded_ && account::StoreLastId(userCfg_, id)) SaveUserSettings();
}

void KLogin::SaveUserSettings() {
    std::lock_guard cfg(cfgMutex_);
    if (LoggedIn() && Remembered() && userCfgLoaded_) userCfg_.Save();
}

void KLogin::WithUserConfig(const std::function<void(account::KIniFile&)>& fn) {
    std::lock_guard cfg(cfgMutex_);
    fn(userCfg_);
}

KLogin::Credentials KLogin::CurrentCredentials() const {
    return {userId_, userName_, passForm_, plainPassword_, check_};
}

KLogin::Credentials KLogin::CopyCredentials() const {
    SharedSessionLock lock(registry_.Lock());
    return CurrentCredentials();
}

void KLogin::TakeCredentials(const std::string& userName, const std::string& passForm) {
    // The caller holds the session lock exclusively.
    userName_ = userName;
    passForm_ = passForm;
    plainPassword_.reset();
    std::lock_guard cfg(cfgMutex_);
    if (!userCfgLoaded_) return;
    account::WriteAccountPassword(userCfg_, {passForm_, std::nullopt});
    if (!userName_.empty()) userCfg_.SetValue(account::kAccountSection, account::kKeyUserName, userName_);
    SaveUserSettings();
}

bool KLogin::LoadUserConfig(const std::string& id) {
    // The id comes from the service or a file: only digits may name a folder.
    std::optional<fs::path> file = account::AccountFile(id);
    if (!file) return false;
    std::lock_guard cfg(cfgMutex_);
    userCfg_.Load(*file);
    cfgUserId_ = id;
    userCfgLoaded_ = true;
    return true;
}

void KLogin::LoadLastId(const std::string& id) {
    {
        std::lock_guard cfg(cfgMutex_);
        if (auto last = account::StoredLastId(userCfg_)) lastId_ = *last;
    }
    const SessionEnvironment& env = registry_.Environment();
    if (!env.storedLastId) return;
    // The history commits its messages and their id together; user.cfg is written just after,
    // so after an abrupt end the history may be one packet further on.
    if (std::optional<uint64_t> stored = env.storedLastId(id);
        stored && *stored != protocol::kNoLastId && (lastId_ == protocol::kNoLastId || *stored > lastId_))
        lastId_ = *stored;
}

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

void KLogin::ResetAccount() {
    ExclusiveSessionLock lock(registry_.Lock());
    userId_.clear();
    userName_.clear();
    passForm_.clear();
    plainPassword_.reset();
    check_.clear();
    lastId_ = protocol::kNoLastId;
    history_.reset();
    pendingOffline_.reset();
    std::lock_guard cfg(cfgMutex_);
    userCfg_.Reset();
    userCfgLoaded_ = false;
    saveCredentials_ = false;
}

// ---------------------------------------------------------------------------------------------
// Requests

RegisterResult KLogin::RequestRegister(std::string* newId, std::string* newPassword) {
    ServiceRequest req;
    auto begun = req.Begin(protocol::cmd::kRegisterAccount, [this] { return StopRequested(); });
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

LoginResult KLogin::RequestLogIn(bool byNameOnly) {
    ServiceRequest req;
    if (req.Begin(protocol::cmd::kLogin, [this] { return StopRequested(); }) != ServiceRequest::Begun::kOk)
        return LoginResult::kTransport;
    Credentials c = CopyCredentials();
    if (!byNameOnly && !c.userId.empty())
        req.Add("id", c.userId);
    else if (!c.userName.empty())
        req.Add("UserName", c.userName);
    else
        return LoginResult::kTransport;
    req.Add("pass", c.passForm);
    req.Add("lastId", Format("%" PRIu64, lastId_.load()));
    req.Add("check", c.check);
    auto sent = req.Send();
    if (sent == ServiceRequest::Sent::kEmpty) return LoginResult::kEmptyAnswer;
    if (sent != ServiceRequest::Sent::kAnswered && sent != ServiceRequest::Sent::kUnparsable)
        return LoginResult::kTransport;
    KResponseParser answer = req.Answer();
    return ApplyLoginAnswer(answer);
}

LoginResult KLogin::ApplyLoginAnswer(KResponseParser& answer) {
    // Log lines wait until the lock is released: the log reaches the window synchronously,
    // and the window's thread may itself be waiting for the session lock.
    std::vector<std::string> lines;
    LoginResult rc;
    {
        ExclusiveSessionLock lock(registry_.Lock());
        rc = ApplyLoginAnswerLocked(answer, &lines);
    }
    for (const std::string& line : lines) ui::Log(line);
    return rc;
}

LoginResult KLogin::ApplyLoginAnswerLocked(KResponseParser& answer, std::vector<std::string>* lines) {
    pendingOffline_.reset();
    auto result = answer.Field("Result");
    if (!result) return LoginResult::kTransport;
    long long code = text::AtoiPrefix(*result);
    if (code != 0) return static_cast<LoginResult>(kRefusalBase + code);
    if (auto check = answer.Field("check")) check_ = std::string(check->substr(0, kMaxCheck));
    auto bayeux = answer.Field("bayeux");
    if (!bayeux) return LoginResult::kNoBayeux;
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
    if (kind_ == kKindByHand && list) list->Clear();

    if (auto data = answer.Field("Data")) {
        KStrPackerParser packet;
        if (packet.Load(*data) != KStrPackerParser::kOk) return LoginResult::kBadWatchList;
        if (list) list->SuspendRedraw(true);
        LoginResult rc = LoginResult::kOk;
        for (int i = 0;; ++i) {
            std::string n = std::to_string(i);
            auto pathId = packet.Field("PathId" + n);
            if (!pathId) break;
            auto name = FieldOf(packet, "Name" + n);
            if (!name) { rc = LoginResult::kWatchWithoutName; break; }
            auto index = FieldOf(packet, "Index" + n);
            if (!index) { rc = LoginResult::kWatchWithoutIndex; break; }
            auto url = FieldOf(packet, "DisplayURL" + n);
            if (!url) { rc = LoginResult::kWatchWithoutAddress; break; }
            auto hash = FieldOf(packet, "Hash" + n);
            if (!hash) { rc = LoginResult::kWatchWithoutHash; break; }
            KWatchRecord record;
            record.pathId = text::ParseUint64(*pathId).value_or(0);
            record.name = *name;
            record.address = *url;
            record.index = static_cast<int>(text::AtoiPrefix(*index));
            record.shortcut = FieldOf(packet, "ShortCut" + n).value_or("");
            if (auto st = packet.Field("state" + n)) record.flags = static_cast<uint32_t>(text::AtoiPrefix(*st));
            record.hash = text::ParseUint64(*hash).value_or(0);
            if (auto uc = packet.Field("uc" + n)) record.onlineUsers = static_cast<int>(text::AtoiPrefix(*uc));
            record.state = kRowRegistered;
            watches_.Put(record);
            if (list) list->AddRegistered(record);
        }
        if (list) list->SuspendRedraw(false);
        if (rc != LoginResult::kOk) return rc;
    }
    if (auto add = answer.Field("DataAdd")) {
        auto reader = std::make_unique<KStrPackerParser>();
        if (reader->Load(*add) != KStrPackerParser::kOk) return LoginResult::kBadOfflineData;
        // Handed over once this session is the main one (PostPendingOffline).
        pendingOffline_ = std::move(reader);
    }
    return LoginResult::kOk;
}

void KLogin::PostPendingOffline() {
    std::unique_ptr<KStrPackerParser> reader;
    {
        ExclusiveSessionLock lock(registry_.Lock());
        reader = std::move(pendingOffline_);
    }
    if (!reader) return;
    ui::MainWindow().Post(ui::kMsgPushedPacket, 0, protocol::pushed::kLoginOffline,
                          std::make_unique<PacketPayload>(PushedPacket{std::move(reader), serial_}));
}

LogOutResult KLogin::RequestLogOut() {
    ServiceRequest req;
    auto begun = req.Begin(protocol::cmd::kLogout);
    if (begun == ServiceRequest::Begun::kInitFailed) return LogOutResult::kInitFailed;
    if (begun == ServiceRequest::Begun::kPluginFailed) return LogOutResult::kPluginFailed;
    {
        SharedSessionLock lock(registry_.Lock());
        if (!userId_.empty()) {
            req.Add("id", userId_);
            req.Add("pass", passForm_);
        }
        req.Add("check", check_);
    }
    auto sent = req.Send(kLogOutLimitSeconds);
    if (sent == ServiceRequest::Sent::kPostFailed || sent == ServiceRequest::Sent::kCancelled)
        return LogOutResult::kPostFailed;
    return LogOutResult::kOk;
}

DetailsResult KLogin::RequestAccountDetails() {
    ServiceRequest req;
    if (req.Begin(protocol::cmd::kAccountDetails, [this] { return StopRequested(); }) != ServiceRequest::Begun::kOk)
        return DetailsResult::kTransport;
    // The list ends at the first missing value.
    const std::string* values[] = {&userName_, &userId_, &currentPassForm_, &passForm_};
    const char* names[] = {"UserName", "id", "pass", "PassNew"};
    for (int i = 0; i < 4 && !values[i]->empty(); ++i) req.Add(names[i], *values[i]);
    req.Add("email", email_);
    auto sent = req.Send();
    if (sent == ServiceRequest::Sent::kEmpty) return DetailsResult::kEmptyAnswer;
    if (sent != ServiceRequest::Sent::kAnswered && sent != ServiceRequest::Sent::kUnparsable)
        return DetailsResult::kPostFailed;
    auto result = req.Result();
    if (!result) return DetailsResult::kNoResult;
    if (*result != 0) return static_cast<DetailsResult>(kRefusalBase + *result);
    return DetailsResult::kOk;
}

// ---------------------------------------------------------------------------------------------
// The session thread

void KLogin::ThreadMain() {
    const SessionEnvironment& env = registry_.Environment();
    if (registry_.TakeKnownUsersTurn() && env.knownUsers) env.knownUsers(account::KnownAccountIds());

    SessionResult result = SessionResult::kOk;
    // Nothing to report yet has the number of "logged in": a session that simply ends reports 0.
    SessionReport reported = SessionReport::kLoggedIn;
    if (kind_ == kKindDetails) {
        DetailsResult rc = RequestAccountDetails();
        if (rc != DetailsResult::kOk) {
            ui::Log(Format("KLogin: %s", Describe(rc).c_str()));
            result = SessionResult::kDetailsFailed;
        }
        End(result, reported);
        return;
    }
    for (;;) {
        bool doRegister = false, fromCurUserId = false;
        Prepare(&doRegister, &fromCurUserId);
        if (doRegister) Registration();
        if (StopRequested()) break;
        bool startOver = false;
        result = LoginLoop(fromCurUserId, &reported, &startOver);
        if (!startOver) break;
        // A new anonymous account starts with nothing to report: the refused login's 2 must
        // not reach the owner window when this session later ends normally.
        reported = SessionReport::kLoggedIn;
        ResetAccount();
    }
    End(result, reported);
}

int KLogin::Prepare(bool* doRegister, bool* fromCurUserId) {
    *doRegister = false;
    *fromCurUserId = false;
    if (kind_ == kKindMain) {
        std::optional<std::string> id = account::AppSettings().GetAppValue(account::kKeyCurUserId);
        if (!id || id->empty() || !text::IsAllDigits(*id)) {
            *doRegister = true;
            return 0;
        }
        std::optional<fs::path> folder = account::AccountFolder(*id);
        std::error_code ec;
        if (folder && fs::exists(*folder / account::kAccountFileName, ec)) LoadUserConfig(*id);
        std::optional<account::AccountPassword> password;
        std::optional<std::string> name;
        if (userCfgLoaded_) {
            password = account::ReadAccountPassword(userCfg_);
            name = userCfg_.GetSetValue(account::kAccountSection, account::kKeyUserName);
            LoadLastId(*id);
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
        if (Remembered()) saveCredentials_ = true;
        if (userId_.empty() && !userName_.empty()) {
            if (auto id = FindIdByUserName(userName_)) userId_ = *id;
        }
        if (!userId_.empty()) {
            std::optional<fs::path> folder = account::AccountFolder(userId_);
            std::error_code ec;
            if (folder && fs::exists(*folder / account::kAccountFileName, ec)) {
                LoadUserConfig(userId_);
                LoadLastId(userId_);
            }
        }
        return 0;
    }
    // Log off: a new anonymous account.
    *doRegister = true;
    return 0;
}

void KLogin::Registration() {
    while (!StopRequested()) {
        ui::Log(texts::kRegistering);
        std::string id, password;
        RegisterResult rc = RequestRegister(&id, &password);
        if (rc == RegisterResult::kOk) {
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
        Diag("KLogin register: %s\n", Describe(rc).c_str());
        Wait(registry_.Environment().timings.registerRetry);
    }
}

void KLogin::ClearUserNameOf(const std::string& oldId) {
    std::optional<fs::path> folder = account::AccountFolder(oldId);
    std::error_code ec;
    if (!folder || !fs::exists(*folder / account::kAccountFileName, ec)) return;
    account::KIniFile old;
    old.Load(*folder / account::kAccountFileName);
    old.SetValue(account::kAccountSection, account::kKeyUserName, "");
    old.Save();
}

SessionResult KLogin::LoginLoop(bool fromCurUserId, SessionReport* reported, bool* startOver) {
    const SessionEnvironment& env = registry_.Environment();
    SessionResult result = SessionResult::kOk;
    while (!StopRequested()) {
        state_ = kStateLoggingIn;
        ui::Log(texts::kLoggingIn);
        ui::SetStatusText(text::Utf8ToUtf16(texts::kLoggingIn));
        LoginResult rc = RequestLogIn(false);
        if (rc != LoginResult::kOk && !StopRequested()) {
            Credentials c = CopyCredentials();
            if (!c.userId.empty() && !c.userName.empty()) {
                rc = RequestLogIn(true);
                // The name now belongs to another account: the old folder must not claim it.
                if (rc == LoginResult::kOk && userId_ != c.userId) ClearUserNameOf(c.userId);
            }
        }
        ui::SetStatusText(u"");
        if (StopRequested()) break;
        if (rc != LoginResult::kOk) Diag("KLogin login: %s\n", Describe(rc).c_str());

        if (rc == LoginResult::kLoggedInElsewhere) {
            if (env.display.watchList) env.display.watchList->Clear();
            int answer = ui::ShowMessageBox(text::Utf8ToUtf16(texts::kLoggedInElsewhere), ui::kDefaultCaption,
                                            ui::kMbOkCancel | ui::kMbIconInformation);
            if (answer == ui::kIdOk) {
                ExclusiveSessionLock lock(registry_.Lock());
                check_.clear();
                continue;
            }
            if (env.startExit) env.startExit();
            ui::Log(Format(texts::kLoginFailed, Code(rc)));
            Wait(env.timings.refusedLogin);
            continue;
        }
        if (rc == LoginResult::kWrongPassword) {
            *reported = SessionReport::kWrongPassword;
            if (kind_ == kKindMain && fromCurUserId) {
                ui::ShowMessageBox(text::Utf8ToUtf16(texts::kAutoLoginRefused),
                                   text::Utf8ToUtf16(texts::kAutoLoginCaption),
                                   ui::kMbOk | ui::kMbIconInformation);
                account::AppSettings().SetAppValue(account::kKeyCurUserId, std::string_view());
                account::AppSettings().SaveAppConfig();
                *startOver = true;
                return result;
            }
        }
        if (rc != LoginResult::kOk) {
            if (kind_ == kKindByHand) {
                if (*reported == SessionReport::kLoggedIn) *reported = SessionReport::kFailed;
                return SessionResult::kLoginFailed;
            }
            Wait(env.timings.loginRetry);
            continue;
        }

        OnLoggedIn();
        SubscribeResult subscribed = FSubscribeTo(*this, PushUrl(), userId_);
        if (subscribed != SubscribeResult::kStopped) {
            result = SessionResult::kSubscriptionFailed;
            Owner().Post(ui::kMsgOperationDone, kind_, Code(SessionReport::kConnectionLost));
        }
        state_ = kStateLoggedIn;
        if (StopRequested()) break;
        Wait(env.timings.reconnect);
    }
    return result;
}

void KLogin::OpenHistory() {
    const SessionEnvironment& env = registry_.Environment();
    if (history_ || userId_.empty() || !env.openHistory) return;
    std::optional<fs::path> folder = account::AccountFolder(userId_);
    if (!folder) return;
    std::error_code ec;
    fs::create_directories(*folder, ec);
    // Opened outside the session lock: opening reads the file and restores each watch's
    // last-message time, under the watch tables' own mutex.
    std::unique_ptr<IHistoryWriter> opened = env.openHistory(*this);
    // After a start-over this may already be the main session, whose history the dispatch
    // reads under the shared lock.
    ExclusiveSessionLock lock(registry_.Lock());
    history_ = std::move(opened);
}

void KLogin::OnLoggedIn() {
    state_ = kStateLoggedIn;
    const SessionEnvironment& env = registry_.Environment();
    // Only a login that succeeded opens the account's history: a refused one leaves no file.
    OpenHistory();
    Credentials c = CopyCredentials();
    {
        std::lock_guard cfg(cfgMutex_);
        // The service may have answered for another account (a login by name): its own file, then.
        if (userCfgLoaded_ && cfgUserId_ != c.userId) {
            userCfg_.Reset();
            userCfgLoaded_ = false;
            saveCredentials_ = true;
        }
        if (!userCfgLoaded_) LoadUserConfig(c.userId);
        if (userCfgLoaded_) {
            if (saveCredentials_) {
                userCfg_.SetValue(account::kAccountSection, account::kKeyId, c.userId);
                account::WriteAccountPassword(userCfg_, {c.passForm, c.plainPassword});
                saveCredentials_ = false;
            }
            if (!c.userName.empty())
                userCfg_.SetValue(account::kAccountSection, account::kKeyUserName, c.userName);
            account::AppSettings().LoadAccountSettings(userCfg_);
        }
    }
    if (Remembered()) {
        account::AppSettings().SetAppValue(account::kKeyCurUserId, c.userId);
        account::AppSettings().SaveAppConfig();
        SaveUserSettings();
    }
    if (toReplace_) {
        toReplace_->RequestStop();
        while (!toReplace_->WaitEnded(std::chrono::milliseconds(400)) && !StopRequested()) {
        }
        toReplace_.reset();
    }
    registry_.MakeMain(this);
    // The offline data goes to the dispatch only now: before, the main session was another.
    PostPendingOffline();
    if (env.display.watchList) env.display.watchList->SetLoggedIn(true);
    Owner().Post(ui::kMsgOperationDone, kind_, Code(SessionReport::kLoggedIn));
    kind_ = kKindMain;
}

void KLogin::RemoveUserFolder() {
    std::optional<fs::path> folder = account::AccountFolder(userId_);
    if (!folder) return;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*folder, ec)) {
        std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] == '.') continue;
        fs::remove_all(entry.path(), ec);  // a symbolic link is removed, never followed
    }
    // Only an empty folder goes: entries whose names begin with "." are not ours to delete.
    if (fs::remove(*folder, ec)) {
        const SessionEnvironment& env = registry_.Environment();
        if (env.forgetKnownUser) env.forgetKnownUser(userId_);
    }
}

void KLogin::End(SessionResult result, SessionReport reported) {
    const SessionEnvironment& env = registry_.Environment();
    if (result != SessionResult::kOk) {
        ui::Log(Format(texts::kSessionError, Code(result)));
        Diag("KLogin end: %s\n", Describe(result).c_str());
        if (reported == SessionReport::kLoggedIn) reported = SessionReport::kFailed;
    }
    if (!Remembered()) {
        // The dispatch may be writing into the history under the shared lock right now.
        std::unique_ptr<IHistoryWriter> history;
        {
            ExclusiveSessionLock lock(registry_.Lock());
            history = std::move(history_);
        }
        history.reset();  // closed before its folder is removed
        RemoveUserFolder();
    }
    if (LoggedIn()) {
        RequestLogOut();
        bool isMain;
        {
            SharedSessionLock lock(registry_.Lock());
            isMain = registry_.Main() == this;
        }
        if (env.display.watchList && isMain) env.display.watchList->SetLoggedIn(false);
    }
    state_ = kStateIdle;
    Owner().Post(ui::kMsgOperationDone, kind_, Code(reported));
    registry_.Detach(this, result == SessionResult::kOk);
    if (env.removeShortcutFiles) env.removeShortcutFiles();
    {
        std::lock_guard lock(endedMutex_);
        ended_ = true;
    }
    endedCv_.notify_all();
}

}  // namespace lintara::client
