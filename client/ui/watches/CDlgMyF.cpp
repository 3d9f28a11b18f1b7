/*
 * Implements the watch-list page: a check list with an HTML tooltip, four buttons and two pop-up
 * menus, all of whose commands go through OnCommand. Delete, subscription, recommend and feed-copy
 * work runs as runners, queued through StartOperation or the feed copier. Their completions are
 * posted back to mail_, and OnMessage hands them to OnOperationDone, which re-enables any button
 * disabled at start and shows the result box. Row texts arrive through the view's calls
 * (InsertRow, RemoveRows, RefreshRows), while a row's path id comes from the view's row table, and
 * only registered rows have one. Records are read under the registry's shared lock and then the
 * session's WatchesMutex, and both are released before a box or dialog opens.
 */
#include "client/ui/watches/CDlgMyF.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

#include "client/core/service/AccountRunners.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/service/WatchOperations.h"
#include "client/ui/watches/WatchListTexts.h"
#include "platform/messages/MessageBox.h"
#include "platform/ui/Menu.h"
#include "platform/ui/QtText.h"

namespace lintara::watches {
namespace {

using ui::Q;
std::u16string U(const QString& s) { return s.toStdU16String(); }

// Every result and error box of the page is an OK-only information box with the default caption.
void Box(std::u16string_view text) {
    ui::ShowMessageBox(std::u16string(text), ui::kDefaultCaption, ui::kMbOk | ui::kMbIconInformation);
}

// The kSms bit decides column 2's on/off text, both when a row is inserted and when it is
// refreshed.
bool SmsSubscribed(uint32_t flags) { return (flags & protocol::watchstate::kSms) != 0; }

// A watch as the tooltip and the links need it, copied under the lock.
std::optional<client::KWatchRecord> FindWatch(client::KLoginRegistry& registry, uint64_t pathId) {
    // The shared registry lock is taken first and WatchesMutex second. The record is copied out,
    // so neither is held once this returns, for example while a hook opens a window with it.
    client::SharedSessionLock lock(registry.Lock());
    client::KLogin* main = registry.Main();
    if (!main) return std::nullopt;
    std::lock_guard tables(main->WatchesMutex());
    const client::KWatchRecord* w = main->Watches().Find(pathId);
    if (!w) return std::nullopt;
    return *w;
}

}  // namespace

// feeds_ is given QueueRunner as its way to start runners, the same queue StartOperation uses.
CDlgMyF::CDlgMyF(client::KLoginRegistry& registry, WatchListView& view, WatchListHooks hooks, QWidget* parent)
    : ui::Dialog(parent),
      registry_(registry),
      view_(view),
      hooks_(std::move(hooks)),
      mail_([this](ui::PostedMessage& m) { OnMessage(m); }),
      feeds_(&registry, [](std::unique_ptr<client::KRunner> r) { return client::QueueRunner(std::move(r)); }) {
    // A page inside the main window's tabs, not a window of its own.
    setWindowFlags(Qt::Widget);
    ui::SetControlId(this, kPageWatchListId);
    // Must run before SetLoggedInState, which dereferences delete_ and sms_.
    BuildControls();
    bool loggedIn = false;
    {
        // The login state is read into a local under the lock, and the buttons are set only after
        // the lock is released.
        client::SharedSessionLock lock(registry_.Lock());
        loggedIn = registry_.Main() && registry_.Main()->LoggedIn();
    }
    SetLoggedInState(loggedIn);
    // Attaching comes last, so the view can call into the page only once its controls exist. Its
    // posted calls arrive through mail_ and OnMessage.
    view_.AttachPage(Handle());
}

CDlgMyF::~CDlgMyF() {
    // Later calls find no page (the mailbox closes with mail_ as well).
    view_.AttachPage({});
}

void CDlgMyF::BuildControls() {
    list_ = AddControl<ui::CheckList>(kIdWatchList);
    // Later SetItemText calls rely on this order: column 2 is the SMS text and column 3 is the
    // state.
    list_->SetColumns({{kColName, kShareName}, {kColAddress, kShareAddress}, {kColSms, kShareSms}, {kColState, -1}});
    list_->SetRowHeight(kRowHeight);
    list_->setIconSize(QSize(kRowHeight, kRowHeight));

    tooltip_ = new ui::HtmlToolTip(list_);  // a child of the list (Qt parent owns it)
    // The tooltip watches the header's viewport as well as the cells' viewport, so ToolTipAt can
    // answer for header hits.
    tooltip_->Attach(list_->viewport());
    tooltip_->Attach(list_->horizontalHeader()->viewport());
    tooltip_->SetShowTime(kToolTipShowMs);
    tooltip_->SetTextProvider([this](const QPoint& at) { return ToolTipAt(at); });
    tooltip_->OnLink([this](const QString& name) { OnToolTipLink(name); });

    // Each button's click goes to OnCommand with its own id, the same path the menu commands take.
    auto makeButton = [this](int id, const char16_t* text) {
        auto* b = AddControl<QPushButton>(id, Q(text));
        b->setAutoDefault(false);
        b->setMinimumWidth(84);
        connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        return b;
    };
    QPushButton* add = makeButton(kIdAddWatch, kTextAddWatch);
    delete_ = makeButton(kIdDeleteWatch, kTextDelete);
    sms_ = makeButton(kIdSmsSubscription, kTextSms);
    QPushButton* history = makeButton(kIdShowHistory, kTextShowHistory);

    // The four commands map to the four subscription kinds in OnCommand. Before each show,
    // UpdateSmsMenu sets the two that act on the selected row.
    smsMenu_ = ui::BuildMenu({u"",
                              {{kCmdSubscribeSelected, kMenuSubscribeSelected},
                               {kCmdSubscribeAll, kMenuSubscribeAll},
                               {kCmdUnsubscribeSelected, kMenuUnsubscribeSelected},
                               {kCmdUnsubscribeAll, kMenuUnsubscribeAll}}},
                             [this](int id) { OnCommand(id); }, this);
    connect(smsMenu_.get(), &QMenu::aboutToShow, this, [this] { UpdateSmsMenu(); });

    rowMenu_ = ui::BuildMenu({u"", {{kCmdCopyFeedAddress, kMenuCopyFeedAddress}}}, [this](int id) { OnCommand(id); },
                             this);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right-click selects the row under the cursor and remembers its watch. The menu pops up
    // only over a valid row, and its copy command is enabled only when that row is registered.
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PrepareRowMenu(at);
        if (menuWatch_ || list_->indexAt(at).isValid()) rowMenu_->popup(list_->viewport()->mapToGlobal(at));
    });

    auto buttons = std::make_unique<QHBoxLayout>();
    buttons->setSpacing(8);
    buttons->addWidget(add);
    buttons->addWidget(delete_);
    buttons->addWidget(sms_);
    buttons->addStretch(1);
    buttons->addWidget(history);
    auto layout = std::make_unique<QVBoxLayout>();
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons.release());  // the layout owns the row
    setLayout(layout.release());            // the page owns its layout
}

void CDlgMyF::OnMessage(ui::PostedMessage& m) {
    switch (m.id) {
        case kMsgWatchListCall:
            // A WatchListCall carries a callable from the view that is run against the page here,
            // on the UI thread. A missing payload or an empty callable is ignored.
            if (auto* call = m.PayloadAs<WatchListCall>(); call && call->value) call->value(*this);
            break;
        case ui::kMsgOperationDone:
            // wParam carries the operation and lParam its status, where 0 means success.
            OnOperationDone(static_cast<int>(m.wParam), static_cast<int>(m.lParam));
            break;
        default:
            break;
    }
}

void CDlgMyF::OnCommand(int id) {
    switch (id) {
        case kIdAddWatch:
            if (hooks_.showAddWatchGuide) hooks_.showAddWatchGuide();
            break;
        case kIdDeleteWatch:
            DeleteSelected();
            break;
        case kIdSmsSubscription:
            // Below the button, left edges aligned.
            smsMenu_->popup(sms_->mapToGlobal(QPoint(0, sms_->height())));
            break;
        case kIdShowHistory:
            if (hooks_.showHistoryFirstPage) hooks_.showHistoryFirstPage();
            break;
        case kCmdSubscribeSelected: Subscription(client::kSubscribeSelected); break;
        case kCmdSubscribeAll: Subscription(client::kSubscribeAll); break;
        case kCmdUnsubscribeSelected: Subscription(client::kUnsubscribeSelected); break;
        case kCmdUnsubscribeAll: Subscription(client::kUnsubscribeAll); break;
        case kCmdCopyFeedAddress:
            if (menuWatch_) CopyFeedAddress(*menuWatch_);
            break;
        default:
            break;
    }
}

// Only checks that a main session exists, not that it is logged in. When QueueRunner refuses the
// runner, the same retry box is shown and the caller must undo whatever it disabled.
bool CDlgMyF::StartOperation(std::unique_ptr<client::KRunner> runner) {
    bool haveSession = false;
    {
        client::SharedSessionLock lock(registry_.Lock());
        haveSession = registry_.Main() != nullptr;
    }
    if (haveSession && client::QueueRunner(std::move(runner))) return true;
    Box(kBoxNotLoggedInRetry);
    return false;
}

void CDlgMyF::DeleteSelected() {
    const int row = list_->SelectedRow();
    if (row < 0) return;
    // The button stays disabled until kOpDeleteWatch completes, so it cannot queue a second delete
    // in the meantime.
    delete_->setEnabled(false);
    // Not started: no completion will enable it again.
    if (!StartOperation(
            std::make_unique<client::KDeletePath>(registry_, this, Handle(), view_.Rows(), row, KeyOfRow(row))))
        delete_->setEnabled(true);
}

// The selected-row kinds need a selected, registered row. The all-row kinds keep row -1 and
// kNoListItem.
void CDlgMyF::Subscription(int kind) {
    bool loggedIn = false;
    bool hasPhone = false;
    {
        client::SharedSessionLock lock(registry_.Lock());
        if (client::KLogin* main = registry_.Main(); main && main->LoggedIn()) {
            loggedIn = true;
            // A non-empty phone number decides whether the change runs directly or goes through
            // the SMS dialog.
            hasPhone = !main->Figures().phoneNo.empty();
        }
    }
    if (!loggedIn) {
        Box(kBoxLogInFirst);
        return;
    }
    const bool oneRow = kind == client::kSubscribeSelected || kind == client::kUnsubscribeSelected;
    int row = -1;
    client::WatchListItem key = client::kNoListItem;
    if (oneRow) {
        row = list_->SelectedRow();
        if (row < 0) {
            Box(kBoxSelectOne);
            return;
        }
        // The menu offers no choice on a watch the service has not registered yet.
        if (!PathIdOfRow(row)) return;
        key = KeyOfRow(row);
    }
    // Stored before any branch, so that the later completion and RefreshSubscriptionColumn know
    // the row and the kind of this change.
    subRowIndex_ = row;
    subRowKey_ = key;
    subKind_ = kind;
    const bool subscribe = kind == client::kSubscribeSelected || kind == client::kSubscribeAll;
    if (!hasPhone) {
        // Without a phone, unsubscribing does nothing. Subscribing opens the dialog, and only when
        // it ends with OK are the balance check and column refresh run here, because no runner
        // completion follows.
        if (!subscribe) return;
        if (hooks_.openSmsDialog && hooks_.openSmsDialog(key, kind)) {
            LowBalanceCheck();
            RefreshSubscriptionColumn();
        }
        return;
    }
    // The all-row kinds pass -1 as the row index, with the key left at kNoListItem.
    auto runner = std::make_unique<client::KSubscribePath>(registry_, this, Handle(), view_.Rows(), oneRow ? row : -1,
                                                           key, client::kStageChange, kind);
    sms_->setEnabled(false);
    if (!StartOperation(std::move(runner))) sms_->setEnabled(true);
}

void CDlgMyF::PrepareRowMenu(const QPoint& viewportPos) {
    const QModelIndex at = list_->indexAt(viewportPos);
    // Cleared first, so a right-click below the last row leaves no stale watch for
    // kCmdCopyFeedAddress.
    menuWatch_.reset();
    if (at.isValid()) {
        list_->selectRow(at.row());
        menuWatch_ = PathIdOfRow(at.row());
    }
    // A watch still on its way has no feed yet.
    if (QAction* copy = ui::FindMenuCommand(*rowMenu_, kCmdCopyFeedAddress)) copy->setEnabled(menuWatch_.has_value());
}

void CDlgMyF::CopyFeedAddress(uint64_t pathId) {
    // A watch no longer in the session is dropped without a box.
    if (!FindWatch(registry_, pathId)) return;
    feeds_.Copy(this, Handle(), pathId);
}

void CDlgMyF::UpdateSmsMenu() {
    const int row = list_->SelectedRow();
    // With no selection, both choices stay enabled and Subscription then shows the select-one box.
    const bool registered = row >= 0 && PathIdOfRow(row).has_value();
    // A selected row still on its way has no id: subscribing it would act on path id 0.
    for (int id : {kCmdSubscribeSelected, kCmdUnsubscribeSelected})
        if (QAction* action = ui::FindMenuCommand(*smsMenu_, id)) action->setEnabled(row < 0 || registered);
}

void CDlgMyF::OnOperationDone(int operation, int status) {
    const bool ok = status == 0;
    switch (operation) {
        case client::kOpDeleteWatch:
            delete_->setEnabled(true);
            Box(ok ? kBoxDeleted : kBoxDeleteFailed);
            break;
        case client::kOpSubscribe: {
            sms_->setEnabled(true);
            // The kind stored by Subscription chooses the direction text of the box. Both the
            // direction and the outcome texts fill kBoxResultFormat.
            const bool subscribe = subKind_ == client::kSubscribeSelected || subKind_ == client::kSubscribeAll;
            if (ok) {
                // Only a successful subscribe checks the balance; an unsubscribe only refreshes.
                if (subscribe) LowBalanceCheck();
                RefreshSubscriptionColumn();
            }
            Box(U(Q(kBoxResultFormat).arg(Q(subscribe ? kSubscribe : kUnsubscribe), Q(ok ? kSucceeded : kFailed))));
            break;
        }
        case client::kOpRecommend:
            Box(ok ? kBoxRecommended : kBoxRecommendFailed);
            break;
        case account::kOpFeedToken:
            // Completes the copy that CopyFeedAddress started through feeds_, with this status.
            feeds_.Finish(this, status);
            break;
        case account::kOpBalanceAfterRecharge:  // the account page's balance query ends here too
            RefreshSubscriptionColumn();
            break;
        default:
            break;
    }
}

void CDlgMyF::LowBalanceCheck() {
    bool low = false;
    {
        client::SharedSessionLock lock(registry_.Lock());
        if (client::KLogin* main = registry_.Main(); main && main->LoggedIn()) {
            const std::string& balance = main->Figures().balance;
            // An empty balance counts as low. strtod reads only the leading number, so a string
            // with none reads as 0.
            low = balance.empty() || std::strtod(balance.c_str(), nullptr) < kLowBalance;
        }
    }
    // The dialog is modal: the lock is not held while it is open.
    if (low && hooks_.showRechargeDialog) hooks_.showRechargeDialog();
}

void CDlgMyF::RefreshSubscriptionColumn() {
    // kSubscribeSelected and kUnsubscribeSelected refresh only the remembered row. Any other kind,
    // including 0 before any subscription, refreshes every row.
    RefreshSubscriptions(subKind_ != client::kSubscribeSelected && subKind_ != client::kUnsubscribeSelected);
}

void CDlgMyF::RefreshAllSubscriptions() { RefreshSubscriptions(true); }

void CDlgMyF::RefreshSubscriptions(bool allRows) {
    {
        client::SharedSessionLock lock(registry_.Lock());
        client::KLogin* main = registry_.Main();
        if (main) {
            std::lock_guard tables(main->WatchesMutex());
            // Rows without an id, or whose record is missing, keep their current text.
            auto refresh = [&](int row) {
                std::optional<uint64_t> id = PathIdOfRow(row);
                if (!id) return;
                if (const client::KWatchRecord* w = main->Watches().Find(*id))
                    list_->SetItemText(row, 2, SmsSubscribed(w->flags) ? kSmsOn : kSmsOff);
            };
            if (!allRows) {
                // The row is found by its stored key rather than subRowIndex_, since rows may have
                // been inserted or removed since the change began. If the row is gone, nothing is
                // refreshed.
                const int row = list_->FindRowByData(subRowKey_);
                if (row >= 0) refresh(row);
            } else {
                for (int r = 0; r < list_->RowCount(); ++r) refresh(r);
            }
        }
    }
    // The account page hook runs only after the lock is released.
    if (hooks_.refreshAccountPage) hooks_.refreshAccountPage();
}

std::optional<uint64_t> CDlgMyF::PathIdOfRow(int row) const {
    // An id exists only when the view's row table holds the key in state kRowRegistered; pending
    // or unknown rows give none.
    std::optional<client::WatchRowData> data = view_.Rows()->Find(KeyOfRow(row));
    if (!data || data->state != client::kRowRegistered) return std::nullopt;
    return data->pathId;
}

void CDlgMyF::InsertRow(client::WatchListItem key, const RowTexts& row) {
    // A row removed before this call arrived stays removed.
    if (!view_.Rows()->Find(key)) return;
    // New rows go to the top at index 0, with an empty state column that ApplyFlags fills straight
    // after.
    list_->InsertRow(0, {row.name, row.address, SmsSubscribed(row.flags) ? kSmsOn : kSmsOff, u""}, key);
    // Only "禁用" shows at once; "已删除" comes with the status refresh.
    ApplyFlags(0, row.flags, false);
}

void CDlgMyF::RemoveRows(const std::vector<client::WatchListItem>& keys) {
    // Deleting from the last row upward keeps the indexes of unvisited rows valid. The set also
    // absorbs duplicate keys.
    const std::set<client::WatchListItem> gone(keys.begin(), keys.end());
    for (int r = list_->RowCount() - 1; r >= 0; --r)
        if (gone.count(KeyOfRow(r))) list_->DeleteRow(r);
}

void CDlgMyF::ApplyFlags(int row, uint32_t flags, bool withDeleted) {
    // Switched-off wins over removed, so flags with both bits show the disabled text. With neither
    // bit, or with only removed when withDeleted is false, the state stays empty and the row text
    // is black rather than grey.
    std::u16string state;
    if (flags & protocol::watchstate::kSwitchedOff)
        state = kStateDisabled;
    else if (withDeleted && (flags & protocol::watchstate::kRemoved))
        state = kStateDeleted;
    list_->SetItemText(row, 3, state);
    list_->SetRowColours(row, state.empty() ? QColor(Qt::black) : QColor(kGreyRowText), QColor(Qt::white));
}

void CDlgMyF::RefreshRows(const std::vector<uint64_t>& pathIds) {
    const std::set<uint64_t> wanted(pathIds.begin(), pathIds.end());
    // quiet is declared before the lock, so redraw resumes only after the locks are released, even
    // on the early return.
    ui::CheckList::RedrawSuspension quiet(*list_);
    client::SharedSessionLock lock(registry_.Lock());
    client::KLogin* main = registry_.Main();
    if (!main) return;
    std::lock_guard tables(main->WatchesMutex());
    for (int r = 0; r < list_->RowCount(); ++r) {
        std::optional<uint64_t> id = PathIdOfRow(r);
        if (!id || !wanted.count(*id)) continue;
        const client::KWatchRecord* w = main->Watches().Find(*id);
        if (!w) break;  // the list no longer matches the session; the next refresh will
        ApplyFlags(r, w->flags, true);
        list_->SetItemText(r, 2, SmsSubscribed(w->flags) ? kSmsOn : kSmsOff);
    }
}

void CDlgMyF::SetLoggedInState(bool loggedIn) {
    // Only delete and SMS depend on login; add and history stay enabled.
    delete_->setEnabled(loggedIn);
    sms_->setEnabled(loggedIn);
}

void CDlgMyF::SuspendListRedraw(bool suspend) {
    if (suspend)
        list_->SuspendRedraw();
    else
        list_->ResumeRedraw();
}

// Uses the largest unit whose count is at least one. For example, d = 90000 gives 1 day, d = 7200
// gives 2 hours, d = 3599 gives 59 minutes, and anything under 60 seconds gives 0 minutes. A
// future time is clamped to now, so d is never negative.
std::u16string CDlgMyF::AgeLine(int64_t lastMessageTime, int64_t now) {
    if (lastMessageTime == 0) return kTipNoMessages;
    const int64_t t = std::min(lastMessageTime, now);
    const int64_t d = now - t;
    int64_t count;
    const char16_t* unit;
    if (d > 86399) {
        count = d / 86400;
        unit = kTipDays;
    } else if (d > 3599) {
        count = d / 3600;
        unit = kTipHours;
    } else {
        count = d / 60;
        unit = kTipMinutes;
    }
    return U(Q(kTipAge).arg(count).arg(Q(unit)));
}

std::u16string CDlgMyF::WatchTipText(int row, int64_t now) {
    int users = 1;
    int64_t last = 0;
    // A row without its id yet offers no link: each would act on path id 0.
    std::optional<uint64_t> id = PathIdOfRow(row);
    // Replaced on every tip, and cleared for a pending row, so OnToolTipLink acts on the watch of
    // the last tip built.
    hovered_ = id;
    if (id) {
        // Without a record the tip keeps 1 user and last time 0, which gives the no-messages line.
        if (std::optional<client::KWatchRecord> w = FindWatch(registry_, *id)) {
            users = w->onlineUsers;
            last = w->lastMessageTime;
        }
    }
    return U(Q(id ? kTipWatch : kTipWatchPending).arg(users)) + AgeLine(last, now);
}

std::optional<ui::ToolTipText> CDlgMyF::ToolTipAt(const QPoint& globalPos) {
    const ui::CheckList::Hit hit = list_->HitTest(globalPos);
    if (hit.kind == ui::CheckList::Hit::kHeader) {
        // A header tip formats the header text and the column index into kTipHeader.
        const QString header = list_->horizontalHeaderItem(hit.column)->text();
        return ui::ToolTipText{U(Q(kTipHeader).arg(header).arg(hit.column)), hit.globalRect};
    }
    if (hit.kind != ui::CheckList::Hit::kCell) return std::nullopt;
    // A cell tip takes the current time in seconds from std::time.
    return ui::ToolTipText{WatchTipText(hit.row, std::time(nullptr)), hit.globalRect};
}

void CDlgMyF::OnToolTipLink(const QString& name) {
    // With no hovered watch, every link is ignored.
    if (!hovered_) return;
    const uint64_t pathId = *hovered_;
    if (name == QLatin1String(kLinkOpen)) {
        std::optional<client::KWatchRecord> w = FindWatch(registry_, pathId);
        if (w && hooks_.openWatchPage) hooks_.openWatchPage(*w);
    } else if (name == QLatin1String(kLinkChat)) {
        if (FindWatch(registry_, pathId) && hooks_.openChat) hooks_.openChat(pathId);
    } else if (name == QLatin1String(kLinkRecommend)) {
        // Recommending skips the record lookup; its result comes back as kOpRecommend.
        StartOperation(std::make_unique<client::KPubPathRunner>(registry_, this, Handle(), pathId));
    } else if (name == QLatin1String(kLinkCopyFeed)) {
        CopyFeedAddress(pathId);
    }
}

}  // namespace lintara::watches
