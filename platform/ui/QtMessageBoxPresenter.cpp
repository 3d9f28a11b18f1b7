/*
 * Shows message boxes through QMessageBox, using the style flags and answer ids of
 * MessageBoxPresenter. ShowOnUiThread does the work: it maps the style's icon, button and
 * default-button fields onto the box, relabels the standard buttons, runs the box modally and maps
 * the pressed button back to an id. Show and ShowOwned only choose the thread. On the
 * application's thread they call ShowOnUiThread directly; from another thread they queue it there
 * and wait until it returns.
 */
#include "platform/ui/QtMessageBoxPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <utility>

namespace lintara::ui {
namespace {

QString ToQt(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// The buttons as the system's boxes label them for the users' language.
constexpr char16_t kButtonOk[] = u"确定";
constexpr char16_t kButtonCancel[] = u"取消";
constexpr char16_t kButtonYes[] = u"是(&Y)";
constexpr char16_t kButtonNo[] = u"否(&N)";

void LabelButtons(QMessageBox& box) {
    const std::pair<QMessageBox::StandardButton, const char16_t*> labels[] = {
        {QMessageBox::Ok, kButtonOk}, {QMessageBox::Cancel, kButtonCancel},
        {QMessageBox::Yes, kButtonYes}, {QMessageBox::No, kButtonNo}};
    for (const auto& [which, text] : labels)
        if (QAbstractButton* button = box.button(which)) button->setText(QString::fromUtf16(text));
}

}  // namespace

int QtMessageBoxPresenter::ShowOnUiThread(QWidget* owner, const std::u16string& text,
                                          const std::u16string& caption, unsigned style) {
    // A null owner falls back to the stored main window. If that QPointer has gone null, the box
    // has no parent.
    QMessageBox box(owner ? owner : owner_.data());
    box.setWindowTitle(ToQt(caption));
    box.setText(ToQt(text));
    // The style packs three fields: bits 0xF pick the buttons, 0xF0 the icon and 0xF00 the default
    // button. Any icon value not listed leaves the box without an icon.
    switch (style & 0xF0) {
        case kMbIconError: box.setIcon(QMessageBox::Critical); break;
        case kMbIconQuestion: box.setIcon(QMessageBox::Question); break;
        case kMbIconWarning: box.setIcon(QMessageBox::Warning); break;
        case kMbIconInformation: box.setIcon(QMessageBox::Information); break;
        default: break;
    }
    const bool second = (style & 0xF00) == kMbDefButton2;
    switch (style & 0xF) {
        case kMbOkCancel:
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            box.setDefaultButton(second ? QMessageBox::Cancel : QMessageBox::Ok);
            break;
        case kMbYesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(second ? QMessageBox::No : QMessageBox::Yes);
            break;
        default:
            // Any button value other than OK/Cancel or Yes/No gives a box with a single OK button.
            box.setStandardButtons(QMessageBox::Ok);
            break;
    }
    LabelButtons(box);
    switch (box.exec()) {
        case QMessageBox::Cancel: return kIdCancel;
        case QMessageBox::Yes: return kIdYes;
        case QMessageBox::No: return kIdNo;
        case QMessageBox::Ok: return kIdOk;
        // Any result that is not one of the four buttons counts as No for a yes/no box and as
        // Cancel otherwise.
        default: return (style & 0xF) == kMbYesNo ? kIdNo : kIdCancel;  // closed by the frame
    }
}

int QtMessageBoxPresenter::Show(const std::u16string& text, const std::u16string& caption,
                                unsigned style) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object no box can be shown, so the call answers Cancel.
    if (!app) return kIdCancel;
    if (QThread::currentThread() == app->thread()) return ShowOnUiThread(nullptr, text, caption, style);
    int answer = kIdCancel;
    // The lambda captures locals by reference. This holds only because BlockingQueuedConnection
    // keeps the calling thread waiting until the UI thread has run it.
    QMetaObject::invokeMethod(
        app, [&] { answer = ShowOnUiThread(nullptr, text, caption, style); }, Qt::BlockingQueuedConnection);
    return answer;
}

int QtMessageBoxPresenter::ShowOwned(QWidget* owner, const std::u16string& text, const std::u16string& caption,
                                     unsigned style) {
    QCoreApplication* app = QCoreApplication::instance();
    // An owner lives on the UI thread; from elsewhere the box goes up as an ordinary one.
    if (!owner || !app || QThread::currentThread() != app->thread()) return Show(text, caption, style);
    return ShowOnUiThread(owner, text, caption, style);
}

}  // namespace lintara::ui
