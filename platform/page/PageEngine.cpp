#include "platform/page/PageEngine.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "platform/page/EngineProcess.h"
#include "platform/page/OfflineInterceptor.h"
#include "platform/page/PageScripts.h"

namespace lintara::page {
namespace {

// A page that never blocks the engine's caller: script dialogs would open modal boxes
// nobody can answer, and console chatter of arbitrary pages is not ours to print.
class QuietPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptAlert(const QUrl&, const QString&) override {}
    bool javaScriptConfirm(const QUrl&, const QString&) override { return false; }
    bool javaScriptPrompt(const QUrl&, const QString&, const QString&, QString*) override { return false; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

// One wait on the event loop that ends on a signal or a time-out. The state is shared with
// the callbacks, which may still fire after a timed-out wait has returned.
struct WaitState {
    bool done = false;
    bool ok = false;
    QVariant value;
    QEventLoop* loop = nullptr;
    void Finish() { done = true; if (loop) loop->quit(); }
};

bool Wait(const std::shared_ptr<WaitState>& state, int timeoutMs) {
    if (state->done) return true;
    QEventLoop loop;
    state->loop = &loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    state->loop = nullptr;
    return state->done;
}

}  // namespace

PageEngine::PageEngine(PageEngineOptions options) : options_(options) {
    profile_ = std::make_unique<QWebEngineProfile>();  // off the record: nothing kept on disk
    if (options_.offline) {
        interceptor_ = std::make_unique<OfflineInterceptor>();
        profile_->setUrlRequestInterceptor(interceptor_.get());
    }
    view_ = std::make_unique<QWebEngineView>();
    page_ = new QuietPage(profile_.get(), view_.get());
    view_->setPage(page_);
    view_->resize(options_.viewport);
    view_->setAttribute(Qt::WA_DontShowOnScreen, true);
    view_->show();
}

PageEngine::~PageEngine() {
    // The page must go before its profile.
    view_.reset();
    profile_.reset();
}

void PageEngine::PrepareProcess(bool headless) { PrepareEngineProcess(headless); }

std::optional<QUrl> PageEngine::PageUrl(const QString& pageArgument, std::string* error) {
    if (pageArgument.isEmpty()) {
        if (error) *error = "no page given";
        return std::nullopt;
    }
    // An existing file wins over reading "name:rest" as an address.
    QFileInfo file(pageArgument);
    if (file.isFile()) return QUrl::fromLocalFile(file.absoluteFilePath());
    QUrl url(pageArgument);
    if (url.isValid() && url.scheme().size() > 1) {
        if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isFile()) {
            if (error) *error = "page file not found: " + url.toLocalFile().toStdString();
            return std::nullopt;
        }
        return url;
    }
    if (error) *error = (file.exists() ? "not a page file: " : "page file not found: ") + pageArgument.toStdString();
    return std::nullopt;
}

bool PageEngine::Load(const QString& pageArgument, std::string* error) {
    auto url = PageUrl(pageArgument, error);
    return url && LoadUrl(*url, error);
}

bool PageEngine::LoadUrl(const QUrl& url, std::string* error) {
    if (options_.offline && !IsLocalUrl(url)) {
        if (error) *error = "refused in offline mode: " + url.toString().toStdString();
        return false;
    }
    // A new fragment of the loaded document would only scroll, without a load to wait for.
    if (page_->url().adjusted(QUrl::RemoveFragment) == url.adjusted(QUrl::RemoveFragment)) {
        page_->setHtml(QString(), QUrl("about:blank"));
        if (!WaitForLoad(error)) return false;
    }
    page_->load(url);
    return WaitForLoad(error);
}

bool PageEngine::LoadHtml(const QString& html, const QUrl& baseUrl, std::string* error) {
    page_->setHtml(html, baseUrl);
    return WaitForLoad(error);
}

bool PageEngine::WaitForLoad(std::string* error) {
    auto state = std::make_shared<WaitState>();
    QMetaObject::Connection c = QObject::connect(page_, &QWebEnginePage::loadFinished, page_,
        [state](bool ok) { state->ok = ok; state->Finish(); });
    bool finished = Wait(state, options_.loadTimeoutMs);
    QObject::disconnect(c);
    if (!finished) {
        page_->triggerAction(QWebEnginePage::Stop);
        // The stopped load still reports its end; take it here, not in the next wait.
        auto stopped = std::make_shared<WaitState>();
        QMetaObject::Connection s = QObject::connect(page_, &QWebEnginePage::loadFinished, page_,
            [stopped](bool) { stopped->Finish(); });
        Wait(stopped, 2000);
        QObject::disconnect(s);
        if (error) *error = "the page did not finish loading within " +
                            std::to_string(options_.loadTimeoutMs / 1000) + " s";
        return false;
    }
    if (!state->ok) {
        if (error) *error = "the page could not be loaded: " + page_->requestedUrl().toString().toStdString();
        return false;
    }
    return true;
}

std::optional<QVariant> PageEngine::RunScript(const QString& script, std::string* error) {
    return RunPageScript(page_, script, error, options_.scriptTimeoutMs);
}

std::optional<std::string> PageEngine::Snapshot(std::string* error, SnapshotKind kind) {
    return TakeSnapshot(page_, kind, error, options_.scriptTimeoutMs);
}

std::vector<std::optional<std::string>> PageEngine::SetBorders(
    const std::vector<std::pair<int32_t, std::string>>& borders) {
    return SetElementBorders(page_, borders);
}

int PageEngine::RefusedRequests() const { return interceptor_ ? interceptor_->Refused() : 0; }

}  // namespace lintara::page
