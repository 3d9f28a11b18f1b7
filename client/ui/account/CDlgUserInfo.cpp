/*
 * Builds the account page as a child widget with four parts: label/value rows for the main
 * session's figures, a three-by-two grid of account buttons, the embedded login form, and two
 * feed-address buttons. Refresh reads the main session under a shared lock into local strings and
 * sets the widgets only after the lock is released. Buttons go through OnCommand. It either opens
 * a modal dialog and refreshes once that dialog closes, or starts a request whose answer is posted
 * to mail_ and handled in OnOperationDone.
 */
#include "client/ui/account/CDlgUserInfo.h"

#include <ctime>

#include "client/core/account/RaiseLimitCost.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceConstants.h"
#include "client/ui/account/AccountTexts.h"
#include "client/ui/account/PaidDialogs.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"
#include "platform/messages/Reporter.h"
#include "platform/ui/Fonts.h"

namespace lintara::account {
namespace {

constexpr unsigned kInfoBox = ui::kMbOk | ui::kMbIconInformation;

// One read-only row: the caption text, and the control id of the value label that Refresh fills.
struct InfoRow {
    int id;
    const char16_t* label;
};
// Rows appear top to bottom in this order, 25 pixels apart from y 40. The sixth row therefore
// starts at 165 and ends at 187, just above the buttons at 196.
constexpr InfoRow kRows[] = {
    {kIdInfoName, texts::kNameLabel},       {kIdInfoId, texts::kIdLabel},       {kIdInfoPassword, texts::kInfoPasswordLabel},
    {kIdInfoBalance, texts::kBalanceLabel}, {kIdInfoPhone, texts::kPhoneLabel}, {kIdInfoQuota, texts::kQuotaLabel},
};

struct PageButton {
    int id;
    const char16_t* text;
};
// Refresh enables each of these from the session's state. With no main session, it disables all of
// them except log off, which keeps whatever state it had.
constexpr PageButton kButtons[] = {
    {kIdRegister, texts::kRegister}, {kIdLogOff, texts::kLogOff},           {kIdChangePassword, texts::kChangePassword},
    {kIdRecharge, texts::kRecharge}, {kIdUnbindPhone, texts::kUnbindPhone}, {kIdRaiseLimit, texts::kRaiseLimit},
};
// Both feed buttons use the one FeedAddressCopy, so at most one feed request is pending for the
// pair.
constexpr PageButton kFeedButtons[] = {{kIdCopyAllFeeds, texts::kCopyAllFeeds}, {kIdResetFeed, texts::kResetFeed}};

}  // namespace

CDlgUserInfo::CDlgUserInfo(AccountContext& context, QWidget* parent)
    : ui::Dialog(parent),
      context_(context),
      mail_([this](ui::PostedMessage& m) {
          // Only operation-done messages posted to Handle() are used: wParam carries the operation
          // and lParam its result code.
          if (m.id == ui::kMsgOperationDone) OnOperationDone(static_cast<int>(m.wParam), static_cast<int>(m.lParam));
      }),
      feeds_(context.registry, [&context](std::unique_ptr<client::KRunner> r) { return context.Queue(std::move(r)); }) {
    setWindowFlags(Qt::Widget);  // a tab page
    setFont(ui::Fonts().normal);
    ui::SetControlId(this, 133);

    auto* info = AddControl<ui::GroupLine>(kIdInfoHeading, Q(texts::kInfoHeading));
    info->setGeometry(14, 10, 268, 22);
    int y = 40;
    for (const InfoRow& row : kRows) {
        // Captions get id -1 because only the value labels are looked up again.
        auto* label = AddControl<QLabel>(-1, Q(row.label));
        label->setGeometry(20, y, 80, 22);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* value = AddControl<QLabel>(row.id);
        value->setGeometry(106, y, 176, 22);
        // Selectable, so the shown id, password or balance can be marked and copied.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QPalette pal = value->palette();
        pal.setColor(QPalette::WindowText, QColor(0x10, 0x40, 0x80));
        value->setPalette(pal);
        y += 25;
    }
    int i = 0;
    for (const PageButton& b : kButtons) {
        auto* button = AddControl<QPushButton>(b.id, Q(b.text));
        // Placed by index, three per row. Index 4 (unbind phone) is column 1, row 1: x = 20 + 88 =
        // 108, y = 196 + 34 = 230.
        button->setGeometry(20 + (i % 3) * 88, 196 + (i / 3) * 34, 82, 28);
        // Without auto-default, a focused button does not become the dialog's default and take the
        // Return key.
        button->setAutoDefault(false);
        // The id is captured by value, so each button reports its own command.
        connect(button, &QPushButton::clicked, this, [this, id = b.id] { OnCommand(id); });
        ++i;
    }

    auto* loginHeading = AddControl<ui::GroupLine>(kIdLoginHeading, Q(texts::kLoginHeading));
    loginHeading->setGeometry(304, 10, 262, 22);
    auto* frame = AddControl<QWidget>(kIdLoginFrame);
    frame->setGeometry(304, 40, 262, 168);
    // The login form is a child of the frame, so its position 0,0 is the frame's top-left corner,
    // not the page's.
    login_ = ui::MakeChild<CLoginDlg>(frame, -1, context_, nullptr);
    login_->move(0, 0);
    login_->show();

    // The feed addresses under the login form, where the page has room for their longer texts.
    auto* feedHeading = AddControl<ui::GroupLine>(kIdFeedHeading, Q(texts::kFeedHeading));
    feedHeading->setGeometry(304, 204, 262, 22);
    int x = 304;
    for (const PageButton& b : kFeedButtons) {
        auto* button = AddControl<QPushButton>(b.id, Q(b.text));
        button->setGeometry(x, 230, 126, 28);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, id = b.id] { OnCommand(id); });
        x += 136;
    }
    // First fill, before the page is shown, so the buttons start in the state that matches the
    // session.
    Refresh();
}

void CDlgUserInfo::Refresh() {
    bool haveMain = false, loggedIn = false, named = false, phoneBound = false;
    QString name, id, password, balance, phone, quota;
    // Without a registry every flag stays false, and the else branch below disables the account
    // buttons.
    if (context_.registry) {
        // Everything needed is copied out under the shared lock; no widget is touched while the
        // lock is held.
        client::SharedSessionLock lock(context_.registry->Lock());
        if (client::KLogin* main = context_.registry->Main()) {
            haveMain = true;
            loggedIn = main->LoggedIn();
            client::KLogin::Credentials c = main->Account().CurrentCredentials();
            const client::AccountFigures& f = main->Figures();
            named = !c.userName.empty();
            phoneBound = !f.phoneNo.empty();
            name = named ? QString::fromStdString(c.userName) : Q(texts::kUnregistered);
            id = c.userId.empty() ? Q(texts::kNoId) : QString::fromStdString(c.userId);
            // The password is shown only when the session holds it in plain form; otherwise a
            // fixed placeholder text appears.
            password = c.plainPassword ? QString::fromStdString(*c.plainPassword) : Q(texts::kSecret);
            balance = f.balance.empty() ? Q(texts::kNoBalance) : QString::fromStdString(f.balance);
            phone = phoneBound ? QString::fromStdString(f.phoneNo) : Q(texts::kUnbound);
            // Extra watches count while their paid period runs.
            const PaidPeriod period{f.liiStart, f.liiDays, f.liiExtra};
            // Example: with li 5 and liiExtra 3, the quota shows 8 while the period's end lies
            // after now, and 5 once it has passed or when liiExtra is 0.
            const bool running = f.liiExtra > 0 && period.End() > static_cast<uint64_t>(std::time(nullptr));
            quota = QString::number(f.li + (running ? f.liiExtra : 0));
        }
    }
    if (haveMain) {
        ItemAs<QLabel>(kIdInfoName)->setText(name);
        ItemAs<QLabel>(kIdInfoId)->setText(id);
        ItemAs<QLabel>(kIdInfoPassword)->setText(password);
        ItemAs<QLabel>(kIdInfoBalance)->setText(balance);
        ItemAs<QLabel>(kIdInfoPhone)->setText(phone);
        ItemAs<QLabel>(kIdInfoQuota)->setText(quota);
        // Registration stays available only while the account has no user name. Log off is on
        // whenever a main session exists, even a logged-out one.
        Item(kIdRegister)->setEnabled(!named);
        Item(kIdLogOff)->setEnabled(true);
        Item(kIdChangePassword)->setEnabled(loggedIn);
        Item(kIdRecharge)->setEnabled(loggedIn);
        Item(kIdRaiseLimit)->setEnabled(loggedIn);
        Item(kIdUnbindPhone)->setEnabled(loggedIn && phoneBound);
    } else {
        for (const PageButton& b : kButtons)
            if (b.id != kIdLogOff) Item(b.id)->setEnabled(false);
    }
    // The feed buttons follow the login state and, inside SetFeedButtons, whether a feed request
    // is still pending.
    SetFeedButtons(loggedIn);
    update();
}

// Dialog commands run modally and refresh afterwards, since they may have changed the figures. Log
// off, unbinding and the feed buttons start requests that answer later through OnOperationDone.
void CDlgUserInfo::OnCommand(int id) {
    switch (id) {
        case kIdRegister: {
            CRegisterDlg dlg(context_, window());
            dlg.DoModal();
            Refresh();
            break;
        }
        case kIdLogOff:
            OnLogOff();
            break;
        case kIdChangePassword: {
            CDlgChgPass dlg(context_, window());
            dlg.DoModal();
            Refresh();
            break;
        }
        case kIdRecharge: {
            // Unlike the other dialogs, recharge also receives this page's handle as a target for
            // messages.
            CDlgRecharge dlg(context_, Handle(), window());
            dlg.DoModal();
            Refresh();
            break;
        }
        case kIdRaiseLimit: {
            CDlgIncLimit dlg(context_, window());
            dlg.DoModal();
            Refresh();
            break;
        }
        case kIdUnbindPhone:
            OnUnbindPhone();
            break;
        case kIdCopyAllFeeds:
            // True means a request is queued or one was already pending. Either way Busy() is
            // true, so SetFeedButtons(true) turns both feed buttons off.
            if (feeds_.Copy(window(), Handle(), std::nullopt)) SetFeedButtons(true);
            break;
        case kIdResetFeed:
            // Reset also returns true when the user answered No. Nothing is pending then, so
            // SetFeedButtons(true) leaves the buttons on.
            if (feeds_.Reset(window(), Handle())) SetFeedButtons(true);
            break;
        default:
            break;
    }
}

// Passing true still disables both buttons while a request is pending.
void CDlgUserInfo::SetFeedButtons(bool loggedIn) {
    // Off while a request runs: its answer is copied once.
    for (const PageButton& b : kFeedButtons) Item(b.id)->setEnabled(loggedIn && !feeds_.Busy());
}

void CDlgUserInfo::OnLogOff() {
    if (!context_.registry) return;
    // Off during the request. On a non-zero return it is enabled again at once; otherwise it stays
    // off until the log-off result, which enables it whatever the code.
    Item(kIdLogOff)->setEnabled(false);
    if (context_.registry->LogOff(Handle()) != 0) Item(kIdLogOff)->setEnabled(true);
}

void CDlgUserInfo::OnUnbindPhone() {
    // Unbinding also ends every SMS subscription: No is the default answer.
    if (ui::ShowMessageBox(window(), texts::kUnbindQuestion, texts::kCaptionHint,
                           ui::kMbYesNo | ui::kMbIconQuestion | ui::kMbDefButton2) != ui::kIdYes)
        return;
    // Marks the next phone result as this page's unbind, so OnOperationDone does not treat an
    // unrelated phone result as one.
    lastOperation_ = kPageOpUnbind;
    Item(kIdUnbindPhone)->setEnabled(false);
    PhoneOperation op;
    op.stage = 3;
    op.kind = 0;
    // If queueing fails, no result will arrive, so the button is enabled here.
    if (!context_.QueuePhoneOperation(op, Handle()))
        Item(kIdUnbindPhone)->setEnabled(true);
}

// Each branch returns, so a message is handled by at most one branch; operations not listed are
// ignored.
void CDlgUserInfo::OnOperationDone(int operation, int result) {
    if (operation == client::kKindLogOff) {
        Item(kIdLogOff)->setEnabled(true);
        if (result == 0) {
            // The new account is the main session now; the main window takes it over.
            ui::MainWindow().Post(ui::kMsgOperationDone, operation, result);
            Refresh();
            // After a successful log off, the watch list is cleared when a handler was supplied.
            if (context_.clearWatchList) context_.clearWatchList();
        } else {
            ui::ShowMessageBox(window(), texts::kLogOffError, texts::kCaptionHint, kInfoBox);
        }
        return;
    }
    // The marker is cleared first, so a later phone result is not taken for this unbind.
    if (operation == kOpPhone && lastOperation_ == kPageOpUnbind) {
        lastOperation_ = 0;
        // Subscriptions are refreshed on both outcomes, before Refresh reads the phone state
        // again.
        if (context_.refreshSubscriptions) context_.refreshSubscriptions();
        Refresh();
        if (result == 0) {
            ui::ShowMessageBox(window(), texts::kUnbound2, texts::kCaptionHint, kInfoBox);
        } else {
            // Enabled explicitly on failure, whatever state Refresh left it in.
            Item(kIdUnbindPhone)->setEnabled(true);
            ui::ShowMessageBox(window(), texts::kOperationFailed, texts::kCaptionHint, kInfoBox);
        }
        return;
    }
    if (operation == kOpFeedToken) {
        // Finish clears the pending request and copies the address or says why not; Refresh then
        // turns the feed buttons back on.
        feeds_.Finish(window(), result);
        Refresh();
        return;
    }
    if (operation == kOpBalanceAfterRecharge) Refresh();  // whatever the code
}

}  // namespace lintara::account
