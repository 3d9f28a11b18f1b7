/*
 * Implements the notification pop-up: ShowNotification builds a self-owning window, fills its
 * subtitle and content views from named fragments of a bundled HTML page, with element links
 * rewritten by BindElementLinks, and StartShowing plans a slide from the screen areas. Three
 * timers then drive it through OnTimer: slide-in ticks until Arrive, a one-shot stay, then
 * slide-out ticks until HideAndDestroy. File-level globals hold the live pop-ups, the newest one
 * and a shared hover flag, and MouseCheck walks that list so hovering one pop-up changes the stays
 * of all. Link clicks go through OnLink either to RunMessageCommand, which dispatches by element
 * id to the hooks, or to the user's browser.
 */
#include "client/ui/watches/CDlgHtmlNofity.h"

#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <map>

#include "client/core/service/KLoginRegistry.h"
#include "client/ui/account/CaptionLinks.h"
#include "client/ui/account/OpenPage.h"
#include "client/ui/watches/MessageTexts.h"
#include "platform/ui/Fonts.h"

namespace lintara::watches {
namespace {

// The shortest period the slide-in timer runs at: the system's own minimum on the desktop the
// pop-up was made for, and no busy loop while an arrived pop-up waits under the mouse.
constexpr int kSlideInPeriodMs = 10;
// How long QApplication::alert flashes the pop-up when it arrives.
constexpr int kFlashMs = 600;
// Row layout inside the page area: subtitle from 0 to 28, content from 28 to 256, then a 2-pixel
// gap and the links row down to the area's bottom.
constexpr int kSubtitleHeight = 28;
constexpr int kContentLeft = 8;
constexpr int kContentWidth = 356;
constexpr int kContentHeight = 228;
constexpr int kLinksGap = 2;
// Colours in 0xRRGGBB; QColor(QRgb) ignores the missing alpha byte and makes them opaque.
constexpr QRgb kPageBackground = 0xDEFBFF;
constexpr QRgb kContentBackground = 0xF0F0F0;
constexpr QRgb kLinksBackground = 0xBDDBF9;
// A Qt resource split into fragments by lines starting with "@@name"; read only by PageFragments.
constexpr char kPageResource[] = ":/popup/105.html";

// Oldest first; an entry leaves in Destroy or in the destructor, whichever runs first, and the
// second removal finds nothing.
std::vector<CDlgHtmlNofity*> g_live;
CDlgHtmlNofity* g_newest = nullptr;
// The last inside value any pop-up reported, not a count of hovered pop-ups.
bool g_mouseOverAny = false;
// Empty means StartShowing asks the primary screen.
ScreenAreasProvider g_areas;

ScreenAreas PrimaryScreenAreas() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen a 1024x768 screen with no panel is assumed, which PlanSlide turns
    // into an upward slide.
    if (!screen) return {QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 768)};
    return {screen->geometry(), screen->availableGeometry()};
}

// The page's fragments by name ("style", "subtitle", "content", "links").
const std::map<QString, QString>& PageFragments() {
    // Built once on first use; a resource that fails to open leaves the map empty, so Fill returns
    // the bare text and MakeView sets no style sheet.
    static const std::map<QString, QString> fragments = [] {
        std::map<QString, QString> parts;
        QFile file(kPageResource);
        if (!file.open(QIODevice::ReadOnly)) return parts;
        QString name;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            // Lines before the first marker are dropped; a name repeated later appends to the same
            // fragment, and each kept line gets back the newline that split removed.
            if (line.startsWith(QLatin1String("@@"))) {
                name = line.mid(2).trimmed();
                continue;
            }
            if (!name.isEmpty()) parts[name] += line + QLatin1Char('\n');
        }
        return parts;
    }();
    return fragments;
}

// The fragment with its "%1" replaced by text (no other % of the text is touched).
QString Fill(const QString& fragmentName, const QString& text) {
    auto it = PageFragments().find(fragmentName);
    // An unknown name falls back to "%1", so the text comes back alone; a fragment without "%1"
    // comes back without the text.
    QString fragment = it == PageFragments().end() ? QStringLiteral("%1") : it->second;
    const qsizetype at = fragment.indexOf(QLatin1String("%1"));
    if (at < 0) return fragment;
    return fragment.left(at) + text + fragment.mid(at + 2);
}

QTextBrowser* MakeView(QWidget* parent, QRgb background) {
    auto* view = new QTextBrowser(parent);  // owned by its Qt parent
    // Both off, so a click only emits anchorClicked, which OnInitDialog routes to OnLink, instead
    // of the view navigating itself.
    view->setOpenLinks(false);
    view->setOpenExternalLinks(false);
    view->setFocusPolicy(Qt::NoFocus);
    // Links can be clicked but text cannot be selected, and no view takes focus, matching the
    // window's no-focus flags.
    view->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette pal = view->palette();
    pal.setColor(QPalette::Base, QColor(background));
    view->setPalette(pal);
    auto it = PageFragments().find(QStringLiteral("style"));
    // Set as the document's default style sheet, so every later setHtml on this view is styled by
    // it.
    if (it != PageFragments().end()) view->document()->setDefaultStyleSheet(it->second);
    view->document()->setDocumentMargin(2);
    return view;
}

// A stay with something added, kept within what a timer counts (a stay read from an old
// configuration may already be near that limit).
int StayPlus(int stayMs, int64_t addedMs) {
    // Example: a stay of INT_MAX - 5 plus 100 gives INT_MAX; a negative sum gives 0.
    return static_cast<int>(std::clamp<int64_t>(int64_t{stayMs} + addedMs, 0, std::numeric_limits<int>::max()));
}

QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

// The panel's side follows from how the work area differs from the screen: narrower with the same
// left edge puts the panel on the right, narrower otherwise on the left, shorter with a moved top
// on the top, else at the bottom or nowhere. Horizontal slides start at the work area's bottom (y
// = B - H), vertical ones at its right edge (x = R - W); R and B are one past the area, so every
// start lies just outside it.
SlidePlan PlanSlide(const QRect& workArea, const QRect& screen, const QSize& window) {
    const int W = window.width(), H = window.height();
    const int L = workArea.left(), T = workArea.top();
    const int R = workArea.left() + workArea.width(), B = workArea.top() + workArea.height();
    SlidePlan plan;
    int size = H;
    const bool narrower = workArea.width() < screen.width();
    const bool lower = workArea.height() < screen.height();
    if (narrower && workArea.left() == screen.left()) {
        plan.direction = kSlideLeft;
        plan.start = QPoint(R, B - H);
        size = W;
    } else if (narrower) {
        plan.direction = kSlideRight;
        plan.start = QPoint(L - W, B - H);
        size = W;
    } else if (lower && workArea.top() != screen.top()) {
        plan.direction = kSlideDown;
        plan.start = QPoint(R - W, T - H);
    } else {
        plan.direction = kSlideUp;
        plan.start = QPoint(R - W, B);
    }
    // Example: a size giving 25 steps makes the interval 4 ms, about 100 ms for the whole
    // slide-out; a size under one step gives 100 ms.
    const int steps = size / kPopupStep;
    plan.outInterval = steps > 0 ? 100 / steps : 100;
    return plan;
}

void SetScreenAreasProvider(ScreenAreasProvider provider) { g_areas = std::move(provider); }

std::u16string BindElementLinks(std::u16string_view html) {
    static const QRegularExpression tag(QStringLiteral("<a\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    // The three alternatives capture a double-quoted, single-quoted or bare value into groups 1 to
    // 3; only one matches, so joining them gives the id.
    static const QRegularExpression idAttr(QStringLiteral("\\bid\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression hrefAttr(QStringLiteral("\\s*\\bhref\\s*=\\s*(?:\"[^\"]*\"|'[^']*'|[^\\s>]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QString text = Q(html);
    QString out;
    qsizetype last = 0;
    auto it = tag.globalMatch(text);
    while (it.hasNext()) {
        QRegularExpressionMatch m = it.next();
        // Text between anchors is copied unchanged; anchors without an id keep their own href.
        out += text.mid(last, m.capturedStart() - last);
        QString a = m.captured();
        QRegularExpressionMatch id = idAttr.match(a);
        if (id.hasMatch()) {
            QString name = id.captured(1) + id.captured(2) + id.captured(3);
            // Every href with its leading whitespace is removed, then the new one goes right after
            // "<a": <a id='more' href="x"> becomes <a href="<kElementScheme>:more" id='more'>.
            a.remove(hrefAttr);
            a.insert(2, QStringLiteral(" href=\"%1:%2\"").arg(QLatin1String(kElementScheme), name.toHtmlEscaped()));
        }
        out += a;
        last = m.capturedEnd();
    }
    out += text.mid(last);
    return out.toStdU16String();
}

const std::vector<CDlgHtmlNofity*>& CDlgHtmlNofity::Live() { return g_live; }
CDlgHtmlNofity* CDlgHtmlNofity::Newest() { return g_newest; }
bool CDlgHtmlNofity::MouseOverAny() { return g_mouseOverAny; }

void CDlgHtmlNofity::DestroyAll() {
    // A copy, because each destructor erases itself from g_live during the loop.
    const std::vector<CDlgHtmlNofity*> live = g_live;
    for (CDlgHtmlNofity* p : live) delete p;  // each owns itself; the destructor leaves the list
    // No pop-up remains to report the mouse leaving, so the flag is cleared here.
    g_mouseOverAny = false;
}

CDlgHtmlNofity::CDlgHtmlNofity(const MessageHooks& hooks)
    : KSkinDlg<ui::Dialog>(nullptr), hooks_(hooks), timers_([this](int id) { OnTimer(id); }) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // Joining at construction means ShowNotification's count of live pop-ups already includes the
    // new one.
    g_live.push_back(this);
    g_newest = this;
}

CDlgHtmlNofity::~CDlgHtmlNofity() {
    g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
    // Repeats Destroy's removal for pop-ups deleted directly, as DestroyAll does, without Destroy
    // running.
    if (g_newest == this) g_newest = g_live.empty() ? nullptr : g_live.back();
}

void CDlgHtmlNofity::OnInitDialog() {
    setFont(ui::Fonts().normal);
    SetTitle({});
    resize(kPopupWidth, kPopupHeight);
    const QRect area(kPopupBrowserLeft, kPopupBrowserTop, kPopupBrowserWidth, kPopupBrowserHeight);

    // The page's three rows; the area behind them carries the page's background.
    auto* page = new QWidget(this);  // owned by the dialog
    page->setGeometry(area);
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, QColor(kPageBackground));
    page->setPalette(pal);

    subtitleView_ = MakeView(page, kPageBackground);
    subtitleView_->setGeometry(0, 0, area.width(), kSubtitleHeight);
    subtitleView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentView_ = MakeView(page, kContentBackground);
    // Only the content row keeps a frame and its vertical scroll bar; the other two rows have
    // theirs off.
    contentView_->setFrameShape(QFrame::Box);
    contentView_->setGeometry(kContentLeft, kSubtitleHeight, kContentWidth, kContentHeight);
    const int linksTop = kSubtitleHeight + kContentHeight + kLinksGap;
    linksView_ = MakeView(page, kLinksBackground);
    linksView_->setGeometry(0, linksTop, area.width(), area.height() - linksTop);
    linksView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (QTextBrowser* view : {subtitleView_, contentView_, linksView_})
        connect(view, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { OnLink(url); });
    // The links row is filled once with an empty text; subtitle and content are filled later by
    // FillPage.
    linksView_->setHtml(Fill(QStringLiteral("links"), {}));

    KSkinDlg<ui::Dialog>::OnInitDialog();
    SetButtons(skin::kButtonClose);
    // Read after the base OnInitDialog, so the size includes the skin's frame; PlanSlide and every
    // PlaceAt use this outer size.
    size_ = frameGeometry().size();
    RouteCaptionLinks(Caption());
}

CDlgHtmlNofity* CDlgHtmlNofity::ShowNotification(const MessageHooks& hooks, const std::u16string& caption,
                                                 const std::u16string& subtitle, const std::u16string& content,
                                                 uint64_t sourceWatch, const ShareItems* items, int stayMs) {
    // The pop-up owns itself: its window's destruction deletes it.
    CDlgHtmlNofity* popup = std::unique_ptr<CDlgHtmlNofity>(new CDlgHtmlNofity(hooks)).release();
    popup->Create();
    popup->setWindowTitle(Q(caption));
    popup->subtitle_ = subtitle;
    popup->sourceWatch_ = sourceWatch;
    popup->content_ = content;
    if (items) {
        for (const auto& [title, link] : *items) {
            // Items without a title are skipped with their link; {("A","u"),("B","")} gives "A u B
            // ".
            if (title.empty()) continue;
            popup->shareText_ += title + u" ";
            if (!link.empty()) popup->shareText_ += link + u" ";
        }
    }
    popup->FillPage();
    // With two older pop-ups live, the stay grows by three times kPopupExtraStayPerLive, since the
    // new one counts too.
    popup->StartShowing(StayPlus(stayMs, int64_t{kPopupExtraStayPerLive} * static_cast<int64_t>(g_live.size())));
    return popup;
}

void CDlgHtmlNofity::FillPage() {
    // Both texts go through BindElementLinks, so links inside the inserted texts also reach
    // OnElement.
    subtitleView_->setHtml(Fill(QStringLiteral("subtitle"), Q(BindElementLinks(subtitle_))));
    contentView_->setHtml(Fill(QStringLiteral("content"), Q(BindElementLinks(content_))));
}

void CDlgHtmlNofity::StartShowing(int stayMs) {
    // baseStay_ keeps the unhovered stay that MouseCheck restores; stay_ may be raised over it.
    stay_ = baseStay_ = stayMs;
    ScreenAreas areas = g_areas ? g_areas() : PrimaryScreenAreas();
    plan_ = PlanSlide(areas.workArea, areas.screen, size_);
    current_ = plan_.start;
    PlaceAt(current_);
    show();
    timers_.SetTimer(kTimerSlideIn, kSlideInPeriodMs);
}

void CDlgHtmlNofity::PlaceAt(QPoint p) {
    setGeometry(QRect(p, size_));
    // Raising on every placement keeps a moving pop-up above the others at the same place.
    raise();
}

void CDlgHtmlNofity::OnTimer(int id) {
    // After Destroy, ticks still queued before deleteLater runs are ignored.
    if (destroying_) return;
    const int W = size_.width(), H = size_.height();
    const QPoint s = plan_.start;
    if (id == kTimerSlideIn) {
        state_ = kSlidingIn;
        bool stepped = true;
        switch (plan_.direction) {
            case kSlideUp:
                if (current_.y() > s.y() - H) current_.ry() -= kPopupStep; else stepped = false;
                break;
            case kSlideLeft:
                if (current_.x() > s.x() - W) current_.rx() -= kPopupStep; else stepped = false;
                break;
            case kSlideRight:
                if (current_.x() - s.x() < W) current_.rx() += kPopupStep; else stepped = false;
                break;
            case kSlideDown:
                if (current_.y() - s.y() < H) current_.ry() += kPopupStep; else stepped = false;
                break;
        }
        // Fully in but hovered, the slide-in timer keeps ticking without moving, each tick only
        // raising the window, until a tick finds the mouse gone and Arrive runs.
        if (!stepped && !hovered_) Arrive();
        PlaceAt(current_);
    } else if (id == kTimerStay) {
        // The stay timer is used as a one-shot: killed on its first tick and replaced by the
        // slide-out timer.
        timers_.KillTimer(kTimerStay);
        timers_.SetTimer(kTimerSlideOut, plan_.outInterval);
    } else if (id == kTimerSlideOut) {
        state_ = kSlidingOut;
        bool stepped = true;
        switch (plan_.direction) {
            case kSlideUp:
                // The slide-out retraces the slide-in toward the start point and ends once back at
                // or past it.
                if (current_.y() < s.y()) current_.ry() += kPopupStep; else stepped = false;
                break;
            case kSlideLeft:
                if (current_.x() < s.x()) current_.rx() += kPopupStep; else stepped = false;
                break;
            case kSlideRight:
                if (current_.x() > s.x()) current_.rx() -= kPopupStep; else stepped = false;
                break;
            case kSlideDown:
                if (current_.y() > s.y()) current_.ry() -= kPopupStep; else stepped = false;
                break;
        }
        if (!stepped) {
            timers_.KillTimer(kTimerSlideOut);
            HideAndDestroy();
        } else {
            PlaceAt(current_);
        }
    }
}

void CDlgHtmlNofity::Arrive() {
    QApplication::alert(this, kFlashMs);
    // Arriving while any pop-up is hovered takes the hover stay over the base stay.
    if (g_mouseOverAny) stay_ = StayPlus(baseStay_, kPopupHoverStay);
    timers_.KillTimer(kTimerSlideIn);
    timers_.SetTimer(kTimerStay, stay_);
    state_ = kStaying;
}

void CDlgHtmlNofity::HideAndDestroy() {
    for (int id : {kTimerSlideIn, kTimerStay, kTimerSlideOut}) timers_.KillTimer(id);
    setGeometry(0, 0, 0, 0);
    hide();
    state_ = kHidden;
    Destroy();
}

void CDlgHtmlNofity::Destroy() {
    // The flag lets closeEvent and HideAndDestroy both call this while the work runs once.
    if (destroying_) return;
    destroying_ = true;
    for (int id : {kTimerSlideIn, kTimerStay, kTimerSlideOut}) timers_.KillTimer(id);
    hide();
    // Out of the list at once, so a hover walk or a count never sees a window on its way out.
    g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
    if (g_newest == this) g_newest = g_live.empty() ? nullptr : g_live.back();
    // The object is deleted later by the event loop; its destructor's removal then finds nothing.
    deleteLater();
}

void CDlgHtmlNofity::MouseCheck(bool inside, bool forceChanged) {
    // changed is taken before hovered_ is updated; closeEvent forces it so the walk runs even when
    // the hover state is unchanged.
    const bool changed = forceChanged || inside != hovered_;
    hovered_ = inside;
    g_mouseOverAny = inside;
    if (!changed) return;
    const std::vector<CDlgHtmlNofity*> live = g_live;
    for (CDlgHtmlNofity* p : live) {
        if (p->destroying_) continue;
        if (inside) {
            // Raised from the base each time, so repeated hovering never compounds the extra stay.
            p->stay_ = StayPlus(p->baseStay_, kPopupHoverStay);
            // Still on its way in (its first tick may not have come yet): it arrives first.
            if (p->state_ == kSlidingIn || p->timers_.IsActive(kTimerSlideIn)) continue;
            // A pop-up on its way out comes to rest where it is and stays with the others.
            p->timers_.KillTimer(kTimerSlideIn);
            p->timers_.KillTimer(kTimerSlideOut);
            // Hovering does not freeze a pop-up: its stay timer restarts with the longer stay and
            // still runs out under the mouse.
            p->timers_.SetTimer(kTimerStay, p->stay_);
            p->state_ = kStaying;
        } else if (p->state_ == kStaying) {
            p->stay_ = p->baseStay_;
            p->timers_.KillTimer(kTimerSlideIn);
            p->timers_.SetTimer(kTimerStay, p->stay_);
        }
    }
}

void CDlgHtmlNofity::enterEvent(QEnterEvent* e) {
    KSkinDlg<ui::Dialog>::enterEvent(e);
    MouseCheck(true);
}

void CDlgHtmlNofity::leaveEvent(QEvent* e) {
    KSkinDlg<ui::Dialog>::leaveEvent(e);
    // The cursor's real position decides, so a leave notice while the cursor is still inside the
    // rectangle counts as inside.
    MouseCheck(rect().contains(mapFromGlobal(QCursor::pos())));
}

void CDlgHtmlNofity::closeEvent(QCloseEvent* e) {
    // The close is ignored; Destroy hides the window and deletes it later.
    e->ignore();
    // Forced so every staying pop-up returns to its base stay even if this one never saw the
    // mouse.
    MouseCheck(false, true);
    timers_.KillTimer(kTimerStay);
    timers_.KillTimer(kTimerSlideOut);
    Destroy();
}

void CDlgHtmlNofity::OnLink(const QUrl& url) {
    // For an element link the id is the URL's path, so an href of scheme:more yields "more".
    if (url.scheme() == QLatin1String(kElementScheme)) {
        OnElement(url.path().toStdString());
        return;
    }
    const QString address = url.toString();
    if (!address.isEmpty()) account::OpenWebPage(address.toStdString());
}

void CDlgHtmlNofity::OnElement(const std::string& id) { RunMessageCommand(hooks_, id, sourceWatch_, shareText_); }

void RunMessageCommand(const MessageHooks& hooks, std::string_view element, uint64_t sourceWatch,
                       const std::u16string& shareText) {
    // Unknown ids and empty hooks do nothing.
    if (element == kLinkMore) {
        if (hooks.showHistory) hooks.showHistory(false);
    } else if (element == kLinkOpenLink) {
        if (sourceWatch == kNoSourceWatch || !hooks.registry) return;
        // The lock is taken here, shared, which is why the caller must not hold it.
        client::SharedSessionLock lock(hooks.registry->Lock());
        account::OpenWatchPage(hooks.registry->Main(), sourceWatch);
    } else if (element == kLinkWeibo) {
        if (hooks.share) hooks.share(shareText);
    } else if (element == kLinkRaiseLimit) {
        if (hooks.raiseLimit) hooks.raiseLimit();
    }
}

}  // namespace lintara::watches
