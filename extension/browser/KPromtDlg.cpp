/*
 * Builds the prompt shown after a page scan: a word-wrapped label above a right-aligned OK button
 * and a hidden Cancel button. OK asks the owner to close the page interaction.
 */
#include "extension/browser/KPromtDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "extension/browser/CNuboGetter.h"
#include "extension/browser/NuboConstants.h"

namespace lintara::browser {

KPromtDlg::KPromtDlg(CNuboGetter* owner, QWidget* ownerWindow, int* destroyedFlag)
    : KBaseDlg(kDialogPrompt, ownerWindow, destroyedFlag), owner_(owner) {
    setWindowTitle(QString::fromUtf16(kCaptionPrompt));
    auto* layout = new QVBoxLayout(this);
    text_ = AddControl<QLabel>(kCtlPromptText);
    text_->setWordWrap(true);
    text_->setMinimumWidth(440);
    layout->addWidget(text_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(AddButton(kIdOk, QString::fromUtf16(kTextOk), true));
    // The Cancel button is created under kIdCancel but hidden at once, so the user has no button
    // besides OK to click.
    QPushButton* cancel = AddButton(kIdCancel, "Cancel");
    cancel->hide();
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

void KPromtDlg::SetText(const QString& text) {
    text_->setText(text);
    // The size is recomputed after each new text, so a longer wrapped message grows the dialog to
    // fit instead of being cut off.
    adjustSize();
}

// Only kIdOk acts. Every other id, kIdCancel included, is ignored, so the prompt stays open until
// OK closes the interaction.
void KPromtDlg::OnCommand(int id) {
    if (id == kIdOk) owner_->ClosePageInteraction();
}

}  // namespace lintara::browser
