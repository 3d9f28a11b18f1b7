// The check-box list, the HTML tooltip with clickable links and the clipboard.
#include <QHeaderView>
#include <QMouseEvent>
#include <QTest>

#include <vector>

#include <gtest/gtest.h>

#include "platform/ui/CheckList.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/HtmlToolTip.h"
#include "tests/support/QtTestSupport.h"

namespace lintara::ui {
namespace {

using lintara::testing::App;

// Each column is a header, a share of the client width and an optional alignment. -1 marks the
// column that takes the rest.
std::vector<ListColumn> ThreeColumns() {
    return {{u" ", 0.05, Qt::AlignCenter}, {u"关注名", 0.31}, {u"网址", -1}};
}

TEST(CheckList, ColumnsShareTheClientWidthAndTheLastTakesTheRestMinusTwo) {
    App();
    CheckList list;
    list.resize(400, 200);
    list.SetColumns(ThreeColumns());
    list.show();
    list.ApplyColumnWidths();
    const int w = list.viewport()->width();
    EXPECT_EQ(list.columnWidth(0), int(w * 0.05));
    EXPECT_EQ(list.columnWidth(1), int(w * 0.31));
    // For example, with a 400 px viewport this gives 20 and 124, and the last column gets 400 - 20
    // - 124 - 2 = 254.
    EXPECT_EQ(list.columnWidth(2), w - int(w * 0.05) - int(w * 0.31) - 2);
}

TEST(CheckList, RowsKeepTheirDataWhileOthersComeAndGo) {
    App();
    CheckList list;
    list.SetColumns(ThreeColumns());
    list.SetCheckBoxes(true);
    // Both inserts go to row 0, so the order becomes 乙, 甲 and then the appended 丙. The row data is
    // 64-bit, as 7000000000 shows.
    list.InsertRow(0, {u"", u"甲", u"http://a/"}, -1);
    list.InsertRow(0, {u"", u"乙", u"http://b/"}, -2);
    list.AppendRow({u"", u"丙", u"http://c/"}, 7000000000LL);
    ASSERT_EQ(list.RowCount(), 3);
    EXPECT_EQ(list.ItemText(0, 1), u"乙");
    EXPECT_EQ(list.FindRowByData(-1), 1);
    EXPECT_EQ(list.FindRowByData(7000000000LL), 2);
    // Deleting row 0 removes the -2 row. The -1 row moves up, and lookups by data follow the row
    // rather than its index.
    list.DeleteRow(0);
    EXPECT_EQ(list.FindRowByData(-1), 0);
    EXPECT_EQ(list.FindRowByData(-2), -1);
    EXPECT_EQ(list.ItemText(5, 1), u"");  // out of range is harmless
}

TEST(CheckList, CheckBoxesReportChangesAndTheHeaderBoxChecksAll) {
    App();
    CheckList list;
    list.SetColumns(ThreeColumns());
    // The second true turns on the check box in the header, which the clicks below rely on.
    list.SetCheckBoxes(true, true);
    for (int i = 0; i < 3; ++i) list.AppendRow({u"", u"x", u"y"}, i);
    std::vector<std::pair<int, bool>> reports;
    list.OnCheckChanged([&](int row, bool on) { reports.emplace_back(row, on); });
    EXPECT_TRUE(list.CheckedRows().empty());
    list.SetChecked(1, true);
    // Changing a cell's text must not fire the check callback, so reports keeps only the one box
    // change.
    list.SetItemText(1, 1, u"changed");  // not a box change
    EXPECT_EQ(list.CheckedRows(), std::vector<int>{1});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_pair(1, true));

    list.resize(300, 150);
    list.show();
    QHeaderView* header = list.horizontalHeader();
    // The click lands in the middle of column 0's header section, where the header check box sits.
    const QPoint onBox(header->sectionViewportPosition(0) + header->sectionSize(0) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onBox);
    EXPECT_EQ(list.CheckedRows(), (std::vector<int>{0, 1, 2}));
    // A second click on the header box unchecks every row.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, onBox);
    EXPECT_TRUE(list.CheckedRows().empty());
}

TEST(CheckList, ColoursBoldnessSelectionAndHitTest) {
    App();
    CheckList list;
    list.SetColumns({{u"关注名", 0.5}, {u"状态", -1}});
    list.resize(300, 200);
    list.show();
    list.AppendRow({u"a", u"禁用"}, 1);
    list.AppendRow({u"b", u""}, 2);
    // The first colour is the text colour. An invalid QColor resets it to the palette's Text
    // colour.
    list.SetRowColours(0, QColor(0x646464), Qt::white);
    EXPECT_EQ(list.ItemTextColour(0, 1), QColor(0x646464));
    list.SetRowColours(0, QColor());
    EXPECT_EQ(list.ItemTextColour(0, 1), list.palette().color(QPalette::Text));
    list.SetItemBold(1, 0, true);
    EXPECT_TRUE(list.ItemBold(1, 0));
    EXPECT_FALSE(list.ItemBold(1, 1));
    EXPECT_EQ(list.SelectedRow(), -1);
    list.SelectRow(1);
    EXPECT_EQ(list.SelectedRow(), 1);

    // CellGlobalRect gives global coordinates, and HitTest takes global points, so its centre
    // falls in row 1, column 1.
    const QRect cell = list.CellGlobalRect(1, 1);
    CheckList::Hit hit = list.HitTest(cell.center());
    EXPECT_EQ(hit.kind, CheckList::Hit::kCell);
    EXPECT_EQ(hit.row, 1);
    EXPECT_EQ(hit.column, 1);
    QHeaderView* header = list.horizontalHeader();
    hit = list.HitTest(header->viewport()->mapToGlobal(QPoint(header->sectionViewportPosition(1) + 5, 5)));
    EXPECT_EQ(hit.kind, CheckList::Hit::kHeader);
    EXPECT_EQ(hit.column, 1);
    {
        // Suspensions nest. Once both are destroyed, redraw and updatesEnabled must be back on.
        CheckList::RedrawSuspension outer(list);
        CheckList::RedrawSuspension inner(list);
    }
    EXPECT_FALSE(list.RedrawSuspended());
    EXPECT_TRUE(list.updatesEnabled());
}

TEST(HtmlToolTip, AsksItsOwnerAndReportsLinkNamesWithoutOpeningThem) {
    App();
    QWidget owner;
    owner.resize(200, 100);
    owner.show();
    HtmlToolTip tip(&owner);
    tip.Attach(&owner);
    QPoint asked;
    // A negative x makes the provider return nullopt, so ShowAt refuses and nothing is shown.
    tip.SetTextProvider([&](const QPoint& at) -> std::optional<ToolTipText> {
        asked = at;
        if (at.x() < 0) return std::nullopt;
        return ToolTipText{u"<a msg=open_link>打开链接</a><br><a href=\"http://x/\">x</a>", QRect(at, QSize(10, 10))};
    });
    std::vector<QString> links;
    tip.OnLink([&](const QString& name) { links.push_back(name); });

    EXPECT_FALSE(tip.ShowAt(QPoint(-5, 3)));
    EXPECT_FALSE(tip.IsShown());
    ASSERT_TRUE(tip.ShowAt(QPoint(20, 30)));
    EXPECT_EQ(asked, QPoint(20, 30));
    EXPECT_TRUE(tip.IsShown());
    // The popup goes at the rectangle's left edge, one pixel below its bottom: 30 + 10 + 1 = 41.
    EXPECT_EQ(tip.Popup()->pos(), QPoint(20, 30 + 10 + 1));
    // A name that is not a link in the tip returns false and is not reported.
    EXPECT_FALSE(tip.ActivateLink(QStringLiteral("chat_on_p")));
    EXPECT_TRUE(tip.ActivateLink(QStringLiteral("open_link")));
    EXPECT_FALSE(tip.IsShown());  // a clicked link closes the tip
    ASSERT_TRUE(tip.ShowAt(QPoint(20, 30)));
    EXPECT_TRUE(tip.ActivateLink(QStringLiteral("http://x/")));
    // A msg link reports its name and an href link reports its address; neither is opened.
    EXPECT_EQ(links, (std::vector<QString>{QStringLiteral("open_link"), QStringLiteral("http://x/")}));
}

TEST(HtmlToolTip, HidesAfterItsShowTime) {
    App();
    QWidget owner;
    HtmlToolTip tip(&owner);
    tip.SetTextProvider([](const QPoint& at) { return std::optional<ToolTipText>({u"<b>x</b>", QRect(at, QSize(4, 4))}); });
    // After 50 ms the tip hides itself. WaitUntil allows up to 3000 ms for that.
    tip.SetShowTime(50);
    ASSERT_TRUE(tip.ShowAt(QPoint(700, 500)));
    EXPECT_TRUE(lintara::testing::WaitUntil([&] { return !tip.IsShown(); }, 3000));
}

TEST(Clipboard, HoldsUnicodeText) {
    App();
    ASSERT_TRUE(SetClipboardText(u"复制标题 – ok"));
    EXPECT_EQ(ClipboardText(), u"复制标题 – ok");
}

}  // namespace
}  // namespace lintara::ui
