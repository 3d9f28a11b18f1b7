#include "client/core/service/SessionThread.h"

#include <filesystem>
#include <optional>
#include <string>

#include "client/core/account/ConfigKeys.h"
#include "client/core/account/DataFolders.h"
#include "client/core/account/SettingsStore.h"
#include "client/core/service/Diagnostics.h"
#include "client/core/service/KLogin.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/LoginExchange.h"
#include "client/core/service/ServiceAddress.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/Subscription.h"
#include "common/protocol/Protocol.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Reporter.h"

namespace lintara::client {
namespace fs = std::filesystem;
using text::Format;

namespace {

// Passwords and password forms never reach the log in the clear.
constexpr char kMasked[] = "******";

bool HasAccountFile(const std::string& id) {
    std::optional<fs::path> folder = account::AccountFolder(id);
    std::error_code ec;
    return folder && fs::exists(*folder / account::kAccountFileName, ec);
}

}  // namespace

void KSessionThread::Start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { Main(); });
}

bool KSessionThread::WaitEnded(std::chrono::milliseconds timeout) {
    std::unique_lock lock(endedMutex_);
    return endedCv_.wait_for(lock, timeout, [&] { return ended_.load(); });
}

void KSessionThread::Join() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();  // the last owner let go on the session's own thread
    else
        thread_.join();
}

bool KSessionThread::Wait(std::chrono::milliseconds duration) {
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

void KSessionThread::Main() {
    KLoginRegistry& registry = session_.Registry();
    const SessionEnvironment& env = registry.Environment();
    if (registry.TakeKnownUsersTurn() && env.knownUsers) env.knownUsers(account::KnownAccountIds());

    SessionResult result = SessionResult::kOk;
    // Nothing to report yet has the number of "logged in": a session that simply ends reports 0.
    SessionReport reported = SessionReport::kLoggedIn;
    if (session_.Kind() == kKindDetails) {
        // The details session this one took over from ends first: the service sees the changes
        // in the order the user made them.
        ReplacePreviousSession();
        DetailsResult rc = StopRequested() ? DetailsResult::kPostFailed : RequestAccountDetails(session_);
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

void KSessionThread::Prepare(bool* doRegister, bool* fromCurUserId) {
    *doRegister = false;
    *fromCurUserId = false;
    if (session_.Kind() == kKindMain)
        PrepareMain(doRegister, fromCurUserId);
    else if (session_.Kind() == kKindByHand)
        PrepareByHand();
    else
        *doRegister = true;  // log off: a new anonymous account
}

void KSessionThread::PrepareMain(bool* doRegister, bool* fromCurUserId) {
    std::optional<std::string> id = account::AppSettings().GetAppValue(account::kKeyCurUserId);
    if (!id || id->empty() || !text::IsAllDigits(*id)) {
        *doRegister = true;
        return;
    }
    KSessionAccount& account = session_.Account();
    if (HasAccountFile(*id)) account.LoadFile(*id);
    std::optional<account::AccountPassword> password = account.StoredPassword();
    std::optional<std::string> name = account.StoredUserName();
    if (account.FileLoaded()) account.LoadLastId(*id, session_.Registry().Environment().storedLastId);
    ui::Log(Format(texts::kLocalUser, id->c_str(), password ? kMasked : ""));
    if (!password) {
        *doRegister = true;
        return;
    }
    ExclusiveSessionLock lock(session_.Registry().Lock());
    account.SetStored(*id, *password, std::move(name));
    *fromCurUserId = true;
}

void KSessionThread::PrepareByHand() {
    KSessionAccount& account = session_.Account();
    if (account.Remembered()) account.SaveCredentialsAfterLogin();
    if (account.UserId().empty() && !account.UserName().empty()) {
        if (auto id = KSessionAccount::FindIdByUserName(account.UserName())) account.SetUserId(*id);
    }
    const std::string id = account.UserId();
    if (!id.empty() && HasAccountFile(id)) {
        account.LoadFile(id);
        account.LoadLastId(id, session_.Registry().Environment().storedLastId);
    }
}

void KSessionThread::Registration() {
    while (!StopRequested()) {
        ui::Log(texts::kRegistering);
        std::string id, password;
        RegisterResult rc = RequestRegister(session_, &id, &password);
        if (rc == RegisterResult::kOk) {
            ui::Log(Format(texts::kRegistered, id.c_str(), kMasked));
            ExclusiveSessionLock lock(session_.Registry().Lock());
            session_.Account().SetRegistered(id, password);
            return;
        }
        ui::Log(texts::kRegisterFailed);
        Diag("KLogin register: %s\n", Describe(rc).c_str());
        Wait(session_.Registry().Environment().timings.registerRetry);
    }
}

void KSessionThread::ResetAccount() {
    ExclusiveSessionLock lock(session_.Registry().Lock());
    session_.history_.reset();
    session_.pendingOffline_.reset();
    session_.Account().Reset();
}

LoginResult KSessionThread::LogInOnce() {
    LoginResult rc = RequestLogIn(session_, false);
    if (rc == LoginResult::kOk || StopRequested()) return rc;
    KSessionAccount::Credentials c = session_.CopyCredentials();
    if (c.userId.empty() || c.userName.empty()) return rc;
    // By name the service may answer for another account, so this login says nothing of what
    // the id's account has received (RequestLogIn sends no lastId then).
    rc = RequestLogIn(session_, true);
    if (rc == LoginResult::kOk && session_.Account().UserId() != c.userId) TakeOverAccount(c.userId);
    return rc;
}

void KSessionThread::TakeOverAccount(const std::string& previousId) {
    // The name now belongs to another account: the old folder must not claim it.
    KSessionAccount::ClearUserNameOf(previousId);
    // Its history and last id must not be the new account's either (nothing of this login's
    // push session exists yet that could be stored in between).
    std::unique_ptr<IHistoryWriter> previous;
    std::string id;
    {
        ExclusiveSessionLock lock(session_.Registry().Lock());
        previous = std::move(session_.history_);
        session_.openFailure_ = {};
        id = session_.Account().UserId();
    }
    previous.reset();
    session_.Account().SwitchAccount(id, session_.Registry().Environment().storedLastId);
}

bool KSessionThread::AskAfterLoggedInElsewhere(LoginResult rc) {
    const SessionEnvironment& env = session_.Registry().Environment();
    if (env.display.watchList) env.display.watchList->Clear();
    int answer = ui::ShowMessageBox(text::Utf8ToUtf16(texts::kLoggedInElsewhere), ui::kDefaultCaption,
                                    ui::kMbOkCancel | ui::kMbIconInformation);
    if (answer == ui::kIdOk) {
        ExclusiveSessionLock lock(session_.Registry().Lock());
        session_.Account().SetCheck("");
        return true;
    }
    if (env.startExit) env.startExit();
    ui::Log(Format(texts::kLoginFailed, Code(rc)));
    Wait(env.timings.refusedLogin);
    return false;
}

void KSessionThread::ForgetRefusedAccount() {
    ui::ShowMessageBox(text::Utf8ToUtf16(texts::kAutoLoginRefused), text::Utf8ToUtf16(texts::kAutoLoginCaption),
                       ui::kMbOk | ui::kMbIconInformation);
    account::AppSettings().SetAppValue(account::kKeyCurUserId, std::string_view());
    account::AppSettings().SaveAppConfig();
}

SessionResult KSessionThread::LoginLoop(bool fromCurUserId, SessionReport* reported, bool* startOver) {
    const SessionEnvironment& env = session_.Registry().Environment();
    SessionResult result = SessionResult::kOk;
    while (!StopRequested()) {
        // Whatever the last push session left on its way to the dispatch is dropped there from
        // now on: this login asks for it again, after the last id stored.
        session_.RenewSerial();
        session_.state_ = kStateLoggingIn;
        ui::Log(texts::kLoggingIn);
        ui::SetStatusText(text::Utf8ToUtf16(texts::kLoggingIn));
        LoginResult rc = LogInOnce();
        ui::SetStatusText(u"");
        if (StopRequested()) break;
        if (rc != LoginResult::kOk) Diag("KLogin login: %s\n", Describe(rc).c_str());

        if (rc == LoginResult::kLoggedInElsewhere) {
            AskAfterLoggedInElsewhere(rc);
            continue;
        }
        if (rc == LoginResult::kWrongPassword) {
            *reported = SessionReport::kWrongPassword;
            if (session_.Kind() == kKindMain && fromCurUserId) {
                ForgetRefusedAccount();
                *startOver = true;
                return result;
            }
        }
        if (rc != LoginResult::kOk) {
            if (session_.Kind() == kKindByHand) {
                if (*reported == SessionReport::kLoggedIn) *reported = SessionReport::kFailed;
                return SessionResult::kLoginFailed;
            }
            Wait(env.timings.loginRetry);
            continue;
        }

        OnLoggedIn();
        SubscribeResult subscribed = FSubscribeTo(session_, PushUrl(), session_.Account().UserId());
        if (subscribed != SubscribeResult::kStopped) {
            result = SessionResult::kSubscriptionFailed;
            session_.Owner().Post(ui::kMsgOperationDone, session_.Kind(), Code(SessionReport::kConnectionLost));
        }
        session_.state_ = kStateLoggedIn;
        if (StopRequested()) break;
        Wait(ReconnectDelay(env.timings.reconnect, session_.HistoryFailures().Failures()));
    }
    return result;
}

void KSessionThread::OpenHistory() {
    const SessionEnvironment& env = session_.Registry().Environment();
    const std::string& userId = session_.Account().UserId();
    if (session_.history_ || userId.empty() || !env.openHistory) return;
    if (!account::MakeAccountFolder(userId)) return;
    // Opened outside the session lock: opening reads the file and restores each watch's
    // last-message time, under the watch tables' own mutex.
    HistoryFailure failure;
    std::unique_ptr<IHistoryWriter> opened = env.openHistory(session_, &failure);
    // The packets it cannot store make the session log in again, and that login tries again.
    if (!opened) session_.HistoryFailures().OpenFailed(failure);
    // After a start-over this may already be the main session, whose history the dispatch
    // reads under the shared lock.
    ExclusiveSessionLock lock(session_.Registry().Lock());
    session_.openFailure_ = opened ? HistoryFailure{} : failure;
    session_.history_ = std::move(opened);
}

void KSessionThread::ReplacePreviousSession() {
    std::shared_ptr<KLogin>& previous = session_.toReplace_;
    if (!previous) return;
    previous->RequestStop();
    while (!previous->WaitEnded(std::chrono::milliseconds(400)) && !StopRequested()) {
    }
    previous.reset();
}

void KSessionThread::OnLoggedIn() {
    session_.state_ = kStateLoggedIn;
    const SessionEnvironment& env = session_.Registry().Environment();
    // Only a login that succeeded opens the account's history: a refused one leaves no file.
    OpenHistory();
    KSessionAccount::Credentials c = session_.CopyCredentials();
    session_.Account().WriteAfterLogin(c);
    if (session_.Account().Remembered()) {
        account::AppSettings().SetAppValue(account::kKeyCurUserId, c.userId);
        account::AppSettings().SaveAppConfig();
        session_.Account().SaveUserSettings();
    }
    ReplacePreviousSession();
    session_.Registry().MakeMain(&session_);
    // The offline data goes to the dispatch only now: before, the main session was another.
    PostPendingOffline();
    if (env.display.watchList) env.display.watchList->SetLoggedIn(true);
    session_.Owner().Post(ui::kMsgOperationDone, session_.Kind(), Code(SessionReport::kLoggedIn));
    session_.kind_ = kKindMain;
}

void KSessionThread::PostPendingOffline() {
    std::unique_ptr<KStrPackerParser> reader;
    {
        ExclusiveSessionLock lock(session_.Registry().Lock());
        reader = std::move(session_.pendingOffline_);
    }
    if (!reader) return;
    ui::MainWindow().Post(ui::kMsgPushedPacket, 0, protocol::pushed::kLoginOffline,
                          std::make_unique<PacketPayload>(PushedPacket{std::move(reader), session_.Serial()}));
}

void KSessionThread::CloseForgottenAccount() {
    // The dispatch may be writing into the history under the shared lock right now.
    std::unique_ptr<IHistoryWriter> history;
    {
        ExclusiveSessionLock lock(session_.Registry().Lock());
        history = std::move(session_.history_);
    }
    history.reset();  // closed before its folder is removed
    const SessionEnvironment& env = session_.Registry().Environment();
    if (session_.Account().RemoveFolder() && env.forgetKnownUser) env.forgetKnownUser(session_.Account().UserId());
}

void KSessionThread::End(SessionResult result, SessionReport reported) {
    KLoginRegistry& registry = session_.Registry();
    const SessionEnvironment& env = registry.Environment();
    if (result != SessionResult::kOk) {
        ui::Log(Format(texts::kSessionError, Code(result)));
        Diag("KLogin end: %s\n", Describe(result).c_str());
        if (reported == SessionReport::kLoggedIn) reported = SessionReport::kFailed;
    }
    if (!session_.Account().Remembered()) CloseForgottenAccount();
    if (session_.LoggedIn()) {
        RequestLogOut(session_);
        bool isMain;
        {
            SharedSessionLock lock(registry.Lock());
            isMain = registry.Main() == &session_;
        }
        if (env.display.watchList && isMain) env.display.watchList->SetLoggedIn(false);
    }
    session_.state_ = kStateIdle;
    session_.Owner().Post(ui::kMsgOperationDone, session_.Kind(), Code(reported));
    registry.Detach(&session_, result == SessionResult::kOk);
    if (env.removeShortcutFiles) env.removeShortcutFiles();
    {
        std::lock_guard lock(endedMutex_);
        ended_ = true;
    }
    endedCv_.notify_all();
}

}  // namespace lintara::client
