#pragma once
// The geometry of the skinned frame: where the caption buttons sit and which one the mouse is
// over, which edge a point resizes, and where an anchored child goes after a size change.
// Pure functions over QtCore types, so they test without a window.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <string>
#include <string_view>

namespace lintara::skin {

// Caption buttons: bits of a set, each with its place and width in the 113-pixel strip.
enum CaptionButton : unsigned {
    kButtonNone = 0,
    kButtonMinimize = 1,
    kButtonMaximize = 2,
    kButtonRestore = 4,
    kButtonClose = 8,
};
inline constexpr unsigned kDefaultButtons = kButtonMinimize | kButtonClose;  // what an empty set means
inline constexpr int kStripWidth = 113;
inline constexpr int kStripHeight = 18;

// Place (left column in the strip) and width of one button.
struct StripPlace {
    int x;
    int width;
};
StripPlace PlaceInStrip(CaptionButton button);
// An empty set means minimize and close.
unsigned EffectiveButtons(unsigned set);
// Total width of the buttons of the set.
int ButtonsWidth(unsigned set);
// Where a button of the set is drawn in a client area of the given width (right-aligned, top).
QRect ButtonRect(unsigned set, CaptionButton button, int clientWidth);
// The top 18 pixels of the rightmost 113: the area that never starts a drag.
bool InStrip(QPoint p, int clientWidth);
// The button of the set under p, counted from the right edge; kButtonNone when none.
CaptionButton ButtonAt(unsigned set, QPoint p, int clientWidth);

// Resizing: a point within the window rectangle grown by twice the border but outside the one
// shrunk by four times the border lies on an edge or a corner.
enum class Edge { None, Left, Right, Top, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };
inline constexpr int kBorder = 2;
Edge ResizeHit(QPoint p, QRect window, int border = kBorder);

// Anchoring modes, bit sets per axis: 2 keeps the near edge, 1|4 moves with the far edge at
// the same size, 2|4 stretches, 1|2 stays fixed, 0 scales both edges with the window.
inline constexpr int kAnchorScale = 0;
inline constexpr int kAnchorFixed = 1 | 2;
inline constexpr int kAnchorNear = 2;
inline constexpr int kAnchorFollowFar = 1 | 4;
inline constexpr int kAnchorStretch = 2 | 4;
// One axis: the span [nearEdge, farEdge) recorded at window size before; the size is now after.
std::pair<int, int> PlaceSpan(int nearEdge, int farEdge, int before, int after, int mode);
QRect PlaceRect(QRect recorded, QSize windowBefore, QSize windowAfter, int horizontalMode, int verticalMode);

// Caption texts for "set title": the caption HTML and the window text.
struct TitleTexts {
    std::u16string captionHtml;
    std::u16string windowText;
};
TitleTexts MakeTitle(std::u16string_view text);
// The web site the caption's product name links to.
inline constexpr char16_t kSiteUrl[] = u"http://www.lintara.cn/";

}  // namespace lintara::skin
