/*
 * Keeps the skin's pixmaps and program icon in one store made on first use, and loads each image
 * only while it is still null.
 */
#include "client/ui/skin/SkinBitmaps.h"

#include <QCoreApplication>
#include <QString>

#include <memory>

namespace lintara::skin {
namespace {

std::unique_ptr<SkinBitmaps> g_bitmaps;

// Pixmaps must die before the application object, not with the other statics.
void FreeBitmaps() { g_bitmaps.reset(); }

SkinBitmaps& Store() {
    // The post routine is registered once, together with the store's creation.
    if (!g_bitmaps) {
        g_bitmaps = std::make_unique<SkinBitmaps>();
        qAddPostRoutine(FreeBitmaps);
    }
    return *g_bitmaps;
}

}  // namespace

bool LoadSkinBitmaps() {
    SkinBitmaps& b = Store();
    // A failed load leaves the pixmap null, so the next call tries again; the result is true only
    // when both images loaded.
    if (b.frame.isNull()) b.frame.load(QStringLiteral(":/skin/131.png"));
    if (b.highlight.isNull()) b.highlight.load(QStringLiteral(":/skin/145.png"));
    if (b.programIcon.isNull()) b.programIcon = LoadIcon(kIconDefault);
    return !b.frame.isNull() && !b.highlight.isNull();
}

const SkinBitmaps& Bitmaps() {
    LoadSkinBitmaps();
    return Store();
}

QIcon LoadIcon(int resource) {
    // Only the three known numbers map to image resources.
    switch (resource) {
        case kIconLoggedIn:
        case kIconDefault:
        case kIconBlink:
            return QIcon(QStringLiteral(":/icons/%1.png").arg(resource));
        default:
            return {};
    }
}

}  // namespace lintara::skin
