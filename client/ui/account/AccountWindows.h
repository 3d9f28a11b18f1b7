#pragma once
// What the account's windows share: the parts of the client they reach (the session registry,
// the runner queue, the browser, the watch list page and its removal dialog), the skinned
// dialog base with a mailbox for 1225, and the small helpers that read the forms' fields.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <memory>
#include <string>
#include "client/core/service/AccountRunners.h"
#include "client/ui/skin/KSkinDlg.h"
#include "platform/ui/QtMessageTarget.h"
#include "platform/ui/QtText.h"

namespace lintara::client {
class KLoginRegistry;
class KRunner;
}  // namespace lintara::client

namespace lintara::client {
class WatchRowTable;
}

namespace lintara::account {

struct AccountContext {
    client::KLoginRegistry* registry = nullptr;
    // Queues a runner on the request runner thread (the process's by default).
    std::function<bool(std::unique_ptr<client::KRunner>)> queueRunner;
    // Opens the payment page in the user's browser.
    std::function<void(const std::string& url)> openPaymentPage;
    // The watch removal dialog for a quota that shrinks below the watches held (the caller
    // holds no session lock): false when the user cancelled it. Unset: the purchase goes on
    // and the service disables the surplus by its own quota rule.
    std::function<bool(QWidget* parent, const std::u16string& prompt, int surplus)> chooseWatchesToRemove;
    // The watch list page: emptied after a log off, its subscription column refreshed after
    // a phone was unbound.
    std::function<void()> clearWatchList;
    std::function<void()> refreshSubscriptions;

    // The watch list page's rows: a phone operation runs as the page's subscription runner
    // (command 40), which marks the watches it changed there. Unset: a table of its own.
    std::shared_ptr<client::WatchRowTable> watchRows;

    bool Queue(std::unique_ptr<client::KRunner> runner) const;
    // Queues the phone operation with `owner` as the window that hears the result.
    bool QueuePhoneOperation(const PhoneOperation& op, ui::TargetHandle owner) const;
};

// A form's text as the 8-bit buffer of the original took it: UTF-8, cut to maxBytes at a
// character boundary.
std::string ReadField(const QString& text, int maxBytes);
using ui::Q;
std::u16string U16(const std::string& utf8);

// A modal skinned dialog of the account with its own mailbox for the results of its work.
class AccountDialog : public KSkinDlg<ui::Dialog> {
public:
    AccountDialog(std::u16string_view title, QSize size, QWidget* parent);
    ui::TargetHandle Handle() const { return mail_.Handle(); }
    void OnInitDialog() override;

protected:
    // Every message of the dialog's mailbox; by default 1225 goes to OnOperationDone.
    virtual void OnMessage(ui::PostedMessage& m);
    // 1225: (operation code or session kind, result).
    virtual void OnOperationDone(int operation, int result) { (void)operation, (void)result; }
    // A box owned by this dialog.
    int Box(std::u16string_view text, std::u16string_view caption, unsigned style);

    QLabel* AddLabel(int id, std::u16string_view text, QRect at, Qt::Alignment align = Qt::AlignVCenter | Qt::AlignLeft);
    QLineEdit* AddEdit(int id, QRect at, bool hidden = false);
    QPushButton* AddButton(int id, std::u16string_view text, QRect at, std::function<void()> onClick);

private:
    ui::QtMessageTarget mail_;
};

}  // namespace lintara::account
