/*
 * Holds the shared behaviour of the extension's modeless dialogs: placement once on first show,
 * button routing, and deferred self-deletion. The optional destroyed flag reads 0 while the object
 * lives and 1 once its destructor has run.
 */
#include "extension/browser/KBaseDlg.h"

#include <QCloseEvent>
#include <QPushButton>
#include <QScreen>

namespace lintara::browser {

KBaseDlg::KBaseDlg(int templateId, QWidget* owner, int* destroyedFlag)
    : templateId_(templateId), destroyedFlag_(destroyedFlag) {
    // Owned like a window of the browser (it stays above it), yet a window of its own.
    setParent(owner, Qt::Dialog);
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose);
    // The flag is cleared here and set again only in the destructor, so a holder of the flag can
    // tell whether the object is still alive.
    if (destroyedFlag_) *destroyedFlag_ = 0;
}

KBaseDlg::~KBaseDlg() {
    if (destroyedFlag_) *destroyedFlag_ = 1;
}

void KBaseDlg::DestroyWindow() {
    // Repeated calls, for example OK followed by a close, do nothing. deleteLater lets the handler
    // that is running finish before the object goes.
    if (destroyed_) return;
    destroyed_ = true;
    hide();
    deleteLater();
}

void KBaseDlg::OnCommand(int id) {
    if (id == 1 || id == 2) DestroyWindow();
}

void KBaseDlg::closeEvent(QCloseEvent* event) {
    // The close box is the Cancel command; a dialog without one ignores it.
    event->ignore();
    // Only OK (1) and Cancel (2) destroy the window in this base class, so subclasses decide
    // through OnCommand whether a close really closes.
    OnCommand(2);
}

QPushButton* KBaseDlg::AddButton(int id, const QString& text, bool isDefault) {
    auto* button = AddControl<QPushButton>(id, text);
    button->setDefault(isDefault);
    button->setAutoDefault(isDefault);
    connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
    return button;
}

void KBaseDlg::showEvent(QShowEvent* event) {
    ui::Dialog::showEvent(event);
    if (!centred_) {
        centred_ = true;
        CentreOverOwner();
    }
}

void KBaseDlg::CentreOverOwner() {
    QWidget* owner = parentWidget();
    QScreen* screen = owner ? owner->screen() : this->screen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
    const QRect over = owner ? owner->frameGeometry() : area;
    QRect frame = frameGeometry();
    frame.moveCenter(over.center());
    // Right and bottom are clamped before left and top, so a frame larger than the work area keeps
    // its top-left corner visible. For example, a frame 1400 wide in a 1280-wide area gets its
    // left edge moved to 0.
    if (frame.right() > area.right()) frame.moveRight(area.right());
    if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
    if (frame.left() < area.left()) frame.moveLeft(area.left());
    if (frame.top() < area.top()) frame.moveTop(area.top());
    move(frame.topLeft());
}

}  // namespace lintara::browser
