#pragma once
// The add-watch guide: before it shows, it makes sure the browser extension is registered and
// enabled (asking to repair it when not), then explains how a watch is made and offers the
// user's browser or the client's own mini browser. AddWatchGuide is what the watch list's
// button runs: the guide modally, then the way the user chose. UI thread only.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "client/core/account/KInstaller.h"
#include "client/core/watches/ExtensionCheck.h"
#include "client/ui/skin/KSkinDlg.h"
#include "platform/page/BrowserView.h"
#include "platform/registry/Registry.h"

namespace lintara::watches {

class CDlgMBrowser;

class CDlgAddItem : public KSkinDlg<ui::Dialog> {
public:
    // The results of the modal run: the button pressed.
    static constexpr int kResultSystemBrowser = 1;
    static constexpr int kResultMiniBrowser = 1077;
    static constexpr int kResultClose = 2;

    CDlgAddItem(registry::Registry& reg, account::KInstaller& installer, QWidget* parent = nullptr);
    void OnInitDialog() override;
    // The extension as found when the guide opened (before any repair).
    const ExtensionState& FoundState() const { return found_; }

private:
    void EnsureExtension();

    registry::Registry& reg_;
    account::KInstaller& installer_;
    ExtensionState found_;
};

class AddWatchGuide {
public:
    AddWatchGuide(registry::Registry& reg, account::InstallPaths paths, page::BrowserViewOptions viewOptions = {});
    ~AddWatchGuide();
    AddWatchGuide(const AddWatchGuide&) = delete;
    AddWatchGuide& operator=(const AddWatchGuide&) = delete;

    // Runs the guide over parent and acts on its answer.
    void Run(QWidget* parent);
    // Creates the mini browser when there is none, then shows it.
    CDlgMBrowser* ShowMiniBrowser();
    CDlgMBrowser* MiniBrowser() const;

    account::KInstaller& Installer() { return installer_; }
    // Opens a page in the user's browser (the product's page opener).
    std::function<void(const std::string&)> openWebPage;

private:
    registry::Registry& reg_;
    account::InstallPaths paths_;
    page::BrowserViewOptions viewOptions_;
    account::KInstaller installer_;
    std::unique_ptr<CDlgMBrowser> miniBrowser_;  // a top-level window, kept once made
};

}  // namespace lintara::watches
