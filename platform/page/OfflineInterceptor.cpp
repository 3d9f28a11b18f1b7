/*
 * Blocks and counts every request whose address is not local by the rule of IsLocalUrl.
 */
#include "platform/page/OfflineInterceptor.h"

#include <QHostAddress>

namespace lintara::page {

bool IsLocalUrl(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == "file" || scheme == "data" || scheme == "qrc" || scheme == "blob" || scheme == "about")
        return true;
    if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return false;
    const QString host = url.host().toLower();
    if (host == "localhost") return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

void OfflineInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
    if (!IsLocalUrl(info.requestUrl())) {
        info.block(true);
        refused_.fetch_add(1);
    }
}

}  // namespace lintara::page
