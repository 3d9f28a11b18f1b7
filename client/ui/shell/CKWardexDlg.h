#pragma once
// The main window: three tabs ("我的关注", "用户", "关于"), the HTML status line, the hidden
// log page, the tray icon with its menu and its blinking, the messages through which worker
// threads report, and the exit sequence that waits for every worker thread.

#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>

#include <functional>
#include <memory>

#include "client/core/shell/PendingNotifications.h"
#include "client/ui/shell/ShellServices.h"
#include "client/ui/skin/KSkinDlg.h"
#include "platform/messages/Tray.h"
#include "platform/ui/HtmlLabel.h"
#include "platform/ui/Menu.h"
#include "platform/ui/QtMessageTarget.h"
#include "platform/ui/Timers.h"

namespace lintara::shell {

// The log page (resource 109): an edit with the lines and "清空". Created, never shown as a tab.
class CMyLog : public ui::Dialog {
public:
    explicit CMyLog(QWidget* parent = nullptr);
    // Appends at the end; UI thread only (the log sink hands lines over).
    void Append(const std::u16string& line);
    QString Text() const;

private:
    QPlainTextEdit* edit_;
};

class CKWardexDlg : public KSkinDlg<ui::Dialog> {
public:
    CKWardexDlg(ShellServices& services, ui::TrayIcon& tray, QWidget* parent = nullptr);
    ~CKWardexDlg() override;

    void OnInitDialog() override;
    ui::TargetHandle Handle() const { return mail_.Handle(); }

    // Commands: buttons, tray menu and system menu.
    void OnCommand(int id);
    // A pending notification from the pushed-message handling; starts the blinking.
    void AddPendingNotification(int32_t kind, uint64_t watchId);
    void StopBlinking();
    // The exit sequence; runs once.
    void StartExit();
    // What the last tick of timer 1 calls; ends the event loop by default.
    void SetQuitHandler(std::function<void()> quit) { quit_ = std::move(quit); }

    bool HiddenByUser() const { return hiddenByUser_; }
    // A window of the client closed while this one was hidden: keep it hidden.
    void MarkHiddenByUser() { hiddenByUser_ = true; }
    bool Blinking() const { return blinking_; }
    bool ExitStarted() const { return exitStarted_; }
    size_t PendingCount() const { return pending_.Size(); }
    std::u16string StatusHtml() const { return statusLine_ ? statusLine_->Html() : std::u16string(); }
    QTabWidget* Tabs() const { return tabs_; }
    CMyLog* LogPage() const { return log_.get(); }
    QMenu* TrayMenu() const { return trayMenu_.get(); }
    QMenu* SystemMenu() const { return systemMenu_.get(); }
    bool TimerActive(int id) const { return timers_.IsActive(id); }

    void SysCommand(int command) override;

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void BuildControls();
    // The tab pages: the watch list, the account, the about page.
    void AddTabPages();
    void StartLog();
    void OnMessage(ui::PostedMessage& m);
    void OnTrayCallback(long event);
    void OnOperationDone(long result);
    void OnTimer(int id);
    void ApplyLoginState(bool loggedIn);
    int StateIcon() const;
    void RestoreWindow();
    void HideByUser();

    ShellServices& services_;
    client::IPushDispatch* dispatch_;  // 1054 goes straight here
    ui::TrayIcon& tray_;
    ui::QtMessageTarget mail_;
    ui::TimerSet timers_;
    PendingNotifications pending_;
    QTabWidget* tabs_ = nullptr;
    ui::HtmlLabel* statusLine_ = nullptr;
    std::unique_ptr<CMyLog> log_;
    std::unique_ptr<QMenu> trayMenu_;
    std::unique_ptr<QMenu> systemMenu_;
    std::function<void()> quit_;
    bool hiddenByUser_ = false;
    bool blinking_ = false;
    bool blinkPhase_ = false;
    bool exitStarted_ = false;
    bool loggedIn_ = false;
};

}  // namespace lintara::shell
