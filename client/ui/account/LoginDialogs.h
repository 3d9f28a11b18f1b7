#pragma once
// The login form inside the account page, the registration dialog and the password dialog.
// They validate their input, turn every password into its password form before it leaves the
// form, start the work in the background (a session or a runner) and react to its 1225.

#include <QCheckBox>
#include <QComboBox>

#include <string>
#include <vector>

#include "client/ui/account/AccountWindows.h"
#include "platform/ui/Dialog.h"

namespace lintara::account {

// Resource 137: a child form without caption; Enter and Escape do nothing in it.
class CLoginDlg : public ui::Dialog {
public:
    CLoginDlg(AccountContext& context, QWidget* parent);
    ui::TargetHandle Handle() const { return mail_.Handle(); }

    // The accounts known on this machine (the account box's list).
    void AddKnownUsers(const std::vector<std::string>& ids);
    void ForgetKnownUser(const std::string& id);

    void OnLogin();
    void OnForgotPassword();
    void OnOperationDone(int operation, int result);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void reject() override {}

private:
    void ClearFields();
    int Box(std::u16string_view text, std::u16string_view caption, unsigned style);

    AccountContext& context_;
    ui::QtMessageTarget mail_;
    QComboBox* kind_;
    QComboBox* key_;
    QLineEdit* password_;
    QCheckBox* noKeep_;
    QPushButton* login_;
    QPushButton* forgot_;
    bool doNotKeep_ = false;
};

// Resource 136: gives the current account a user name, a password and a mail address.
class CRegisterDlg : public AccountDialog {
public:
    CRegisterDlg(AccountContext& context, QWidget* parent);
    void OnInitDialog() override;
    void OnRegister();

protected:
    void OnOperationDone(int operation, int result) override;

private:
    AccountContext& context_;
};

// Resource 138.
class CDlgChgPass : public AccountDialog {
public:
    CDlgChgPass(AccountContext& context, QWidget* parent);
    void OnChange();

protected:
    void OnOperationDone(int operation, int result) override;

private:
    AccountContext& context_;
};

// The checks of "注册" in their order; empty when all pass.
struct RegistrationInput {
    std::string name, password, confirm;
};
std::u16string CheckRegistration(const RegistrationInput& input);

}  // namespace lintara::account
