#pragma once
// What a browser offers the extension it hosts, and what it calls on it: the counterparts of
// the browser's automation object, its navigation events, the page's user-interface handler
// (the context menu) and the command target of a toolbar button. They are interfaces by id
// (platform/com/Unknown.h) because the host and the extension library are built apart: each
// call runs the implementing side's code. Everything is called on the Qt user-interface thread.

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/Unknown.h"
#include "platform/page/PageScripts.h"

class QMenu;
class QWebEngineView;
class QWidget;

namespace lintara::page {

class IBrowserEvents;
class IDocHostUIHandler;
class IOleCommandTarget;

inline constexpr com::Guid IID_IWebBrowser2 = com::MakeGuid("{D30C1661-CDAF-11D0-8A3E-00C04FC9E26E}");
inline constexpr com::Guid IID_DWebBrowserEvents2 = com::MakeGuid("{34A715A0-6587-11D0-924A-0020AFC7AC4D}");
inline constexpr com::Guid IID_IDocHostUIHandler = com::MakeGuid("{BD3F23C0-D43E-11CF-893B-00AA00BDCE1A}");
inline constexpr com::Guid IID_IOleCommandTarget = com::MakeGuid("{B722BCCB-4E68-101B-A2BC-00AA00404770}");

// The browser (one per window or hosted control).
class IWebBrowser : public com::IUnknown {
public:
    virtual void Navigate(const QUrl& url) = 0;
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    virtual void Refresh() = 0;
    virtual QUrl LocationUrl() = 0;
    // The top-level document's title ("" while it has none).
    virtual QString DocumentTitle() = 0;
    // navigator.appVersion of the engine.
    virtual QString AppVersion() = 0;

    // The browser's window (owner of the extension's windows) and the page's view.
    virtual QWidget* Window() = 0;
    virtual QWebEngineView* View() = 0;

    // The event sink: one at a time per cookie-less connection; Unadvise takes it back.
    virtual com::HRESULT Advise(IBrowserEvents* sink) = 0;
    virtual com::HRESULT Unadvise(IBrowserEvents* sink) = 0;

    // The page's user-interface handler: the extension installs itself (null puts the
    // browser's own back). The browser's own handler and command target are what the
    // extension forwards to.
    virtual com::HRESULT SetUIHandler(IDocHostUIHandler* handler) = 0;
    virtual IDocHostUIHandler* OwnUIHandler() = 0;
    virtual IOleCommandTarget* OwnCommandTarget() = 0;

    // The top-level document's element tree and outlines (platform/page/PageScripts.h).
    virtual std::optional<std::string> Snapshot(SnapshotKind kind, std::string* error) = 0;
    virtual std::vector<std::optional<std::string>> SetBorders(
        const std::vector<std::pair<int32_t, std::string>>& borders) = 0;

protected:
    ~IWebBrowser() = default;
};

// Navigation events.
class IBrowserEvents : public com::IUnknown {
public:
    // Before a top-level navigation; postData holds the form body sent with it, if any.
    virtual void BeforeNavigate2(IWebBrowser* browser, const QUrl& url, const std::optional<QByteArray>& postData) = 0;
    // The document of browser finished loading (also for a frame's browser, which is not
    // the top-level one).
    virtual void DocumentComplete(IWebBrowser* browser, const QUrl& url) = 0;

protected:
    ~IBrowserEvents() = default;
};

// A context menu of the page, before it is shown.
struct ContextMenuRequest {
    QMenu* menu = nullptr;       // the browser's menu; the handler may add entries
    QPoint screenPoint;          // where the menu opens
    QPoint viewPoint;            // the point in the page's viewport
    HitElement element;          // what was right-clicked (an anchor when element.link is set)
};

class IDocHostUIHandler : public com::IUnknown {
public:
    // The browser's own handler shows the menu and returns S_OK; S_FALSE lets the browser
    // show its standard menu.
    virtual com::HRESULT ShowContextMenu(const ContextMenuRequest& request) = 0;

protected:
    ~IDocHostUIHandler() = default;
};

inline constexpr uint32_t OLECMDF_SUPPORTED = 0x1;
inline constexpr uint32_t OLECMDF_ENABLED = 0x2;

struct OleCommand {
    uint32_t id = 0;
    uint32_t flags = 0;
};

class IOleCommandTarget : public com::IUnknown {
public:
    // commands may be null (E_POINTER); count 0 gives E_INVALIDARG.
    virtual com::HRESULT QueryStatus(OleCommand* commands, uint32_t count) = 0;
    virtual com::HRESULT Exec(uint32_t command) = 0;

protected:
    ~IOleCommandTarget() = default;
};

}  // namespace lintara::page
