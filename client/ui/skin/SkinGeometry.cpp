/*
 * Computes the frame's geometry from the caption button set and the window size. Button rectangles
 * are packed right-aligned in a fixed left-to-right order, and hit tests walk the same order from
 * the right. Resize hits classify a point by a band around the window edges, and anchored children
 * are placed per axis from their recorded span. The caption texts are built here too, with the
 * caller's text escaped in the HTML.
 */
#include "client/ui/skin/SkinGeometry.h"

#include <cmath>

#include "common/text/Utf.h"

namespace lintara::skin {
namespace {
// Buttons are packed and drawn in this order, whatever the set.
constexpr CaptionButton kLeftToRight[] = {kButtonMinimize, kButtonMaximize, kButtonRestore, kButtonClose};
}

StripPlace PlaceInStrip(CaptionButton button) {
    switch (button) {
        // Widths 25, 23, 23 and 42 fill the 113-pixel strip.
        case kButtonMinimize: return {0, 25};
        case kButtonMaximize: return {25, 23};
        case kButtonRestore: return {48, 23};
        case kButtonClose: return {71, 42};
        default: return {0, 0};
    }
}

unsigned EffectiveButtons(unsigned set) {
    // Unknown bits are dropped before the empty check, so a set of only unknown bits also means
    // minimize and close.
    set &= kButtonMinimize | kButtonMaximize | kButtonRestore | kButtonClose;
    return set == 0 ? kDefaultButtons : set;
}

int ButtonsWidth(unsigned set) {
    set = EffectiveButtons(set);
    int width = 0;
    for (CaptionButton b : kLeftToRight)
        if (set & b) width += PlaceInStrip(b).width;
    return width;
}

QRect ButtonRect(unsigned set, CaptionButton button, int clientWidth) {
    set = EffectiveButtons(set);
    if (!(set & button)) return {};
    // With minimize and close in a 400-wide client, x starts at 400 - 67 = 333: minimize covers
    // 333 to 357 and close 358 to 399.
    int x = clientWidth - ButtonsWidth(set);
    for (CaptionButton b : kLeftToRight) {
        if (!(set & b)) continue;
        int width = PlaceInStrip(b).width;
        if (b == button) return QRect(x, 0, width, kStripHeight);
        x += width;
    }
    return {};
}

bool InStrip(QPoint p, int clientWidth) {
    return p.y() >= 0 && p.y() < kStripHeight && p.x() >= clientWidth - kStripWidth && p.x() < clientWidth;
}

CaptionButton ButtonAt(unsigned set, QPoint p, int clientWidth) {
    if (!InStrip(p, clientWidth)) return kButtonNone;
    set = EffectiveButtons(set);
    // Distance from the right edge: x 399 gives 0, inside close (under 42); x 357 gives 42, inside
    // minimize (under 67).
    int fromRight = clientWidth - 1 - p.x();
    int edge = 0;
    for (int i = 3; i >= 0; --i) {
        CaptionButton b = kLeftToRight[i];
        if (!(set & b)) continue;
        edge += PlaceInStrip(b).width;
        if (fromRight < edge) return b;
    }
    // Reached inside the strip but left of the shown buttons.
    return kButtonNone;
}

Edge ResizeHit(QPoint p, QRect window, int border) {
    // With border 2 the band runs from 4 pixels outside to 8 pixels inside the rectangle; in a 400
    // by 300 window, x 0 to 7 lie on the left edge.
    QRect outer = window.adjusted(-2 * border, -2 * border, 2 * border, 2 * border);
    QRect inner = window.adjusted(4 * border, 4 * border, -4 * border, -4 * border);
    if (!outer.contains(p) || inner.contains(p)) return Edge::None;
    bool left = p.x() < inner.left();
    bool right = p.x() > inner.right();
    bool top = p.y() < inner.top();
    bool bottom = p.y() > inner.bottom();
    // Corners are tested before single edges.
    if (top && left) return Edge::TopLeft;
    if (top && right) return Edge::TopRight;
    if (bottom && left) return Edge::BottomLeft;
    if (bottom && right) return Edge::BottomRight;
    if (left) return Edge::Left;
    if (right) return Edge::Right;
    if (top) return Edge::Top;
    if (bottom) return Edge::Bottom;
    return Edge::None;
}

std::pair<int, int> PlaceSpan(int nearEdge, int farEdge, int before, int after, int mode) {
    if (mode == kAnchorScale) {
        // A window size of zero or less gives no ratio, so the span stays.
        if (before <= 0) return {nearEdge, farEdge};
        // Scaling: 100..200 recorded at width 400 becomes 150..300 at width 600.
        double ratio = double(after) / double(before);
        return {int(std::lround(nearEdge * ratio)), int(std::lround(farEdge * ratio))};
    }
    int delta = after - before;
    // Only mode 1|4 moves the whole span; modes with bit 2, or without bit 4, keep the near edge.
    bool moveWithFar = (mode & 1) && (mode & 4) && !(mode & 2);
    bool farFollows = (mode & 4) != 0;
    int newNear = moveWithFar ? nearEdge + delta : nearEdge;
    // Without bit 4 the span keeps its width, so near and fixed modes stay put; with it the far
    // edge follows the window.
    int newFar = farFollows ? farEdge + delta : newNear + (farEdge - nearEdge);
    // A stretch shrunk past its own width collapses: 10..110 losing 150 pixels ends as 10..10.
    if (newFar < newNear) newFar = newNear;
    return {newNear, newFar};
}

QRect PlaceRect(QRect recorded, QSize windowBefore, QSize windowAfter, int horizontalMode, int verticalMode) {
    // QRect's right() is inclusive; work with exclusive far edges.
    auto [left, right] = PlaceSpan(recorded.left(), recorded.left() + recorded.width(), windowBefore.width(),
                                   windowAfter.width(), horizontalMode);
    auto [top, bottom] = PlaceSpan(recorded.top(), recorded.top() + recorded.height(), windowBefore.height(),
                                   windowAfter.height(), verticalMode);
    return QRect(left, top, right - left, bottom - top);
}

TitleTexts MakeTitle(std::u16string_view text) {
    TitleTexts t;
    t.captionHtml = std::u16string(u"<a href=\"") + kSiteUrl + u"\"><font size=12><b>Lintara</b></font></a>";
    t.windowText = u"Lintara";
    if (!text.empty()) {
        // A title may hold a watch's name, which a page supplied: it is text in the caption.
        t.captionHtml += u" - <font size=12>" + text::HtmlEscape(text) + u"</font>";
        // The window text takes the text as it is; only the caption HTML is escaped.
        t.windowText += u" - " + std::u16string(text);
    }
    return t;
}

}  // namespace lintara::skin
