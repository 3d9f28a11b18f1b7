#pragma once
// The history window: the stored messages fifty at a time, newest first, with paging, a page
// edit, a literal search, deleting checked messages or all of them, and opening a message's
// link. The main window owns one instance, created hidden at start-up and hidden again when
// closed. While it shows the first page, newly stored messages appear at its top without a
// reload (the store hands over only what is new).
//
// Every row owns a copy of its record (attached by record id). Every use of the store and of
// the watch map happens under the session lock, shared; the store is the session's own
// (HistoryStoreOf), the same one the dispatch writes. RefreshIfFirstPage is called by the
// dispatch while it holds that lock, so it only queues the reload for the next turn of the
// event loop. UI thread only.

#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/core/service/DisplayInterfaces.h"
#include "client/core/watches/HistoryRecord.h"
#include "client/core/watches/KHistoryStore.h"
#include "client/ui/skin/KSkinDlg.h"
#include "client/ui/watches/MessageHooks.h"
#include "platform/ui/CheckList.h"
#include "platform/ui/HtmlToolTip.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace lintara::client {
class KLogin;
}

namespace lintara::watches {

class CDlgHistoryLog : public KSkinDlg<ui::Dialog>, public client::IHistoryView {
public:
    explicit CDlgHistoryLog(MessageHooks hooks, QWidget* parent = nullptr);
    ~CDlgHistoryLog() override;

    void OnInitDialog() override;

    // IHistoryView (the dispatch, under the session lock): queues Refresh(false).
    void RefreshIfFirstPage() override;
    // The refresh hook: reloads page 0 when the window shows and last loaded the first page, or
    // when forced. The caller must not hold the session lock.
    void Refresh(bool force);
    // The show command: refresh (forced), show, and come to the front when asked.
    void ShowCommand(bool foreground);
    // Called when the window hides by closing (the main window sets its hidden flag when it is
    // not visible itself).
    void OnClosed(std::function<void()> handler) { onClosed_ = std::move(handler); }

    void LoadPage(int page);
    void OnPreviousPage();
    void OnNextPage();
    void OnGoToPage();
    void OnSearch();
    void OnDeleteChecked();
    void OnDeleteAll();
    // Opening the message of a row: read mark, link opened, title no longer bold.
    void OpenMessage(int row);
    // A click on a cell of the list.
    void OnListClick(int row, int column);
    // The time in milliseconds that the double-click rule measures; tests set their own.
    void SetClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

    std::optional<ui::ToolTipText> ToolTipAt(const QPoint& globalPos);
    void OnToolTipLink(const QString& name);

    ui::CheckList* List() const { return list_; }
    ui::HtmlToolTip* ToolTip() const { return tip_.get(); }
    int CurrentPage() const { return currentPage_; }
    // The record a row carries; null when the row has none.
    const HistoryRecord* RecordAt(int row) const;

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    void AddRecord(client::KLogin* main, const HistoryRecord& record, SinkPosition position);
    HistoryRecordSink SinkFor(client::KLogin* main);
    void DeleteRow(int row);
    void ClearRows();
    int PageNumberTyped() const;
    void SetPageText(const std::u16string& text);
    void HideWindow();

    MessageHooks hooks_;
    ui::CheckList* list_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QLineEdit* pageEdit_ = nullptr;
    QLabel* pageCount_ = nullptr;
    QLineEdit* searchEdit_ = nullptr;
    std::unique_ptr<ui::HtmlToolTip> tip_;
    std::map<int64_t, HistoryRecord> records_;  // the rows' copies, by record id
    int currentPage_ = -1;
    std::u16string searchText_;
    bool searchChanged_ = false;
    std::optional<HistoryRecord> hovered_;
    int hoveredRow_ = -1;
    int64_t lastClickTime_ = 0;
    int lastClickRow_ = -1;
    bool clickedBefore_ = false;
    std::function<int64_t()> clock_;
    std::function<void()> onClosed_;
};

}  // namespace lintara::watches
