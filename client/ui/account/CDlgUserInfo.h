#pragma once
// The account page (tab "用户", resource 133): the current account's figures, every account
// operation (registration, log off, password, recharge, raising the limit, unbinding the
// phone) and, beside them, the login form.

#include <QLabel>
#include <QPushButton>

#include "client/ui/account/AccountWindows.h"
#include "client/ui/account/FeedAddressCopy.h"
#include "client/ui/account/LoginDialogs.h"
#include "platform/ui/Controls.h"

namespace lintara::account {

class CDlgUserInfo : public ui::Dialog {
public:
    CDlgUserInfo(AccountContext& context, QWidget* parent);
    ui::TargetHandle Handle() const { return mail_.Handle(); }
    CLoginDlg* LoginForm() const { return login_; }

    // Fills the texts and the buttons' states from the main session.
    void Refresh();

    // Commands (buttons; the pop-up and the history dialog reach "提升上限" too).
    void OnCommand(int id);
    void OnOperationDone(int operation, int result);

protected:
    void reject() override {}

private:
    void OnUnbindPhone();
    void SetFeedButtons(bool loggedIn);
    void OnLogOff();

    AccountContext& context_;
    ui::QtMessageTarget mail_;
    CLoginDlg* login_ = nullptr;
    int lastOperation_ = 0;
    FeedAddressCopy feeds_;
};

}  // namespace lintara::account
