#pragma once
// KBaseDlg: the extension's modeless dialog. It centres itself over its owner within the
// screen's work area when first shown, routes its buttons to OnCommand by control id (OK and
// Cancel destroy the window), and when its window is gone sets the owner's destroyed flag and
// deletes itself, after the message being handled has returned.

#include "platform/ui/Dialog.h"

namespace lintara::browser {

class KBaseDlg : public ui::Dialog {
public:
    KBaseDlg(int templateId, QWidget* owner, int* destroyedFlag = nullptr);
    ~KBaseDlg() override;

    int TemplateId() const { return templateId_; }
    // Closes the window; the object goes once control returns to the event loop.
    void DestroyWindow();
    bool IsDestroyed() const { return destroyed_; }
    // A command of a control (a button's id).
    virtual void OnCommand(int id);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override { OnCommand(2); }
    void accept() override { OnCommand(1); }
    void closeEvent(QCloseEvent* event) override;
    // A push button with its id that reports its command.
    class QPushButton* AddButton(int id, const QString& text, bool isDefault = false);

private:
    void CentreOverOwner();
    int templateId_;
    int* destroyedFlag_;
    bool centred_ = false;
    bool destroyed_ = false;
};

}  // namespace lintara::browser
