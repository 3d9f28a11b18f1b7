/*
 * Draws a frameless dialog's own frame from the skin bitmaps and handles its caption buttons,
 * dragging and edge resizing in the mouse events. A press first tries an edge resize, then skips
 * the button strip, then asks the window system to move the window and falls back to a manual
 * drag; release ends the drag or fires the button under the mouse. The caption label is made in
 * the constructor but parented, styled and placed only in OnInitDialog. OnInitDialog also clears
 * the button set and, for resizable dialogs, records the children and the window size that every
 * later resizeEvent places them against. The highlighted button is kept so that only the changed
 * button rectangles repaint.
 */
#pragma once
// The skinned frame every client window uses: a bitmap caption band with the program icon, an
// HTML caption, bitmap caption buttons, thin borders, a light blue client area; the window is
// dragged by any free spot, optionally resized from its edges, and anchored children follow
// the size. A template over the dialog class, so plain and page-hosting dialogs share it.
//
// Use: construct, SetTitle(), then OnInitDialog() (the base part of the dialog's own
// initialisation: Create() for a modeless dialog, DoModal() for a modal one call it), then
// choose SetButtons() and the anchoring modes.

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <memory>
#include <string>
#include <vector>

#include "client/ui/skin/SkinBitmaps.h"
#include "client/ui/skin/SkinGeometry.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/HtmlLabel.h"

namespace lintara {

// System commands, as the caption buttons and the system menu issue them.
inline constexpr int kScMinimize = 0xF020;
inline constexpr int kScMaximize = 0xF030;
inline constexpr int kScRestore = 0xF120;
inline constexpr int kScClose = 0xF060;

inline constexpr int kCaptionControlId = 0xFFFF;
// The client colour is both the palette's window colour and the whole fill when the frame bitmap
// is missing.
inline constexpr QRgb kSkinClientColour = 0xDFF8FF;

template <class Base = ui::Dialog>
class KSkinDlg : public Base {
public:
    // One anchored child: its geometry when OnInitDialog ran and its mode per axis, scaling by
    // default.
    struct LayoutEntry {
        QWidget* child;
        QRect rect;
        int horizontal = skin::kAnchorScale;
        int vertical = skin::kAnchorScale;
    };

    explicit KSkinDlg(QWidget* parent = nullptr) : Base(parent) {
        // The frame, caption and buttons are all painted by this class, so the window system's
        // frame is turned off.
        this->setWindowFlags(this->windowFlags() | Qt::FramelessWindowHint);
        // Tracking delivers moves with no button held, which the hover highlight and the resize
        // cursor need.
        this->setMouseTracking(true);
        QPalette pal = this->palette();
        pal.setColor(QPalette::Window, QColor(kSkinClientColour));
        this->setPalette(pal);
        // Made without a parent; OnInitDialog parents it. The unique_ptr deletes it before the
        // base widget's destructor runs, and a deleted child leaves its parent's list, so it is
        // not deleted twice.
        caption_ = std::make_unique<ui::HtmlLabel>();
        TreatAsFreeSpot(caption_.get());
    }

    // HTML labels take the mouse for their links; this one still drags the window elsewhere.
    void TreatAsFreeSpot(ui::HtmlLabel* label) { label->installEventFilter(this); }

    // Caption HTML and window text; set before OnInitDialog.
    void SetTitle(std::u16string_view text) {
        skin::TitleTexts t = skin::MakeTitle(text);
        captionHtml_ = t.captionHtml;
        windowText_ = t.windowText;
        // Before initialisation only the strings are kept; OnInitDialog applies them.
        if (initialised_) {
            caption_->SetHtml(captionHtml_);
            this->setWindowTitle(QString::fromStdU16String(windowText_));
        }
    }
    const std::u16string& CaptionHtml() const { return captionHtml_; }
    ui::HtmlLabel* Caption() const { return caption_.get(); }

    // A modeless dialog: initialised here, shown by the caller.
    void Create() {
        modeless_ = true;
        OnInitDialog();
    }
    int DoModal() {
        modeless_ = false;
        OnInitDialog();
        // exec blocks until the dialog ends and returns its result code.
        return this->exec();
    }
    bool IsModeless() const { return modeless_; }

    // Derived dialogs add their controls and resize first, then call this: the children and the
    // size present now are what resizing anchors to.
    virtual void OnInitDialog() {
        // Loads the shared bitmaps if the main window has not yet, so the first paint has its
        // frame.
        skin::LoadSkinBitmaps();
        caption_->setParent(this);
        ui::SetControlId(caption_.get(), kCaptionControlId);
        caption_->setFont(this->font());
        QPalette captionPal = caption_->palette();  // light text on the dark band
        captionPal.setColor(QPalette::WindowText, Qt::white);
        caption_->setPalette(captionPal);
        caption_->SetLinkColour(Qt::white);
        caption_->SetHtml(captionHtml_);
        PlaceCaption();
        caption_->show();
        this->setWindowTitle(QString::fromStdU16String(windowText_));
        this->setWindowIcon(skin::Bitmaps().programIcon);
        // Resets any earlier set, so SetButtons must follow this call; an empty set draws as
        // minimize and close.
        buttons_ = skin::kButtonNone;
        highlighted_ = skin::kButtonNone;
        // Rebuilt on each call, so running initialisation again drops earlier anchoring modes.
        layout_.clear();
        if (resizable_) {
            layoutSize_ = this->size();
            for (QObject* o : this->children()) {
                auto* w = qobject_cast<QWidget*>(o);
                // The caption is placed by the frame itself, not by anchoring.
                if (w && !w->isWindow() && w != caption_.get()) layout_.push_back({w, w->geometry()});
            }
        }
        // From here SetTitle updates the label directly and resizeEvent places the caption.
        initialised_ = true;
    }

    // The raw set is kept; Buttons(), drawing and hit tests use the effective set, where 0 means
    // minimize and close.
    void SetButtons(unsigned set) {
        buttons_ = set;
        this->update();
    }
    unsigned Buttons() const { return skin::EffectiveButtons(buttons_); }
    skin::CaptionButton Highlighted() const { return highlighted_; }

    // Resizable dialogs record their children at initialisation; set before it.
    void SetResizable(bool on) { resizable_ = on; }
    bool IsResizable() const { return resizable_; }

    // Matches by QObject::inherits, so subclasses count; only children recorded by OnInitDialog
    // change, and none when the dialog is not resizable.
    void AnchorByClass(const char* className, int horizontal, int vertical) {
        for (LayoutEntry& e : layout_)
            if (e.child->inherits(className)) {
                e.horizontal = horizontal;
                e.vertical = vertical;
            }
    }
    // Fixes the child vertically and applies only the horizontal mode.
    void AnchorById(int id, int horizontal) {
        for (LayoutEntry& e : layout_)
            if (ui::ControlId(e.child) == id) {
                e.horizontal = horizontal;
                e.vertical = skin::kAnchorFixed;
            }
    }
    const std::vector<LayoutEntry>& Layout() const { return layout_; }

    // The system commands the caption buttons issue; dialogs may extend them.
    virtual void SysCommand(int command) {
        // Maximize and restore swap the shown button only when the raw set holds it; with an empty
        // set neither bit is present.
        switch (command) {
            case kScMinimize:
                this->showMinimized();
                break;
            case kScMaximize:
                if (buttons_ & skin::kButtonMaximize) SwapButton(skin::kButtonMaximize, skin::kButtonRestore);
                this->showMaximized();
                break;
            case kScRestore:
                if (buttons_ & skin::kButtonRestore) SwapButton(skin::kButtonRestore, skin::kButtonMaximize);
                this->showNormal();
                break;
            case kScClose:
                this->close();
                break;
            default:
                break;
        }
    }

protected:
    // The caption text (and any label given to TreatAsFreeSpot) drags, except over a link.
    bool eventFilter(QObject* watched, QEvent* e) override {
        // Only HtmlLabels are handled, and only while the pointer is off a link, so links stay
        // clickable.
        auto* label = dynamic_cast<ui::HtmlLabel*>(watched);
        if (label && !label->OverLink()) {
            const auto type = e->type();
            if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
                auto* me = static_cast<QMouseEvent*>(e);
                // Rebuilt in dialog coordinates so the strip and resize hit tests see the same
                // positions as for a direct event.
                QMouseEvent mapped(type, label->mapTo(this, me->position()), me->globalPosition(), me->button(),
                                   me->buttons(), me->modifiers());
                if (type == QEvent::MouseButtonPress) mousePressEvent(&mapped);
                else if (type == QEvent::MouseMove) mouseMoveEvent(&mapped);
                else mouseReleaseEvent(&mapped);
                // Presses and releases are swallowed; a move only while dragging, otherwise it
                // also reaches the label.
                return type != QEvent::MouseMove || dragging_;
            }
        }
        return Base::eventFilter(watched, e);
    }

    void paintEvent(QPaintEvent*) override {
        const skin::SkinBitmaps& bm = skin::Bitmaps();
        QPainter p(this);
        const int w = this->width(), h = this->height();
        // W and H are the frame bitmap's size; the bands are cut from its corners and edges and
        // stretched to the window.
        const int W = bm.frame.width(), H = bm.frame.height();
        // With no bitmap only the client colour is painted: no bands, buttons or icon.
        if (bm.frame.isNull()) {
            p.fillRect(this->rect(), QColor(kSkinClientColour));
            return;
        }
        // b is the width of the shown buttons, e.g. 67 for the default minimize and close.
        const int b = skin::ButtonsWidth(buttons_);
        p.drawPixmap(QRect(0, 0, 20, 30), bm.frame, QRect(0, 0, 20, 30));
        // The caption middle is cut from the frame without its left 20 columns and its rightmost
        // 113-column button strip, then stretched across the band.
        p.drawPixmap(QRect(20, 0, w + (skin::kStripWidth - b) - 20, 30), bm.frame, QRect(20, 0, W - 133, 30));
        // Side borders, 2 pixels wide, run between the 30-pixel caption band and the 31-pixel
        // bottom band, so they are h - 61 pixels tall.
        p.drawPixmap(QRect(0, 30, 2, h - 61), bm.frame, QRect(0, 59, 2, H - 61));
        p.drawPixmap(QRect(w - 2, 30, 2, h - 61), bm.frame, QRect(W - 2, 59, 2, H - 61));
        // Everything inside the borders gets the client colour; children paint over it.
        p.fillRect(QRect(2, 30, w - 4, h - 61), QColor(kSkinClientColour));
        p.drawPixmap(QRect(0, h - 31, 20, 31), bm.frame, QRect(0, H - 31, 20, 31));
        p.drawPixmap(QRect(20, h - 31, w - 40, 31), bm.frame, QRect(20, H - 31, W - 40, 31));
        p.drawPixmap(QRect(w - 20, h - 31, 20, 31), bm.frame, QRect(W - 20, H - 31, 20, 31));
        // Buttons outside the effective set have a null rectangle and DrawButton skips them.
        for (skin::CaptionButton button : {skin::kButtonMinimize, skin::kButtonMaximize, skin::kButtonRestore,
                                           skin::kButtonClose})
            DrawButton(p, button, button == highlighted_);
        // The window's own icon (the main window switches it with the login state).
        const QIcon icon = this->windowIcon().isNull() ? bm.programIcon : this->windowIcon();
        // With no window icon set, the skin's program icon is drawn.
        icon.paint(&p, QRect(3, 2, 24, 24));
    }

    void mousePressEvent(QMouseEvent* e) override {
        // Only the left button drags, resizes or presses caption buttons.
        if (e->button() != Qt::LeftButton) return Base::mousePressEvent(e);
        const QPoint pos = e->position().toPoint();
        // Edges win over everything else, even over the button strip at the top right corner; a
        // maximized window does not resize.
        if (resizable_ && !this->isMaximized()) {
            skin::Edge edge = skin::ResizeHit(pos, this->rect());
            if (edge != skin::Edge::None) {
                // When the window system takes the resize no state is kept; otherwise the press
                // point and geometry are saved for ResizeTo.
                if (!StartSystemResize(edge)) {
                    resizing_ = edge;
                    pressGlobal_ = e->globalPosition().toPoint();
                    pressGeometry_ = this->geometry();
                }
                return;
            }
        }
        if (skin::InStrip(pos, this->width())) return;  // buttons act on release
        // The window system's move is preferred; the manual drag below is used only when it
        // declines.
        if (this->windowHandle() && this->windowHandle()->startSystemMove()) return;
        dragging_ = true;
        // Measured from the frame's corner, since move() places the frame of a top-level window.
        dragOffset_ = e->globalPosition().toPoint() - this->frameGeometry().topLeft();
    }

    // An ongoing drag or manual resize takes every move; only a free hover updates the cursor and
    // highlight.
    void mouseMoveEvent(QMouseEvent* e) override {
        const QPoint pos = e->position().toPoint();
        if (dragging_) {
            this->move(e->globalPosition().toPoint() - dragOffset_);
            return;
        }
        if (resizing_ != skin::Edge::None) {
            ResizeTo(e->globalPosition().toPoint());
            return;
        }
        if (resizable_) this->setCursor(CursorFor(skin::ResizeHit(pos, this->rect())));
        Highlight(skin::ButtonAt(buttons_, pos, this->width()));
    }

    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return Base::mouseReleaseEvent(e);
        // Ending a drag or a resize never fires a button, even when released over one.
        if (dragging_ || resizing_ != skin::Edge::None) {
            dragging_ = false;
            resizing_ = skin::Edge::None;
            return;
        }
        // Buttons act on where the mouse is released, not where it was pressed. The close button
        // calls close() directly rather than SysCommand.
        switch (skin::ButtonAt(buttons_, e->position().toPoint(), this->width())) {
            case skin::kButtonMinimize: SysCommand(kScMinimize); break;
            case skin::kButtonMaximize: SysCommand(kScMaximize); break;
            case skin::kButtonRestore: SysCommand(kScRestore); break;
            case skin::kButtonClose: this->close(); break;
            default: Base::mouseReleaseEvent(e); break;
        }
    }

    // Clears the hover highlight once the mouse leaves the window.
    void leaveEvent(QEvent* e) override {
        Highlight(skin::kButtonNone);
        Base::leaveEvent(e);
    }

    void resizeEvent(QResizeEvent* e) override {
        Base::resizeEvent(e);
        // Before initialisation the caption has no parent and is not placed.
        if (initialised_) PlaceCaption();
        if (resizable_ && !layout_.empty()) {
            // Each child is placed from its recorded rect against the initial size, not from its
            // current one, so repeated resizes do not accumulate rounding.
            for (const LayoutEntry& entry : layout_)
                entry.child->setGeometry(
                    skin::PlaceRect(entry.rect, layoutSize_, this->size(), entry.horizontal, entry.vertical));
        }
        // Repaints everything, since the bands and button positions depend on the width.
        this->update();
    }

private:
    // For a 420-pixel window the caption spans x 36 to 329; below 126 pixels its right edge is
    // clamped to x 35, leaving it empty.
    void PlaceCaption() {
        // From x 36, y 6 to y 30, and to the client width less minimize, maximize and close.
        caption_->setGeometry(QRect(QPoint(36, 6), QPoint(std::max(36, this->width() - 90) - 1, 29)));
    }

    // The target comes from the packed, right-aligned set, but the source is the button's fixed
    // column in the strip. Highlighted buttons read the highlight bitmap, normal ones the
    // rightmost 113 columns of the frame.
    void DrawButton(QPainter& p, skin::CaptionButton button, bool highlighted) {
        QRect target = skin::ButtonRect(buttons_, button, this->width());
        if (target.isNull()) return;
        const skin::SkinBitmaps& bm = skin::Bitmaps();
        skin::StripPlace place = skin::PlaceInStrip(button);
        if (highlighted)
            p.drawPixmap(target, bm.highlight, QRect(place.x, 0, place.width, skin::kStripHeight));
        else
            p.drawPixmap(target, bm.frame,
                         QRect(bm.frame.width() - skin::kStripWidth + place.x, 0, place.width, skin::kStripHeight));
    }

    // Repaints just the old and the new button rectangles; a null rectangle, for none or a hidden
    // button, is skipped.
    void Highlight(skin::CaptionButton button) {
        if (button == highlighted_) return;
        QRect old = skin::ButtonRect(buttons_, highlighted_, this->width());
        highlighted_ = button;
        if (!old.isNull()) this->update(old);
        QRect now = skin::ButtonRect(buttons_, button, this->width());
        if (!now.isNull()) this->update(now);
    }

    // Maximize and restore are both 23 pixels wide, so swapping them leaves the other buttons in
    // place; a highlight on the removed button is dropped.
    void SwapButton(skin::CaptionButton from, skin::CaptionButton to) {
        buttons_ = (buttons_ & ~unsigned(from)) | unsigned(to);
        if (highlighted_ == from) highlighted_ = skin::kButtonNone;
        this->update(QRect(this->width() - skin::kStripWidth, 0, skin::kStripWidth, skin::kStripHeight));
    }

    // Maps a skin edge to Qt edges for the window system and for ResizeTo; None gives no edges.
    static Qt::Edges EdgesOf(skin::Edge edge) {
        switch (edge) {
            case skin::Edge::Left: return Qt::LeftEdge;
            case skin::Edge::Right: return Qt::RightEdge;
            case skin::Edge::Top: return Qt::TopEdge;
            case skin::Edge::Bottom: return Qt::BottomEdge;
            case skin::Edge::TopLeft: return Qt::TopEdge | Qt::LeftEdge;
            case skin::Edge::TopRight: return Qt::TopEdge | Qt::RightEdge;
            case skin::Edge::BottomLeft: return Qt::BottomEdge | Qt::LeftEdge;
            case skin::Edge::BottomRight: return Qt::BottomEdge | Qt::RightEdge;
            default: return {};
        }
    }

    static Qt::CursorShape CursorFor(skin::Edge edge) {
        switch (edge) {
            case skin::Edge::Left:
            case skin::Edge::Right: return Qt::SizeHorCursor;
            case skin::Edge::Top:
            case skin::Edge::Bottom: return Qt::SizeVerCursor;
            case skin::Edge::TopLeft:
            case skin::Edge::BottomRight: return Qt::SizeFDiagCursor;
            case skin::Edge::TopRight:
            case skin::Edge::BottomLeft: return Qt::SizeBDiagCursor;
            default: return Qt::ArrowCursor;
        }
    }

    // False when there is no native window or the platform declines, and the press then falls back
    // to ResizeTo.
    bool StartSystemResize(skin::Edge edge) {
        return this->windowHandle() && this->windowHandle()->startSystemResize(EdgesOf(edge));
    }

    // Where the window manager cannot resize for us (offscreen, bare X), follow the mouse.
    void ResizeTo(QPoint global) {
        // Works from the press point and the geometry at the press, so the window follows the
        // total mouse offset.
        QPoint d = global - pressGlobal_;
        QRect g = pressGeometry_;
        Qt::Edges edges = EdgesOf(resizing_);
        // The window never shrinks below its minimum size, nor below 153 by 62 pixels (kStripWidth
        // + 40 wide).
        const QSize min = this->minimumSize().expandedTo(QSize(skin::kStripWidth + 40, 62));
        // Each dragged edge is clamped against the opposite one: with left 100, right 400 and
        // minimum width 153, dragging left by 200 stops at 247.
        if (edges & Qt::LeftEdge) g.setLeft(std::min(g.left() + d.x(), g.right() - min.width()));
        if (edges & Qt::RightEdge) g.setRight(std::max(g.right() + d.x(), g.left() + min.width()));
        if (edges & Qt::TopEdge) g.setTop(std::min(g.top() + d.y(), g.bottom() - min.height()));
        if (edges & Qt::BottomEdge) g.setBottom(std::max(g.bottom() + d.y(), g.top() + min.height()));
        this->setGeometry(g);
    }

    std::unique_ptr<ui::HtmlLabel> caption_;
    // The default caption is the product name alone, as MakeTitle gives for empty text.
    std::u16string captionHtml_ = skin::MakeTitle({}).captionHtml;
    std::u16string windowText_ = u"Lintara";
    bool modeless_ = false;
    bool initialised_ = false;
    // The raw button set: 0 until SetButtons and again after each OnInitDialog.
    unsigned buttons_ = skin::kButtonNone;
    skin::CaptionButton highlighted_ = skin::kButtonNone;
    bool resizable_ = false;
    std::vector<LayoutEntry> layout_;
    // The window size when the children were recorded; PlaceRect scales and shifts from it.
    QSize layoutSize_;
    // Set only for a manual drag, when the system move is unavailable.
    bool dragging_ = false;
    QPoint dragOffset_;
    // The edge of a manual resize in progress; None otherwise, including during a system resize.
    skin::Edge resizing_ = skin::Edge::None;
    QPoint pressGlobal_;
    // The geometry at the press that started a manual resize.
    QRect pressGeometry_;
};

}  // namespace lintara
