/*
 * Runs the account page's recharge and raise-limit dialogs. A recharge reads the user id from the
 * main session under a shared session lock and opens the payment page. It then blocks in a modal
 * waiting form, and afterwards queues a balance query. The raise-limit dialog loads price, period
 * and quota from the main session's figures when it opens, and recomputes the cost through a
 * posted message after each keystroke. On confirm it checks the input, the watch count and the
 * balance, then queues a KLIRunner with OK disabled. OnOperationDone enables OK again and reports
 * the result.
 */
#include "client/ui/account/PaidDialogs.h"

#include <QLabel>
#include <QUrl>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceAddress.h"
#include "client/ui/account/AccountTexts.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/messages/MessageIds.h"

namespace lintara::account {
namespace {

constexpr unsigned kInfoBox = ui::kMbOk | ui::kMbIconInformation;

// Rounds half away from zero, so 0.125 becomes 13; balance and cost are compared in cents, not as
// floating-point values.
int64_t Cents(double amount) { return std::llround(amount * 100.0); }

}  // namespace

// Uses the local time zone and the date format from the texts.
std::string FormatDate(int64_t secondsSince1970) {
    std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64] = {};
    std::strftime(buffer, sizeof buffer, texts::kDateFormat, &local);
    return buffer;
}

// --- CDlgRecharge ------------------------------------------------------------------------

CDlgRecharge::CDlgRecharge(AccountContext& context, ui::TargetHandle balanceOwner, QWidget* parent, bool waitingForm)
    : AccountDialog(texts::kRechargeTitle, waitingForm ? QSize(320, 170) : QSize(340, 180), parent),
      context_(context), balanceOwner_(std::move(balanceOwner)), waiting_(waitingForm) {
    // The waiting form has only the note and a button that accepts; it returns before any entry
    // controls are built.
    if (waiting_) {
        AddLabel(-1, texts::kRechargeNote, QRect(24, 44, 272, 40), Qt::AlignCenter)->setWordWrap(true);
        AddButton(kIdOk, texts::kRechargeDone, QRect(70, 92, 180, 30), [this] { accept(); })->setDefault(true);
        return;
    }
    AddLabel(-1, texts::kAmountLabel, QRect(24, 56, 120, 26), Qt::AlignRight | Qt::AlignVCenter);
    AddEdit(kIdRechargeAmount, QRect(150, 56, 120, 26));
    AddLabel(-1, texts::kYuan, QRect(276, 56, 30, 26));
    AddButton(kIdOk, texts::kRecharge, QRect(128, 104, 86, 28), [this] { OnRecharge(); })->setDefault(true);
    AddButton(kIdCancel, texts::kClose, QRect(222, 104, 86, 28), [this] { reject(); });
}

// The base page is built once per run, and both values are percent-encoded so that '&' or '=' in
// them cannot split the query: id "a b" and amount "10" give "...?userId=a%20b&Amount=10".
std::string CDlgRecharge::PaymentUrl(const std::string& userId, const std::string& amount) {
    // Formed once per run, as the service's address is.
    static std::once_flag once;
    static std::string page;
    std::call_once(once, [] { page = client::WebBaseUrl() + kPaymentPath; });
    const QByteArray encodedId = QUrl::toPercentEncoding(QString::fromStdString(userId));
    const QByteArray encodedAmount = QUrl::toPercentEncoding(QString::fromStdString(amount));
    return page + "?userId=" + encodedId.toStdString() + "&Amount=" + encodedAmount.toStdString();
}

void CDlgRecharge::OnRecharge() {
    std::string userId;
    bool haveMain = false;
    // The user id is copied out and the shared lock is released at the end of this block.
    if (context_.registry) {
        client::SharedSessionLock lock(context_.registry->Lock());
        if (client::KLogin* main = context_.registry->Main()) {
            haveMain = true;
            userId = main->Account().CurrentCredentials().userId;
        }
    }
    if (!haveMain) {
        Box(texts::kNotLoggedInRetry, texts::kCaptionHint, kInfoBox);
        accept();
        return;
    }
    // Reads at most kRechargeAmountBytes; an empty amount shows a hint and closes the dialog.
    const std::string amount = ReadField(ItemAs<QLineEdit>(kIdRechargeAmount)->text(), kRechargeAmountBytes);
    if (amount.empty()) {
        Box(texts::kEnterValidAmount, texts::kCaptionHint, kInfoBox);
        accept();
        return;
    }
    if (context_.openPaymentPage) context_.openPaymentPage(PaymentUrl(userId, amount));
    // No session lock while the user pays: a login by hand must be able to replace the
    // session meanwhile.
    CDlgRecharge waiting(context_, {}, this, true);
    waiting.DoModal();
    // Tagged kOpBalanceAfterRecharge; the result goes to balanceOwner_.
    if (context_.registry)
        context_.Queue(std::make_unique<KQueryBalance>(*context_.registry, balanceOwner_, kOpBalanceAfterRecharge));
    accept();
}

// --- CDlgIncLimit ------------------------------------------------------------------------

CDlgIncLimit::CDlgIncLimit(AccountContext& context, QWidget* parent)
    : AccountDialog(texts::kRaiseTitle, QSize(470, 300), parent), context_(context) {
    // The two labels are filled in OnInitDialog.
    AddLabel(kIdLimitCurrent, u"", QRect(24, 44, 420, 24));
    auto* price = AddLabel(kIdLimitPrice, u"", QRect(24, 72, 422, 62), Qt::AlignLeft | Qt::AlignTop);
    price->setWordWrap(true);
    AddLabel(-1, texts::kWantMore, QRect(24, 146, 60, 26));
    countEdit_ = AddControl<ui::NumberEdit>(kIdLimitCount);
    countEdit_->setGeometry(86, 146, 64, 26);
    AddLabel(-1, texts::kLimitFor, QRect(156, 146, 110, 26));
    daysEdit_ = AddControl<ui::NumberEdit>(kIdLimitDays);
    daysEdit_->setGeometry(266, 146, 64, 26);
    AddLabel(-1, texts::kDays, QRect(336, 146, 24, 26));
    // Every character typed recomputes the cost, after the edit has taken it.
    for (ui::NumberEdit* edit : {countEdit_, daysEdit_})
        edit->OnTyped([this] { Handle().Post(kMsgRecomputeCost); });
    auto* result = AddLabel(kIdLimitResult, u"", QRect(24, 182, 422, 40), Qt::AlignLeft | Qt::AlignVCenter);
    result->setWordWrap(true);
    QPalette pal = result->palette();
    pal.setColor(QPalette::WindowText, QColor(0xC0, 0x30, 0x10));
    result->setPalette(pal);
    AddButton(kIdOk, texts::kOk, QRect(262, 230, 86, 28), [this] { OnConfirm(); })->setDefault(true);
    AddButton(kIdCancel, texts::kClose, QRect(356, 230, 86, 28), [this] { reject(); });
}

// The price is parsed from text with strtod, so non-numeric text gives 0, and the quota is the
// base limit plus the period's extra.
void CDlgIncLimit::OnInitDialog() {
    AccountDialog::OnInitDialog();
    bool haveMain = false;
    if (context_.registry) {
        client::SharedSessionLock lock(context_.registry->Lock());
        if (client::KLogin* main = context_.registry->Main()) {
            haveMain = true;
            const client::AccountFigures& f = main->Figures();
            price_ = static_cast<float>(std::strtod(f.lip.c_str(), nullptr));
            period_ = {f.liiStart, f.liiDays, f.liiExtra};
            graceDays_ = f.lio;
            quota_ = f.li + f.liiExtra;
        }
    }
    // Without a main session the labels still show whatever the members hold, and a box then says
    // the user is not logged in.
    ItemAs<QLabel>(kIdLimitPrice)->setText(QString::fromStdString(text::Format(texts::kPriceText, price_, graceDays_)));
    // An extra below 1 shows the no-end text instead of a date.
    const std::string end =
        period_.extra < 1 ? text::Utf16ToUtf8(texts::kNoEnd) : FormatDate(static_cast<int64_t>(period_.End()));
    ItemAs<QLabel>(kIdLimitCurrent)->setText(QString::fromStdString(text::Format(texts::kCurrentLimit, quota_, end.c_str())));
    if (!haveMain) Box(texts::kNotLoggedIn, texts::kCaptionHint, kInfoBox);
}

void CDlgIncLimit::OnMessage(ui::PostedMessage& m) {
    if (m.id == kMsgRecomputeCost) {
        Recompute();
        return;
    }
    AccountDialog::OnMessage(m);
}

// A nullopt cost marks the request as too large and leaves cost_ at 0; otherwise the shown date is
// now plus days_ × kSecondsPerDay, so 30 days shows the date a month ahead.
void CDlgIncLimit::Recompute() {
    count_ = countEdit_->Value();
    days_ = daysEdit_->Value();
    const int64_t now = std::time(nullptr);
    std::optional<float> cost = RaiseLimitCost(period_, price_, count_, days_, now);
    tooLarge_ = !cost;
    cost_ = cost.value_or(0);
    std::string line;
    if (tooLarge_) {
        line = text::Format(texts::kTooLarge, static_cast<long long>(kMaxWatchDays));
    } else {
        const int64_t until = now + static_cast<int64_t>(days_) * kSecondsPerDay;
        line = text::Format(texts::kCostText, FormatDate(until).c_str(), static_cast<double>(cost_));
    }
    ItemAs<QLabel>(kIdLimitResult)->setText(QString::fromStdString(line));
}

// Checks run in this order: too large, zero values, too many days, too many watches, then balance.
void CDlgIncLimit::OnConfirm() {
    if (tooLarge_) {
        Box(U16(text::Format(texts::kTooLarge, static_cast<long long>(kMaxWatchDays))), texts::kCaptionHint, kInfoBox);
        return;
    }
    if (cost_ <= 0 || count_ == 0 || days_ == 0) {
        Box(texts::kEnterValidNumbers, texts::kCaptionHint, kInfoBox);
        return;
    }
    if (days_ > static_cast<uint64_t>(kMaxRaiseDays)) {
        Box(texts::kTooManyDays, texts::kCaptionHint, kInfoBox);
        return;
    }
    const int count = static_cast<int>(count_), days = static_cast<int>(days_);
    int watches = 0, base = 0;
    std::string balance;
    {
        // Without a registry or main session the confirm ends silently.
        if (!context_.registry) return;
        client::SharedSessionLock lock(context_.registry->Lock());
        client::KLogin* main = context_.registry->Main();
        if (!main) return;
        // Taken after the session lock, the same lock order as opening a watch page.
        std::lock_guard tables(main->WatchesMutex());
        watches = static_cast<int>(main->Watches().Size());
        base = main->Figures().li;
        balance = main->Figures().balance;
    }
    // Example: base 10, count 2 and 15 watches give a surplus of 3, so the user must choose 3
    // watches to remove; if the chooser returns false the confirm stops.
    if (base + count < watches) {
        const int surplus = watches - base - count;
        const std::u16string prompt = U16(text::Format(texts::kRemovalPrompt, watches, base + count, surplus));
        // The removal dialog runs without the session lock held here: its own request needs
        // the lock on the runner thread, and a waiting writer would otherwise stall it.
        if (context_.chooseWatchesToRemove && !context_.chooseWatchesToRemove(this, prompt, surplus)) return;
    }
    // An empty balance skips this check; a balance of "9.99" against a cost of 10 gives 999 <
    // 1000, so a box is shown and the dialog closes.
    if (!balance.empty() && Cents(std::strtod(balance.c_str(), nullptr)) < Cents(cost_)) {
        Box(texts::kBalanceLow, texts::kCaptionHint, kInfoBox);
        reject();
        return;
    }
    // OK stays disabled while the runner works, so no second request can start; it is enabled
    // again here if queueing fails, or in OnOperationDone.
    Item(kIdOk)->setEnabled(false);
    if (!context_.Queue(std::make_unique<KLIRunner>(*context_.registry, Handle(), days, count, cost_)))
        Item(kIdOk)->setEnabled(true);
}

// Other operations are ignored. Success closes the dialog; a balance-too-low or other failure
// shows its text and leaves the dialog open.
void CDlgIncLimit::OnOperationDone(int operation, int result) {
    if (operation != kOpRaiseLimit) return;
    Item(kIdOk)->setEnabled(true);
    if (result == 0) {
        Box(texts::kOperationDone, texts::kCaptionHint, kInfoBox);
        accept();
    } else if (result == static_cast<int>(client::RaiseLimitResult::kBalanceTooLow)) {
        Box(texts::kBalanceLowShort, texts::kCaptionHint, kInfoBox);
    } else {
        Box(texts::kOperationFailed, texts::kCaptionHint, kInfoBox);
    }
}

}  // namespace lintara::account
