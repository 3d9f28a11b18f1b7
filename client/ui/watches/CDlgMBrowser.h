#pragma once
// The mini browser: a resizable skinned window around a browser view into which the client
// loads the extension object itself (from its registration, as a browser does), so the
// extension's page scan and context menu work here even where the user's browser loads no
// add-ons. Watches confirmed in it travel through the pipe like any other.
//
// The window is the extension's listener: it hands its own address over as a window handle
// and answers the extension's messages and timers (it handles none of its own). The extension
// lets go of the view and of this window before they go. UI thread only; one per process,
// created on first demand and hidden, not destroyed, when closed.

#include <QPointer>
#include <string>

#include "client/core/account/KInstaller.h"
#include "client/ui/skin/KSkinDlg.h"
#include "common/nubo/NuboInterfaces.h"
#include "platform/com/Unknown.h"
#include "platform/messages/WindowHandle.h"
#include "platform/page/BrowserView.h"
#include "platform/registry/Registry.h"
#include "platform/ui/Timers.h"

class QLineEdit;

namespace lintara::watches {

class CDlgMBrowser : public KSkinDlg<ui::Dialog>, public ui::IWindow {
public:
    // paths: where the extension's builds are, for registering them when creation fails.
    CDlgMBrowser(registry::Registry& reg, account::InstallPaths paths, page::BrowserViewOptions viewOptions = {},
                 QWidget* parent = nullptr);
    ~CDlgMBrowser() override;

    void OnInitDialog() override;

    page::BrowserView* Browser() const { return view_; }
    // The extension's automation interface; null without one.
    browser::IIMyIF* Automation() const { return automation_.get(); }
    bool HasExtension() const { return static_cast<bool>(extension_); }
    // Why the extension could not be created ("" when it was).
    const std::string& ExtensionError() const { return extensionError_; }

    void OnGo();
    void OnShowAvailables();

    // ui::IWindow: the window's handle as the extension holds it.
    int64_t SendMessage(unsigned id, int64_t wParam, int64_t lParam) override;
    void SetTimer(int id, int milliseconds) override { timers_.SetTimer(id, milliseconds); }
    void KillTimer(int id) override { timers_.KillTimer(id); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void CreateExtension();
    void FollowLocation();

    registry::Registry& reg_;
    account::InstallPaths paths_;
    page::BrowserViewOptions viewOptions_;
    page::BrowserView* view_ = nullptr;  // child
    QLineEdit* address_ = nullptr;       // child
    com::ComRef<com::IObjectWithSite> extension_;
    com::ComRef<browser::IIMyIF> automation_;
    std::string extensionError_;
    ui::TimerSet timers_;
};

}  // namespace lintara::watches
