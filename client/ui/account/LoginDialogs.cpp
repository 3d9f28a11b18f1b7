/*
 * Three account forms follow one pattern. Each reads and checks its fields locally, disables the
 * button that started the request, and hands the work to the login registry or a queued runner
 * together with its own Handle(). It finishes in OnOperationDone when the result is posted back.
 * CLoginDlg is a child form embedded in the account page, while CRegisterDlg and CDlgChgPass are
 * modal dialogs. The registration rules live in CheckRegistration, which returns the refusal text,
 * or an empty string when the input is accepted.
 */
#include "client/ui/account/LoginDialogs.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>

#include "client/core/account/PasswordForm.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceConstants.h"
#include "client/ui/account/AccountTexts.h"
#include "common/text/TextUtil.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Reporter.h"
#include "platform/ui/Fonts.h"

namespace lintara::account {
namespace {

constexpr unsigned kErrorBox = ui::kMbOk | ui::kMbIconError;
constexpr unsigned kInfoBox = ui::kMbOk | ui::kMbIconInformation;

// How often the registration dialog looks again whether the details session has handed its
// new name to the main session (it reports before it detaches).
constexpr int kDetailsPollMs = 50;
// At 50 ms per poll, 100 polls wait about 5 seconds at most before the dialog continues anyway.
constexpr int kDetailsPollLimit = 100;

}  // namespace

// --- CLoginDlg ---------------------------------------------------------------------------

CLoginDlg::CLoginDlg(AccountContext& context, QWidget* parent)
    : ui::Dialog(parent), context_(context), mail_([this](ui::PostedMessage& m) {
          // Only operation-done messages are used: wParam carries the operation and lParam its
          // result.
          if (m.id == ui::kMsgOperationDone) OnOperationDone(static_cast<int>(m.wParam), static_cast<int>(m.lParam));
      }) {
    setWindowFlags(Qt::Widget);  // a child form, not a window
    setFont(ui::Fonts().normal);
    setAutoFillBackground(false);
    ui::SetControlId(this, 137);
    constexpr int labelW = 70, fieldX = 74, fieldW = 170, rowH = 24;
    // A right-aligned caption in the 70-pixel column to the left of each field; id -1 because
    // captions are never looked up.
    auto label = [&](std::u16string_view text, int y) {
        auto* l = AddControl<QLabel>(-1, Q(text));
        l->setGeometry(0, y, labelW, rowH);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    };
    label(texts::kLoginKindLabel, 0);
    kind_ = AddControl<QComboBox>(kIdLoginKeyKind);
    kind_->addItems({Q(texts::kKindUserName), Q(texts::kKindUserId)});
    // Starts on name login. OnLogin treats every index other than the id entry as a name.
    kind_->setCurrentIndex(kKeyKindName);
    kind_->setGeometry(fieldX, 0, fieldW, rowH);

    label(texts::kLoginKeyLabel, 34);
    key_ = AddControl<QComboBox>(kIdLoginKey);
    key_->setEditable(true);
    // NoInsert keeps typed keys out of the list, so the list holds only the ids given to
    // AddKnownUsers.
    key_->setInsertPolicy(QComboBox::NoInsert);
    key_->setGeometry(fieldX, 34, fieldW, rowH);
    // The list holds account ids: choosing one means the key is an id.
    connect(key_, qOverload<int>(&QComboBox::activated), this, [this](int) { kind_->setCurrentIndex(kKeyKindId); });

    label(texts::kPasswordLabel, 68);
    password_ = AddControl<QLineEdit>(kIdLoginPassword);
    password_->setEchoMode(QLineEdit::Password);
    password_->setGeometry(fieldX, 68, fieldW, rowH);

    noKeep_ = AddControl<QCheckBox>(kIdLoginNoKeep, Q(texts::kNoKeep));
    noKeep_->setGeometry(fieldX, 100, fieldW, rowH);

    login_ = AddControl<QPushButton>(kIdLoginButton, Q(texts::kLogin));
    login_->setGeometry(fieldX, 136, 80, 28);
    login_->setAutoDefault(false);
    connect(login_, &QPushButton::clicked, this, [this] { OnLogin(); });
    forgot_ = AddControl<QPushButton>(kIdForgotButton, Q(texts::kForgot));
    forgot_->setGeometry(fieldX + 90, 136, 80, 28);
    forgot_->setAutoDefault(false);
    connect(forgot_, &QPushButton::clicked, this, [this] { OnForgotPassword(); });
    // Width 74 + 170 + 4 = 248 pixels, within the 262-pixel frame the account page gives the form.
    resize(fieldX + fieldW + 4, 170);
}

// In a dialog these keys would press a default button or close it. Accepting them here keeps the
// embedded form from doing either.
void CLoginDlg::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
        e->accept();
        return;
    }
    ui::Dialog::keyPressEvent(e);
}

int CLoginDlg::Box(std::u16string_view text, std::u16string_view caption, unsigned style) {
    return ui::ShowMessageBox(window(), std::u16string(text), std::u16string(caption), style);
}

// Adds each id not already listed, in the given order, then clears the selection and the edit text
// so no id is pre-filled.
void CLoginDlg::AddKnownUsers(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) {
        const QString q = QString::fromStdString(id);
        if (key_->findText(q) < 0) key_->addItem(q);
    }
    key_->setCurrentIndex(-1);
    key_->setEditText(QString());
}

// The typed text is saved and put back, because removing the current item can change what the edit
// shows.
void CLoginDlg::ForgetKnownUser(const std::string& id) {
    const QString text = key_->currentText();
    int at = key_->findText(QString::fromStdString(id));
    if (at >= 0) key_->removeItem(at);
    key_->setEditText(text);
}

void CLoginDlg::ClearFields() {
    key_->setEditText(QString());
    password_->clear();
}

void CLoginDlg::OnLogin() {
    // Any index other than the id entry, including -1, means a user name.
    const int kind = kind_->currentIndex() == kKeyKindId ? kKeyKindId : kKeyKindName;
    std::optional<std::string> current;
    if (context_.registry) {
        client::SharedSessionLock lock(context_.registry->Lock());
        if (client::KLogin* main = context_.registry->Main()) {
            client::KLogin::Credentials c = main->Account().CurrentCredentials();
            // The session's key of the same kind, used below to refuse logging in again as the
            // account already in use.
            current = kind == kKeyKindName ? c.userName : c.userId;
        }
    }
    const std::string key = ReadField(key_->currentText(), kFormTextBytes);
    if (key.empty()) {
        Box(kind == kKeyKindName ? texts::kNameEmpty : texts::kIdEmpty, texts::kCaptionLoginError, kErrorBox);
        return;
    }
    if (current && *current == key) {
        Box(texts::kAlreadyLoggedIn, texts::kCaptionLoginError, kErrorBox);
        return;
    }
    const std::string password = ReadField(password_->text(), kFormTextBytes);
    if (password.empty()) {
        Box(texts::kPasswordEmpty, texts::kCaptionLoginError, kErrorBox);
        return;
    }
    // Only the PasswordForm of the password goes to LogInByHand, not the typed text.
    const std::string form = PasswordForm(password);
    login_->setEnabled(false);
    doNotKeep_ = noKeep_->isChecked();
    // Exactly one of the id and name arguments holds the key and the other is empty, chosen by
    // kind. The last argument is true unless the no-keep box was checked.
    if (!context_.registry ||
        context_.registry->LogInByHand(kind == kKeyKindId ? key : std::string(),
                                       kind == kKeyKindName ? key : std::string(), form, Handle(), !doNotKeep_) != 0) {
        // A by-hand session is still running: nothing started, nothing will report.
        login_->setEnabled(true);
    }
}

void CLoginDlg::OnForgotPassword() {
    const int kind = kind_->currentIndex() == kKeyKindId ? kKeyKindId : kKeyKindName;
    const std::string key = ReadField(key_->currentText(), kFormTextBytes);
    // An empty key does nothing and shows no message, unlike OnLogin.
    if (key.empty()) return;
    forgot_->setEnabled(false);
    auto runner = std::make_unique<KFogotPassword>(Handle(), kind == kKeyKindId ? key : std::string(),
                                                   kind == kKeyKindName ? key : std::string());
    // If the queue refuses the runner, no result will come, so the button is enabled again here.
    if (!context_.Queue(std::move(runner))) forgot_->setEnabled(true);
}

void CLoginDlg::OnOperationDone(int operation, int result) {
    // The login button is enabled again for every message, whatever the operation.
    login_->setEnabled(true);
    if (operation == client::kKindByHand) {
        // 0 and 6 are passed on to the main window and clear the fields. 1 and 3 show the login
        // error, 2 the wrong-password text, and any other code clears the fields silently.
        if (result == 0 || result == 6) {
            // The main window shows the state and, on 0, takes the session over as its owner.
            ui::MainWindow().Post(ui::kMsgOperationDone, operation, result);
            ClearFields();
        } else if (result == 1 || result == 3) {
            Box(texts::kLoginError, texts::kCaptionHint, kInfoBox);
        } else if (result == 2) {
            Box(texts::kWrongPassword, texts::kCaptionHint, kInfoBox);
        } else {
            ClearFields();
        }
        return;
    }
    if (operation == kOpForgotPassword) {
        forgot_->setEnabled(true);
        // Every non-zero result shows the no-such-user text.
        Box(result == 0 ? texts::kPasswordMailed : texts::kNoSuchUser, texts::kCaptionHint, kInfoBox);
        return;
    }
    // Any other operation just clears the fields.
    ClearFields();
}

// --- CRegisterDlg ------------------------------------------------------------------------

std::u16string CheckRegistration(const RegistrationInput& in) {
    // Checks run in order and the first failure is returned: name present, name width, each name
    // byte, both passwords present, equal, then long enough.
    if (in.name.empty()) return texts::kEnterName;
    // The limits were made for the 8-bit Chinese code page: a Chinese character is two of its
    // bytes, not the three of UTF-8, so "5 to 20" means 3 to 10 Chinese characters.
    const size_t width = text::CodePageWidth(in.name);
    if (width < static_cast<size_t>(kMinUserName) || width > static_cast<size_t>(kMaxUserName))
        return texts::kNameLength;
    for (char c : in.name) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so every multibyte character is allowed; among ASCII only
        // digits, letters and '@' are. Example: "ab_c" is refused at '_', and that byte is put
        // into the message.
        const bool allowed = b >= 0x80 || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                             b == '@';
        if (!allowed) return U16(text::Format(texts::kNameIllegalChar, c));
    }
    if (in.password.empty() || in.confirm.empty()) return texts::kPasswordWrong;
    if (in.password != in.confirm) return texts::kPasswordsDiffer;
    // The length counts bytes of the read password, not characters.
    if (in.password.size() < static_cast<size_t>(kMinPassword)) return texts::kPasswordShort;
    return {};
}

CRegisterDlg::CRegisterDlg(AccountContext& context, QWidget* parent)
    : AccountDialog(texts::kRegisterTitle, QSize(360, 290), parent), context_(context) {
    constexpr int lx = 20, lw = 110, fx = 136, fw = 190, h = 24;
    AddLabel(-1, texts::kRegisterIdLabel, QRect(lx, 46, lw, h), Qt::AlignRight | Qt::AlignVCenter);
    // An empty value label, filled with the current user id in OnInitDialog.
    AddLabel(kIdRegisterUserId, u"", QRect(fx, 46, fw, h));
    AddLabel(-1, texts::kRegisterNameLabel, QRect(lx, 78, lw, h), Qt::AlignRight | Qt::AlignVCenter);
    AddEdit(kIdRegisterName, QRect(fx, 78, fw, h));
    AddLabel(-1, texts::kRegisterPasswordLabel, QRect(lx, 110, lw, h), Qt::AlignRight | Qt::AlignVCenter);
    AddEdit(kIdRegisterPassword, QRect(fx, 110, fw, h), true);
    AddLabel(-1, texts::kRegisterConfirmLabel, QRect(lx, 142, lw, h), Qt::AlignRight | Qt::AlignVCenter);
    AddEdit(kIdRegisterConfirm, QRect(fx, 142, fw, h), true);
    AddLabel(-1, texts::kRegisterEmailLabel, QRect(lx, 172, lw, 40), Qt::AlignRight | Qt::AlignVCenter);
    AddEdit(kIdRegisterEmail, QRect(fx, 180, fw, h));
    // The default button, so Return in any field registers.
    AddButton(kIdRegisterButton, texts::kRegister, QRect(fx + fw - 90, 222, 90, 28), [this] { OnRegister(); })
        ->setDefault(true);
}

void CRegisterDlg::OnInitDialog() {
    AccountDialog::OnInitDialog();
    if (!context_.registry) return;
    client::SharedSessionLock lock(context_.registry->Lock());
    // With no main session the id label stays empty.
    if (client::KLogin* main = context_.registry->Main())
        ItemAs<QLabel>(kIdRegisterUserId)->setText(QString::fromStdString(main->Account().CurrentCredentials().userId));
}

void CRegisterDlg::OnRegister() {
    // The name is cut as the form's buffer would hold it in the code page the limits count in.
    const std::string typedName = ItemAs<QLineEdit>(kIdRegisterName)->text().toStdString();
    RegistrationInput in{std::string(text::CutToCodePageWidth(typedName, kFormTextBytes)),
                         ReadField(ItemAs<QLineEdit>(kIdRegisterPassword)->text(), kFormTextBytes),
                         ReadField(ItemAs<QLineEdit>(kIdRegisterConfirm)->text(), kFormTextBytes)};
    if (std::u16string refusal = CheckRegistration(in); !refusal.empty()) {
        Box(refusal, texts::kCaptionHint, ui::kMbOk | ui::kMbIconError);
        return;
    }
    // The e-mail is read but not checked.
    const std::string email = ReadField(ItemAs<QLineEdit>(kIdRegisterEmail)->text(), kFormTextBytes);
    if (!context_.registry) return;
    client::KLogin::Credentials current;
    {
        client::SharedSessionLock lock(context_.registry->Lock());
        client::KLogin* main = context_.registry->Main();
        // Without a main session nothing is sent, and the button stays enabled.
        if (!main) return;
        current = main->Account().CurrentCredentials();
    }
    // Off until the details result arrives in OnOperationDone.
    Item(kIdRegisterButton)->setEnabled(false);
    // The starter takes the session lock itself.
    context_.registry->ChangeAccountDetails(current.userId, in.name, PasswordForm(in.password), current.passForm, email,
                                            Handle());
}

void CRegisterDlg::OnOperationDone(int operation, int result) {
    // Only details results are handled; others are dropped.
    if (operation != client::kKindDetails) return;
    if (result == 0 && context_.registry) {
        // The session reports before it hands the new name to the main session; the page
        // that refreshes after this dialog must see the name.
        int polls = 0;
        auto handedOver = [this] {
            client::SharedSessionLock lock(context_.registry->Lock());
            return context_.registry->Details() == nullptr;
        };
        // Each poll runs a nested event loop for 50 ms, so the window keeps painting and posted
        // messages are delivered. After 100 failed checks the dialog continues, and the page may
        // still show the old name.
        while (!handedOver() && polls++ < kDetailsPollLimit) {
            QEventLoop loop;
            QTimer::singleShot(kDetailsPollMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    Item(kIdRegisterButton)->setEnabled(true);
    // Codes other than 0 to 3 show no message, and the dialog closes after every result.
    if (result == 0)
        Box(texts::kRegistered, texts::kCaptionHint, ui::kMbOk | ui::kMbIconInformation);
    else if (result == 1 || result == 3)
        Box(texts::kRegisterError, texts::kCaptionHint, ui::kMbOk | ui::kMbIconInformation);
    else if (result == 2)
        Box(texts::kWrongPassword, texts::kCaptionHint, ui::kMbOk | ui::kMbIconInformation);
    accept();
}

// --- CDlgChgPass -------------------------------------------------------------------------

CDlgChgPass::CDlgChgPass(AccountContext& context, QWidget* parent)
    : AccountDialog(texts::kChangeTitle, QSize(360, 220), parent), context_(context) {
    constexpr int lx = 16, lw = 124, fx = 146, fw = 180, h = 24;
    AddLabel(-1, texts::kOldPasswordLabel, QRect(lx, 50, lw, h), Qt::AlignRight | Qt::AlignVCenter);
    AddEdit(kIdOldPassword, QRect(fx, 50, fw, h), true);
    AddLabel(-1, texts::kNewPasswordLabel, QRect(lx, 84, lw, h), Qt::AlignRight | Qt::AlignVCenter);
    AddEdit(kIdNewPassword, QRect(fx, 84, fw, h), true);
    AddLabel(-1, texts::kNewPasswordAgainLabel, QRect(lx, 118, lw, h), Qt::AlignRight | Qt::AlignVCenter);
    AddEdit(kIdNewPasswordAgain, QRect(fx, 118, fw, h), true);
    AddButton(kIdChangeButton, texts::kChange, QRect(fx + fw - 90, 152, 90, 28), [this] { OnChange(); })
        ->setDefault(true);
}

// Checks run in order: old password present, both new entries present, equal, then long enough;
// only the new password's length is checked.
void CDlgChgPass::OnChange() {
    constexpr unsigned kInfo = ui::kMbOk | ui::kMbIconInformation;
    const std::string oldPassword = ReadField(ItemAs<QLineEdit>(kIdOldPassword)->text(), kFormTextBytes);
    const std::string newPassword = ReadField(ItemAs<QLineEdit>(kIdNewPassword)->text(), kFormTextBytes);
    const std::string again = ReadField(ItemAs<QLineEdit>(kIdNewPasswordAgain)->text(), kFormTextBytes);
    if (oldPassword.empty()) {
        Box(texts::kOldPasswordMissing, texts::kCaptionHint, kInfo);
        return;
    }
    if (newPassword.empty() || again.empty()) {
        Box(texts::kNewPasswordWrong, texts::kCaptionHint, kInfo);
        return;
    }
    if (newPassword != again) {
        Box(texts::kNewPasswordsDiffer, texts::kCaptionHint, kInfo);
        return;
    }
    if (newPassword.size() < static_cast<size_t>(kMinPassword)) {
        Box(texts::kPasswordShort, texts::kCaptionHint, kInfo);
        return;
    }
    if (!context_.registry) return;
    Item(kIdChangeButton)->setEnabled(false);
    // The runner gets the PasswordForm of both passwords and this window's handle for its result.
    auto runner =
        std::make_unique<KChgPassword>(*context_.registry, Handle(), PasswordForm(oldPassword), PasswordForm(newPassword));
    // If the queue refuses the runner, no result will come, so the button is enabled again here.
    if (!context_.Queue(std::move(runner))) Item(kIdChangeButton)->setEnabled(true);
}

void CDlgChgPass::OnOperationDone(int operation, int result) {
    // The dialog stays open after the result, success or not; only the button and a message
    // change.
    if (operation != kOpChangePassword) return;
    Item(kIdChangeButton)->setEnabled(true);
    Box(result == 0 ? texts::kChanged : texts::kChangeFailed, texts::kCaptionHint,
        ui::kMbOk | ui::kMbIconInformation);
}

}  // namespace lintara::account
