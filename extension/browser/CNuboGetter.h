#pragma once
// CNuboGetter: the extension object a browser creates per window (or per hosted browser
// control). Sited on a browser, it follows its navigations (recording the form bodies that
// pages post), takes over the page's context menu to offer "关注这些链接" or "提示可关注链接",
// outlines watchable links, opens the confirmation dialog and hands confirmed watches to the
// client; its toolbar button opens a small menu.
//
// Everything runs on the browser's user-interface thread; the reference count is that
// thread's alone. The object lives while the browser (or a host) holds a reference; its
// dialogs hold a plain pointer to it and are destroyed with it.

#include <QPointer>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/analysis/KLinkFinder.h"
#include "common/cipher/PipeCipher.h"
#include "common/dom/Node.h"
#include "common/nubo/NuboInterfaces.h"
#include "extension/browser/KListDlg.h"
#include "extension/browser/KPromtDlg.h"
#include "extension/browser/PageQueue.h"
#include "platform/messages/WindowHandle.h"
#include "platform/page/BrowserInterfaces.h"

class QMenu;
class QWidget;

namespace lintara::browser {

class CNuboGetter final : public com::IObjectWithSite,
                          public page::IBrowserEvents,
                          public page::IDocHostUIHandler,
                          public page::IOleCommandTarget,
                          public INuboGetter,
                          public IIMyIF {
public:
    CNuboGetter();
    CNuboGetter(const CNuboGetter&) = delete;
    CNuboGetter& operator=(const CNuboGetter&) = delete;

    // IUnknown (one implementation for every base).
    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override;
    uint32_t AddRef() override { return ++refs_; }
    uint32_t Release() override;

    // IObjectWithSite
    com::HRESULT SetSite(com::IUnknown* site) override;
    com::HRESULT GetSite(const com::Guid& iid, void** out) override;

    // Browser events
    void BeforeNavigate2(page::IWebBrowser* browser, const QUrl& url, const std::optional<QByteArray>& postData) override;
    void DocumentComplete(page::IWebBrowser* browser, const QUrl& url) override;

    // The page's context menu
    com::HRESULT ShowContextMenu(const page::ContextMenuRequest& request) override;

    // The toolbar button
    com::HRESULT QueryStatus(page::OleCommand* commands, uint32_t count) override;
    com::HRESULT Exec(uint32_t command) override;

    com::HRESULT Test() override { return com::S_OK; }

    // Automation. In run mode the object walks the host's page queue: each page is loaded,
    // its stored paths evaluated once the document is complete, and the links found sent to
    // the listener window; a page that takes longer than the time-out gets the listener a tick
    // of its navigation timer, and the host decides what follows.
    com::HRESULT SetRunMode(int32_t mode) override;
    com::HRESULT SetQueue(const com::Variant& queue) override;
    com::HRESULT StopRunning() override { return com::S_OK; }
    com::HRESULT SetInterval(int32_t) override { return com::S_OK; }
    com::HRESULT SetTimeout(int32_t timeout) override;
    com::HRESULT SetListener(const com::Variant& listener) override;
    com::HRESULT SetHistoryHash(const com::Variant& hash) override;
    com::HRESULT ShowAllAvailables() override;

    int32_t RunMode() const { return runMode_; }
    int64_t HistoryHash() const { return historyHash_; }

    // Shared with the dialogs.
    void ClosePageInteraction();
    void RemoveOutlines();
    void OutlineFoundLinks();
    // Opens (or refills) the confirmation dialog for the clicked node.
    void OpenConfirmation(const dom::NodeRef& node);
    // The dialog's OK: sends the watch with the dialog's name. Returns the SendWatch result.
    int SendWatchFromDialog(const std::u16string& name);
    void ForgetListDialog() { listDlg_ = nullptr; }
    QWidget* BrowserWindow() const;

    analysis::KLinkFinder& Finder() { return finder_; }
    analysis::KFoundLinkList& FoundLinks() { return foundLinks_; }
    int& Method() { return method_; }
    int& NoTitleDup() { return noTitleDup_; }
    const dom::Node*& Container() { return container_; }
    int& Level() { return level_; }
    KListDlg* ListDialog() const { return listDlg_; }
    KPromtDlg* PromptDialog() const { return promptDestroyed_ ? nullptr : promptDlg_.data(); }
    const std::map<std::u16string, std::string>& FormBodies() const { return formBodies_; }
    const std::string& PageUrl() const { return pageUrl_; }

private:
    ~CNuboGetter();
    // The menu entry for the clicked anchor (a command id), deciding with a fresh document.
    int ChooseEntry();
    void InsertEntry(QMenu* menu, int command);
    void ActOnEntry(int command);
    std::shared_ptr<const dom::Document> RefreshDocument(page::SnapshotKind kind);
    int StartNextPage();
    int FindNewLinks();

    uint32_t refs_ = 0;
    com::ComRef<com::IUnknown> site_;
    com::ComRef<page::IWebBrowser> browser_;
    bool eventsAdvised_ = false;
    bool handlerInstalled_ = false;
    int newBrowser_ = 0;
    std::shared_ptr<const dom::Document> document_;
    com::ComRef<page::IDocHostUIHandler> siteUIHandler_;
    com::ComRef<page::IOleCommandTarget> siteCommandTarget_;
    std::optional<int32_t> clickedAnchor_;
    dom::NodeRef clickedNode_;
    int chosenEntry_ = 0;
    analysis::KLinkFinder finder_;
    analysis::KFoundLinkList foundLinks_;
    std::vector<std::optional<std::string>> savedBorders_;
    std::u16string pageTitle_;
    std::string pageUrl_;
    const dom::Node* container_ = nullptr;
    int level_ = -1;
    int method_ = analysis::kItemMethod;
    int noTitleDup_ = 0;
    QPointer<KListDlg> listDlg_;
    QPointer<KPromtDlg> promptDlg_;
    int promptDestroyed_ = 1;
    std::map<std::u16string, std::string> formBodies_;
    cipher::CipherState cipherState_;
    // Run mode; the queue, its path sets and the listener are the host's.
    int32_t runMode_ = 0;
    int32_t timeout_ = 0;
    KPageQueue* queue_ = nullptr;
    int64_t historyHash_ = 0;
    ui::IWindow* listener_ = nullptr;
    const analysis::KPathSet* currentPathSet_ = nullptr;
    std::u16string currentUrl_;
};

}  // namespace lintara::browser
