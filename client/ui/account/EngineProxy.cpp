/*
 * Maps the three proxy choices onto Qt's process-wide proxy settings. The desktop choice turns on
 * Qt's system proxy lookup. The fixed and direct choices turn it off and install an application
 * proxy: HTTP at the chosen host and port, or NoProxy.
 */
#include "client/ui/account/EngineProxy.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QString>

namespace lintara::account {

void ApplyProxyChoiceToEngine(const ProxyChoice& choice) {
    switch (choice.kind) {
        case ProxyChoice::Kind::kDesktop:
            // Also replaces an application proxy set before.
            QNetworkProxyFactory::setUseSystemConfiguration(true);
            return;
        case ProxyChoice::Kind::kFixed:
            QNetworkProxyFactory::setUseSystemConfiguration(false);
            QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                                                             QString::fromStdString(choice.fixed.host),
                                                             static_cast<quint16>(choice.fixed.port)));
            return;
        case ProxyChoice::Kind::kDirect:
            QNetworkProxyFactory::setUseSystemConfiguration(false);
            QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
            return;
    }
}

}  // namespace lintara::account
