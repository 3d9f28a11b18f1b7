// The skinned frame: caption-button geometry, the resize hit test, anchoring, the title texts,
// and real dialogs: button set 11 with the maximize/restore swap, the close button, dragging,
// and a resizable dialog whose anchored controls follow a resize.
#include <QCloseEvent>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include "client/ui/skin/KSkinDlg.h"
#include "tests/support/QtTestSupport.h"

namespace lintara {
namespace {

using namespace skin;
using lintara::testing::App;

TEST(SkinGeometry, ButtonsSitRightAlignedAndAreHitFromTheRight) {
    EXPECT_EQ(EffectiveButtons(0), 9u);
    EXPECT_EQ(ButtonsWidth(0), 25 + 42);
    EXPECT_EQ(ButtonsWidth(11), 25 + 23 + 42);
    EXPECT_EQ(ButtonsWidth(15), 113);
    const int w = 400;
    EXPECT_EQ(ButtonRect(11, kButtonClose, w), QRect(358, 0, 42, 18));
    EXPECT_EQ(ButtonRect(11, kButtonMaximize, w), QRect(335, 0, 23, 18));
    EXPECT_EQ(ButtonRect(11, kButtonMinimize, w), QRect(310, 0, 25, 18));
    EXPECT_TRUE(ButtonRect(11, kButtonRestore, w).isNull());
    struct Case {
        unsigned set;
        QPoint p;
        CaptionButton hit;
    };
    const Case cases[] = {
        {11, {399, 0}, kButtonClose},    {11, {358, 17}, kButtonClose},  {11, {357, 5}, kButtonMaximize},
        {11, {335, 5}, kButtonMaximize}, {11, {334, 5}, kButtonMinimize}, {11, {310, 5}, kButtonMinimize},
        {11, {309, 5}, kButtonNone},     {11, {380, 18}, kButtonNone},    {8, {360, 5}, kButtonClose},
        {8, {357, 5}, kButtonNone},      {0, {340, 5}, kButtonMinimize},  {13, {340, 5}, kButtonRestore},
        {11, {286, 5}, kButtonNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ButtonAt(c.set, c.p, w), c.hit) << c.set << " at " << c.p.x() << "," << c.p.y();
    EXPECT_TRUE(InStrip({287, 0}, w));
    EXPECT_FALSE(InStrip({286, 0}, w));
}

TEST(SkinGeometry, ResizeHitFindsEdgesAndCorners) {
    const QRect window(100, 100, 300, 200);  // border 2: inner edge 8 pixels in
    struct Case {
        QPoint p;
        Edge edge;
    };
    const Case cases[] = {
        {{100, 100}, Edge::TopLeft},     {{399, 299}, Edge::BottomRight}, {{399, 100}, Edge::TopRight},
        {{100, 299}, Edge::BottomLeft},  {{100, 200}, Edge::Left},        {{107, 200}, Edge::Left},
        {{108, 200}, Edge::None},        {{250, 292}, Edge::Bottom},      {{250, 291}, Edge::None},
        {{250, 103}, Edge::Top},         {{392, 200}, Edge::Right},       {{96, 200}, Edge::Left},
        {{95, 200}, Edge::None},         {{250, 200}, Edge::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResizeHit(c.p, window), c.edge) << c.p.x() << "," << c.p.y();
}

TEST(SkinGeometry, AnchoringModesPlaceAnAxis) {
    // The span 100..150 recorded in a window 400 wide; the window grows to 500.
    struct Case {
        int mode;
        std::pair<int, int> placed;
    };
    const Case cases[] = {
        {kAnchorFixed, {100, 150}},     {kAnchorNear, {100, 150}}, {kAnchorFollowFar, {200, 250}},
        {kAnchorStretch, {100, 250}},   {kAnchorScale, {125, 188}},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceSpan(100, 150, 400, 500, c.mode), c.placed) << c.mode;
    // A shrinking stretch never turns a control inside out.
    EXPECT_EQ(PlaceSpan(100, 150, 400, 300, kAnchorStretch), std::make_pair(100, 100));
    EXPECT_EQ(PlaceRect(QRect(10, 20, 30, 40), QSize(200, 200), QSize(260, 220), kAnchorFollowFar, kAnchorStretch),
              QRect(70, 20, 30, 60));
}

TEST(SkinGeometry, TitleTexts) {
    TitleTexts plain = MakeTitle(u"");
    EXPECT_EQ(plain.windowText, u"Lintara");
    EXPECT_EQ(plain.captionHtml,
              std::u16string(u"<a href=\"") + kSiteUrl + u"\"><font size=12><b>Lintara</b></font></a>");
    TitleTexts titled = MakeTitle(u"历史记录");
    EXPECT_EQ(titled.windowText, u"Lintara - 历史记录");
    EXPECT_EQ(titled.captionHtml, plain.captionHtml + u" - <font size=12>历史记录</font>");
    // A watch's name in a title (the chat window's) is text, whatever it holds.
    TitleTexts hostile = MakeTitle(u"<a msg=raise_limit>点我</a> & <img src=x>");
    EXPECT_EQ(hostile.windowText, u"Lintara - <a msg=raise_limit>点我</a> & <img src=x>");
    EXPECT_EQ(hostile.captionHtml,
              plain.captionHtml + u" - <font size=12>&lt;a msg=raise_limit&gt;点我&lt;/a&gt; &amp; &lt;img src=x&gt;</font>");
}

class TestSkinDlg : public KSkinDlg<> {
public:
    int closeRequests = 0;

protected:
    void closeEvent(QCloseEvent* e) override {
        ++closeRequests;
        e->ignore();  // this dialog decides to stay; the request is what counts
    }
};

// Mouse events straight to the widget, as the window system would deliver them; `by` moves
// the pointer's screen position (what dragging and resizing follow).
void Mouse(QWidget& w, QEvent::Type type, QPoint at, QPoint by = {}) {
    const bool press = type == QEvent::MouseButtonPress;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = press || (type == QEvent::MouseMove && by != QPoint()) ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent e(type, QPointF(at), w.mapToGlobal(QPointF(at)) + QPointF(by), button, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

void ClickAt(QWidget& w, QPoint p) {
    Mouse(w, QEvent::MouseMove, p);
    Mouse(w, QEvent::MouseButtonPress, p);
    Mouse(w, QEvent::MouseButtonRelease, p);
}

// The pixels of the frame bitmap's strip where the button's normal look sits.
QImage StripLook(CaptionButton b) {
    StripPlace place = PlaceInStrip(b);
    return Bitmaps().frame.toImage().copy(303 - kStripWidth + place.x, 0, place.width, kStripHeight);
}

TEST(KSkinDlg, ButtonSet11ShowsMinimizeMaximizeCloseAndSwapsRestoreIn) {
    App();
    TestSkinDlg dlg;
    dlg.resize(420, 300);
    dlg.SetTitle(u"历史记录");
    dlg.Create();
    dlg.SetButtons(kButtonMinimize | kButtonMaximize | kButtonClose);
    dlg.show();
    ASSERT_TRUE(dlg.IsModeless());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Lintara - 历史记录"));
    ASSERT_NE(dlg.Item(kCaptionControlId), nullptr);
    EXPECT_EQ(dlg.Item(kCaptionControlId)->geometry(), QRect(36, 6, 420 - 90 - 36, 24));

    QImage shot = dlg.grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (CaptionButton b : {kButtonMinimize, kButtonMaximize, kButtonClose}) {
        QRect r = ButtonRect(dlg.Buttons(), b, dlg.width());
        EXPECT_EQ(shot.copy(r), StripLook(b).convertToFormat(QImage::Format_RGB32)) << b;
    }
    EXPECT_EQ(shot.pixelColor(200, 150), QColor(0xDF, 0xF8, 0xFF));
    lintara::testing::SaveScreenshot(dlg, "skin_dialog_buttons_11");

    // Hovering highlights; maximizing puts restore where maximize was.
    QRect maxRect = ButtonRect(dlg.Buttons(), kButtonMaximize, dlg.width());
    Mouse(dlg, QEvent::MouseMove, maxRect.center());
    EXPECT_EQ(dlg.Highlighted(), kButtonMaximize);
    ClickAt(dlg, maxRect.center());
    EXPECT_EQ(dlg.Buttons(), unsigned(kButtonMinimize | kButtonRestore | kButtonClose));
    EXPECT_TRUE(dlg.isMaximized());
    lintara::testing::SaveScreenshot(dlg, "skin_dialog_maximized");
    QRect restoreRect = ButtonRect(dlg.Buttons(), kButtonRestore, dlg.width());
    ClickAt(dlg, restoreRect.center());
    EXPECT_EQ(dlg.Buttons(), unsigned(kButtonMinimize | kButtonMaximize | kButtonClose));
    EXPECT_FALSE(dlg.isMaximized());

    // The close button sends a close request and nothing else.
    ClickAt(dlg, ButtonRect(dlg.Buttons(), kButtonClose, dlg.width()).center());
    EXPECT_EQ(dlg.closeRequests, 1);
    EXPECT_TRUE(dlg.isVisible());
}

TEST(KSkinDlg, EmptyButtonSetMeansMinimizeAndClose) {
    App();
    TestSkinDlg dlg;
    dlg.resize(300, 200);
    dlg.Create();
    EXPECT_EQ(dlg.Buttons(), 9u);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Lintara"));
}

TEST(KSkinDlg, DraggingAFreeSpotMovesTheWindow) {
    App();
    TestSkinDlg dlg;
    dlg.setGeometry(50, 50, 300, 200);
    dlg.Create();
    dlg.show();
    const QPoint before = dlg.pos();
    Mouse(dlg, QEvent::MouseButtonPress, {150, 100});
    Mouse(dlg, QEvent::MouseMove, {150, 100}, {30, 20});
    Mouse(dlg, QEvent::MouseButtonRelease, {150, 100}, {30, 20});
    EXPECT_EQ(dlg.pos(), before + QPoint(30, 20));

    // The caption text is a free spot too, away from its link.
    QWidget* caption = dlg.Item(kCaptionControlId);
    const QPoint spot(caption->width() - 5, 12);
    Mouse(*caption, QEvent::MouseButtonPress, spot);
    Mouse(*caption, QEvent::MouseMove, spot, {-10, 5});
    Mouse(*caption, QEvent::MouseButtonRelease, spot, {-10, 5});
    EXPECT_EQ(dlg.pos(), before + QPoint(20, 25));
}

TEST(KSkinDlg, AResizableDialogsAnchoredControlsFollowAResize) {
    App();
    TestSkinDlg dlg;
    dlg.setGeometry(40, 40, 400, 300);
    auto* list = dlg.AddControl<QListWidget>(1010);
    list->setGeometry(10, 40, 380, 200);
    auto* ok = dlg.AddControl<QPushButton>(1, QStringLiteral("确定"));
    ok->setGeometry(310, 250, 80, 24);
    for (int i = 0; i < 30; ++i) list->addItem(QStringLiteral("第 %1 条").arg(i));
    dlg.SetResizable(true);
    dlg.Create();
    dlg.AnchorByClass("QListWidget", kAnchorStretch, kAnchorStretch);
    dlg.AnchorById(1, kAnchorFollowFar);
    for (auto& e : dlg.Layout())
        if (e.child == ok) {
            EXPECT_EQ(e.vertical, kAnchorFixed);
        }
    dlg.AnchorByClass("QPushButton", kAnchorFollowFar, kAnchorFollowFar);  // and with the bottom edge
    dlg.show();

    dlg.resize(500, 360);
    EXPECT_EQ(list->geometry(), QRect(10, 40, 480, 260));
    EXPECT_EQ(ok->geometry(), QRect(410, 310, 80, 24));

    // Dragging the bottom-right corner grows the list; the buttons move with the edge.
    const QPoint corner(dlg.width() - 2, dlg.height() - 2);
    Mouse(dlg, QEvent::MouseButtonPress, corner);
    Mouse(dlg, QEvent::MouseMove, corner, {40, 30});
    Mouse(dlg, QEvent::MouseButtonRelease, corner, {40, 30});
    EXPECT_EQ(dlg.size(), QSize(540, 390));
    EXPECT_EQ(list->geometry(), QRect(10, 40, 520, 290));
    EXPECT_EQ(ok->geometry(), QRect(450, 340, 80, 24));
    // The caption is the frame's own: it keeps its place and spans the new width.
    EXPECT_EQ(dlg.Item(kCaptionControlId)->geometry(), QRect(36, 6, 540 - 90 - 36, 24));
    lintara::testing::SaveScreenshot(dlg, "skin_dialog_resized");
}

}  // namespace
}  // namespace lintara
