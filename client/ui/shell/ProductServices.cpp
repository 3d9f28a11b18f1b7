#include "client/ui/shell/ProductServices.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "client/core/account/Autostart.h"
#include "client/core/account/DataFolders.h"
#include "client/core/account/KInstaller.h"
#include "client/core/account/SettingsStore.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/KPushDispatch.h"
#include "client/core/service/KRunner.h"
#include "client/core/service/PathRegistration.h"
#include "client/core/service/ServiceAddress.h"
#include "client/core/service/Subscription.h"
#include "client/core/service/WatchOperations.h"
#include "client/core/shell/KNamedPipeThread.h"
#include "client/core/shell/ShellState.h"
#include "client/core/shell/WatchIntake.h"
#include "client/core/watches/AccountHistory.h"
#include "client/ui/account/AccountTexts.h"
#include "client/ui/account/CDlgChoseWeibo.h"
#include "client/ui/account/CDlgSmsSubscribe.h"
#include "client/ui/account/CDlgSysConfig.h"
#include "client/ui/account/CDlgUserInfo.h"
#include "client/ui/account/DefaultBrowser.h"
#include "client/ui/account/EngineProxy.h"
#include "client/ui/account/OpenPage.h"
#include "client/ui/account/PaidDialogs.h"
#include "client/ui/shell/CKWardexDlg.h"
#include "client/ui/shell/CrashReports.h"
#include "client/ui/watches/CDlgAddItem.h"
#include "client/ui/watches/CDlgDisablePaths.h"
#include "client/ui/watches/CDlgHistoryLog.h"
#include "client/ui/watches/CDlgHtmlNofity.h"
#include "client/ui/watches/CDlgMyF.h"
#include "client/ui/watches/MessageViews.h"
#include "client/ui/watches/NotificationSound.h"
#include "client/ui/watches/WatchListView.h"
#include "common/text/Utf.h"
#include "platform/home/ProgramHome.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/Reporter.h"
#include "platform/registry/Registry.h"
#include "platform/ui/HtmlLabel.h"

namespace lintara::shell {
namespace {

// Runs fn on the UI thread, later; from worker threads that must not touch windows.
void OnUiThread(std::function<void()> fn) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// The tray's pending notifications, as the dispatch reports them on the UI thread.
class TrayBlinker : public client::ITrayBlinker {
public:
    explicit TrayBlinker(QPointer<CKWardexDlg>& window) : window_(window) {}
    void AddPending(int kind, uint64_t watchId) override {
        if (window_) window_->AddPendingNotification(kind, watchId);
    }

private:
    QPointer<CKWardexDlg>& window_;
};

// The dispatch refreshes the account page through this when a pushed quota arrives. It holds
// the session lock then, and the page's refresh takes it too (a writer waiting between the two
// would stall both), so the refresh is posted.
class AccountViewAdapter : public client::IAccountView {
public:
    explicit AccountViewAdapter(QPointer<account::CDlgUserInfo>& page) : page_(page) {}
    void Refresh() override {
        QPointer<account::CDlgUserInfo> page = page_;
        OnUiThread([page] {
            if (page) page->Refresh();
        });
    }

private:
    QPointer<account::CDlgUserInfo>& page_;
};

// The dispatch refreshes the history window through this; the window itself is made later,
// with the main window.
class HistoryViewAdapter : public client::IHistoryView {
public:
    void RefreshIfFirstPage() override {
        if (window) window->RefreshIfFirstPage();
    }
    QPointer<watches::CDlgHistoryLog> window;
};

// The intake's view of the main session: its watch table by path hash, the watch list, the
// runner queue. One adapter serves one message, so the row the watch got travels from AddWatch
// to its registration job here.
class IntakeSessionAdapter : public IntakeSession {
public:
    IntakeSessionAdapter(client::KLoginRegistry& registry, watches::WatchListView& list)
        : registry_(registry), list_(list) {}

    bool HasWatch(uint64_t pathHash) override {
        client::SharedSessionLock lock(registry_.Lock());
        client::KLogin* main = registry_.Main();
        if (!main) return false;
        // The runner thread may be entering a registered watch meanwhile.
        std::lock_guard watches(main->WatchesMutex());
        return main->Watches().HasHash(pathHash);
    }
    void AddWatch(const PipeWatchRecord& record, const PipeListItem&) override {
        listItem_ = list_.AddNew(RecordOf(record));
    }
    void QueuePathPoster(std::unique_ptr<KStrPacker> packet, PipeWatchRecord record, PipeListItem) override {
        auto job = std::make_unique<client::KPathJob>();
        job->packet = std::move(*packet);
        job->record = RecordOf(record);
        job->record.listItem = listItem_;
        // The runner has stopped (the client is exiting): the row goes with the job.
        if (!list_.QueueRegistration(std::move(job))) list_.RemoveItem(listItem_);
    }

private:
    static client::KWatchRecord RecordOf(const PipeWatchRecord& pipe) {
        client::KWatchRecord record;
        record.name = text::Utf16ToUtf8(pipe.name);
        record.address = text::Utf16ToUtf8(pipe.displayUrl);
        record.shortcut = pipe.shortCut;
        record.hash = pipe.pathHash;
        return record;
    }

    client::KLoginRegistry& registry_;
    watches::WatchListView& list_;
    client::WatchListItem listItem_ = client::kNoListItem;
};

class IntakeHostAdapter : public IntakeHost {
public:
    IntakeHostAdapter(client::KLoginRegistry& registry, watches::WatchListView& list, QPointer<CKWardexDlg>& window)
        : registry_(registry), list_(list), window_(window) {}

    std::shared_ptr<IntakeSession> CurrentSession() override {
        if (!registry_.MainSession()) return nullptr;
        return std::make_shared<IntakeSessionAdapter>(registry_, list_);
    }
    bool MainWindowExists() override { return ui::MainWindow().IsWindow(); }
    void StartExitSequence() override {
        QPointer<CKWardexDlg>* window = &window_;
        OnUiThread([window] {
            if (*window) (*window)->StartExit();
        });
    }
    void EndProcessNow() override { std::_Exit(0); }
    // The box goes to the user-interface thread without the pipe thread waiting for an answer.
    void ShowBox(const std::u16string& text, const std::u16string& caption, unsigned style) override {
        OnUiThread([text, caption, style] { ui::ShowMessageBox(text, caption, style); });
    }

private:
    client::KLoginRegistry& registry_;
    watches::WatchListView& list_;
    QPointer<CKWardexDlg>& window_;
};

}  // namespace

struct ProductServices::Parts {
    // Calls posted from worker threads to the parts run in its context: destroyed last, it takes
    // the calls not yet run with it.
    QObject uiContext;
    QPointer<CKWardexDlg> window;
    TrayBlinker blinker{window};
    // The message windows, before the registry: the sessions' dispatch reports to them.
    HistoryViewAdapter historyView;
    watches::PopupView popups;
    watches::NotificationSound sound;
    watches::ChatWindows chats;
    std::unique_ptr<watches::CDlgHistoryLog> historyDialog;  // made with the main window
    // Before the registry: the sessions report to it from their first call on.
    watches::WatchListView watchList;
    QPointer<watches::CDlgMyF> watchPage;
    std::unique_ptr<client::KLoginRegistry> registry;
    std::unique_ptr<client::KPushDispatch> dispatch;
    client::RunnerThread runner;
    bool runnerStarted = false;
    std::unique_ptr<IntakeHostAdapter> intakeHost;
    std::unique_ptr<KWatchIntake> intake;
    KNamedPipeThread pipe;
    account::AccountContext account;
    QPointer<account::CDlgUserInfo> accountPage;
    AccountViewAdapter accountView{accountPage};
    std::vector<std::string> knownUsers;  // UI thread
    // The add-watch guide with its mini browser, made on the first press of the watch list's
    // button; the registry it reads goes after it.
    std::unique_ptr<registry::Registry> guideRegistry;
    std::unique_ptr<watches::AddWatchGuide> addWatchGuide;
};

ProductServices::ProductServices() : parts_(std::make_unique<Parts>()) {
    // The links of every label open the way the client's other links do.
    ui::SetLinkOpener([](const std::string& address) { account::OpenWebPage(address); });
    // Every request carries the version the shell shows, not the request layer's fallback.
    client::SetClientVersion(ClientVersionText());
    client::SessionEnvironment env;
    env.display.tray = &parts_->blinker;
    env.display.history = &parts_->historyView;
    env.display.popup = &parts_->popups;
    env.display.sound = &parts_->sound;
    env.display.chat = &parts_->chats;
    env.display.account = &parts_->accountView;
    env.removeShortcutFiles = [] { account::RemoveTemporaryShortcutFiles(); };
    env.display.watchList = &parts_->watchList;
    QPointer<CKWardexDlg>* window = &parts_->window;
    // A refused forced login asks for the exit from its session thread.
    env.startExit = [window] {
        OnUiThread([window] {
            if (*window) (*window)->StartExit();
        });
    };
    env.openHistory = [](client::KLogin& session,
                         client::HistoryFailure* failure) -> std::unique_ptr<client::IHistoryWriter> {
        return watches::AccountHistory::Open(session, failure);
    };
    env.storedLastId = watches::StoredLastIdOf;
    // The login form's account list; the sessions report from their threads.
    Parts* parts = parts_.get();
    env.knownUsers = [parts](const std::vector<std::string>& ids) {
        OnUiThread([parts, ids] {
            parts->knownUsers.insert(parts->knownUsers.end(), ids.begin(), ids.end());
            if (parts->accountPage) parts->accountPage->LoginForm()->AddKnownUsers(ids);
        });
    };
    env.forgetKnownUser = [parts](const std::string& id) {
        OnUiThread([parts, id] {
            std::erase(parts->knownUsers, id);
            if (parts->accountPage) parts->accountPage->LoginForm()->ForgetKnownUser(id);
        });
    };
    parts_->registry = std::make_unique<client::KLoginRegistry>(std::move(env));
    parts_->chats.SetRegistry(parts_->registry.get());
    parts_->popups.SetHooks(MessageHooks());
    parts_->watchList.SetRegistry(parts_->registry.get());
    // A chat window goes with its watch's record; the check runs on the UI thread, without the
    // session lock the change may have been made under.
    parts_->watchList.SetWatchesMayHaveGone([parts] {
        QMetaObject::invokeMethod(&parts->uiContext, [parts] { parts->chats.CloseWindowsOfGoneWatches(); },
                                  Qt::QueuedConnection);
    });
    watches::SetProcessWatchList(&parts_->watchList);
    parts_->account.registry = parts_->registry.get();
    parts_->account.openPaymentPage = [this](const std::string& url) { OpenWebPage(url); };
    parts_->account.chooseWatchesToRemove = [](QWidget* parent, const std::u16string& prompt, int surplus) {
        return watches::AskWhichWatchesToRemove(parent, prompt, surplus) != watches::CDlgDisablePaths::kCancelResult;
    };
    parts_->account.clearWatchList = [parts] { parts->watchList.Clear(); };
    parts_->account.refreshSubscriptions = [parts] {
        if (parts->watchPage) parts->watchPage->RefreshAllSubscriptions();
    };
    // The SMS dialog's phone operations mark the watches they changed on the page.
    parts_->account.watchRows = parts_->watchList.Rows();
    parts_->dispatch =
        std::make_unique<client::KPushDispatch>(*parts_->registry, parts_->registry->Environment().display);
    parts_->intakeHost = std::make_unique<IntakeHostAdapter>(*parts_->registry, parts_->watchList, parts_->window);
    parts_->intake = std::make_unique<KWatchIntake>(*parts_->intakeHost);
    parts_->intake->SetStopFlag(&parts_->pipe.ExitRequested());
}

ProductServices::~ProductServices() {
    ui::SetLinkOpener({});
    // Pop-ups still on the screen reach the registry and the windows through these parts.
    watches::CDlgHtmlNofity::DestroyAll();
    parts_->pipe.Stop();
    parts_->registry->StopAll();
    parts_->runner.Quit();
    if (parts_->runnerStarted) parts_->runner.Join();
    client::SetProcessRunnerThread(nullptr);
    account::AppSettings().SetMainSessionTarget(nullptr);
    parts_->dispatch.reset();
    parts_->registry.reset();  // waits for the session threads
    client::SetProcessRegistry(nullptr);
}

void ProductServices::AttachMainWindow(CKWardexDlg* window) {
    parts_->window = window;
    parts_->chats.SetOwner(window);
}

void ProductServices::LoadConfiguration() {
    account::LoadAppSettings();
    account::ApplyProxyChoiceToEngine(account::ApplyProxy());
}

void ProductServices::EnsureDataFolders() {
    account::EnsureDataFolders();
}

void ProductServices::OfferCrashReports() {
    std::error_code ec;
    std::filesystem::path home = std::filesystem::current_path(ec);
    if (!ec) OfferCrashReportsOnceRunning(home, LastLoggedInUserId());
}

void ProductServices::StartPipeServer() {
    KWatchIntake* intake = parts_->intake.get();
    parts_->pipe.Start([intake](std::string_view body) { return intake->Handle(body); });
}

void ProductServices::StartMainSession(const ui::TargetHandle& owner) {
    client::SetProcessRegistry(parts_->registry.get());
    // The settings store writes account keys into the main session's document.
    account::AppSettings().SetMainSessionTarget(
        std::shared_ptr<account::MainSessionSettingsTarget>(parts_->registry.get(), [](auto*) {}));
    parts_->registry->StartMainSession(owner);
}

void ProductServices::StartRunner() {
    client::SetProcessRunnerThread(&parts_->runner);
    parts_->runner.Start();
    parts_->runnerStarted = true;
}

void ProductServices::SaveUserSettings() {
    parts_->registry->SaveUserSettings();
}

void ProductServices::StopSessionsAndRunner() {
    parts_->registry->StopAll();
    parts_->runner.Quit();
}

void ProductServices::WakePipeThread() {
    parts_->pipe.RequestStop();
}

void ProductServices::SaveConfiguration() {
    account::SaveSettings();
}

bool ProductServices::WorkersEnded() {
    return parts_->registry->AllEnded() && (!parts_->runnerStarted || parts_->runner.Ended()) &&
           parts_->pipe.Ended();
}

client::IPushDispatch* ProductServices::PushDispatch() { return parts_->dispatch.get(); }

bool ProductServices::IconBlinkDisabled() {
    return account::AppSettings().Current().disableIconBlink != 0;
}

void ProductServices::MainSessionReportsTo(const ui::TargetHandle& window) {
    client::SharedSessionLock lock(parts_->registry->Lock());
    if (client::KLogin* main = parts_->registry->Main()) main->SetOwner(window);
}

void ProductServices::RefreshAccountPage() {
    if (parts_->accountPage) parts_->accountPage->Refresh();
}

QWidget* ProductServices::CreateWatchListPage(QWidget* parent) {
    Parts* parts = parts_.get();
    watches::WatchListHooks hooks;
    // The page's button shows the history without bringing it to the front (the tray does that).
    hooks.showHistoryFirstPage = [parts] {
        if (parts->historyView.window) parts->historyView.window->ShowCommand(false);
    };
    hooks.openChat = [this](uint64_t pathId) { OpenChatWindow(pathId); };
    hooks.openWatchPage = [](const client::KWatchRecord& watch) { account::OpenWatchPage(watch); };
    hooks.openSmsDialog = [parts](client::WatchListItem rowKey, int kind) {
        std::optional<uint64_t> pathId;
        if (auto row = parts->watchList.Rows()->Find(rowKey); row && row->state == client::kRowRegistered)
            pathId = row->pathId;
        account::CDlgSmsSubscribe dialog(parts->account, kind, pathId, parts->watchPage);
        return dialog.DoModal() == QDialog::Accepted;
    };
    hooks.showRechargeDialog = [parts] {
        ui::TargetHandle owner = parts->watchPage ? parts->watchPage->Handle() : ui::TargetHandle();
        account::CDlgRecharge dialog(parts->account, owner, parts->watchPage);
        dialog.DoModal();
    };
    hooks.refreshAccountPage = [this] { RefreshAccountPage(); };
    hooks.showAddWatchGuide = [parts] {
        if (!parts->addWatchGuide) {
            parts->guideRegistry = std::make_unique<registry::Registry>(registry::Registry::Default());
            parts->addWatchGuide =
                std::make_unique<watches::AddWatchGuide>(*parts->guideRegistry, account::DefaultInstallPaths());
            parts->addWatchGuide->openWebPage = [](const std::string& url) { account::OpenInDefaultBrowser(url); };
        }
        parts->addWatchGuide->Run(parts->watchPage);
    };
    auto* page = ui::MakeChild<watches::CDlgMyF>(parent, -1, *parts_->registry, parts_->watchList, std::move(hooks));
    parts_->watchPage = page;
    return page;
}

QWidget* ProductServices::CreateAccountPage(QWidget* parent) {
    auto* page = ui::MakeChild<account::CDlgUserInfo>(parent, -1, parts_->account, nullptr);
    page->LoginForm()->AddKnownUsers(parts_->knownUsers);
    parts_->accountPage = page;
    return page;
}

void ProductServices::ShowSettingsDialog(QWidget* owner) {
    registry::Registry reg = registry::Registry::Default();
    account::CDlgSysConfig dlg(account::AppSettings(), reg, home::ProgramPath(), account::XdgAutostartDir(), owner);
    dlg.DoModal();
}

std::optional<bool> ProductServices::Install() {
    registry::Registry reg = registry::Registry::Default();
    return account::KInstaller(reg, account::DefaultInstallPaths()).Install();
}

std::optional<bool> ProductServices::Uninstall() {
    registry::Registry reg = registry::Registry::Default();
    account::KInstaller(reg, account::DefaultInstallPaths()).Uninstall();
    return true;
}

std::optional<bool> ProductServices::GrantPermissions() {
    registry::Registry reg = registry::Registry::Default();
    return account::KInstaller(reg, account::DefaultInstallPaths()).GrantPermissions();
}

std::string ProductServices::ServiceWebHost() {
    std::string base = client::WebBaseUrl();
    constexpr std::string_view kScheme = "http://";
    if (base.starts_with(kScheme)) base.erase(0, kScheme.size());
    return base;
}

watches::MessageHooks ProductServices::MessageHooks() {
    Parts* parts = parts_.get();
    watches::MessageHooks hooks;
    hooks.registry = parts->registry.get();
    hooks.showHistory = [parts](bool foreground) {
        if (parts->historyView.window) parts->historyView.window->ShowCommand(foreground);
    };
    hooks.share = [parts](const std::u16string& text) { account::OpenShareWindow(text, parts->window); };
    hooks.raiseLimit = [parts] {
        if (parts->accountPage) parts->accountPage->OnCommand(account::kIdRaiseLimit);
    };
    hooks.postRaiseLimit = [parts] {
        QPointer<account::CDlgUserInfo> page = parts->accountPage;
        if (page) QMetaObject::invokeMethod(page, [page] {
            if (page) page->OnCommand(account::kIdRaiseLimit);
        }, Qt::QueuedConnection);
    };
    return hooks;
}

void ProductServices::CreateHistoryDialog() {
    // Owned by the desktop (no parent), hidden until asked for; the exit destroys it.
    auto dialog = std::make_unique<watches::CDlgHistoryLog>(MessageHooks());
    dialog->Create();
    QPointer<CKWardexDlg> window = parts_->window;
    dialog->OnClosed([window] {
        if (window && !window->isVisible()) window->MarkHiddenByUser();
    });
    parts_->historyView.window = dialog.get();
    parts_->historyDialog = std::move(dialog);
}

bool ProductServices::ShowHistoryDialog() {
    if (!parts_->historyView.window) return false;
    parts_->historyView.window->ShowCommand(true);
    return true;
}

void ProductServices::DestroyHistoryDialog() {
    parts_->historyDialog.reset();
    parts_->chats.CloseAll();
}

bool ProductServices::OpenChatWindow(uint64_t watchId) { return parts_->chats.Open(watchId); }

void ProductServices::OpenWebPage(const std::string& url) { account::OpenWebPage(url); }

}  // namespace lintara::shell
