#pragma once
// The product's wiring of the parts behind the shell: the configuration store, the login
// sessions with the pushed-message dispatch, the request runner thread, the pipe server with
// the watch intake, and the history store.

#include <memory>

#include "client/ui/shell/ShellServices.h"
#include "client/ui/watches/MessageHooks.h"

namespace lintara::shell {

class ProductServices : public ShellServices {
public:
    ProductServices();
    // Ends the pipe thread, the runner and every session, waiting for their threads.
    ~ProductServices() override;

    void AttachMainWindow(CKWardexDlg* window) override;

    void LoadConfiguration() override;
    void EnsureDataFolders() override;
    void OfferCrashReports() override;
    void StartPipeServer() override;
    void StartMainSession(const ui::TargetHandle& owner) override;
    void StartRunner() override;

    void SaveUserSettings() override;
    void StopSessionsAndRunner() override;
    void WakePipeThread() override;
    void SaveConfiguration() override;
    bool WorkersEnded() override;

    client::IPushDispatch* PushDispatch() override;
    bool IconBlinkDisabled() override;
    void MainSessionReportsTo(const ui::TargetHandle& window) override;
    void RefreshAccountPage() override;

    QWidget* CreateWatchListPage(QWidget* parent) override;
    QWidget* CreateAccountPage(QWidget* parent) override;
    void ShowSettingsDialog(QWidget* owner) override;
    void CreateHistoryDialog() override;
    bool ShowHistoryDialog() override;
    void DestroyHistoryDialog() override;
    bool OpenChatWindow(uint64_t watchId) override;
    // Every page the shell opens goes through the client's one opener.
    void OpenWebPage(const std::string& url) override;

    // The host the request service uses (fc.txt or the built-in default), so the feedback
    // page opens on the same service the client talks to.
    std::string ServiceWebHost() override;

    std::optional<bool> Install() override;
    std::optional<bool> Uninstall() override;
    std::optional<bool> GrantPermissions() override;

private:
    // What the message windows reach: the registry, the history window, sharing, raising the limit.
    watches::MessageHooks MessageHooks();

    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace lintara::shell
