#pragma once
// The page engine: loads a page into a real browser engine (laid out in a fixed viewport,
// its scripts running as in a browser), takes snapshots of its element tree and applies
// outline borders by unique number. One engine is reused for many pages: creating the
// browser engine is slow. Lives on the Qt user-interface thread; a QApplication must exist.

#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/page/PageScripts.h"

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineView;


namespace lintara::page {

class OfflineInterceptor;

struct PageEngineOptions {
    bool offline = false;          // refuse every request that would leave this machine
    int loadTimeoutMs = 30000;     // a page that never finishes loading is given up
    int scriptTimeoutMs = 30000;
    QSize viewport{1280, 1024};
};

class PageEngine : public QObject {
public:
    explicit PageEngine(PageEngineOptions options = {});
    ~PageEngine() override;

    // Before the QApplication exists: run without the engine's sandbox as root (it cannot
    // start there) and, for programs that show no window, default to the offscreen platform
    // when no platform is chosen.
    static void PrepareProcess(bool headless = true);

    // A local path (relative or absolute) or an address with a scheme.
    static std::optional<QUrl> PageUrl(const QString& pageArgument, std::string* error);

    // Loads and waits for the load to finish. False with *error set when the page is
    // missing, fails to load or times out (the load is then stopped).
    bool Load(const QString& pageArgument, std::string* error);
    bool LoadUrl(const QUrl& url, std::string* error);
    bool LoadHtml(const QString& html, const QUrl& baseUrl, std::string* error);

    // The element-tree snapshot of the loaded page (JSON).
    std::optional<std::string> Snapshot(std::string* error, SnapshotKind kind = SnapshotKind::Full);

    // Sets the inline border of each element named by unique number; returns the values it
    // replaced (none for an element that is gone), in the same order.
    std::vector<std::optional<std::string>> SetBorders(
        const std::vector<std::pair<int32_t, std::string>>& borders);

    // Runs a script in the engine's isolated world and waits for its value.
    std::optional<QVariant> RunScript(const QString& script, std::string* error);

    int RefusedRequests() const;
    QWebEnginePage* Page() const { return page_; }
    QWebEngineView* View() const { return view_.get(); }

private:
    bool WaitForLoad(std::string* error);

    PageEngineOptions options_;
    std::unique_ptr<OfflineInterceptor> interceptor_;
    std::unique_ptr<QWebEngineProfile> profile_;
    std::unique_ptr<QWebEngineView> view_;
    QWebEnginePage* page_ = nullptr;  // owned by view_, deleted before profile_
};

}  // namespace lintara::page
