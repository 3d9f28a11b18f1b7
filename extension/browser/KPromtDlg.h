#pragma once
// KPromtDlg: the prompt after a page scan (dialog 216). Its OK closes the owner's page
// interaction, which destroys the prompt; Escape and the close box do nothing.

#include "extension/browser/KBaseDlg.h"

class QLabel;

namespace lintara::browser {

class CNuboGetter;

class KPromtDlg : public KBaseDlg {
public:
    KPromtDlg(CNuboGetter* owner, QWidget* ownerWindow, int* destroyedFlag);
    void SetText(const QString& text);
    void OnCommand(int id) override;

private:
    CNuboGetter* owner_;
    QLabel* text_;
};

}  // namespace lintara::browser
