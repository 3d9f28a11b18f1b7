/*
 * Keeps the skin's images in one function-local store that LoadSkinBitmaps fills lazily, retrying
 * only what is still null; Bitmaps loads before returning it.
 */
#include "client/watches/SkinBitmaps.h"

#include <QString>

namespace lintara::skin {
namespace {

SkinBitmaps& Store() {
    static SkinBitmaps bitmaps;
    return bitmaps;
}

}  // namespace

bool LoadSkinBitmaps() {
    SkinBitmaps& b = Store();
    if (b.frame.isNull()) b.frame.load(QStringLiteral(":/skin/131.png"));
    if (b.highlight.isNull()) b.highlight.load(QStringLiteral(":/skin/145.png"));
    if (b.programIcon.isNull()) b.programIcon = LoadIcon(kIconDefault);
    // Success needs both images; the program icon does not count, so a missing icon still returns
    // true.
    return !b.frame.isNull() && !b.highlight.isNull();
}

const SkinBitmaps& Bitmaps() {
    LoadSkinBitmaps();
    return Store();
}

QIcon LoadIcon(int resource) {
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
