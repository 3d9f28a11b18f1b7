#pragma once
// Offline mode of the page engine: every request that would leave this machine is refused.
// Saved pages reference public hosts; tests and `nubo --offline` must never reach them.

#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <atomic>

namespace lintara::page {

// True for file:, data:, qrc:, blob: and about: addresses and for http(s)/ws(s) addresses
// whose host is on loopback (localhost, 127.0.0.0/8, ::1).
bool IsLocalUrl(const QUrl& url);

class OfflineInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override;
    int Refused() const { return refused_.load(); }

private:
    std::atomic<int> refused_{0};
};

}  // namespace lintara::page
