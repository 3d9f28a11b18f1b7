/*
 * Builds the client's fonts once, on the first call, starting from the application font. The first
 * installed face in a fixed list of CJK families replaces its family, and the size is set to 9
 * points. The bold and 12-point fonts are copies of that font.
 */
#include "platform/ui/Fonts.h"

#include <QApplication>
#include <QFontDatabase>

namespace lintara::ui {

const UiFonts& Fonts() {
    static const UiFonts fonts = [] {
        UiFonts f;
        f.normal = QApplication::font();
        const QStringList families = QFontDatabase::families();
        for (const char* name : {"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei"}) {
            if (families.contains(QLatin1String(name))) {
                f.normal.setFamilies({QLatin1String(name)});
                break;
            }
        }
        f.normal.setPointSize(9);
        f.bold = f.normal;
        f.bold.setBold(true);
        f.large = f.normal;
        f.large.setPointSize(12);
        return f;
    }();
    return fonts;
}

}  // namespace lintara::ui
