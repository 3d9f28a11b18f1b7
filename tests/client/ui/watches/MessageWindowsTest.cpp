// The message windows offscreen over a session driven by the test (never started) with a real
// history file: the pop-up's placement, slide, stay, hover and links; the history dialog's
// paging, search, deletions, opening, tooltips and live first page; the chat window's limits;
// the share window and its URL encoding. No browser opens: the page opener records.
#include <stdlib.h>

#include <QApplication>
#include <QAudioDevice>
#include <QFile>
#include <QMediaDevices>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextEdit>

#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/core/account/CURLEncode.h"
#include "client/core/account/SettingsStore.h"
#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/KPushDispatch.h"
#include "client/core/service/ServiceConstants.h"
#include "client/core/watches/AccountHistory.h"
#include "client/core/watches/KChatPoster.h"
#include "client/ui/account/CDlgChoseWeibo.h"
#include "client/ui/account/ShareTexts.h"
#include "client/ui/watches/CDlgHistoryLog.h"
#include "client/ui/watches/CDlgHtmlNofity.h"
#include "client/ui/watches/MessageTexts.h"
#include "client/ui/watches/MessageViews.h"
#include "client/ui/watches/NotificationSound.h"
#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/Utf.h"
#include "platform/messages/MessageBox.h"
#include "platform/ui/Clipboard.h"
#include "tests/support/PageOpenerRecorder.h"
#include "tests/support/QtTestSupport.h"

namespace lintara::watches {
namespace {

namespace fs = std::filesystem;
using lintara::testing::App;
using lintara::testing::Pump;
using lintara::testing::SaveScreenshot;
using lintara::testing::WaitUntil;

// Builds a QString from a UTF-16 view using its explicit length, so the view does not need a
// terminating null and may hold any characters.
QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Two watch ids that the fixture stores with different names. StoreMessages alternates between
// them, so the watch-name column and the name search have something to tell apart.
constexpr uint64_t kNewsWatch = 7001;
constexpr uint64_t kForumWatch = 7002;

// A temporary program home, a registry whose main session the test drives, that session's real
// history file, two watches, recording hooks and a recording page opener.
class MessageFixture : public ::testing::Test {
protected:
    // The order matters: the home directory becomes the working directory before any store is
    // opened, and the user folder matches the account id "100001" that is set by hand below. The
    // real history file is therefore created inside the temporary home, and TearDown can remove
    // it.
    void SetUp() override {
        App();
        // mkdtemp replaces the trailing XXXXXX in place, so the string's own buffer is passed and
        // then holds the created directory's name.
        std::string pattern = (fs::temp_directory_path() / "messages-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        previousDir_ = fs::current_path();
        fs::current_path(home_);
        fs::create_directories(home_ / "data" / "users" / "100001");
        // Message boxes go to a recorder for the whole test, so a confirmation can be answered
        // from a queue and read back. The earlier presenter is kept so TearDown can put it back.
        previousBoxes_ = ui::SetMessageBoxPresenter(boxes_);

        registry_ = std::make_unique<client::KLoginRegistry>();
        // The session is never started; the test alone drives it. Its account is set by hand and
        // it is adopted as the registry's main session so the dialogs find it through the
        // registry.
        session_ = std::make_shared<client::KLogin>(*registry_, client::kKindMain, ui::TargetHandle());
        session_->Account().SetByHand("100001", "", "", false);
        registry_->AdoptMain(session_);
        PutWatch(kNewsWatch, "新闻列表", "http://127.0.0.1/news/", "");
        PutWatch(kForumWatch, "论坛", "http://127.0.0.1/bbs/",
                 "[InternetShortcut]\r\nURL=http://127.0.0.1/bbs/?from=shortcut\r\n");
        client::HistoryFailure failure;
        auto history = AccountHistory::Open(*session_, &failure);
        // If the history file cannot be opened, the test stops here with the file's path and the
        // reason.
        ASSERT_TRUE(history) << failure.path << ": " << failure.reason;
        session_->SetHistory(std::move(history));

        hooks_.registry = registry_.get();
        // Each hook only records its call, so the tests can assert which command a link ran and
        // with what argument.
        hooks_.showHistory = [this](bool foreground) { shownHistory.push_back(foreground); };
        hooks_.share = [this](const std::u16string& text) { shared.push_back(text); };
        hooks_.raiseLimit = [this] { ++raised; };
        hooks_.postRaiseLimit = [this] { ++postedRaise; };
    }
    void TearDown() override {
        // Pop-ups are destroyed first and the screen-area provider is cleared, so no later test
        // sees the captured lambdas. The dialog goes before the registry and session it uses, and
        // the working directory is restored before the temporary home is removed.
        CDlgHtmlNofity::DestroyAll();
        SetScreenAreasProvider(nullptr);
        history_.reset();
        registry_.reset();
        session_.reset();
        ui::SetMessageBoxPresenter(previousBoxes_);
        fs::current_path(previousDir_);
        fs::remove_all(home_);
    }

    // Writes a watch record into the session under the registry's exclusive lock, since it changes
    // the session's watch table.
    void PutWatch(uint64_t id, const std::string& name, const std::string& address, const std::string& shortcut) {
        client::KWatchRecord r;
        r.pathId = id;
        r.name = name;
        r.address = address;
        r.shortcut = shortcut;
        r.state = 3;
        client::ExclusiveSessionLock lock(registry_->Lock());
        session_->Watches().Put(r);
    }
    // Reaches the session's history store. Callers take the registry lock themselves, as
    // StoreMessages and the tests' lock blocks do.
    KHistoryStore& Store() { return *HistoryStoreOf(*session_); }
    // Stores count messages, oldest first: "标题 n" with link http://127.0.0.1/item/n.
    void StoreMessages(int count, const std::function<std::string(int)>& title = {}) {
        // A shared lock is enough for inserting history rows here, matching what the tests do
        // around Store() elsewhere.
        client::SharedSessionLock lock(registry_->Lock());
        for (int n = 1; n <= count; ++n) {
            std::string t = title ? title(n) : "标题 " + std::to_string(n);
            // Odd n goes to the news watch and even n to the forum watch. For 300 messages, "标题
            // 300" is a forum row and "标题 299" a news row. All rows share one timestamp, so the
            // order shown follows insertion.
            Store().Insert("http://127.0.0.1/item/" + std::to_string(n), "2026-12-13 08:00:00", t, "",
                           n % 2 ? kNewsWatch : kForumWatch);
        }
    }
    // The dialog is made lazily and once, and its clock is replaced by the fixture's `now`.
    // Time-based rules such as the repeat-click gap can then be stepped by adding to `now` without
    // waiting.
    CDlgHistoryLog& History() {
        if (!history_) {
            history_ = std::make_unique<CDlgHistoryLog>(hooks_);
            history_->Create();
            history_->SetClock([this] { return now; });
        }
        return *history_;
    }
    template <class T>
    T* Control(QWidget& dialog, int id) {
        return dynamic_cast<T*>(ui::FindControl(&dialog, id));
    }
    QString PageText() { return Control<QLabel>(History(), kIdPageCount)->text(); }
    // Column 2 of the history list is the title. The tests also read column 1 as the time, column
    // 3 as the watch name, and use column 0 as the check box.
    std::u16string TitleAt(int row) { return History().List()->ItemText(row, 2); }
    void Click(int id) { Control<QPushButton>(History(), id)->click(); }

    fs::path home_;
    fs::path previousDir_;
    std::shared_ptr<ui::MessageBoxRecorder> boxes_ = std::make_shared<ui::MessageBoxRecorder>();
    std::shared_ptr<ui::MessageBoxPresenter> previousBoxes_;
    std::unique_ptr<client::KLoginRegistry> registry_;
    std::shared_ptr<client::KLogin> session_;
    std::unique_ptr<CDlgHistoryLog> history_;
    MessageHooks hooks_;
    account::testing::PageOpenerRecorder opener_;
    std::vector<bool> shownHistory;
    std::vector<std::u16string> shared;
    int raised = 0;
    int postedRaise = 0;
    int64_t now = 1000000;
};

// --- the pop-up ---------------------------------------------------------------------------

struct Panel {
    const char* side;
    QRect workArea;
    SlideDirection direction;
    // The start is where the window sits before sliding: just outside the work area on the panel's
    // side, aligned to the far corner.
    QPoint start;  // for a 374 x 317 window on a 1280 x 800 screen
};

TEST(PopupPlacement, TheSlideComesFromThePanelsSide) {
    const QRect screen(0, 0, 1280, 800);
    const QSize window(374, 317);
    // On the bottom case the work area ends at y 760, so the start is (1280 - 374, 760), just
    // below it. With no panel, the screen's bottom edge plays that role. For a right panel the
    // window starts at x 1220, left of the panel, with y 800 - 317 = 483.
    const Panel panels[] = {
        {"bottom", QRect(0, 0, 1280, 760), kSlideUp, QPoint(1280 - 374, 760)},
        {"none", QRect(0, 0, 1280, 800), kSlideUp, QPoint(1280 - 374, 800)},
        {"right", QRect(0, 0, 1220, 800), kSlideLeft, QPoint(1220, 800 - 317)},
        {"left", QRect(60, 0, 1220, 800), kSlideRight, QPoint(60 - 374, 800 - 317)},
        {"top", QRect(0, 40, 1280, 760), kSlideDown, QPoint(1280 - 374, 40 - 317)},
    };
    for (const Panel& p : panels) {
        SlidePlan plan = PlanSlide(p.workArea, screen, window);
        EXPECT_EQ(plan.direction, p.direction) << p.side;
        EXPECT_EQ(plan.start, p.start) << p.side;
        // 100 / (size / 40), both whole-number divisions: 374 -> 9 steps, 317 -> 7 steps.
        const bool sideways = p.direction == kSlideLeft || p.direction == kSlideRight;
        // Sideways slides use the width (100 / 9 = 11) and vertical slides use the height (100 / 7
        // = 14).
        EXPECT_EQ(plan.outInterval, sideways ? 100 / 9 : 100 / 7) << p.side;
    }
}

// Slides a pop-up in tick by tick and returns where it came to rest.
QPoint SlideIn(CDlgHtmlNofity& p) {
    // The 100-tick cap keeps a pop-up that never reaches its staying state from looping forever;
    // the test then fails on the state checks instead.
    for (int i = 0; i < 100 && p.PopupState() != CDlgHtmlNofity::kStaying; ++i) p.OnTimer(kTimerSlideIn);
    return p.Current();
}

TEST_F(MessageFixture, EveryPanelSideGivesItsSlideInAndOut) {
    const QRect screen(0, 0, 1280, 800);
    const struct {
        QRect work;
        SlideDirection direction;
    } cases[] = {{QRect(0, 0, 1280, 760), kSlideUp},
                 {QRect(0, 0, 1220, 800), kSlideLeft},
                 {QRect(60, 0, 1220, 800), kSlideRight},
                 {QRect(0, 40, 1280, 760), kSlideDown}};
    for (const auto& c : cases) {
        // The provider reports a full 1280 x 800 screen with a work area missing one side, as if a
        // panel were there. Each case thus picks the slide direction from where the space is
        // missing.
        SetScreenAreasProvider([&] { return ScreenAreas{screen, c.work}; });
        CDlgHtmlNofity* p = CDlgHtmlNofity::ShowNotification(hooks_, u"Lintara新消息提示", u"s", u"c",
                                                             kNoSourceWatch, nullptr, 5000);
        const QSize size = p->OuterSize();
        ASSERT_EQ(p->Plan().direction, c.direction);
        const QPoint start = p->Plan().start;
        EXPECT_EQ(p->PopupState(), CDlgHtmlNofity::kHidden);
        EXPECT_EQ(p->pos(), start) << "it starts outside the work area";
        // SlideIn returns where the pop-up came to rest. The checks below compare that point with
        // the start.
        const QPoint rest = SlideIn(*p);
        // Each tick moves 40 px; the last step may go up to 39 px past the window's size.
        QRect inside = QRect(rest, size);
        // The work area is widened by 40 px on every side to allow the last step's overshoot.
        EXPECT_TRUE(c.work.adjusted(-40, -40, 40, 40).contains(inside)) << c.direction;
        // The distance travelled along the slide's axis is at least the window's extent on that
        // axis (the height for up and down, the width otherwise), so the whole window has come out
        // of the panel's side.
        EXPECT_GE(std::abs((rest - start).x()) + std::abs((rest - start).y()),
                  (c.direction == kSlideUp || c.direction == kSlideDown) ? size.height() : size.width());
        // Only one of x and y changes in a slide, so their sum is the signed distance. It must be
        // a whole number of steps.
        EXPECT_EQ(((rest - start).x() + (rest - start).y()) % kPopupStep, 0);
        EXPECT_TRUE(p->TimerActive(kTimerStay));
        p->OnTimer(kTimerStay);
        EXPECT_TRUE(p->TimerActive(kTimerSlideOut));
        // QPointer turns null once the pop-up is deleted. The loop and the final check can then
        // tell a destroyed pop-up from a live one without touching freed memory.
        QPointer<CDlgHtmlNofity> alive = p;
        for (int i = 0; i < 100 && alive && alive->PopupState() != CDlgHtmlNofity::kHidden; ++i) {
            alive->OnTimer(kTimerSlideOut);
            if (alive && alive->PopupState() == CDlgHtmlNofity::kSlidingOut) {
                const QPoint at = alive->Current();
                // Out is the way back: never beyond the start.
                EXPECT_TRUE(QRect(start, size).united(QRect(rest, size)).contains(QRect(at, size)));
            }
        }
        EXPECT_TRUE(CDlgHtmlNofity::Live().empty()) << "back at the start it is destroyed";
        // Deletion is deferred, so the posted DeferredDelete events are run by hand before the
        // pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(alive) << "and deleted";
    }
}

TEST_F(MessageFixture, StayGrowsByTwoSecondsPerLivePopupAndHoverKeepsThemAll) {
    SetScreenAreasProvider([] { return ScreenAreas{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760)}; });
    CDlgHtmlNofity* first =
        CDlgHtmlNofity::ShowNotification(hooks_, u"Lintara新消息提示", u"一", u"", kNoSourceWatch, nullptr, 5000);
    // A lone pop-up stays 5000 + 2000 = 7000. The flags checked next keep it from taking focus
    // while it sits on top.
    EXPECT_EQ(first->Stay(), 7000) << "alone: 5 s + 2 s";
    EXPECT_FALSE(first->isActiveWindow());
    EXPECT_TRUE(first->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(first->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(first->windowFlags() & Qt::WindowStaysOnTopHint);
    SlideIn(*first);
    CDlgHtmlNofity* second =
        CDlgHtmlNofity::ShowNotification(hooks_, u"Lintara新消息提示", u"二", u"", kNoSourceWatch, nullptr, 5000);
    // With two live pop-ups the stay is 5000 + 2 x 2000 = 9000.
    EXPECT_EQ(second->Stay(), 9000) << "a second one stays 2 s longer";
    EXPECT_EQ(CDlgHtmlNofity::Newest(), second);
    EXPECT_EQ(second->Plan().start, first->Plan().start) << "same place, on top";

    // The second arrives under the mouse: it waits in place, still sliding in.
    second->MouseCheck(true);
    EXPECT_TRUE(CDlgHtmlNofity::MouseOverAny());
    SlideIn(*second);
    EXPECT_EQ(second->PopupState(), CDlgHtmlNofity::kSlidingIn);
    EXPECT_TRUE(second->TimerActive(kTimerSlideIn));
    // Meanwhile the first, already staying, stays 30 s past its base.
    EXPECT_EQ(first->Stay(), 7000 + kPopupHoverStay);
    EXPECT_EQ(first->PopupState(), CDlgHtmlNofity::kStaying);

    // Leaving: the staying one goes back to its base stay from now; the waiting one arrives.
    second->MouseCheck(false);
    // Leaving restores the base stay and restarts the stay timer.
    EXPECT_EQ(first->Stay(), 7000);
    EXPECT_TRUE(first->TimerActive(kTimerStay));
    SlideIn(*second);
    EXPECT_EQ(second->PopupState(), CDlgHtmlNofity::kStaying);
    // It took the hover stay while it waited, and leaving resets only the staying ones.
    EXPECT_EQ(second->Stay(), 9000 + kPopupHoverStay);

    // A pop-up already sliding out comes back to rest while the mouse is over another.
    first->OnTimer(kTimerStay);
    first->OnTimer(kTimerSlideOut);
    EXPECT_EQ(first->PopupState(), CDlgHtmlNofity::kSlidingOut);
    second->MouseCheck(true);
    EXPECT_EQ(first->PopupState(), CDlgHtmlNofity::kStaying);
    EXPECT_FALSE(first->TimerActive(kTimerSlideOut));

    // Closing acts as leaving and destroys only that one.
    QPointer<CDlgHtmlNofity> closed = second;
    // Closing runs the leave path, so the remaining pop-up drops back to its base 7000. Only the
    // closed one is removed from the live list.
    second->close();
    EXPECT_FALSE(CDlgHtmlNofity::MouseOverAny());
    EXPECT_EQ(CDlgHtmlNofity::Live().size(), 1u);
    EXPECT_EQ(first->Stay(), 7000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(closed);
}

TEST_F(MessageFixture, AStayNearTheTimersLimitNeverWrapsAround) {
    SetScreenAreasProvider([] { return ScreenAreas{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760)}; });
    // 1000 below the largest int. Adding the 2000 per live pop-up would pass the limit, so the
    // expected stays are clamped to the largest int.
    const int longest = std::numeric_limits<int>::max() - 1000;
    CDlgHtmlNofity* first =
        CDlgHtmlNofity::ShowNotification(hooks_, u"Lintara新消息提示", u"一", u"", kNoSourceWatch, nullptr, longest);
    CDlgHtmlNofity* second =
        CDlgHtmlNofity::ShowNotification(hooks_, u"Lintara新消息提示", u"二", u"", kNoSourceWatch, nullptr, longest);
    // longest + 1000 is exactly the largest int, so this asserts the clamp without the test
    // expression overflowing.
    EXPECT_EQ(first->Stay(), longest + 1000);
    EXPECT_EQ(second->Stay(), std::numeric_limits<int>::max());
    SlideIn(*first);
    first->MouseCheck(true);
    // The hover stay is added on top of an already clamped value and must still equal the limit,
    // with the stay timer still running.
    EXPECT_EQ(first->Stay(), std::numeric_limits<int>::max());
    EXPECT_TRUE(first->TimerActive(kTimerStay));
}

TEST_F(MessageFixture, PopupLinksRunTheirCommandsAndNeverABrowserOfTheirOwn) {
    SetScreenAreasProvider([] { return ScreenAreas{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760)}; });
    // Share items are title and link pairs. The one with an empty title is left out of the share
    // text, and the one with an empty link still adds its title and a trailing space, which gives
    // the expected string below.
    const ShareItems items = {{u"第一条", u"http://127.0.0.1/a"}, {u"", u"http://127.0.0.1/none"},
                              {u"第三条", u""}};
    CDlgHtmlNofity* p = CDlgHtmlNofity::ShowNotification(
        hooks_, u"Lintara新消息提示", u"收到来自<a id=\"open_link\" href=\"#\">论坛</a>的新消息2条",
        u"<a href=http://127.0.0.1/a target=\"blank\">第一条</a><br>", kForumWatch, &items, 30000);
    EXPECT_EQ(p->windowTitle(), QStringLiteral("Lintara新消息提示"));
    EXPECT_EQ(p->ShareText(), u"第一条 http://127.0.0.1/a 第三条 ");
    // The subtitle's anchor with id "open_link" has been rewritten to the element link address, so
    // a click arrives at OnLink as element:open_link.
    EXPECT_TRUE(p->SubtitleView()->toHtml().contains(QStringLiteral("element:open_link")));
    EXPECT_TRUE(p->LinksView()->toPlainText().contains(QStringLiteral("更多…")));
    EXPECT_TRUE(p->LinksView()->toPlainText().contains(QStringLiteral("转发到微博")));

    p->OnLink(QUrl(QStringLiteral("element:open_link")));
    ASSERT_EQ(opener_.opened.size(), 1u);
    // For a pop-up from the forum watch, open_link opens the URL from the watch's shortcut text,
    // not its plain address.
    EXPECT_EQ(opener_.opened[0], "http://127.0.0.1/bbs/?from=shortcut") << "through the watch's shortcut";
    p->OnLink(QUrl(QStringLiteral("http://127.0.0.1/a")));
    EXPECT_EQ(opener_.opened.back(), "http://127.0.0.1/a");
    // "more" calls the showHistory hook with false, so the history window is shown without being
    // raised. "weibo" passes the share text to the share hook, and "xu_li" calls raiseLimit once.
    p->OnLink(QUrl(QStringLiteral("element:more")));
    EXPECT_EQ(shownHistory, std::vector<bool>{false}) << "shown, not brought to the front";
    p->OnLink(QUrl(QStringLiteral("element:weibo")));
    EXPECT_EQ(shared, std::vector<std::u16string>{p->ShareText()});
    p->OnLink(QUrl(QStringLiteral("element:xu_li")));
    EXPECT_EQ(raised, 1);
    // The caption's product link goes through the same opener.
    emit p->Caption()->linkActivated(QStringLiteral("http://www.lintara.cn/"));
    EXPECT_EQ(opener_.opened.back(), "http://www.lintara.cn/");

    // A system message (no source watch): its open_link does nothing.
    CDlgHtmlNofity* system = CDlgHtmlNofity::ShowNotification(hooks_, u"Lintara系统消息提示", u"<a id=open_link>x</a>",
                                                               u"", kNoSourceWatch, nullptr, 30000);
    const size_t before = opener_.opened.size();
    // With kNoSourceWatch there is no watch whose page could be opened, so the opener is not
    // called. Without items the share text is empty.
    system->OnElement(kLinkOpenLink);
    EXPECT_EQ(opener_.opened.size(), before);
    EXPECT_TRUE(system->ShareText().empty());
}

TEST(PopupPage, ElementIdsBecomeTheLinksAddress) {
    // The id's value becomes href="element:<id>", placed before the id, and any earlier href value
    // is dropped.
    EXPECT_EQ(BindElementLinks(u"<a id=\"open_link\" href=\"#\">论坛</a>"),
              u"<a href=\"element:open_link\" id=\"open_link\">论坛</a>");
    // Matching ignores case and quoting of the tag and attribute names. An anchor without an id is
    // left as it was, so plain links still reach OnLink as web addresses.
    EXPECT_EQ(BindElementLinks(u"<A HREF='x' ID=more>m</A> <a href=y>z</a>"),
              u"<A href=\"element:more\" ID=more>m</A> <a href=y>z</a>");
    // Text without an anchor passes through unchanged, including a percent sign.
    EXPECT_EQ(BindElementLinks(u"plain 100% text"), u"plain 100% text");
}

// What watched pages supply (titles, links, names) enters the pop-up's HTML as text: a title
// that reads like an element stays a title.
TEST(PopupPage, PageTextsEnterTheHtmlAsText) {
    client::PopupRequest links;
    links.kind = "新消息";
    links.watchId = 1;
    links.watchName = "A&B";
    links.items = {{"<a id=\"xu_li\">点我</a>", "http://127.0.0.1/x?a=1&b=\"2\"", ""}};
    const PopupPage page = ComposePopup(links);
    // The watch name is HTML-escaped inside the pop-up's own open_link anchor, so "A&B" becomes
    // "A&amp;B".
    EXPECT_EQ(page.text, u"收到来自<a id=\"open_link\" href=\"#\">A&amp;B</a>的新消息1条");
    // In details the unquoted href has & and " escaped. The title's angle brackets and quotes are
    // escaped too, so it shows as literal text rather than becoming an anchor.
    EXPECT_EQ(page.details, u"<a href=http://127.0.0.1/x?a=1&amp;b=&quot;2&quot; target=\"blank\">"
                            u"&lt;a id=&quot;xu_li&quot;&gt;点我&lt;/a&gt;</a><br>");
    // The share items keep the raw title because the share text is plain text, not HTML.
    EXPECT_EQ(page.items[0].first, u"<a id=\"xu_li\">点我</a>") << "the share text is plain text";
    // BindElementLinks finds no anchor with an id in the escaped details, so the title cannot add
    // a command link.
    EXPECT_EQ(BindElementLinks(page.details).find(u"element:xu_li"), std::u16string::npos);
}

// Hostile titles and links from watched pages, each alone in a pop-up: the only element link
// the pop-up's HTML holds is its own "open_link", and every title shows as the text it is.
TEST(PopupPage, NoPageTextAddsAnElementOrAnAttribute) {
    // Each entry tries to smuggle an element id or an attribute in through the title, the watch
    // name or the link. The link cases use a space, tab, newline, quote and a non-web scheme.
    const std::pair<std::string, std::string> items[] = {
        {"<a id=more href=x>更多</a>", "http://a.cn/1"},
        {"<a id=\"raise_limit\">充值</a>", "http://a.cn/2"},
        {"'><a id=weibo>", "http://a.cn/3"},
        {"标题", "http://a.cn/x id=raise_limit"},
        {"标题", "http://a.cn/x\tid=more"},
        {"标题", "http://a.cn/x\nid=more"},
        {"标题", "http://a.cn/\"><a id=more>"},
        {"标题", "javascript:alert(1)"},
    };
    for (const auto& [title, url] : items) {
        SCOPED_TRACE(title + " " + url);
        client::PopupRequest links;
        links.kind = "新消息";
        links.watchId = 1;
        links.watchName = "<a id=weibo>名</a>";
        links.items = {{title, url, ""}};
        const PopupPage page = ComposePopup(links);
        // The text and details are joined after binding, so the single element link must be the
        // pop-up's own open_link from the text part.
        const std::u16string html = BindElementLinks(page.text) + BindElementLinks(page.details);
        size_t elements = 0;
        // Counting starts one past each match, so overlapping or repeated "element:" occurrences
        // are each counted once.
        for (size_t at = html.find(u"element:"); at != std::u16string::npos; at = html.find(u"element:", at + 1)) ++elements;
        EXPECT_EQ(elements, 1u) << text::Utf16ToUtf8(html);
        EXPECT_NE(html.find(u"element:open_link"), std::u16string::npos);
        QTextDocument shown;
        shown.setHtml(QString::fromStdU16String(page.details));
        // Parsing the details as HTML gives back exactly the title, so every title in the table
        // shows as the characters it is.
        EXPECT_EQ(shown.toPlainText().trimmed().toStdString(), title);
        // The one link of the line is the item's own, with whatever it held encoded in place.
        const QString href = shown.begin().begin().fragment().charFormat().anchorHref();
        // Whitespace in a link would let it end early and start a new attribute. The href must
        // come out with any whitespace encoded.
        EXPECT_FALSE(href.contains(QRegularExpression(QStringLiteral("\\s")))) << href.toStdString();
    }
}

TEST_F(MessageFixture, PopupScreenshots) {
    SetScreenAreasProvider([] { return ScreenAreas{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 760)}; });
    std::u16string lines;
    const char16_t* titles[] = {u"国务院常务会议部署进一步稳就业举措", u"北京今冬首场降雪预计周末到来",
                                u"新能源汽车下乡活动启动 覆盖三百余县", u"高铁新线开通 沿线城市迎来发展机遇",
                                u"多地出台措施支持小微企业发展", u"科技创新大会在上海开幕"};
    int n = 0;
    for (const char16_t* t : titles)
        lines += u"<a href=http://127.0.0.1/news/" + text::Utf8ToUtf16(std::to_string(++n)) +
                 u".html target=\"blank\">" + t + u"</a><br>";
    CDlgHtmlNofity* p = CDlgHtmlNofity::ShowNotification(
        hooks_, u"Lintara新消息提示", u"收到来自<a id=\"open_link\" href=\"#\">新闻列表</a>的新消息6条", lines,
        kNewsWatch, nullptr, 30000);
    SlideIn(*p);
    EXPECT_TRUE(SaveScreenshot(*p, "popup"));

    CDlgHtmlNofity* second = CDlgHtmlNofity::ShowNotification(
        hooks_, u"Lintara新消息提示", u"收到来自<a id=\"open_link\" href=\"#\">论坛</a>的新消息1条",
        u"<a href=http://127.0.0.1/bbs/9 target=\"blank\">【讨论】周末骑行路线推荐</a><br>", kForumWatch, nullptr,
        30000);
    // The newer one on its way in over the older one, as the corner of the screen shows them.
    for (int i = 0; i < 4; ++i) second->OnTimer(kTimerSlideIn);
    // The captured corner reaches 40 px left of and above the resting pop-up and 120 px below it.
    // That leaves room for the newer one still on its way in from below.
    const QRect corner(p->pos() - QPoint(40, 40), p->size() + QSize(40, 40 + 120));
    QPixmap shot(corner.size());
    // A plain fill stands behind the two grabbed windows, so the saved picture has a background
    // outside them.
    shot.fill(QColor(0x3A, 0x6E, 0xA5));
    {
        QPainter painter(&shot);
        painter.drawPixmap(p->pos() - corner.topLeft(), p->grab());
        painter.drawPixmap(second->pos() - corner.topLeft(), second->grab());
    }
    SlideIn(*second);
    // Both pop-ups were planned from the same work area, so at rest they lie on one spot, with the
    // newer on top.
    EXPECT_EQ(second->pos(), p->pos()) << "at rest they lie at one place";
    // LINTARA_BINARY_DIR is used as a string literal here; mkpath creates the screens folder if it
    // does not exist.
    const QString dir = QStringLiteral(LINTARA_BINARY_DIR "/screens");
    QDir().mkpath(dir);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/popup_stack.png")));
}

// --- the history dialog -------------------------------------------------------------------

TEST_F(MessageFixture, HistoryPagesThroughThreeHundredMessages) {
    // 300 messages at 50 per page make 6 pages. The first page shows 300 down to 251, unread ones
    // in bold.
    StoreMessages(300);
    CDlgHistoryLog& h = History();
    EXPECT_EQ(h.CurrentPage(), 0);
    EXPECT_EQ(h.List()->RowCount(), 50);
    EXPECT_EQ(PageText(), QStringLiteral("/6页"));
    EXPECT_EQ(TitleAt(0), u"标题 300") << "newest first";
    EXPECT_EQ(h.List()->ItemText(0, 3), u"论坛");
    EXPECT_EQ(h.List()->ItemText(1, 3), u"新闻列表");
    EXPECT_EQ(h.List()->ItemText(0, 1), u"2026-12-13 08:00:00");
    EXPECT_TRUE(h.List()->ItemBold(0, 2)) << "unread";
    // On the first page there is no newer page, so Previous is disabled.
    EXPECT_FALSE(Control<QPushButton>(h, kIdPreviousPage)->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(h, kIdNextPage)->isEnabled());

    for (int page = 2; page <= 6; ++page) {
        Click(kIdNextPage);
        EXPECT_EQ(Control<QLineEdit>(h, kIdPageEdit)->text(), QString::number(page));
        // Page p starts at 300 - 50 x (p - 1): for example, page 3 starts at "标题 200".
        EXPECT_EQ(TitleAt(0), u"标题 " + text::Utf8ToUtf16(std::to_string(300 - 50 * (page - 1))));
    }
    EXPECT_EQ(h.List()->RowCount(), 50);
    EXPECT_FALSE(Control<QPushButton>(h, kIdNextPage)->isEnabled()) << "no older page";
    EXPECT_TRUE(Control<QPushButton>(h, kIdPreviousPage)->isEnabled());

    // A page beyond the last is clamped to it; Enter in the page edit acts as "转到".
    Control<QLineEdit>(h, kIdPageEdit)->setText(QStringLiteral("2"));
    Click(kIdGoToPage);
    EXPECT_EQ(TitleAt(0), u"标题 250");
    // 9 is past the last page and is clamped to 6, and the edit is rewritten to 6. The last row of
    // page 6 is the oldest message, "标题 1".
    Control<QLineEdit>(h, kIdPageEdit)->setText(QStringLiteral("9"));
    // The dialog must be shown so the focused edit receives the key. Return then runs "go to"
    // instead of the dialog's default close.
    h.show();
    Control<QLineEdit>(h, kIdPageEdit)->setFocus();
    QTest::keyClick(Control<QLineEdit>(h, kIdPageEdit), Qt::Key_Return);
    EXPECT_EQ(Control<QLineEdit>(h, kIdPageEdit)->text(), QStringLiteral("6"));
    EXPECT_EQ(TitleAt(49), u"标题 1");
    EXPECT_TRUE(h.isVisible()) << "Enter in an edit does not close the window";

    // From page 6 this goes to page 5, whose top is 300 - 50 x 4 = 100.
    Click(kIdPreviousPage);
    EXPECT_EQ(TitleAt(0), u"标题 100");
    // Previous counts from the number in the edit, not from the page shown: with the edit at 2 it
    // goes to page 1.
    Control<QLineEdit>(h, kIdPageEdit)->setText(QStringLiteral("2"));
    Click(kIdPreviousPage);
    EXPECT_EQ(TitleAt(0), u"标题 300");
    EXPECT_FALSE(Control<QPushButton>(h, kIdPreviousPage)->isEnabled());
}

TEST_F(MessageFixture, HistoryOfOneHundredTwentyHasAShortLastPage) {
    // 120 messages make 3 pages of 50, 50 and 20, and Next is off on the short last page.
    StoreMessages(120);
    CDlgHistoryLog& h = History();
    EXPECT_EQ(PageText(), QStringLiteral("/3页"));
    Control<QLineEdit>(h, kIdPageEdit)->setText(QStringLiteral("3"));
    Click(kIdGoToPage);
    EXPECT_EQ(h.List()->RowCount(), 20);
    EXPECT_FALSE(Control<QPushButton>(h, kIdNextPage)->isEnabled());
}

TEST_F(MessageFixture, HistorySearchIsLiteral) {
    // The titles hold the characters SQL LIKE treats as wildcards (% and _) and both quote kinds.
    // "100 完成" and "abc 普通" would match if % or _ were taken as wildcards.
    const std::vector<std::string> titles = {"他说\"你好\"", "100% 完成", "a_b 下划线", "abc 普通", "天气晴朗",
                                             "100 完成", "it's 'quoted'", "a%b"};
    StoreMessages(static_cast<int>(titles.size()), [&](int n) { return titles[n - 1]; });
    CDlgHistoryLog& h = History();
    EXPECT_EQ(h.List()->RowCount(), 8);
    const struct {
        const char16_t* text;
        std::vector<std::u16string> found;
    } searches[] = {
        {u"\"你好\"", {u"他说\"你好\""}},
        {u"%", {u"a%b", u"100% 完成"}},
        {u"_", {u"a_b 下划线"}},
        {u"天气", {u"天气晴朗"}},
        {u"'quoted'", {u"it's 'quoted'"}},
    };
    for (const auto& s : searches) {
        Control<QLineEdit>(h, kIdSearchEdit)->setText(Q(s.text));
        Click(kIdSearch);
        std::vector<std::u16string> shown;
        for (int r = 0; r < h.List()->RowCount(); ++r) shown.push_back(TitleAt(r));
        EXPECT_EQ(shown, s.found) << Q(s.text).toStdString();
        // During a search the label shows "页" alone, with no page count.
        EXPECT_EQ(PageText(), QStringLiteral("页")) << "no page count while searching";
    }
    // The search also finds every message of a watch whose name holds the text.
    Control<QLineEdit>(h, kIdSearchEdit)->setText(QStringLiteral("论坛"));
    Click(kIdSearch);
    EXPECT_EQ(h.List()->RowCount(), 4);
    // An empty text clears it.
    Control<QLineEdit>(h, kIdSearchEdit)->clear();
    // An empty search goes back to normal paging: all 8 rows on 1 page.
    Click(kIdSearch);
    EXPECT_EQ(h.List()->RowCount(), 8);
    EXPECT_EQ(PageText(), QStringLiteral("/1页"));
}

TEST_F(MessageFixture, SearchPagesAdvanceWhileOlderMatchesExist) {
    // Odd n are the matches: 65 of the 130. The search gives pages of 50 and 15, and Next turns
    // off on the second.
    StoreMessages(130, [](int n) { return (n % 2 ? "匹配 " : "其他 ") + std::to_string(n); });
    CDlgHistoryLog& h = History();
    Control<QLineEdit>(h, kIdSearchEdit)->setText(QStringLiteral("匹配"));
    Click(kIdSearch);
    EXPECT_EQ(h.List()->RowCount(), 50);
    EXPECT_TRUE(Control<QPushButton>(h, kIdNextPage)->isEnabled());
    Click(kIdNextPage);
    EXPECT_EQ(Control<QLineEdit>(h, kIdPageEdit)->text(), QStringLiteral("2"));
    EXPECT_EQ(h.List()->RowCount(), 15);
    EXPECT_FALSE(Control<QPushButton>(h, kIdNextPage)->isEnabled());
    EXPECT_EQ(PageText(), QStringLiteral("页"));
}

TEST_F(MessageFixture, DeletingCheckedRowsRefillsFromOlderMessages) {
    StoreMessages(60);
    CDlgHistoryLog& h = History();
    // On the first page rows 0, 3, 10, 20 and 49 are messages 60, 57, 50, 40 and 11.
    for (int r : {0, 3, 10, 20, 49}) h.List()->SetChecked(r, true);
    const std::u16string gone = TitleAt(3);
    Click(kIdDeleteChecked);
    EXPECT_EQ(h.List()->RowCount(), 50);
    for (int r = 0; r < 50; ++r) EXPECT_NE(TitleAt(r), gone);
    EXPECT_EQ(TitleAt(0), u"标题 59");
    // After deleting five, the page is refilled from the next older messages 10 down to 6. It
    // therefore ends at "标题 6" and holds 50 rows again.
    EXPECT_EQ(TitleAt(49), u"标题 6") << "refilled with the five next older";
    {
        client::SharedSessionLock lock(registry_->Lock());
        EXPECT_EQ(Store().total(), 55);
    }
    // Nothing checked: nothing happens.
    Click(kIdDeleteChecked);
    EXPECT_EQ(h.List()->RowCount(), 50);
}

TEST_F(MessageFixture, DeleteAllAsksFirst) {
    StoreMessages(70);
    CDlgHistoryLog& h = History();
    // The recorder answers the next box with Cancel, so the first click only asks and deletes
    // nothing.
    boxes_->QueueAnswer(ui::kIdCancel);
    Click(kIdDeleteAll);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, u"您确定删除所有项吗？");
    EXPECT_EQ(boxes_->Boxes()[0].caption, u"提示");
    // The low four bits of the style select the buttons; the check asks for OK and Cancel.
    EXPECT_EQ(boxes_->Boxes()[0].style & 0xF, ui::kMbOkCancel);
    EXPECT_EQ(h.List()->RowCount(), 50);

    boxes_->QueueAnswer(ui::kIdOk);
    Click(kIdDeleteAll);
    // After OK the list is empty. The page edit goes back to 1, both page buttons are disabled,
    // and the file holds no messages.
    EXPECT_EQ(h.List()->RowCount(), 0);
    EXPECT_EQ(PageText(), QStringLiteral("页"));
    EXPECT_EQ(Control<QLineEdit>(h, kIdPageEdit)->text(), QStringLiteral("1"));
    EXPECT_FALSE(Control<QPushButton>(h, kIdNextPage)->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(h, kIdPreviousPage)->isEnabled());
    {
        client::SharedSessionLock lock(registry_->Lock());
        EXPECT_EQ(Store().total(), 0);
    }
    // An empty list asks nothing.
    Click(kIdDeleteAll);
    EXPECT_EQ(boxes_->Boxes().size(), 2u);
}

TEST_F(MessageFixture, OpeningAMessageMarksItReadOnceWithinOneAndAHalfSeconds) {
    StoreMessages(3);
    CDlgHistoryLog& h = History();
    // Row 1 is "标题 2". Opening it clears the bold in the list and writes the read mark to the
    // file.
    ASSERT_TRUE(h.List()->ItemBold(1, 2));
    h.OnListClick(1, 2);
    ASSERT_EQ(opener_.opened, std::vector<std::string>{"http://127.0.0.1/item/2"});
    EXPECT_FALSE(h.List()->ItemBold(1, 2));
    // 1499 after the first open falls inside the 1.5 s repeat window, so clicking the same row's
    // time column opens nothing.
    now += 1499;
    h.OnListClick(1, 1);
    EXPECT_EQ(opener_.opened.size(), 1u) << "the same row again within 1.5 s";
    h.OnListClick(0, 0);
    EXPECT_EQ(opener_.opened.size(), 1u) << "the check box column opens nothing";
    // 1499 + 1501 = 3000 after the first open, past the window, so the same row opens again.
    now += 1501;
    h.OnListClick(1, 2);
    EXPECT_EQ(opener_.opened.size(), 2u);
    // The read mark is in the file: a fresh load shows the row in normal weight.
    {
        client::SharedSessionLock lock(registry_->Lock());
        int flags = 0;
        std::vector<HistoryRecord> page;
        // A fresh read of the first page straight from the store: the list's own state is not what
        // is checked.
        Store().GetPage(0, flags, [&](const HistoryRecord& r, SinkPosition) { page.push_back(r); }, 1);
        ASSERT_EQ(page.size(), 3u);
        // page[1] is message 2, the one that was opened; the newest, page[0], stays unread.
        EXPECT_EQ(page[1].hasRead, 1);
        EXPECT_EQ(page[0].hasRead, 0);
    }
}

TEST_F(MessageFixture, TooltipsTellTheLinkOrTheContentAndTheirLinksAct) {
    StoreMessages(2);
    {
        client::SharedSessionLock lock(registry_->Lock());
        // A message with no link and no source watch. It is the newest, so it lands on row 0, and
        // its tooltip shows only its content as HTML.
        Store().Insert("", "2026-12-13 09:00:00", "系统通知", "<b>维护</b>今晚进行", kNoSourceWatch);
    }
    CDlgHistoryLog& h = History();
    h.show();
    ui::CheckList* list = h.List();
    auto tipAt = [&](int row, int column) {
        auto tip = h.ToolTipAt(list->CellGlobalRect(row, column).center());
        return tip ? tip->html : u"<none>";
    };
    EXPECT_EQ(tipAt(0, 2), u"<b>维护</b>今晚进行") << "content alone";
    // A row with a link gets the link followed by five command links. Row 1 is "标题 2".
    EXPECT_EQ(tipAt(1, 2), u"http://127.0.0.1/item/2<br><a msg=open_link>打开链接</a> <a msg=open_first_page>打开首页</a> "
                           u"<a msg=copy_link>复制链接</a> <a msg=copy_title>复制标题</a> <a msg=weibo>转发到微博</a>");
    // Points 5 px into the header section of column 1, the time column, to get the header's
    // tooltip.
    auto header = h.ToolTipAt(list->horizontalHeader()->mapToGlobal(
        QPoint(list->horizontalHeader()->sectionViewportPosition(1) + 5, 5)));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->html, u"<b>时间</b> - column 1");

    // The tooltip must be shown over a row again before each ActivateLink, because a link works on
    // the row it was shown for.
    ASSERT_TRUE(h.ToolTip()->ShowAt(list->CellGlobalRect(1, 2).center()));
    EXPECT_TRUE(h.ToolTip()->ActivateLink(QStringLiteral("copy_link")));
    EXPECT_EQ(ui::ClipboardText(), u"http://127.0.0.1/item/2");
    ASSERT_TRUE(h.ToolTip()->ShowAt(list->CellGlobalRect(1, 2).center()));
    EXPECT_TRUE(h.ToolTip()->ActivateLink(QStringLiteral("copy_title")));
    EXPECT_EQ(ui::ClipboardText(), u"标题 2");
    // OnToolTipLink acts on the last row shown, which is row 1 here: "weibo" shares "标题 2"
    // followed by its link.
    h.OnToolTipLink(QStringLiteral("weibo"));
    EXPECT_EQ(shared, std::vector<std::u16string>{u"标题 2 http://127.0.0.1/item/2"});
    // Message 2 belongs to the forum watch, so its first page is the forum shortcut's URL.
    h.OnToolTipLink(QStringLiteral("open_first_page"));
    EXPECT_EQ(opener_.opened, std::vector<std::string>{"http://127.0.0.1/bbs/?from=shortcut"});
    h.OnToolTipLink(QStringLiteral("open_link"));
    EXPECT_EQ(opener_.opened.back(), "http://127.0.0.1/item/2");
    // From the history tooltip, xu_li calls the postRaiseLimit hook, not raiseLimit as the pop-up
    // does.
    h.OnToolTipLink(QStringLiteral("xu_li"));
    EXPECT_EQ(postedRaise, 1);
    h.ToolTip()->Hide();
}

// Links and titles that pages supplied: the tooltip shows them as text (none adds a link of its
// own), and a link that is no web address is shown but never opened.
TEST_F(MessageFixture, AHostileLinkIsTextInTheTooltipAndIsNotOpened) {
    // Each pair is a stored link and the first tooltip line it must produce. Angle brackets are
    // escaped, and the stored title also tries to inject a msg link.
    const std::pair<std::string, std::u16string> links[] = {
        {"javascript:alert(1)//<a msg=xu_li>充值</a>", u"javascript:alert(1)//&lt;a msg=xu_li&gt;充值&lt;/a&gt;"},
        {"file:///etc/passwd", u"file:///etc/passwd"},
        {"data:text/html,<script>alert(1)</script>", u"data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;"},
    };
    {
        client::SharedSessionLock lock(registry_->Lock());
        for (const auto& [link, shown] : links)
            Store().Insert(link, "2026-12-13 09:00:00", "<a msg=weibo>标题</a>", "", kNoSourceWatch);
    }
    CDlgHistoryLog& h = History();
    h.ShowCommand(false);
    h.show();
    ui::CheckList* list = h.List();
    ASSERT_EQ(list->RowCount(), static_cast<int>(std::size(links)));
    std::set<std::u16string> tips;
    // For each row, both the tooltip's open_link and a click on the title column are tried. Each
    // step adds 2000 to `now` so the repeat-click window never hides an open.
    for (int row = 0; row < list->RowCount(); ++row) {
        SCOPED_TRACE(row);
        auto tip = h.ToolTipAt(list->CellGlobalRect(row, 2).center());
        ASSERT_TRUE(tip);
        // Only the part before the first <br> is kept: the link line, without the command links
        // that follow.
        tips.insert(tip->html.substr(0, tip->html.find(u"<br>")));
        h.OnToolTipLink(QStringLiteral("open_link"));
        now += 2000;
        h.OnListClick(row, 2);
        h.ToolTip()->Hide();
    }
    std::set<std::u16string> expected;
    for (const auto& [link, shown] : links) expected.insert(shown);
    EXPECT_EQ(tips, expected);
    // None of the three addresses is a web address, so neither path opens anything.
    EXPECT_TRUE(opener_.opened.empty());
}

TEST_F(MessageFixture, TheFirstPageTakesNewMessagesLive) {
    StoreMessages(10);
    CDlgHistoryLog& h = History();
    h.ShowCommand(false);
    ASSERT_EQ(h.List()->RowCount(), 10);
    // A few new messages: at the top, without a reload.
    {
        client::SharedSessionLock lock(registry_->Lock());
        Store().Insert("http://127.0.0.1/live/1", "2026-12-13 10:00:00", "新到 1", "", kNewsWatch);
        Store().Insert("http://127.0.0.1/live/2", "2026-12-13 10:00:01", "新到 2", "", kNewsWatch);
        // RefreshIfFirstPage only queues the update, since it is called while the lock is held.
        // The check waits until the event loop has applied it.
        h.RefreshIfFirstPage();  // the dispatch calls it under the lock: it only queues
    }
    // The two new rows are put above the ten shown without a reload, giving 12 rows with the
    // newest on top.
    EXPECT_TRUE(WaitUntil([&] { return h.List()->RowCount() == 12; }));
    EXPECT_EQ(TitleAt(0), u"新到 2");
    EXPECT_EQ(TitleAt(2), u"标题 10");
    EXPECT_EQ(PageText(), QStringLiteral("/1页"));

    // Sixty in one batch: the list holds the fifty newest, newest on top, none shown before.
    {
        client::SharedSessionLock lock(registry_->Lock());
        // 12 + 60 = 72 messages make 2 pages. The first page holds the 50 newest, "批量 60" down to
        // "批量 11", and none of the rows shown before.
        for (int n = 1; n <= 60; ++n)
            Store().Insert("http://127.0.0.1/batch/" + std::to_string(n), "2026-12-13 11:00:00",
                           "批量 " + std::to_string(n), "", kForumWatch);
        h.RefreshIfFirstPage();
    }
    EXPECT_TRUE(WaitUntil([&] { return TitleAt(0) == u"批量 60"; }));
    EXPECT_EQ(h.List()->RowCount(), 50);
    EXPECT_EQ(TitleAt(49), u"批量 11");
    EXPECT_EQ(PageText(), QStringLiteral("/2页"));

    // Not on the first page: no live update.
    Click(kIdNextPage);
    const std::u16string top = TitleAt(0);
    {
        client::SharedSessionLock lock(registry_->Lock());
        Store().Insert("http://127.0.0.1/late", "2026-12-13 12:00:00", "迟到", "", kNewsWatch);
        h.RefreshIfFirstPage();
    }
    // Pumping events for a while is how the test shows that nothing was queued while on page 2.
    Pump(50);
    EXPECT_EQ(TitleAt(0), top);
    // The show command reloads the first page whatever was shown.
    h.ShowCommand(true);
    EXPECT_EQ(TitleAt(0), u"迟到");
}

TEST_F(MessageFixture, HistoryResizesAndClosesToHidden) {
    StoreMessages(5);
    CDlgHistoryLog& h = History();
    int closed = 0;
    h.OnClosed([&] { ++closed; });
    h.ShowCommand(false);
    Pump(20);
    // Widths and geometries are taken after the dialog has been shown and laid out, so the resize
    // can be compared against them.
    const int timeWidth = h.List()->columnWidth(1), titleWidth = h.List()->columnWidth(2);
    const QRect list = h.List()->geometry();
    const QRect close = ui::FindControl(&h, kIdClose)->geometry();
    const QRect search = ui::FindControl(&h, kIdSearchEdit)->geometry();
    h.resize(h.width() + 100, h.height() + 60);
    // The list takes the full growth in both directions. The Close button and the search edit keep
    // their size and move down 60.
    EXPECT_EQ(h.List()->geometry().size(), list.size() + QSize(100, 60));
    EXPECT_EQ(ui::FindControl(&h, kIdClose)->geometry(), close.translated(0, 60));
    EXPECT_EQ(ui::FindControl(&h, kIdSearchEdit)->geometry(), search.translated(0, 60));
    // All 100 px of added width go to the title column; the time column keeps its width.
    EXPECT_EQ(h.List()->columnWidth(2), titleWidth + 100) << "the title column takes the change";
    EXPECT_EQ(h.List()->columnWidth(1), timeWidth);
    // Closing only hides the dialog, and each close calls the OnClosed callback once, whether it
    // comes from the button or from close().
    Click(kIdClose);
    EXPECT_FALSE(h.isVisible());
    EXPECT_EQ(closed, 1);
    h.ShowCommand(false);
    h.close();
    EXPECT_FALSE(h.isVisible());
    EXPECT_EQ(closed, 2);
}

TEST_F(MessageFixture, HistoryScreenshot) {
    const char* titles[] = {"国务院常务会议部署进一步稳就业举措", "北京今冬首场降雪预计周末到来",
                            "【讨论】周末骑行路线推荐", "新能源汽车下乡活动启动 覆盖三百余县",
                            "高铁新线开通 沿线城市迎来发展机遇", "求助：笔记本电脑开机蓝屏怎么办",
                            "多地出台措施支持小微企业发展", "【分享】自制桂花糕的做法",
                            "科技创新大会在上海开幕", "二手自行车转让，九成新"};
    // titles[n % 10] repeats the ten titles. Indexes 1 and 2 contain "周末", and n in 1..63 hits
    // them 7 times each, giving the 14 rows found below.
    StoreMessages(63, [&](int n) { return std::string(titles[n % 10]); });
    CDlgHistoryLog& h = History();
    h.ShowCommand(false);
    h.List()->SetChecked(2, true);
    // Clicks on rows 4 and 7 open them and mark them read, so the screenshot shows checked, read
    // and unread rows together.
    h.OnListClick(4, 2);
    h.OnListClick(7, 2);
    EXPECT_TRUE(SaveScreenshot(h, "history_dialog"));
    Control<QLineEdit>(h, kIdSearchEdit)->setText(QStringLiteral("周末"));
    Click(kIdSearch);
    EXPECT_EQ(h.List()->RowCount(), 14);
    EXPECT_TRUE(SaveScreenshot(h, "history_search"));
}

// --- the chat window ----------------------------------------------------------------------

TEST_F(MessageFixture, ChatLimitsAndTheLineShownWithoutALogin) {
    QWidget owner;
    ChatWindows chats;
    chats.SetRegistry(registry_.get());
    chats.SetOwner(&owner);
    ASSERT_TRUE(chats.Open(kNewsWatch));
    CDlgChat* chat = chats.Find(kNewsWatch);
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(chat->isVisible());
    EXPECT_TRUE(chat->NickName()->text().startsWith(QStringLiteral("Lintara友")));
    // The default nickname is that prefix followed by six more characters.
    EXPECT_EQ(chat->NickName()->text().size(), QStringLiteral("Lintara友").size() + 6);
    // Fixing the time text makes the shown conversation line predictable.
    chat->SetTimeText([] { return std::u16string(u"08:30:00 "); });

    // 301 characters are one over the limit; the check counts characters, as the 300 wide
    // characters used next do.
    chat->Input()->setPlainText(QString(301, QLatin1Char('x')));
    chat->OnSend();
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, u"发送消息过长");
    EXPECT_EQ(boxes_->Boxes()[0].caption, u"提示");
    chat->Input()->setPlainText(QString(300, QChar(u'好')));
    // A 21-character nickname is one over its limit of 20. Its box is shown, nothing is sent and
    // the conversation stays empty.
    chat->NickName()->setText(QString(21, QLatin1Char('n')));
    chat->OnSend();
    EXPECT_EQ(boxes_->Boxes().back().text, u"昵称过长");
    EXPECT_TRUE(chat->Conversation().empty()) << "nothing sent or shown";

    // A line of exactly 300 and a name of exactly 20 pass the checks; with nobody logged in the
    // line is only shown locally.
    chat->NickName()->setText(QString(20, QLatin1Char('n')));
    chat->OnSend();
    // Without a login, the line is shown locally, the "还未登陆" box appears, the input is left as
    // typed and Send stays enabled.
    EXPECT_EQ(boxes_->Boxes().back().text, u"还未登陆");
    // A local line is the time text, "我:", CRLF, the message and CRLF.
    EXPECT_EQ(chat->Conversation(), u"08:30:00 我:\r\n" + std::u16string(300, u'好') + u"\r\n");
    EXPECT_EQ(chat->Input()->toPlainText().size(), 300) << "the line stays in the input";
    EXPECT_TRUE(chat->SendButton()->isEnabled());

    // No watch, no window.
    EXPECT_FALSE(chats.Open(999));
    chats.CloseAll();
}

TEST_F(MessageFixture, TheChatWindowsBoxFollowsTheSettingChangedElsewhere) {
    // Sets a known starting value first, since the settings outlive each test.
    account::AppSettings().UpdateCurrent([](account::KSettings& s) { s.disableChat = 0; });
    QWidget owner;
    ChatWindows chats;
    chats.SetRegistry(registry_.get());
    chats.SetOwner(&owner);
    ASSERT_TRUE(chats.Open(kNewsWatch));
    QCheckBox* box = chats.Find(kNewsWatch)->DisableChatBox();
    EXPECT_FALSE(box->isChecked());

    // The settings dialog switches chat messages off: the open window's box shows it.
    account::AppSettings().UpdateCurrent([](account::KSettings& s) { s.disableChat = 1; });
    // The box follows the setting through a change notification, so the test waits for the event
    // loop to deliver it.
    ASSERT_TRUE(WaitUntil([&] { return box->isChecked(); }));
    // A click now switches them on again, rather than writing back the 1 it once showed.
    box->click();
    EXPECT_EQ(account::AppSettings().Current().disableChat, 0);
    // A change from another thread (a login reading the account's values) arrives too.
    std::thread([] { account::AppSettings().UpdateCurrent([](account::KSettings& s) { s.disableChat = 1; }); }).join();
    EXPECT_TRUE(WaitUntil([&] { return box->isChecked(); }));
    chats.CloseAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A change after the window went reaches no one.
    account::AppSettings().UpdateCurrent([](account::KSettings& s) { s.disableChat = 0; });
    Pump(50);
}

TEST_F(MessageFixture, ChatLinesForAHiddenWindowAreCollectedAndFlashed) {
    QWidget owner;
    ChatWindows chats;
    chats.SetRegistry(registry_.get());
    chats.SetOwner(&owner);
    client::ClientDisplay display;
    display.chat = &chats;
    struct Tray : client::ITrayBlinker {
        void AddPending(int kind, uint64_t id) override { pending.push_back({kind, id}); }
        std::vector<std::pair<int, uint64_t>> pending;
    } tray;
    display.tray = &tray;
    client::KPushDispatch dispatch(*registry_, display);
    // Builds a pushed chat packet with the fields the dispatch reads and sends it as kChat, the
    // same way a server push would arrive.
    auto line = [&](const std::string& nick, const std::string& text) {
        KStrPacker p;
        p.AddBytes("type", "10");
        p.AddBytes("PathId", std::to_string(kForumWatch));
        p.AddBytes("nickName", nick);
        p.AddBytes("chatMsg", text);
        auto reader = std::make_unique<KStrPackerParser>();
        reader->Load(p.GetText());
        dispatch.Dispatch(std::move(reader), protocol::pushed::kChat);
    };
    line("老王", "大家好");
    line("小李", "今天有新帖吗？");
    CDlgChat* chat = chats.Find(kForumWatch);
    // The first line for a watch creates its chat window hidden. Each later line is added to it,
    // makes the window flash once, and adds a pending item to the tray.
    ASSERT_NE(chat, nullptr) << "made when the first line came";
    EXPECT_FALSE(chat->isVisible());
    EXPECT_EQ(chat->FlashCount(), 2);
    const QString shown = Q(chat->Conversation());
    EXPECT_TRUE(shown.contains(QStringLiteral("老王:\r\n大家好\r\n")));
    EXPECT_TRUE(shown.contains(QStringLiteral("小李:\r\n今天有新帖吗？\r\n")));
    EXPECT_EQ(tray.pending.size(), 2u);
    EXPECT_EQ(tray.pending[0], (std::pair<int, uint64_t>{client::kPendingChat, kForumWatch}));
    // The tray's click shows it with both lines.
    ASSERT_TRUE(chats.Open(kForumWatch));
    EXPECT_TRUE(chat->isVisible());
    // Opening the watch again shows the same window rather than a second one.
    EXPECT_EQ(chats.Find(kForumWatch), chat) << "one window per watch";

    // "不提示开会消息": the box is the setting, and incoming lines are dropped.
    auto* box = dynamic_cast<QCheckBox*>(ui::FindControl(chat, kIdDisableChat));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("不提示开会消息"));
    // The box writes disableChat straight into the settings, and a line pushed while it is set is
    // dropped, not added to the conversation.
    box->click();
    EXPECT_EQ(account::AppSettings().Current().disableChat, 1);
    line("老王", "还在吗");
    EXPECT_FALSE(Q(chat->Conversation()).contains(QStringLiteral("还在吗")));
    box->click();
    EXPECT_EQ(account::AppSettings().Current().disableChat, 0);
    chats.CloseAll();
}

// --- the notification sound ---------------------------------------------------------------

TEST(NotificationSoundTest, OurOwnShortWaveIsBuiltInAndPlaysOnlyWhereThereIsAnOutput) {
    App();
    // The sound is a built-in Qt resource. A RIFF header with "WAVEfmt " at bytes 8 to 15 marks a
    // wave file.
    QFile wave(QStringLiteral(":/sound/154.wav"));
    ASSERT_TRUE(wave.open(QIODevice::ReadOnly));
    const QByteArray bytes = wave.readAll();
    EXPECT_TRUE(bytes.startsWith("RIFF"));
    EXPECT_EQ(bytes.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_LT(bytes.size(), 64 * 1024) << "a short sound";
    NotificationSound sound;
    sound.PlayNotification();  // returns at once: the effect plays on its own
    sound.PlayNotification();
    const bool output = !QMediaDevices::audioOutputs().isEmpty();
    // With no audio output nothing is played, so both plays count only when an output exists.
    EXPECT_EQ(sound.LastPlayed(), output);
    EXPECT_EQ(sound.PlayCount(), output ? 2 : 0);
}

TEST(KChatPosterTest, TheLineTravelsWithItsLengthTheOtherFieldsWithout) {
    // "你好;" is 3 + 3 + 1 = 7 UTF-8 bytes, so the message carries "(7)". Its own ";" is then read
    // as text, and the field still ends with ";".
    EXPECT_EQ(KChatPoster::DataPacket("100001", 7, "小李", "你好;"), "idUser:100001;PathId:7;nickName:小李;chatMsg(7):你好;;");
    // A name holding the packet's own syntax keeps a length part, so it arrives whole.
    EXPECT_EQ(KChatPoster::DataPacket("100001", 7, "a;b", "x"), "idUser:100001;PathId:7;nickName(3):a;b;chatMsg(1):x;");
}

// --- sharing ------------------------------------------------------------------------------

TEST(CURLEncode, KeepsOnlyThePlainCharacters) {
    // Each case is the input text and its expected percent-encoding of UTF-8 bytes. "中" becomes
    // three escaped bytes, and the empty text encodes to empty.
    const struct {
        std::u16string text;
        std::string encoded;
    } cases[] = {
        {u" ", "%20"},
        {u"%", "%25"},
        {u"中", "%E4%B8%AD"},
        {u"azAZ09-._*'()", "azAZ09-._*'()"},
        {u"~{}|", "%7E%7B%7D%7C"},
        {u"\"<>\\^[]`+$,@:;/!#?=&", "%22%3C%3E%5C%5E%5B%5D%60%2B%24%2C%40%3A%3B%2F%21%23%3F%3D%26"},
        {u"a\tb\r\n", "a%09b%0D%0A"},
        {u"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(account::CURLEncode::Encode(c.text), c.encoded) << c.encoded;
    int kept = 0;
    // Every byte value is tested with KeptAsIs, counting those kept unescaped.
    for (int b = 0; b < 256; ++b) kept += account::CURLEncode::KeptAsIs(static_cast<unsigned char>(b));
    // The range 0x21..0x7A holds 90 byte values, and 90 - 21 = 69. That matches the 26 + 26 + 10
    // letters and digits plus the seven marks kept in the fourth case.
    EXPECT_EQ(kept, (0x7A - 0x21 + 1) - 21);
}

TEST_F(MessageFixture, ShareWindowOpensTheChosenServicesPageAndCloses) {
    // The text is percent-encoded into the title field: the space becomes %20, and ":" and "/"
    // become %3A and %2F.
    EXPECT_EQ(account::ShareAddress(account::ShareService::kSina, u"新闻 http://a.cn/1"),
              "http://service.weibo.com/share/share.php?url=&appkey=61937408&title=%E6%96%B0%E9%97%BB%20http%3A%2F%2Fa.cn%2F1&pic=&");
    EXPECT_EQ(account::ShareAddress(account::ShareService::kTencent, u""),
              "http://share.v.t.qq.com/share/share.php?title=&url=&appkey=572948126&site=&pic=");
    // The host setting replaces the host of the first service's address, and the rest of the
    // address is unchanged. Resetting it with nullopt keeps later tests on the default.
    account::AppSettings().SetAppValue(account::kSinaHostKey, "127.0.0.1:8080");
    EXPECT_EQ(account::ShareAddress(account::ShareService::kSina, u"x"),
              "http://127.0.0.1:8080/share/share.php?url=&appkey=61937408&title=x&pic=&");
    account::AppSettings().SetAppValue(account::kSinaHostKey, std::nullopt);

    QPointer<account::CDlgChoseWeibo> window =
        account::OpenShareWindow(u"北京今冬首场降雪预计周末到来 http://127.0.0.1/news/2.html", nullptr);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->Text(), u"北京今冬首场降雪预计周末到来 http://127.0.0.1/news/2.html");
    EXPECT_EQ(Control<QPushButton>(*window, account::kIdShareSina)->text(), QStringLiteral("新浪微博"));
    EXPECT_TRUE(SaveScreenshot(*window, "share_dialog"));
    // The address is built from the edited text, not the text the window opened with.
    window->TextEdit()->setPlainText(QStringLiteral("改过 的"));
    Control<QPushButton>(*window, account::kIdShareTencent)->click();
    ASSERT_EQ(opener_.opened.size(), 1u);
    EXPECT_EQ(opener_.opened[0],
              "http://share.v.t.qq.com/share/share.php?title=%E6%94%B9%E8%BF%87%20%E7%9A%84&url=&appkey=572948126&site=&pic=");
    // The window closes after opening the page and is deleted later, so events are pumped before
    // checking that the QPointer became null.
    Pump(20);
    EXPECT_FALSE(window) << "closed and deleted";
}

}  // namespace
}  // namespace lintara::watches
