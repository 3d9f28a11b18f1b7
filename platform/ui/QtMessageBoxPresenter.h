#pragma once
// Message boxes on the screen: QMessageBox on the UI thread. Other threads hand the box to
// the UI thread and wait for the answer, as a modal box on a worker would.

#include <QPointer>
#include <QWidget>

#include "platform/messages/MessageBox.h"

namespace lintara::ui {

class QtMessageBoxPresenter : public MessageBoxPresenter {
public:
    int Show(const std::u16string& text, const std::u16string& caption, unsigned style) override;
    // A box above `owner` (UI thread only, as the owner lives there); null: the usual owner.
    int ShowOwned(QWidget* owner, const std::u16string& text, const std::u16string& caption,
                  unsigned style) override;
    // Boxes get this window as owner while it lives (the main window).
    void SetOwner(QWidget* owner) { owner_ = owner; }

private:
    int ShowOnUiThread(QWidget* owner, const std::u16string& text, const std::u16string& caption, unsigned style);
    QPointer<QWidget> owner_;
};

}  // namespace lintara::ui
