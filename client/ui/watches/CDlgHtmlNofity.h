#pragma once
// The notification pop-up: a small always-on-top window that slides in from the screen edge
// next to the panel, shows a subtitle line and a scrollable block of links, stays a while,
// slides back out and destroys itself. Every notification gets its own window; newer ones lie
// on top of older ones at the same place. It never takes the keyboard focus.
//
// Life: ShowNotification creates the object (it joins the list of live pop-ups); the object
// deletes itself when its window is destroyed (end of the slide-out, or closing), leaving the
// list. States: 0 hidden, 1 sliding in (timer 1), 2 staying (timer 2), 3 sliding out (timer 3).
// Holding the mouse over any pop-up keeps all of them.
//
// UI thread only: the list, the count and the hover flag are used there alone. Clicks reach
// the session only under the session lock, shared, and never while the lock is held by the
// caller (the dispatch shows pop-ups under it, clicks come later).

#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/ui/skin/KSkinDlg.h"
#include "client/ui/watches/MessageHooks.h"
#include "client/ui/watches/MessageTexts.h"
#include "platform/ui/Timers.h"

class QTextBrowser;
class QUrl;

namespace lintara::watches {

// The side the pop-up slides in from.
enum SlideDirection : int { kSlideDown = 1, kSlideRight = 2, kSlideLeft = 3, kSlideUp = 4 };

struct SlidePlan {
    SlideDirection direction = kSlideUp;
    QPoint start;        // outside the work area, where the slide starts and ends
    int outInterval = 0; // ms between two slide-out steps
};

// Direction, start and slide-out interval from the work area (the desktop less the panel),
// the screen and the window size.
SlidePlan PlanSlide(const QRect& workArea, const QRect& screen, const QSize& window);

// The screen's geometry and work area; tests put in panels on any side.
struct ScreenAreas {
    QRect screen;
    QRect workArea;
};
using ScreenAreasProvider = std::function<ScreenAreas()>;
// Null restores the primary screen's.
void SetScreenAreasProvider(ScreenAreasProvider provider);

// (title, link) pairs of the items, for the share text.
using ShareItems = std::vector<std::pair<std::u16string, std::u16string>>;

class CDlgHtmlNofity : public KSkinDlg<ui::Dialog> {
public:
    enum State : int { kHidden = 0, kSlidingIn = 1, kStaying = 2, kSlidingOut = 3 };

    // Creates, fills and starts showing a new pop-up; returns it (it owns itself).
    static CDlgHtmlNofity* ShowNotification(const MessageHooks& hooks, const std::u16string& caption,
                                            const std::u16string& subtitle, const std::u16string& content,
                                            uint64_t sourceWatch, const ShareItems* items, int stayMs);

    // The live pop-ups, oldest first, and the newest.
    static const std::vector<CDlgHtmlNofity*>& Live();
    static CDlgHtmlNofity* Newest();
    static bool MouseOverAny();
    // Deletes every live pop-up at once (the client's end).
    static void DestroyAll();

    ~CDlgHtmlNofity() override;

    int PopupState() const { return state_; }
    int Stay() const { return stay_; }
    int BaseStay() const { return baseStay_; }
    const SlidePlan& Plan() const { return plan_; }
    QPoint Current() const { return current_; }
    QSize OuterSize() const { return size_; }
    const std::u16string& Subtitle() const { return subtitle_; }
    const std::u16string& Content() const { return content_; }
    const std::u16string& ShareText() const { return shareText_; }
    uint64_t SourceWatch() const { return sourceWatch_; }
    bool Hovered() const { return hovered_; }
    bool TimerActive(int id) const { return timers_.IsActive(id); }

    // A click on the page's element with this id (also one inside the inserted texts).
    void OnElement(const std::string& id);
    // What a click on any link of the page does: element links run their command, other
    // addresses open in the user's browser.
    void OnLink(const QUrl& url);
    // The hover and leave notices: inside tells where the cursor is now.
    void MouseCheck(bool inside, bool forceChanged = false);
    // The timers' ticks (tests drive the slide tick by tick).
    void OnTimer(int id);

    QTextBrowser* SubtitleView() const { return subtitleView_; }
    QTextBrowser* ContentView() const { return contentView_; }
    QTextBrowser* LinksView() const { return linksView_; }

    void OnInitDialog() override;

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    explicit CDlgHtmlNofity(const MessageHooks& hooks);
    void StartShowing(int stayMs);
    void FillPage();
    void Arrive();
    void HideAndDestroy();
    void Destroy();
    void PlaceAt(QPoint p);

    MessageHooks hooks_;
    ui::TimerSet timers_;
    std::u16string subtitle_;
    std::u16string content_;
    std::u16string shareText_;
    uint64_t sourceWatch_ = kNoSourceWatch;
    int state_ = kHidden;
    int stay_ = 0;
    int baseStay_ = 0;
    SlidePlan plan_;
    QPoint current_;
    QSize size_;
    bool hovered_ = false;
    bool destroying_ = false;
    QTextBrowser* subtitleView_ = nullptr;
    QTextBrowser* contentView_ = nullptr;
    QTextBrowser* linksView_ = nullptr;
};

// A message's command by its element id ("more", "open_link", "weibo", "xu_li"), however the
// message was shown: a click in the pop-up's page or an action of the desktop's notification.
// sourceWatch: the watch the message is about (kNoSourceWatch: none). UI thread; the caller
// does not hold the session lock.
void RunMessageCommand(const MessageHooks& hooks, std::string_view element, uint64_t sourceWatch,
                       const std::u16string& shareText);

// Element links inside a text: every <a ... id="X" ...> gets href="element:X" (its own href
// dropped), so a click tells the pop-up which element it was.
std::u16string BindElementLinks(std::u16string_view html);

}  // namespace lintara::watches
