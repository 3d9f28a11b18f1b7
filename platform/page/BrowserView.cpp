#include "platform/page/BrowserView.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include "platform/page/OfflineInterceptor.h"

namespace lintara::page {
namespace {

// Marks the console lines by which the form recorder reports; page scripts run in another
// world and cannot forge them.
constexpr char kFormReportPrefix[] = "\x01lintara-form\x01";

// Records the body of every form the page posts, in the isolated world, reading the form
// through the prototypes' own getters (a control named "action" or "method" would shadow
// the form's properties). Only url-encoded and plain bodies are kept: what a form body
// recorded for a watch can replay.
constexpr char kFormRecorder[] = R"JS(
(function () {
  if (window.__lintaraForms) return;
  window.__lintaraForms = true;
  var attr = Element.prototype.getAttribute;
  var action = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, 'action').get;
  window.addEventListener('submit', function (e) {
    var form = e.target;
    if (!(form instanceof HTMLFormElement)) return;
    if (String(attr.call(form, 'method') || 'get').toLowerCase() !== 'post') return;
    var type = String(attr.call(form, 'enctype') || '').toLowerCase();
    if (type && type !== 'application/x-www-form-urlencoded' && type !== 'text/plain') return;
    var data = new FormData(form);
    if (e.submitter && e.submitter.name) data.append(e.submitter.name, e.submitter.value);
    console.log('\u0001lintara-form\u0001' + JSON.stringify({ action: action.call(form),
                                                              body: new URLSearchParams(data).toString() }));
  }, true);
})();
)JS";

}  // namespace

// The page of the view: reports navigations and the form recorder's lines to the view, and
// keeps new windows inside it (a browser window with one tab).
class BrowserPage : public QWebEnginePage {
public:
    BrowserPage(QWebEngineProfile* profile, BrowserView* owner) : QWebEnginePage(profile, owner), owner_(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (isMainFrame) owner_->OnBeforeNavigate(url, type == NavigationTypeFormSubmitted);
        return true;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return this; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override {
        static const QString prefix = QString::fromLatin1(kFormReportPrefix);
        if (!message.startsWith(prefix)) return;
        const QJsonObject o = QJsonDocument::fromJson(message.mid(prefix.size()).toUtf8()).object();
        owner_->OnFormRecorded(QUrl(o.value("action").toString()), o.value("body").toString().toUtf8());
    }
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }

private:
    BrowserView* owner_;
};

namespace {

// The view of the page: a right click opens the browser's context menu through the view's
// handlers instead of the engine's own menu.
class PageView : public QWebEngineView {
public:
    PageView(BrowserView* owner) : QWebEngineView(owner), owner_(owner) {}

protected:
    // The engine asks for the menu from inside a task of its own, and runs no other task of
    // that thread until this returns: a handler that waited there for the page would wait for
    // an answer that cannot come (until some later input happened to end its wait). The menu
    // is opened from the event loop instead.
    void contextMenuEvent(QContextMenuEvent* event) override {
        const QPoint at = event->pos();
        QPointer<BrowserView> owner(owner_);
        QMetaObject::invokeMethod(
            owner_, [owner, at] { if (owner) owner->OpenContextMenu(at); }, Qt::QueuedConnection);
    }

private:
    BrowserView* owner_;
};

}  // namespace

// The browser's own user-interface handler and command target: shows the menu as it is and
// answers commands it does not know with success.
class BrowserView::OwnHandler final : public IDocHostUIHandler, public IOleCommandTarget {
public:
    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override {
        if (!out) return com::E_POINTER;
        if (iid == com::IID_IUnknown || iid == IID_IDocHostUIHandler) *out = static_cast<IDocHostUIHandler*>(this);
        else if (iid == IID_IOleCommandTarget) *out = static_cast<IOleCommandTarget*>(this);
        else return *out = nullptr, com::E_NOINTERFACE;
        return com::S_OK;
    }
    uint32_t AddRef() override { return 2; }
    uint32_t Release() override { return 1; }
    com::HRESULT ShowContextMenu(const ContextMenuRequest& request) override {
        if (!request.menu) return com::E_POINTER;
        request.menu->popup(request.screenPoint);
        return com::S_OK;
    }
    com::HRESULT QueryStatus(OleCommand* commands, uint32_t count) override {
        if (!commands) return com::E_POINTER;
        if (count == 0) return com::E_INVALIDARG;
        return com::S_OK;
    }
    com::HRESULT Exec(uint32_t) override { return com::S_OK; }
};

BrowserView::BrowserView(BrowserViewOptions options, QWidget* parent)
    : QWidget(parent), options_(options), ownHandler_(std::make_unique<OwnHandler>()) {
    profile_ = std::make_unique<QWebEngineProfile>();  // off the record: nothing kept on disk
    if (options_.offline) {
        interceptor_ = std::make_unique<OfflineInterceptor>();
        profile_->setUrlRequestInterceptor(interceptor_.get());
    }
    QWebEngineScript recorder;
    recorder.setName("lintara-forms");
    recorder.setSourceCode(QString::fromLatin1(kFormRecorder));
    recorder.setInjectionPoint(QWebEngineScript::DocumentCreation);
    recorder.setWorldId(QWebEngineScript::ApplicationWorld);
    recorder.setRunsOnSubFrames(false);
    profile_->scripts()->insert(recorder);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    toolbar_ = new QToolBar(this);
    toolbar_->setIconSize(QSize(16, 16));
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    layout->addWidget(toolbar_);
    view_ = new PageView(this);
    page_ = new BrowserPage(profile_.get(), this);  // deleted before the profile, see the destructor
    view_->setPage(page_);
    layout->addWidget(view_, 1);

    if (options_.navigationBar) {
        toolbar_->addAction(page_->action(QWebEnginePage::Back));
        toolbar_->addAction(page_->action(QWebEnginePage::Forward));
        toolbar_->addAction(page_->action(QWebEnginePage::Reload));
        address_ = new QLineEdit(toolbar_);
        toolbar_->addWidget(address_);
        connect(address_, &QLineEdit::returnPressed, this, [this] {
            QUrl url = QUrl::fromUserInput(address_->text().trimmed());
            if (url.isValid()) Navigate(url);
        });
        connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
            address_->setText(url.toString());
        });
    } else {
        toolbar_->hide();
    }
    // The browser's own menu speaks the user's language, as its toolbar does.
    const std::pair<QWebEnginePage::WebAction, const char16_t*> menuTexts[] = {
        {QWebEnginePage::Back, u"后退"},
        {QWebEnginePage::Forward, u"前进"},
        {QWebEnginePage::Reload, u"刷新"},
        {QWebEnginePage::OpenLinkInThisWindow, u"打开链接"},
        {QWebEnginePage::CopyLinkToClipboard, u"复制链接地址"},
        {QWebEnginePage::Copy, u"复制"},
        {QWebEnginePage::SelectAll, u"全选"},
        {QWebEnginePage::ViewSource, u"查看源文件"},
    };
    for (const auto& [action, text] : menuTexts) page_->action(action)->setText(QString::fromUtf16(text));
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) { OnLoadFinished(ok); });
}

BrowserView::~BrowserView() {
    // Extensions let go of the browser before it goes; the page must go before its profile.
    sinks_.clear();
    installedHandler_.reset();
    buttonTargets_.clear();
    delete view_;
    view_ = nullptr;
    delete page_;
    page_ = nullptr;
    profile_.reset();
}

com::HRESULT BrowserView::QueryInterface(const com::Guid& iid, void** out) {
    if (!out) return com::E_POINTER;
    if (iid == com::IID_IUnknown || iid == IID_IWebBrowser2) {
        *out = static_cast<IWebBrowser*>(this);
        return com::S_OK;
    }
    *out = nullptr;
    return com::E_NOINTERFACE;
}

void BrowserView::Navigate(const QUrl& url) { page_->load(url); }
void BrowserView::GoBack() { page_->triggerAction(QWebEnginePage::Back); }
void BrowserView::GoForward() { page_->triggerAction(QWebEnginePage::Forward); }
void BrowserView::Refresh() { page_->triggerAction(QWebEnginePage::Reload); }
QUrl BrowserView::LocationUrl() { return page_->url(); }
QWebEngineView* BrowserView::View() { return view_; }

QString BrowserView::DocumentTitle() {
    std::string error;
    auto value = RunPageScript(page_, "document.title", &error, scriptTimeoutMs_);
    return value ? value->toString() : QString();
}

QString BrowserView::AppVersion() {
    std::string error;
    auto value = RunPageScript(page_, "navigator.appVersion", &error, scriptTimeoutMs_);
    return value ? value->toString() : QString();
}

com::HRESULT BrowserView::Advise(IBrowserEvents* sink) {
    if (!sink) return com::E_POINTER;
    sinks_.push_back(com::ComRef<IBrowserEvents>::Share(sink));
    return com::S_OK;
}

com::HRESULT BrowserView::Unadvise(IBrowserEvents* sink) {
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
        if (it->get() == sink) {
            sinks_.erase(it);
            return com::S_OK;
        }
    }
    return com::E_INVALIDARG;
}

com::HRESULT BrowserView::SetUIHandler(IDocHostUIHandler* handler) {
    installedHandler_ = com::ComRef<IDocHostUIHandler>::Share(handler);
    return com::S_OK;
}

IDocHostUIHandler* BrowserView::OwnUIHandler() { return ownHandler_.get(); }
IOleCommandTarget* BrowserView::OwnCommandTarget() { return ownHandler_.get(); }

std::optional<std::string> BrowserView::Snapshot(SnapshotKind kind, std::string* error) {
    return TakeSnapshot(page_, kind, error, scriptTimeoutMs_);
}

std::vector<std::optional<std::string>> BrowserView::SetBorders(
    const std::vector<std::pair<int32_t, std::string>>& borders) {
    return SetElementBorders(page_, borders, scriptTimeoutMs_);
}

bool BrowserView::NavigateAndWait(const QUrl& url, int timeoutMs) {
    QEventLoop loop;
    bool finished = false, ok = false;
    auto c = connect(page_, &QWebEnginePage::loadFinished, &loop, [&](bool success) {
        finished = true;
        ok = success;
        // Once the sinks heard of it too (they hear from the event loop, see NotifySinks).
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    Navigate(url);
    if (!finished) loop.exec();
    disconnect(c);
    return finished && ok;
}

QToolButton* BrowserView::AddToolbarButton(const QString& text, const QIcon& icon, IOleCommandTarget* target) {
    auto* button = new QToolButton(toolbar_);
    button->setText(text);
    button->setIcon(icon);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    toolbar_->addWidget(button);
    toolbar_->show();
    buttons_.push_back(button);
    buttonTargets_.push_back(com::ComRef<IOleCommandTarget>::Share(target));
    IOleCommandTarget* raw = target;
    connect(button, &QToolButton::clicked, this, [this, raw] {
        // The target may have been dropped with its extension in the meantime.
        for (const auto& t : buttonTargets_)
            if (t.get() == raw) {
                com::ComRef<IOleCommandTarget> keep = t;
                keep->Exec(0);
                return;
            }
    });
    return button;
}

QToolButton* BrowserView::ToolbarButton(int index) const {
    return index >= 0 && index < static_cast<int>(buttons_.size()) ? buttons_[static_cast<size_t>(index)] : nullptr;
}

void BrowserView::BuildStandardMenu(QMenu* menu, bool onLink) {
    menu->addAction(page_->action(QWebEnginePage::Back));
    menu->addAction(page_->action(QWebEnginePage::Forward));
    menu->addAction(page_->action(QWebEnginePage::Reload));
    menu->addSeparator();
    if (onLink) {
        menu->addAction(page_->action(QWebEnginePage::OpenLinkInThisWindow));
        menu->addAction(page_->action(QWebEnginePage::CopyLinkToClipboard));
        menu->addSeparator();
    }
    menu->addAction(page_->action(QWebEnginePage::Copy));
    menu->addAction(page_->action(QWebEnginePage::SelectAll));
    menu->addSeparator();
    menu->addAction(page_->action(QWebEnginePage::ViewSource));
}

void BrowserView::OpenContextMenu(QPoint viewPoint) {
    if (contextMenu_) contextMenu_->deleteLater();
    // Every step below may wait for the page; the window (and with it this view) may close
    // meanwhile.
    QPointer<BrowserView> self(this);
    ContextMenuRequest request;
    request.viewPoint = viewPoint;
    request.screenPoint = view_->mapToGlobal(viewPoint);
    request.element = ElementAtPoint(page_, viewPoint, scriptTimeoutMs_);
    if (!self) return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    contextMenu_ = menu;
    BuildStandardMenu(menu, request.element.link.has_value());
    request.menu = menu;
    com::ComRef<IDocHostUIHandler> handler = installedHandler_;
    com::HRESULT hr = handler ? handler->ShowContextMenu(request) : com::S_FALSE;
    if (self && hr == com::S_FALSE && contextMenu_ == menu) ownHandler_->ShowContextMenu(request);
}

void BrowserView::OnFormRecorded(const QUrl& action, const QByteArray& body) {
    formAction_ = action;
    formBody_ = body;
}

void BrowserView::OnBeforeNavigate(const QUrl& url, bool formSubmitted) {
    std::optional<QByteArray> postData;
    if (formSubmitted && !formAction_.isEmpty() &&
        formAction_.adjusted(QUrl::RemoveFragment) == url.adjusted(QUrl::RemoveFragment))
        postData = formBody_;
    formAction_.clear();
    formBody_.clear();
    NotifySinks([url, postData](BrowserView* view, IBrowserEvents* sink) { sink->BeforeNavigate2(view, url, postData); });
}

void BrowserView::OnLoadFinished(bool) {
    NotifySinks([](BrowserView* view, IBrowserEvents* sink) { sink->DocumentComplete(view, view->page_->url()); });
}

void BrowserView::NotifySinks(std::function<void(BrowserView*, IBrowserEvents*)> call) {
    // Both events come from inside the engine's own tasks, where a sink that waits for the
    // page (run mode evaluates the page once it is complete) would never be answered: the
    // sinks hear of them from the event loop, in the order they happened.
    QPointer<BrowserView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, call = std::move(call)] {
            if (!self) return;
            auto sinks = self->sinks_;  // a sink may unadvise while it is called
            for (const auto& sink : sinks) {
                if (!self) return;
                call(self, sink.get());
            }
        },
        Qt::QueuedConnection);
}

void BrowserView::SetPageRunning(bool running) {
    page_->setLifecycleState(running ? QWebEnginePage::LifecycleState::Active : QWebEnginePage::LifecycleState::Frozen);
}

bool BrowserView::PageRunning() const { return page_->lifecycleState() == QWebEnginePage::LifecycleState::Active; }

int BrowserView::RefusedRequests() const { return interceptor_ ? interceptor_->Refused() : 0; }

}  // namespace lintara::page
