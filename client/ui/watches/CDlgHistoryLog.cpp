/*
 * Shows the account's message history one page at a time in a resizable window that only hides
 * when closed. Each load takes the session lock and finds the main login's KHistoryStore. The
 * store hands records back through the sink from SinkFor, and AddRecord turns them into rows. Each
 * row's data is its record id, and records_ holds a copy of each shown record by that id; RecordAt
 * and DeleteRow keep the two in step. Clicking a row opens its link and marks it read. An HTML
 * tooltip over a row offers links that OnToolTipLink carries out for the last hovered record.
 */
#include "client/ui/watches/CDlgHistoryLog.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QResizeEvent>
#include <QPushButton>

#include <algorithm>
#include <mutex>
#include <vector>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/watches/AccountHistory.h"
#include "client/ui/account/CaptionLinks.h"
#include "client/ui/account/OpenPage.h"
#include "client/ui/watches/MessageTexts.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/QtText.h"

namespace lintara::watches {
namespace {

using ui::Q;

constexpr int kMargin = 10;
constexpr int kCaptionBand = 30;
constexpr int kBottomBand = 31;
constexpr int kButtonHeight = 26;
constexpr int kRowHeight = 22;

void CentreOnScreen(QWidget& window) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
}

// These indices follow the order of the columns passed to SetColumns in OnInitDialog.
enum Column { kColumnCheck = 0, kColumnTime = 1, kColumnTitle = 2, kColumnSource = 3 };

// Sized from the columns' shares once; after that a change of its width goes to the title column
// alone, so the time and source columns keep the width the user sees.
class HistoryList : public ui::CheckList {
protected:
    // The first resize, or one with no valid old width, lets CheckList share the width out among
    // the columns. Every later resize only moves the title column.
    void resizeEvent(QResizeEvent* e) override {
        if (!sized_ || e->oldSize().width() < 0) {
            sized_ = true;
            ui::CheckList::resizeEvent(e);
            return;
        }
        const int delta = e->size().width() - e->oldSize().width();
        // The QTableWidget handler is called directly, bypassing CheckList's, so the shares are
        // not applied again.
        QTableWidget::resizeEvent(e);
        // For example, widening the window by 100 px widens the title by 100 px. Narrowing it by
        // 300 px when the title is 200 px wide stops the title at 40 px, and the other columns
        // keep their widths.
        setColumnWidth(kColumnTitle, std::max(kMinTitleWidth, columnWidth(kColumnTitle) + delta));
    }

private:
    static constexpr int kMinTitleWidth = 40;
    bool sized_ = false;
};

// The name of the record's watch, under the session lock the caller holds; empty when the id
// is all ones or the watch is unknown.
std::u16string SourceName(client::KLogin* main, uint64_t sourceId) {
    // Returns before taking the watches mutex when there is no login or no source watch.
    if (!main || sourceId == kNoSourceWatch) return {};
    std::lock_guard tables(main->WatchesMutex());
    const client::KWatchRecord* watch = main->Watches().Find(sourceId);
    return watch ? text::Utf8ToUtf16(watch->name) : std::u16string();
}

}  // namespace

CDlgHistoryLog::CDlgHistoryLog(MessageHooks hooks, QWidget* parent)
    : KSkinDlg<ui::Dialog>(parent), hooks_(std::move(hooks)), clock_([] {
          return QDateTime::currentMSecsSinceEpoch();
      }) {
    setWindowFlag(Qt::Window);
}

CDlgHistoryLog::~CDlgHistoryLog() = default;

void CDlgHistoryLog::OnInitDialog() {
    setFont(ui::Fonts().normal);
    SetTitle(kHistoryTitle);
    resize(kHistoryWidth, kHistoryHeight);
    const int W = kHistoryWidth, H = kHistoryHeight;
    // There are two button rows above the bottom band: rowA is one button height plus 10 px above
    // rowB.
    const int rowA = H - kBottomBand - 2 * kButtonHeight - 16;
    const int rowB = H - kBottomBand - kButtonHeight - 6;

    list_ = AddControl<HistoryList>(kIdHistoryList);
    list_->setGeometry(kMargin, kCaptionBand + 8, W - 2 * kMargin, rowA - kCaptionBand - 16);
    list_->SetCheckBoxes(true, true);
    list_->SetColumns({{kColCheck, kShareCheck, Qt::AlignCenter},
                       {kColTime, kShareTime, Qt::AlignLeft | Qt::AlignVCenter},
                       {kColLink, kShareLink, Qt::AlignCenter},
                       {kColSource, -1, Qt::AlignCenter}});
    list_->SetRowHeight(kRowHeight);
    connect(list_, &QTableWidget::cellClicked, this, [this](int row, int column) { OnListClick(row, column); });

    // None of these buttons is auto-default, so Enter always reaches keyPressEvent, which decides
    // by focus.
    auto button = [this](int id, std::u16string_view text, int x, int y, int width) {
        auto* b = AddControl<QPushButton>(id, Q(text));
        b->setGeometry(x, y, width, kButtonHeight);
        b->setAutoDefault(false);
        return b;
    };
    auto* deleteChecked = button(kIdDeleteChecked, kTextDeleteChecked, kMargin, rowA, 96);
    auto* deleteAll = button(kIdDeleteAll, kTextDeleteAll, kMargin + 104, rowA, 84);
    // The page controls are placed from the right margin leftwards: go-to, page count, page edit,
    // next and previous.
    int x = W - kMargin - 60;
    auto* goTo = button(kIdGoToPage, kTextGoTo, x, rowA, 60);
    x -= 58;
    pageCount_ = AddControl<QLabel>(kIdPageCount, Q(kTextPage));
    pageCount_->setGeometry(x, rowA, 54, kButtonHeight);
    x -= 50;
    pageEdit_ = AddControl<ui::NumberEdit>(kIdPageEdit);
    pageEdit_->setGeometry(x, rowA + 1, 46, kButtonHeight - 2);
    pageEdit_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    x -= 84;
    next_ = button(kIdNextPage, kTextNextPage, x, rowA, 78);
    x -= 84;
    previous_ = button(kIdPreviousPage, kTextPreviousPage, x, rowA, 78);

    searchEdit_ = AddControl<QLineEdit>(kIdSearchEdit);
    searchEdit_->setGeometry(kMargin, rowB + 1, 200, kButtonHeight - 2);
    auto* search = button(kIdSearch, kTextSearch, kMargin + 208, rowB, 70);
    auto* hint = AddControl<QLabel>(kIdHistoryHint, Q(kHistoryHint));
    hint->setGeometry(kMargin + 290, rowB, 260, kButtonHeight);
    QPalette hintPal = hint->palette();
    hintPal.setColor(QPalette::WindowText, QColor(0x60, 0x60, 0x60));
    hint->setPalette(hintPal);
    auto* close = button(kIdClose, kTextClose, W - kMargin - 84, rowB, 84);
    auto* cancel = button(kIdHiddenCancel, kTextCancel, 0, 0, 10);
    cancel->hide();

    connect(deleteChecked, &QPushButton::clicked, this, [this] { OnDeleteChecked(); });
    connect(deleteAll, &QPushButton::clicked, this, [this] { OnDeleteAll(); });
    connect(previous_, &QPushButton::clicked, this, [this] { OnPreviousPage(); });
    connect(next_, &QPushButton::clicked, this, [this] { OnNextPage(); });
    connect(goTo, &QPushButton::clicked, this, [this] { OnGoToPage(); });
    connect(search, &QPushButton::clicked, this, [this] { OnSearch(); });
    connect(close, &QPushButton::clicked, this, [this] { HideWindow(); });
    connect(cancel, &QPushButton::clicked, this, [this] { HideWindow(); });

    SetResizable(true);
    KSkinDlg<ui::Dialog>::OnInitDialog();
    SetButtons(skin::kButtonMinimize | skin::kButtonMaximize | skin::kButtonClose);
    RouteCaptionLinks(Caption());
    // The list follows the window both ways; everything below it keeps its place and size and
    // moves with the bottom edge.
    AnchorByClass("QWidget", skin::kAnchorNear, skin::kAnchorFollowFar);
    AnchorByClass("QTableWidget", skin::kAnchorStretch, skin::kAnchorStretch);
    setMinimumSize(560, 300);
    CentreOnScreen(*this);

    // The tooltip watches both the cells and the header; the text it shows comes from ToolTipAt.
    tip_ = std::make_unique<ui::HtmlToolTip>(this);
    tip_->Attach(list_->viewport());
    tip_->Attach(list_->horizontalHeader()->viewport());
    tip_->SetShowTime(kHistoryToolTipShowMs);
    tip_->SetTextProvider([this](const QPoint& at) { return ToolTipAt(at); });
    tip_->OnLink([this](const QString& name) { OnToolTipLink(name); });

    // The first page is loaded as soon as the controls exist.
    LoadPage(0);
}

void CDlgHistoryLog::RefreshIfFirstPage() {
    // The refresh is queued, so it runs later from the event loop rather than inside the caller.
    QMetaObject::invokeMethod(this, [this] { Refresh(false); }, Qt::QueuedConnection);
}

void CDlgHistoryLog::Refresh(bool force) {
    // A hidden window, or one showing an older page, is left alone unless force is set, so the
    // user is never moved off the page they are reading.
    if ((isVisible() && currentPage_ == 0) || force) LoadPage(0);
}

void CDlgHistoryLog::ShowCommand(bool foreground) {
    // Showing always reloads the first page first.
    Refresh(true);
    show();
    if (foreground) {
        raise();
        activateWindow();
    }
}

HistoryRecordSink CDlgHistoryLog::SinkFor(client::KLogin* main) {
    // The sink captures this and main; it is only called inside LoadPage or OnDeleteChecked, while
    // the session lock is held, which SourceName relies on.
    return [this, main](const HistoryRecord& record, SinkPosition position) { AddRecord(main, record, position); };
}

void CDlgHistoryLog::AddRecord(client::KLogin* main, const HistoryRecord& record, SinkPosition position) {
    // Records sent to the top go to row 0 and others go to the end. After the insert, rows beyond
    // kHistoryPageRows are cut from the opposite end, so one page never holds more.
    const bool top = position == kInsertTop;
    // A record already on the list (it came again with a fresh page) keeps one row.
    if (int old = list_->FindRowByData(record.id); old >= 0) DeleteRow(old);
    // The copy in records_ is what RecordAt and the tooltip read later.
    records_[record.id] = record;
    const int row = list_->InsertRow(top ? 0 : -1,
                                     {std::u16string(), record.date, record.title, SourceName(main, record.sourceId)},
                                     record.id);
    // Unread records have a bold title.
    list_->SetItemBold(row, kColumnTitle, record.hasRead == 0);
    while (list_->RowCount() > kHistoryPageRows) DeleteRow(top ? kHistoryPageRows : 0);
}

void CDlgHistoryLog::DeleteRow(int row) {
    // The id is read from the row before the row is deleted, so records_ loses the same entry.
    records_.erase(list_->RowData(row));
    list_->DeleteRow(row);
}

void CDlgHistoryLog::ClearRows() {
    list_->DeleteAllRows();
    records_.clear();
}

const HistoryRecord* CDlgHistoryLog::RecordAt(int row) const {
    if (row < 0 || row >= list_->RowCount()) return nullptr;
    auto it = records_.find(list_->RowData(row));
    return it == records_.end() ? nullptr : &it->second;
}

void CDlgHistoryLog::LoadPage(int page) {
    // Negative page numbers clamp to the first page.
    if (page < 0) page = 0;
    // Redraw stays suspended until this scope ends, on every return path.
    ui::CheckList::RedrawSuspension quiet(*list_);
    int flags = 0;
    std::optional<int> pages;
    {
        client::SharedSessionLock lock(hooks_.registry->Lock());
        client::KLogin* main = hooks_.registry->Main();
        KHistoryStore* store = main ? HistoryStoreOf(*main) : nullptr;
        // Without a store, the rows, page number and buttons are left unchanged.
        if (!store) return;
        int force = 0;
        // A new search text is passed to the store, and force 1 asks it to rebuild the page.
        if (searchChanged_) {
            store->SetSearchText(searchText_);
            force = 1;
        }
        if (searchText_.empty()) {
            // The page count exists only without a search. For example, total 45 with 20 rows per
            // page gives 3 pages, and total 0 still gives 1. Asking for index 5 then loads index
            // 2, the last page.
            pages = std::max<int64_t>(1, (store->total() + kHistoryPageRows - 1) / kHistoryPageRows);
            if (page + 1 > *pages) page = *pages - 1;
        }
        // Rows are kept only when page 0 is reloaded over page 0 with the same search; AddRecord
        // then merges records arriving at the top by id.
        if (page != 0 || currentPage_ != 0 || searchChanged_) ClearRows();
        searchChanged_ = false;
        // The store reports kFirstPage and kNoOlder through flags; these set the state of the two
        // paging buttons.
        store->GetPage(page, flags, SinkFor(main), force);
    }
    currentPage_ = page;
    previous_->setEnabled(!(flags & kFirstPage));
    next_->setEnabled(!(flags & kNoOlder));
    pageEdit_->setText(QString::number(page + 1));
    // During a search the page count is unknown, so only the plain page text is shown.
    SetPageText(pages ? Q(kPageCountFormat).arg(*pages).toStdU16String() : std::u16string(kTextPage));
}

void CDlgHistoryLog::SetPageText(const std::u16string& text) {
    // The label is left alone when the text is unchanged; otherwise only its area is repainted.
    if (pageCount_->text() == Q(text)) return;
    pageCount_->setText(Q(text));
    update(pageCount_->geometry());
}

int CDlgHistoryLog::PageNumberTyped() const {
    uint64_t value = static_cast<ui::NumberEdit*>(pageEdit_)->Value();
    // The value is capped at 2^30 so that the cast to int and the arithmetic the callers apply
    // cannot overflow.
    return static_cast<int>(std::min<uint64_t>(value, 1u << 30));
}

void CDlgHistoryLog::OnPreviousPage() {
    // The edit shows 1-based numbers, and LoadPage takes 0-based indices. Typing 3 loads index 1,
    // the second page; typing 0 or 1 loads index 0.
    int page = std::max(0, PageNumberTyped() - 2);
    if (page == 0) previous_->setEnabled(false);
    LoadPage(page);
}

// The typed 1-based number, used as a 0-based index, is the next page: typed 2 loads index 2, the
// third page.
void CDlgHistoryLog::OnNextPage() { LoadPage(PageNumberTyped()); }

// A typed 0 becomes -1, which LoadPage clamps to the first page.
void CDlgHistoryLog::OnGoToPage() { LoadPage(PageNumberTyped() - 1); }

void CDlgHistoryLog::OnSearch() {
    searchText_ = searchEdit_->text().toStdU16String();
    // searchChanged_ makes LoadPage pass the text to the store and drop the current rows.
    searchChanged_ = true;
    LoadPage(0);
}

void CDlgHistoryLog::OnDeleteChecked() {
    if (list_->RowCount() == 0) return;
    ui::CheckList::RedrawSuspension quiet(*list_);
    // The anchor is the id of the last row, taken before any row is removed, and goes to the store
    // with the deleted ids.
    const int64_t anchor = list_->RowData(list_->RowCount() - 1);
    std::vector<int64_t> ids;
    // Rows are walked from the bottom, so deleting one does not shift the rows not yet visited.
    // Inserting each id at the front keeps ids in top-to-bottom order.
    for (int row = list_->RowCount() - 1; row >= 0; --row) {
        if (!list_->IsChecked(row)) continue;
        ids.insert(ids.begin(), list_->RowData(row));
        DeleteRow(row);
    }
    // With nothing checked, the store is never called.
    if (ids.empty()) return;
    int flags = 0;
    {
        client::SharedSessionLock lock(hooks_.registry->Lock());
        client::KLogin* main = hooks_.registry->Main();
        KHistoryStore* store = main ? HistoryStoreOf(*main) : nullptr;
        if (!store) return;
        store->DeleteItems(ids, anchor, flags, SinkFor(main));
    }
    // Only the next button is updated after a delete.
    next_->setEnabled(!(flags & kNoOlder));
}

void CDlgHistoryLog::OnDeleteAll() {
    if (list_->RowCount() == 0) return;
    // Everything is deleted only after the user confirms with OK.
    if (ui::ShowMessageBox(this, kAskDeleteAll, ui::kDefaultCaption, ui::kMbOkCancel | ui::kMbIconQuestion) !=
        ui::kIdOk)
        return;
    {
        client::SharedSessionLock lock(hooks_.registry->Lock());
        client::KLogin* main = hooks_.registry->Main();
        if (KHistoryStore* store = main ? HistoryStoreOf(*main) : nullptr) store->DeleteAll();
    }
    // The list is cleared and reset to page 1 even when there is no store to delete from.
    ClearRows();
    currentPage_ = 0;
    next_->setEnabled(false);
    previous_->setEnabled(false);
    pageEdit_->setText(QStringLiteral("1"));
    SetPageText(kTextPage);
}

void CDlgHistoryLog::OpenMessage(int row) {
    const HistoryRecord* record = RecordAt(row);
    if (!record) return;
    std::optional<std::u16string> link;
    {
        client::SharedSessionLock lock(hooks_.registry->Lock());
        client::KLogin* main = hooks_.registry->Main();
        KHistoryStore* store = main ? HistoryStoreOf(*main) : nullptr;
        if (!store) return;
        // The record is marked read in the store, and its link is copied while the lock is held.
        store->MarkRead(record->id);
        link = record->link;
    }
    // The local copy is updated too, so later reads of this record see it as read.
    records_[record->id].hasRead = 1;
    // A web page is opened only for a non-empty link.
    if (link && !link->empty()) account::OpenWebPage(text::Utf16ToUtf8(*link));
    list_->SetItemBold(row, kColumnTitle, false);
}

void CDlgHistoryLog::OnListClick(int row, int column) {
    const int64_t now = clock_();
    // A click on the same row within kRepeatClickMs of the previous one counts as repeated. For
    // example, with clicks at 1000 and 1200 ms and a larger limit, the second click opens nothing.
    const bool repeated = clickedBefore_ && row == lastClickRow_ && now - lastClickTime_ < kRepeatClickMs;
    clickedBefore_ = true;
    lastClickTime_ = now;
    lastClickRow_ = row;
    // Clicks in the check column only toggle the box.
    if (column == kColumnCheck || repeated) return;
    OpenMessage(row);
}

std::optional<ui::ToolTipText> CDlgHistoryLog::ToolTipAt(const QPoint& globalPos) {
    ui::CheckList::Hit hit = list_->HitTest(globalPos);
    if (hit.kind == ui::CheckList::Hit::kHeader) {
        QString header = list_->horizontalHeaderItem(hit.column) ? list_->horizontalHeaderItem(hit.column)->text()
                                                                 : QString();
        // The header tooltip shows the header's text and its column index.
        return ui::ToolTipText{Q(kTipHeaderFormat).arg(header).arg(hit.column).toStdU16String(), hit.globalRect};
    }
    if (hit.kind != ui::CheckList::Hit::kCell) return std::nullopt;
    // The shared session lock is held for the rest of the function, which covers the watch lookup
    // below.
    client::SharedSessionLock lock(hooks_.registry->Lock());
    client::KLogin* main = hooks_.registry->Main();
    // The cell holds a title or an address from a watched page: text, not the tooltip's markup.
    if (!main)
        return ui::ToolTipText{text::HtmlEscape(list_->ItemText(hit.row, hit.column)),
                               hit.globalRect};
    const HistoryRecord* record = RecordAt(hit.row);
    if (!record) return ui::ToolTipText{kTipNoRecord, hit.globalRect};
    // The hovered record is copied, so later tooltip links act on it even if its row has gone.
    hovered_ = *record;
    hoveredRow_ = hit.row;
    // A record's stored content, when present, is the whole tooltip.
    if (record->content && !record->content->empty()) return ui::ToolTipText{*record->content, hit.globalRect};
    std::u16string firstPage;
    {
        std::lock_guard tables(main->WatchesMutex());
        const client::KWatchRecord* watch = record->sourceId == kNoSourceWatch ? nullptr
                                                                               : main->Watches().Find(record->sourceId);
        // The first-page link is offered only when the source watch has an address.
        if (watch && !watch->address.empty()) firstPage = kTipFirstPage;
    }
    // The link is escaped before it goes into the tooltip's markup.
    const QString link = Q(text::HtmlEscape(record->link.value_or(std::u16string())));
    return ui::ToolTipText{Q(kTipRecordFormat).arg(link, Q(firstPage)).toStdU16String(), hit.globalRect};
}

void CDlgHistoryLog::OnToolTipLink(const QString& name) {
    // Links do nothing until a record row has been hovered.
    if (!hovered_) return;
    const std::string link = name.toStdString();
    const std::u16string address = hovered_->link.value_or(std::u16string());
    if (link == kTipOpenFirstPage) {
        client::SharedSessionLock lock(hooks_.registry->Lock());
        account::OpenWatchPage(hooks_.registry->Main(), hovered_->sourceId);
    } else if (link == kTipOpenLink) {
        // The row is looked up again by id; if it has gone, the row is -1, RecordAt returns null
        // and nothing opens.
        OpenMessage(list_->FindRowByData(hovered_->id));
    } else if (link == kTipWeibo) {
        // Each hook is optional; an unset hook makes its link do nothing.
        if (hooks_.share) hooks_.share(hovered_->title + u" " + address);
    } else if (link == kTipRaiseLimit) {
        if (hooks_.postRaiseLimit) hooks_.postRaiseLimit();
    } else if (link == kTipCopyLink) {
        ui::SetClipboardText(address);
    } else if (link == kTipCopyTitle) {
        ui::SetClipboardText(hovered_->title);
    }
}

void CDlgHistoryLog::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        QWidget* focus = focusWidget();
        // Enter runs the action of the focused field; from anywhere else it hides the window.
        if (focus == searchEdit_) OnSearch();
        else if (focus == pageEdit_) OnGoToPage();
        else HideWindow();
        return;
    }
    KSkinDlg<ui::Dialog>::keyPressEvent(e);
}

void CDlgHistoryLog::HideWindow() {
    hide();
    // onClosed_ runs after every hide, whether from the buttons, a close event or reject.
    if (onClosed_) onClosed_();
}

void CDlgHistoryLog::closeEvent(QCloseEvent* e) {
    // Ignoring the close event keeps the window alive; it is only hidden.
    e->ignore();
    HideWindow();
}

void CDlgHistoryLog::reject() { HideWindow(); }

}  // namespace lintara::watches
