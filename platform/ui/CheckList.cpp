/*
 * A table widget that sizes its columns as shares of the viewport width, attaches a 64-bit value
 * to each row and can show a check box in column 0, with an optional "check all" box in the
 * header. The nested CheckHeader draws that header box and forwards presses on it to
 * HeaderBoxClicked, which calls SetChecked row by row. Every check change, whether from the user
 * or from code, comes back through the itemChanged handler set up in the constructor. That handler
 * records the reported state, resyncs the header box and calls the OnCheckChanged handler. The row
 * value and the reported state both live in column 0's item, so column 0 must exist for them.
 */
#include "platform/ui/CheckList.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include <algorithm>

namespace lintara::ui {
namespace {
// RowData, SetRowData and FindRowByData all read and write the row value under this role on column
// 0's item.
constexpr int kDataRole = Qt::UserRole;
// The box state last reported, so text or colour changes do not look like a click.
constexpr int kReportedCheckRole = Qt::UserRole + 1;
constexpr int kRightMargin = 2;
constexpr int kMinimumColumn = 4;

// Converts by the view's length rather than up to a terminator, so a view that is not
// null-terminated converts in full.
QString ToQ(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

// A header that can draw a check box in section 0 and reports clicks on it.
class CheckList::CheckHeader : public QHeaderView {
public:
    explicit CheckHeader(CheckList& list) : QHeaderView(Qt::Horizontal, &list), list_(list) {
        setSectionsClickable(true);
    }
    // Only CheckList writes these, in SetCheckBoxes, HeaderBoxClicked and SyncHeaderBox; the
    // header only paints them and asks for a repaint.
    bool showBox = false;
    bool checked = false;

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        // Saving and restoring keeps whatever the base painting sets on the painter from carrying
        // over into the box drawn afterwards.
        painter->save();
        QHeaderView::paintSection(painter, rect, logicalIndex);
        painter->restore();
        if (!showBox || logicalIndex != 0) return;
        QStyleOptionButton box;
        const QSize size(style()->pixelMetric(QStyle::PM_IndicatorWidth),
                         style()->pixelMetric(QStyle::PM_IndicatorHeight));
        // Centres the indicator in the section with integer halves: a 13x13 indicator in a section
        // centred at (50, 10) gets its top-left corner at (44, 4).
        box.rect = QRect(rect.center() - QPoint(size.width() / 2, size.height() / 2), size);
        box.state = QStyle::State_Enabled | (checked ? QStyle::State_On : QStyle::State_Off);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter);
    }
    void mousePressEvent(QMouseEvent* event) override {
        // A press on section 0 while the box shows is consumed here, so the base header never
        // handles it as a section click.
        if (showBox && logicalIndexAt(event->position().toPoint()) == 0) {
            list_.HeaderBoxClicked();
            return;
        }
        QHeaderView::mousePressEvent(event);
    }

private:
    CheckList& list_;
};

CheckList::CheckList(QWidget* parent) : QTableWidget(parent) {
    // The list keeps its own typed pointer so it can reach showBox and checked, which QHeaderView
    // does not have.
    header_ = new CheckHeader(*this);  // the list owns its header (Qt parent)
    setHorizontalHeader(header_);
    header_->setHighlightSections(false);
    header_->setStretchLastSection(false);
    // Narrow shares (a check-box column) must not be widened behind the list's back.
    header_->setMinimumSectionSize(kMinimumColumn);
    header_->setSectionResizeMode(QHeaderView::Interactive);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(rowHeight_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    setWordWrap(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    // itemChanged fires for any data change on any item, including text, colour and font, so the
    // guards below let through only real check-state changes in column 0.
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (!rowBoxes_ || item->column() != 0 || settingCheck_) return;
        const bool now = item->checkState() == Qt::Checked;
        // For example, SetItemColours on a checked cell fires itemChanged with Checked while the
        // reported role already holds true, so it returns here without reporting.
        if (item->data(kReportedCheckRole).toBool() == now) return;
        // The state is recorded before the header sync and the handler run, so a handler that
        // changes the box again is compared against the new state.
        item->setData(kReportedCheckRole, now);
        SyncHeaderBox();
        if (onCheck_) onCheck_(item->row(), now);
    });
}

void CheckList::SetColumns(std::vector<ListColumn> columns) {
    columns_ = std::move(columns);
    // The table's column count follows the column list, and Qt keeps or drops the cells of
    // existing rows to match it.
    setColumnCount(ColumnCount());
    for (int c = 0; c < ColumnCount(); ++c) {
        auto* head = new QTableWidgetItem(ToQ(columns_[c].header));  // the list owns header items
        head->setTextAlignment(columns_[c].alignment);
        setHorizontalHeaderItem(c, head);
    }
    ApplyColumnWidths();
}

void CheckList::SetCheckBoxes(bool rowBoxes, bool headerBox) {
    rowBoxes_ = rowBoxes;
    // The header box appears only together with row boxes. Only InsertRow makes a cell checkable,
    // so rows that already exist keep the flags they had.
    header_->showBox = rowBoxes && headerBox;
    header_->viewport()->update();
}

void CheckList::SetRowHeight(int pixels) {
    rowHeight_ = pixels;
    verticalHeader()->setDefaultSectionSize(pixels);
    // Lowers the header's minimum only when pixels is smaller, so the per-row heights below are
    // not clamped up. For example, a minimum of 30 with pixels 18 becomes 18.
    verticalHeader()->setMinimumSectionSize(std::min(pixels, verticalHeader()->minimumSectionSize()));
    for (int r = 0; r < rowCount(); ++r) setRowHeight(r, pixels);
}

void CheckList::ApplyColumnWidths() {
    // Each non-negative share is a fraction of the viewport width, truncated. The last column with
    // a negative share takes the remainder minus kRightMargin, clamped at 0. For example, width
    // 400 with shares 0.1, 0.5 and -1 gives 40, 200 and 400 - 240 - 2 = 158. Any earlier
    // negative-share column is left at its current width.
    const int width = viewport()->width();
    int used = 0;
    int rest = -1;
    for (int c = 0; c < ColumnCount(); ++c) {
        if (columns_[c].share < 0) {
            rest = c;
            continue;
        }
        const int w = static_cast<int>(width * columns_[c].share);
        setColumnWidth(c, w);
        used += w;
    }
    if (rest >= 0) setColumnWidth(rest, std::max(0, width - used - kRightMargin));
}

void CheckList::resizeEvent(QResizeEvent* event) {
    QTableWidget::resizeEvent(event);
    // Runs after the base resize, so the viewport width it reads is already the new one.
    ApplyColumnWidths();
}

QTableWidgetItem* CheckList::Cell(int row, int column) const {
    // Returns null both for positions out of range and for positions that have no item yet. It
    // never creates an item.
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
    return item(row, column);
}

QTableWidgetItem* CheckList::EnsureCell(int row, int column) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return nullptr;
    QTableWidgetItem* cell = item(row, column);
    if (!cell) {
        cell = new QTableWidgetItem();  // the list owns its items
        // New cells get only the enabled and selectable flags, so they cannot be edited. InsertRow
        // adds the checkable flag for column 0 where it applies.
        cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // The bounds check above uses the table's column count, while alignment comes from the
        // column list only for columns it covers.
        if (column < ColumnCount()) cell->setTextAlignment(columns_[column].alignment);
        setItem(row, column, cell);
    }
    return cell;
}

int CheckList::InsertRow(int index, const std::vector<std::u16string>& texts, int64_t data) {
    // Any index out of range appends the row, including the -1 that AppendRow passes.
    if (index < 0 || index > rowCount()) index = rowCount();
    // Blocks the itemChanged handler while the new cells are filled, so neither the texts nor the
    // initial Unchecked state are reported as user changes.
    settingCheck_ = true;
    insertRow(index);
    setRowHeight(index, rowHeight_);
    for (int c = 0; c < columnCount(); ++c) {
        QTableWidgetItem* cell = EnsureCell(index, c);
        if (c < static_cast<int>(texts.size())) cell->setText(ToQ(texts[c]));
        if (c == 0 && rowBoxes_) {
            cell->setFlags(cell->flags() | Qt::ItemIsUserCheckable);
            cell->setCheckState(Qt::Unchecked);
            // The reported role starts equal to the unchecked state, so the first real check is
            // seen as a change.
            cell->setData(kReportedCheckRole, false);
        }
    }
    // With no columns there is no column 0 cell, so the value is dropped and RowData later returns
    // 0 for this row.
    if (QTableWidgetItem* first = Cell(index, 0)) first->setData(kDataRole, QVariant::fromValue<qint64>(data));
    settingCheck_ = false;
    // A new unchecked row means not every row is checked, so a checked header box clears here.
    SyncHeaderBox();
    return index;
}

void CheckList::DeleteRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    removeRow(row);
    // Removing the only unchecked row can leave every remaining row checked, which sets the header
    // box.
    SyncHeaderBox();
}

void CheckList::DeleteAllRows() {
    // With zero rows SyncHeaderBox treats the list as not all checked, so the header box clears.
    setRowCount(0);
    SyncHeaderBox();
}

std::u16string CheckList::ItemText(int row, int column) const {
    const QTableWidgetItem* cell = Cell(row, column);
    return cell ? cell->text().toStdU16String() : std::u16string();
}

void CheckList::SetItemText(int row, int column, std::u16string_view text) {
    if (QTableWidgetItem* cell = EnsureCell(row, column)) cell->setText(ToQ(text));
}

void CheckList::SetItemColours(int row, int column, const QColor& text, const QColor& background) {
    QTableWidgetItem* cell = EnsureCell(row, column);
    if (!cell) return;
    // An empty QVariant removes the role from the item, so the view falls back to the palette for
    // that cell.
    cell->setData(Qt::ForegroundRole, text.isValid() ? QVariant(QBrush(text)) : QVariant());
    cell->setData(Qt::BackgroundRole, background.isValid() ? QVariant(QBrush(background)) : QVariant());
}

void CheckList::SetRowColours(int row, const QColor& text, const QColor& background) {
    for (int c = 0; c < columnCount(); ++c) SetItemColours(row, c, text, background);
}

QColor CheckList::ItemTextColour(int row, int column) const {
    const QTableWidgetItem* cell = Cell(row, column);
    if (!cell) return {};
    const QVariant brush = cell->data(Qt::ForegroundRole);
    // A cell with no explicit colour reports the palette's text colour. A missing cell reports an
    // invalid QColor.
    return brush.isValid() ? brush.value<QBrush>().color() : palette().color(QPalette::Text);
}

void CheckList::SetItemBold(int row, int column, bool bold) {
    QTableWidgetItem* cell = EnsureCell(row, column);
    if (!cell) return;
    // Starting from the cell's current font keeps its family and size, and changes only the
    // weight.
    QFont font = cell->font();
    font.setBold(bold);
    cell->setFont(font);
}

bool CheckList::ItemBold(int row, int column) const {
    const QTableWidgetItem* cell = Cell(row, column);
    return cell && cell->font().bold();
}

int64_t CheckList::RowData(int row) const {
    const QTableWidgetItem* cell = Cell(row, 0);
    // A missing cell and a cell without the role both give 0, so 0 cannot tell "no value" from a
    // stored 0.
    return cell ? cell->data(kDataRole).value<qint64>() : 0;
}

void CheckList::SetRowData(int row, int64_t data) {
    if (QTableWidgetItem* cell = EnsureCell(row, 0)) cell->setData(kDataRole, QVariant::fromValue<qint64>(data));
}

int CheckList::FindRowByData(int64_t data) const {
    // A linear scan that returns the lowest matching row, so duplicate values always resolve to
    // the first one.
    for (int r = 0; r < rowCount(); ++r)
        if (RowData(r) == data) return r;
    return -1;
}

bool CheckList::IsChecked(int row) const {
    const QTableWidgetItem* cell = Cell(row, 0);
    // While rowBoxes_ is off, every row reads as unchecked, whatever state its cell holds.
    return cell && rowBoxes_ && cell->checkState() == Qt::Checked;
}

void CheckList::SetChecked(int row, bool checked) {
    QTableWidgetItem* cell = Cell(row, 0);
    if (!cell || !rowBoxes_) return;
    // When the state actually changes, the resulting itemChanged updates the header box and calls
    // the OnCheckChanged handler. Setting the state a row already has reports nothing.
    cell->setCheckState(checked ? Qt::Checked : Qt::Unchecked);  // itemChanged reports it
}

std::vector<int> CheckList::CheckedRows() const {
    std::vector<int> rows;
    for (int r = 0; r < rowCount(); ++r)
        if (IsChecked(r)) rows.push_back(r);
    return rows;
}

int CheckList::SelectedRow() const {
    int first = -1;
    // Takes the lowest of the fully selected rows. SingleSelection with row selection normally
    // leaves at most one.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        if (first < 0 || index.row() < first) first = index.row();
    return first;
}

void CheckList::SelectRow(int row) {
    // Any row out of range, such as -1, clears the selection instead.
    if (row < 0 || row >= rowCount()) {
        clearSelection();
        return;
    }
    selectRow(row);
}

CheckList::Hit CheckList::HitTest(const QPoint& globalPos) const {
    Hit hit;
    // The header is tested first because its viewport lies outside the table's viewport, and each
    // test maps the point into that widget's own coordinates.
    const QPoint inHeader = header_->viewport()->mapFromGlobal(globalPos);
    if (header_->isVisible() && header_->viewport()->rect().contains(inHeader)) {
        const int column = header_->logicalIndexAt(inHeader);
        // A point in the header past its last section hits nothing.
        if (column < 0) return hit;
        hit.kind = Hit::kHeader;
        hit.column = column;
        // sectionViewportPosition accounts for horizontal scrolling, so the rectangle matches the
        // section as it is drawn.
        const QPoint topLeft = header_->viewport()->mapToGlobal(QPoint(header_->sectionViewportPosition(column), 0));
        hit.globalRect = QRect(topLeft, QSize(header_->sectionSize(column), header_->viewport()->height()));
        return hit;
    }
    const QPoint inView = viewport()->mapFromGlobal(globalPos);
    if (!viewport()->rect().contains(inView)) return hit;
    const QModelIndex index = indexAt(inView);
    if (!index.isValid()) return hit;
    hit.kind = Hit::kCell;
    hit.row = index.row();
    hit.column = index.column();
    hit.globalRect = CellGlobalRect(hit.row, hit.column);
    return hit;
}

QRect CheckList::CellGlobalRect(int row, int column) const {
    // visualRect is in viewport coordinates, so it is mapped to global coordinates through the
    // viewport rather than the widget.
    const QRect local = visualRect(model()->index(row, column));
    return QRect(viewport()->mapToGlobal(local.topLeft()), local.size());
}

CheckList::RedrawSuspension::RedrawSuspension(CheckList& list) : list_(list) { list_.SuspendRedraw(); }
CheckList::RedrawSuspension::~RedrawSuspension() { list_.ResumeRedraw(); }

void CheckList::SuspendRedraw() {
    // Suspensions nest as a counter, and only the first one turns updates off. Two nested
    // suspensions count to 2; the first resume brings it to 1 and does nothing, and the second
    // brings it to 0, turns updates on and repaints once.
    if (suspended_++ == 0) setUpdatesEnabled(false);
}

void CheckList::ResumeRedraw() {
    // An unmatched resume is ignored, so the counter never goes negative.
    if (suspended_ == 0) return;
    if (--suspended_ == 0) {
        setUpdatesEnabled(true);
        viewport()->update();
    }
}

void CheckList::HeaderBoxClicked() {
    // Flips the header's own state rather than recomputing it. For example, with 3 rows, 1 of them
    // checked and the header clear, every row is checked and the handler runs for the 2 rows that
    // changed.
    const bool check = !header_->checked;
    for (int r = 0; r < rowCount(); ++r) SetChecked(r, check);
    header_->checked = check;
    header_->viewport()->update();
}

void CheckList::SyncHeaderBox() {
    if (!header_->showBox) return;
    // "All" needs at least one row, so an empty list always shows the header box clear.
    const bool all = rowCount() > 0 && static_cast<int>(CheckedRows().size()) == rowCount();
    if (all != header_->checked) {
        header_->checked = all;
        header_->viewport()->update();
    }
}

}  // namespace lintara::ui
