#pragma once
// The browser view: a page view with the browser's own controls (address bar, back, forward,
// refresh and the toolbar buttons of extensions) that offers the extension-facing browser of
// BrowserInterfaces.h. It reports navigations (with the form body a page posted) and finished
// documents to the advised sinks, lets an installed user-interface handler see every context
// menu before it opens, and runs an extension's command target when its toolbar button is
// pressed. `nubo browse` and the client's mini browser host extensions in it.
//
// Lives on the Qt user-interface thread. The view is a Qt widget owned by its parent; the
// interface's reference count does not own it (hosts keep it as long as its window lives).

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "platform/page/BrowserInterfaces.h"

class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class QWebEngineProfile;

namespace lintara::page {

class OfflineInterceptor;
class BrowserPage;

struct BrowserViewOptions {
    bool offline = false;        // refuse every request that would leave this machine
    bool navigationBar = true;   // address bar with back, forward and refresh
};

class BrowserView : public QWidget, public IWebBrowser {
public:
    explicit BrowserView(BrowserViewOptions options = {}, QWidget* parent = nullptr);
    ~BrowserView() override;

    // IUnknown: the view answers for IWebBrowser2; its lifetime is the widget's.
    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override;
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }

    // IWebBrowser
    void Navigate(const QUrl& url) override;
    void GoBack() override;
    void GoForward() override;
    void Refresh() override;
    QUrl LocationUrl() override;
    QString DocumentTitle() override;
    QString AppVersion() override;
    QWidget* Window() override { return window(); }
    QWebEngineView* View() override;
    com::HRESULT Advise(IBrowserEvents* sink) override;
    com::HRESULT Unadvise(IBrowserEvents* sink) override;
    com::HRESULT SetUIHandler(IDocHostUIHandler* handler) override;
    IDocHostUIHandler* OwnUIHandler() override;
    IOleCommandTarget* OwnCommandTarget() override;
    std::optional<std::string> Snapshot(SnapshotKind kind, std::string* error) override;
    std::vector<std::optional<std::string>> SetBorders(
        const std::vector<std::pair<int32_t, std::string>>& borders) override;

    // Navigates and waits for the load to end; false when it failed or took longer than timeoutMs.
    bool NavigateAndWait(const QUrl& url, int timeoutMs = 30000);

    // An extension's toolbar button: pressing it runs target's command 0.
    QToolButton* AddToolbarButton(const QString& text, const QIcon& icon, IOleCommandTarget* target);
    QToolButton* ToolbarButton(int index) const;

    // Opens the page's context menu for a point of the viewport, as a right click there does
    // (a right click calls it from the event loop, never from inside the engine's own task).
    void OpenContextMenu(QPoint viewPoint);
    // The menu of the last context menu while it exists.
    QMenu* ContextMenu() const { return contextMenu_; }

    // A stopped page runs no script, timer or media (a closed window's page); it runs again
    // as it was. Only a page that is not on screen can stop.
    void SetPageRunning(bool running);
    bool PageRunning() const;

    // How long every wait for the page may last (the scan of a large page takes long).
    void SetScriptTimeout(int milliseconds) { scriptTimeoutMs_ = milliseconds; }

    QLineEdit* AddressBar() const { return address_; }
    int RefusedRequests() const;

private:
    friend class BrowserPage;
    class OwnHandler;
    void OnBeforeNavigate(const QUrl& url, bool formSubmitted);
    void OnLoadFinished(bool ok);
    void NotifySinks(std::function<void(BrowserView*, IBrowserEvents*)> call);
    void OnFormRecorded(const QUrl& action, const QByteArray& body);
    void BuildStandardMenu(QMenu* menu, bool onLink);

    BrowserViewOptions options_;
    std::unique_ptr<OfflineInterceptor> interceptor_;
    std::unique_ptr<QWebEngineProfile> profile_;
    QWebEngineView* view_ = nullptr;   // child widget
    BrowserPage* page_ = nullptr;      // owned by the view, deleted before profile_
    QToolBar* toolbar_ = nullptr;
    QLineEdit* address_ = nullptr;
    std::vector<QToolButton*> buttons_;
    std::vector<com::ComRef<IOleCommandTarget>> buttonTargets_;
    std::vector<com::ComRef<IBrowserEvents>> sinks_;
    com::ComRef<IDocHostUIHandler> installedHandler_;
    std::unique_ptr<OwnHandler> ownHandler_;
    QPointer<QMenu> contextMenu_;
    int scriptTimeoutMs_ = kDefaultScriptTimeoutMs;
    // The body of the last form that the page posted, until the navigation it starts.
    QUrl formAction_;
    QByteArray formBody_;
};

}  // namespace lintara::page
