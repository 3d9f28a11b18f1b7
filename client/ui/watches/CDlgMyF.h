#pragma once
// The "我的关注" page of the main window: list 1002 of the user's watches (name, address, SMS
// subscription, status), an HTML tooltip per watch with links that open its page, its chat or
// recommend it, and the buttons and menu that add, delete and (un)subscribe watches.
//
// The page owns only what is on screen. The rows carry their key; state and path id live in
// the WatchListView's row table, the watch records in the main session. The page reads records
// under the shared session lock (then the session's WatchesMutex), never holds the lock while a
// box or dialog is open, and learns the end of its runners through 1225. UI thread only.

#include <QMenu>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/core/service/KRunner.h"
#include "client/core/service/KWatchRecord.h"
#include "client/ui/account/FeedAddressCopy.h"
#include "client/ui/watches/WatchListView.h"
#include "platform/ui/CheckList.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/HtmlToolTip.h"
#include "platform/ui/QtMessageTarget.h"

namespace lintara::client {
class KLoginRegistry;
}

namespace lintara::watches {

// What the page opens that belongs to other windows. Any member may be left empty: the
// command then does nothing.
struct WatchListHooks {
    std::function<void()> showAddWatchGuide;                          // button 1074
    std::function<void()> showHistoryFirstPage;                        // button 1012
    std::function<void(const client::KWatchRecord&)> openWatchPage;   // "open_link" (OpenWatchPage)
    std::function<void(uint64_t pathId)> openChat;                    // "chat_on_p"
    // The SMS subscription dialog for the row's watch (or all watches) and the kind; true when
    // it ended with OK.
    std::function<bool(client::WatchListItem rowKey, int kind)> openSmsDialog;
    std::function<void()> showRechargeDialog;                          // modal
    std::function<void()> refreshAccountPage;
};

class CDlgMyF : public ui::Dialog {
public:
    struct RowTexts {
        std::u16string name;
        std::u16string address;
        uint32_t flags = 0;
    };

    CDlgMyF(client::KLoginRegistry& registry, WatchListView& view, WatchListHooks hooks, QWidget* parent = nullptr);
    ~CDlgMyF() override;

    ui::TargetHandle Handle() const { return mail_.Handle(); }
    ui::CheckList* List() const { return list_; }
    ui::HtmlToolTip* ToolTip() const { return tooltip_; }
    QMenu* SmsMenu() const { return smsMenu_.get(); }
    // The row menu, set up for the row at a point of the list (viewport coordinates).
    QMenu* RowMenu() const { return rowMenu_.get(); }
    void PrepareRowMenu(const QPoint& viewportPos);
    void SetHooks(WatchListHooks hooks) { hooks_ = std::move(hooks); }

    // Commands: buttons and menu 143.
    void OnCommand(int id);
    // The tooltip's text at a point of the list (global coordinates); none outside rows and
    // headers. Remembers the hovered watch.
    std::optional<ui::ToolTipText> ToolTipAt(const QPoint& globalPos);
    // The tooltip's text for a row, as ToolTipAt makes it; now is the current time in seconds.
    std::u16string WatchTipText(int row, int64_t now);
    void OnToolTipLink(const QString& name);

    // --- what the WatchListView carries over (UI thread) ---
    void InsertRow(client::WatchListItem key, const RowTexts& row);
    void RemoveRows(const std::vector<client::WatchListItem>& keys);
    // The status refresh: column 3 and the row colour from the watches' flags.
    void RefreshRows(const std::vector<uint64_t>& pathIds);
    void SetLoggedInState(bool loggedIn);
    void SuspendListRedraw(bool suspend);

    // Menu 143's choices on the selected row follow whether that row has its id yet.
    void UpdateSmsMenu();
    // The low-balance check (after a subscription).
    void LowBalanceCheck();
    // Column 2 for the remembered row (kinds 1, 3) or every row (2, 4), then the account page.
    void RefreshSubscriptionColumn();
    // Column 2 of every row (a phone was unbound elsewhere), then the account page.
    void RefreshAllSubscriptions();

    // The age line of the tooltip for a last-message time (0: none).
    static std::u16string AgeLine(int64_t lastMessageTime, int64_t now);

protected:
    // Escape on one of the page's controls reaches the dialog's reject, which would hide the
    // page and leave its tab blank: a tab page is closed with its window, never on its own.
    void reject() override {}

private:
    void BuildControls();
    void OnMessage(ui::PostedMessage& m);
    void OnOperationDone(int operation, int status);
    void DeleteSelected();
    void CopyFeedAddress(uint64_t pathId);
    void Subscription(int kind);
    // False (after the box) when there is no main session or the runner has stopped.
    bool StartOperation(std::unique_ptr<client::KRunner> runner);
    void ApplyFlags(int row, uint32_t flags, bool withDeleted);
    void RefreshSubscriptions(bool allRows);
    std::optional<uint64_t> PathIdOfRow(int row) const;
    client::WatchListItem KeyOfRow(int row) const { return list_->RowData(row); }

    client::KLoginRegistry& registry_;
    WatchListView& view_;
    WatchListHooks hooks_;
    ui::QtMessageTarget mail_;
    ui::CheckList* list_ = nullptr;
    ui::HtmlToolTip* tooltip_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* sms_ = nullptr;
    std::unique_ptr<QMenu> smsMenu_;
    std::unique_ptr<QMenu> rowMenu_;
    // The watch the row menu was opened on (registered rows only).
    std::optional<uint64_t> menuWatch_;
    account::FeedAddressCopy feeds_;
    // The hovered watch (its path id) while its tooltip may be clicked.
    std::optional<uint64_t> hovered_;
    // The row and kind of the running subscription change, for the column refresh.
    int subRowIndex_ = -1;
    client::WatchListItem subRowKey_ = client::kNoListItem;
    int subKind_ = 0;
};

}  // namespace lintara::watches
