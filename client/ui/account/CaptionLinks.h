#pragma once
// The caption of a skinned window links to the product's site. The message windows and the
// share window send that link through the client's page opener too, like every other link they
// show, instead of the label's own desktop call.

#include <QLabel>
#include <QObject>

#include "client/ui/account/OpenPage.h"

namespace lintara::watches {

inline void RouteCaptionLinks(QLabel* caption) {
    if (!caption) return;
    QObject::disconnect(caption, &QLabel::linkActivated, nullptr, nullptr);
    QObject::connect(caption, &QLabel::linkActivated, caption, [](const QString& link) {
        if (!link.isEmpty()) account::OpenWebPage(link.toStdString());
    });
}

}  // namespace lintara::watches
