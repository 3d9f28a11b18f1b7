/*
 * Reads and writes the application clipboard as UTF-16 text through QGuiApplication. Both
 * functions return false or an empty string when no clipboard object exists.
 */
#include "platform/ui/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace lintara::ui {

bool SetClipboardText(std::u16string_view text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return false;
    clipboard->setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    return true;
}

std::u16string ClipboardText() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text().toStdU16String() : std::u16string();
}

}  // namespace lintara::ui
