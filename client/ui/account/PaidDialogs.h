#pragma once
// The paid operations of the account page: recharging the balance on the service's payment
// page, and raising the watch limit for a number of days against the balance.

#include <optional>

#include "client/core/account/RaiseLimitCost.h"
#include "client/ui/account/AccountWindows.h"
#include "platform/ui/Controls.h"

namespace lintara::account {

// Both forms of "充值": the amount form (142) opens the payment page, shows the waiting form
// (144) and then asks for the balance, whose result goes to `balanceOwner`.
class CDlgRecharge : public AccountDialog {
public:
    CDlgRecharge(AccountContext& context, ui::TargetHandle balanceOwner, QWidget* parent, bool waitingForm = false);
    bool IsWaitingForm() const { return waiting_; }
    void OnRecharge();
    // The payment address for an account and amount (the amount is percent-encoded so it
    // cannot add parameters of its own).
    static std::string PaymentUrl(const std::string& userId, const std::string& amount);

private:
    AccountContext& context_;
    ui::TargetHandle balanceOwner_;
    bool waiting_;
};

class CDlgIncLimit : public AccountDialog {
public:
    CDlgIncLimit(AccountContext& context, QWidget* parent);
    void OnInitDialog() override;
    void OnConfirm();
    // The cost of what the edits hold, shown in 1086.
    void Recompute();
    float Cost() const { return cost_; }
    bool TooLarge() const { return tooLarge_; }

protected:
    void OnMessage(ui::PostedMessage& m) override;
    void OnOperationDone(int operation, int result) override;

private:
    AccountContext& context_;
    PaidPeriod period_;
    float price_ = 0;
    int graceDays_ = 0;
    int quota_ = 0;
    uint64_t count_ = 0;
    uint64_t days_ = 0;
    float cost_ = 0;
    bool tooLarge_ = false;
    ui::NumberEdit* countEdit_;
    ui::NumberEdit* daysEdit_;
};

// A date as the dialogs show it ("%Y年%m月%d日", local time).
std::string FormatDate(int64_t secondsSince1970);

}  // namespace lintara::account
