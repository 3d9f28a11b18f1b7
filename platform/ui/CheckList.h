#pragma once
// The report-view list of the client's windows: columns sized as shares of the client width,
// full-row selection, grid lines, an optional check box in column 0 (with an optional "check
// all" box in its header), one 64-bit value attached to every row, and per-cell text colour,
// background and boldness. Rows are addressed by index, as the windows' logic does; the
// attached value is what finds a row again after other rows came or went.
//
// UI thread only, like every widget.

#include <QHeaderView>
#include <QTableWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace lintara::ui {

struct ListColumn {
    std::u16string header;
    // Share of the list's client width, 0..1. A negative share takes what the other columns
    // leave, minus 2 pixels (so no horizontal scroll bar appears); give it to the last column.
    double share = 0.0;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

class CheckList : public QTableWidget {
public:
    explicit CheckList(QWidget* parent = nullptr);

    void SetColumns(std::vector<ListColumn> columns);
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    // Column 0 carries a check box in every new row; headerBox adds one to its header that
    // checks or clears every row.
    void SetCheckBoxes(bool rowBoxes, bool headerBox = false);
    void SetRowHeight(int pixels);

    // Inserts a row at index (out of range: appended) with texts for the first columns and
    // the attached value; new rows are unchecked. Returns the row's index.
    int InsertRow(int index, const std::vector<std::u16string>& texts, int64_t data);
    int AppendRow(const std::vector<std::u16string>& texts, int64_t data) { return InsertRow(-1, texts, data); }
    void DeleteRow(int row);
    void DeleteAllRows();
    int RowCount() const { return rowCount(); }

    std::u16string ItemText(int row, int column) const;
    void SetItemText(int row, int column, std::u16string_view text);
    // An invalid colour restores the list's own.
    void SetItemColours(int row, int column, const QColor& text, const QColor& background = QColor());
    void SetRowColours(int row, const QColor& text, const QColor& background = QColor());
    QColor ItemTextColour(int row, int column) const;
    void SetItemBold(int row, int column, bool bold);
    bool ItemBold(int row, int column) const;

    int64_t RowData(int row) const;
    void SetRowData(int row, int64_t data);
    // The first row carrying data, or -1.
    int FindRowByData(int64_t data) const;

    bool IsChecked(int row) const;
    void SetChecked(int row, bool checked);
    std::vector<int> CheckedRows() const;
    // Called after the user (or SetChecked) changed a row's box.
    void OnCheckChanged(std::function<void(int row, bool checked)> handler) { onCheck_ = std::move(handler); }

    // The first selected row, or -1.
    int SelectedRow() const;
    void SelectRow(int row);

    // What lies under a point given in global coordinates: a column header, a cell, or nothing.
    struct Hit {
        enum Kind { kNothing, kHeader, kCell } kind = kNothing;
        int row = -1;
        int column = -1;
        QRect globalRect;  // the header section or the cell, in global coordinates
    };
    Hit HitTest(const QPoint& globalPos) const;
    // The global rectangle of a cell (for anchoring a popup there).
    QRect CellGlobalRect(int row, int column) const;

    // Suspends repainting while many rows change; the list repaints once when the last
    // suspension ends.
    class RedrawSuspension {
    public:
        explicit RedrawSuspension(CheckList& list);
        ~RedrawSuspension();
        RedrawSuspension(const RedrawSuspension&) = delete;
        RedrawSuspension& operator=(const RedrawSuspension&) = delete;

    private:
        CheckList& list_;
    };
    void SuspendRedraw();
    void ResumeRedraw();
    bool RedrawSuspended() const { return suspended_ > 0; }

    // Sizes the columns from their shares now (also done on every resize).
    void ApplyColumnWidths();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class CheckHeader;
    QTableWidgetItem* Cell(int row, int column) const;
    QTableWidgetItem* EnsureCell(int row, int column);
    void HeaderBoxClicked();
    void SyncHeaderBox();

    std::vector<ListColumn> columns_;
    CheckHeader* header_ = nullptr;
    bool rowBoxes_ = false;
    int rowHeight_ = 22;
    int suspended_ = 0;
    bool settingCheck_ = false;
    std::function<void(int, bool)> onCheck_;
};

}  // namespace lintara::ui
