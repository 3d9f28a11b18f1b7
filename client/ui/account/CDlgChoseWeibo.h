#pragma once
// The share window: the user edits a message's text and picks one of two microblog services;
// the service's share page opens in the user's browser with the text, and the window closes.
// Modeless, owned by the main window, deletes itself when closed; several may be open at once.
// UI thread only.

#include <string>

#include "client/ui/skin/KSkinDlg.h"

class QTextEdit;

namespace lintara::account {

enum class ShareService { kSina, kTencent };

// The share page's address for the text (the host read from the configuration).
std::string ShareAddress(ShareService service, std::u16string_view text);
// The host of a service: data/Wardex.cfg's key, else the default.
std::string ShareHost(ShareService service);

class CDlgChoseWeibo : public KSkinDlg<ui::Dialog> {
public:
    explicit CDlgChoseWeibo(QWidget* parent = nullptr);
    void OnInitDialog() override;
    void SetText(const std::u16string& text);
    std::u16string Text() const;
    // A share button: opens the page and closes the window.
    void Share(ShareService service);
    QTextEdit* TextEdit() const { return edit_; }

private:
    QTextEdit* edit_ = nullptr;
};

// Creates the window with the text and shows it; returns it (it owns itself).
CDlgChoseWeibo* OpenShareWindow(const std::u16string& text, QWidget* owner);

}  // namespace lintara::account
