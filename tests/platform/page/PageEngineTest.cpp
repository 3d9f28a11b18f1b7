// The page engine itself: loading, giving up, offline refusals, snapshots and outlines.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>
#include <QWebEngineView>
#include <filesystem>

#include "common/text/Utf.h"
#include "platform/page/OfflineInterceptor.h"
#include "tests/support/PageTestEnvironment.h"

namespace lintara::page {
namespace {

using lintara::testing::FixturePath;
using lintara::testing::PageTestEnvironment;

// The true cases cover each accepted scheme (file, data, qrc) and loopback hosts in IPv4, IPv6 and
// name form, including any address in 127.x. The false cases are a remote host, a private address
// that is not loopback, hosts that only begin with a loopback address or name, and a scheme that
// is not listed even on a loopback host.
TEST(IsLocalUrl, AllowsOnlyThisMachine) {
    const struct { const char* url; bool local; } cases[] = {
        {"file:///tmp/a.html", true}, {"data:text/html,x", true}, {"qrc:/lintara/snapshot.js", true},
        {"http://127.0.0.1:8080/", true}, {"http://127.0.0.9/", true}, {"https://localhost/x", true},
        {"http://[::1]:80/", true}, {"ws://127.0.0.1/s", true},
        {"http://example.com/", false}, {"https://10.0.0.1/", false}, {"http://127.0.0.1.example.com/", false},
        {"ftp://127.0.0.1/", false}, {"http://localhost.evil.org/", false},
    };
    // The URL is streamed into the failure message so that a failing row names itself.
    for (const auto& c : cases) EXPECT_EQ(IsLocalUrl(QUrl(c.url)), c.local) << c.url;
}

// Each kind of failure must leave its own phrase in the error text. The error is cleared between
// calls so that a phrase left by one call cannot satisfy the next check.
TEST(PageEngine, ReportsPagesThatCannotBeLoaded) {
    auto& engine = PageTestEnvironment::Engine();
    std::string error;
    EXPECT_FALSE(engine.Load("/nonexistent/page.html", &error));
    EXPECT_NE(error.find("not found"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(engine.Load("http://example.com/", &error));
    EXPECT_NE(error.find("offline"), std::string::npos) << error;
    error.clear();
    // For an empty path only some message is required, not a particular phrase.
    EXPECT_FALSE(engine.Load("", &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    // The directory exists, so this must be refused as "not a page file" rather than reported as
    // missing.
    EXPECT_FALSE(engine.Load(LINTARA_SOURCE_DIR "/tests/fixtures", &error));
    EXPECT_NE(error.find("not a page file"), std::string::npos) << error;
}

// A separate engine is built so that the short time-out and the hung load stay away from the
// shared engine from PageTestEnvironment.
TEST(PageEngine, GivesUpOnAPageThatNeverFinishes) {
    // A loopback server that accepts the connection and never answers.
    QTcpServer silent;
    // Listening without a port picks a free one, read back with serverPort(). The server never
    // reads or replies, so the load can only end by timing out.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    PageEngineOptions options;
    options.offline = true;
    // A loopback address stays allowed in offline mode. The load therefore reaches the silent
    // server and must fail after about 1500 ms with "did not finish".
    options.loadTimeoutMs = 1500;
    PageEngine engine(options);
    std::string error;
    EXPECT_FALSE(engine.LoadUrl(QUrl(QString("http://127.0.0.1:%1/").arg(silent.serverPort())), &error));
    EXPECT_NE(error.find("did not finish"), std::string::npos) << error;
    // The engine is still usable afterwards.
    error.clear();
    // A normal fixture load after the time-out shows that the engine did not stay stuck on the
    // hung request.
    EXPECT_TRUE(engine.Load(QString::fromStdString(FixturePath("count3.html")), &error)) << error;
}

TEST(PageEngine, OfflineModeRefusesOutsideRequests) {
    auto& engine = PageTestEnvironment::Engine();
    std::string error;
    // The shared engine's refusal counter keeps growing across tests, so only the increase from
    // this value is checked.
    const int before = engine.RefusedRequests();
    // Local files may not reach remote addresses at all; a page from a loopback address may,
    // so it is the one that shows the refusal.
    ASSERT_TRUE(engine.LoadHtml("<html><body><img src='http://example.com/x.png'><a href='y'>y</a></body></html>",
                                QUrl("http://127.0.0.1:9/offline.html"), &error)) << error;
    // The img pointing at a remote host must be refused. Only an increase is required, not an
    // exact count.
    EXPECT_GT(engine.RefusedRequests(), before);
}

TEST(PageEngine, SnapshotRecordsLayoutStyleAndAddresses) {
    auto doc = lintara::testing::LoadSnapshot("count3.html");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Title(), u"Three entries");
    EXPECT_TRUE(doc->Url().starts_with(u"file:///"));
    const dom::Node* l2 = lintara::testing::ById(*doc, u"l2");
    ASSERT_NE(l2, nullptr);
    // Href holds the resolved absolute address, so only its ending under the source tree is
    // compared.
    EXPECT_TRUE(l2->Href().ends_with(u"/tests/fixtures/news/2.html"));
    EXPECT_EQ(l2->ComputedDisplay(), u"inline");
    EXPECT_EQ(dom::FontSizeValue(l2->ComputedFontSize()), 16);
    EXPECT_EQ(l2->OffsetLeft(), 20);
    EXPECT_GT(l2->OffsetTop(), 0);
    EXPECT_GT(l2->OffsetWidth(), 0);
    // The offset parent is kept as a reference into the parsed tree and resolves to the BODY node.
    ASSERT_NE(l2->OffsetParent(), nullptr);
    EXPECT_EQ(l2->OffsetParent()->NodeName(), u"BODY");
    // Pages are laid out as in a 1280 × 1024 browser window.
    std::string error;
    // RunScript returns an optional variant; here its list holds the width first and the height
    // second.
    auto size = PageTestEnvironment::Engine().RunScript("[window.innerWidth, window.innerHeight]", &error);
    ASSERT_TRUE(size) << error;
    EXPECT_EQ(size->toList().value(0).toInt(), 1280);
    EXPECT_EQ(size->toList().value(1).toInt(), 1024);
}

// The page writes a lone high surrogate, a valid pair and, in the title, a lone low surrogate.
// Each lone half must come out as U+FFFD, while the pair stays one code point (U+1F600).
TEST(PageEngine, HalfSurrogatesInPageTextDoNotSpoilTheSnapshot) {
    auto& engine = PageTestEnvironment::Engine();
    std::string error;
    ASSERT_TRUE(engine.LoadHtml("<p id='p'></p><script>document.getElementById('p').textContent = 'a\\ud800b\\ud83d\\ude00';"
                                "document.title = 'x\\udc00';</script>", QUrl("file:///tmp/surrogates.html"), &error)) << error;
    auto json = engine.Snapshot(&error);
    ASSERT_TRUE(json) << error;
    auto doc = dom::ParseSnapshot(*json, &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_EQ(lintara::testing::ById(*doc, u"p")->FirstChild()->Data(), u"a\uFFFDb\U0001F600");
    EXPECT_EQ(doc->Title(), u"x\uFFFD");
}

TEST(PageEngine, OutlinesByUniqueNumberAndPutsBordersBack) {
    auto doc = lintara::testing::LoadSnapshot("count3.html");
    ASSERT_TRUE(doc);
    auto& engine = PageTestEnvironment::Engine();
    // UniqueNumber is optional; the elements found here are expected to carry one, so it is
    // dereferenced directly.
    const int32_t l1 = *lintara::testing::ById(*doc, u"l1")->UniqueNumber();
    const int32_t l3 = *lintara::testing::ById(*doc, u"l3")->UniqueNumber();
    // SetBorders returns one earlier inline border per request, in request order. Here l1 gives ""
    // because it has no inline border. 999999 matches no element and gives nullopt. l3's entry is
    // dereferenced when restoring, so it must be present.
    auto old = engine.SetBorders({{l1, "1px solid red"}, {l3, "1px solid red"}, {999999, "1px solid red"}});
    ASSERT_EQ(old.size(), 3u);
    EXPECT_EQ(old[0], std::optional<std::string>(""));
    EXPECT_FALSE(old[2]);
    std::string error;
    // What the user sees after a page scan: the outlined links (a screenshot for people).
    std::filesystem::create_directories(LINTARA_BINARY_DIR "/screens");
    // A 300 ms nested event loop lets the page repaint before grab(), so the saved image shows the
    // outlines.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    engine.View()->grab().save(LINTARA_BINARY_DIR "/screens/page-outlined-links.png");
    auto outlined = dom::ParseSnapshot(*engine.Snapshot(&error), &error);
    ASSERT_TRUE(outlined) << error;
    EXPECT_EQ(lintara::testing::ById(*outlined, u"l1")->InlineBorder(), u"1px solid red");
    EXPECT_TRUE(lintara::testing::ById(*outlined, u"l2")->InlineBorder().empty());
    // Handing back the earlier values restores the page. l1's empty string clears its inline
    // border, which the next snapshot confirms.
    engine.SetBorders({{l1, *old[0]}, {l3, *old[1]}});
    auto restored = dom::ParseSnapshot(*engine.Snapshot(&error), &error);
    ASSERT_TRUE(restored) << error;
    EXPECT_TRUE(lintara::testing::ById(*restored, u"l1")->InlineBorder().empty());
}

TEST(PageEngine, FormControlsNamedLikeNodePropertiesDoNotChangeTheSnapshot) {
    // A form's named controls shadow its properties (form.id is the control named "id"); the
    // snapshot must still record the form itself, its children and its style.
    auto doc = lintara::testing::LoadSnapshot("formcontrols.html");
    ASSERT_TRUE(doc);
    const struct {
        const char16_t* form;
        const char16_t* link;
    } cases[] = {{u"f-id", u"a-id"},
                 {u"f-childNodes", u"a-childNodes"},
                 {u"f-nodeType", u"a-nodeType"},
                 {u"f-nodeName", u"a-nodeName"},
                 {u"f-style", u"a-style"}};
    // For each pair, the form must still be a FORM element with exactly two children, the INPUT
    // first. The link with the matching id must have that form object as its parent.
    for (const auto& c : cases) {
        const dom::Node* form = lintara::testing::ById(*doc, c.form);
        ASSERT_TRUE(form) << text::Utf16ToUtf8(c.form);
        EXPECT_EQ(form->NodeName(), u"FORM");
        EXPECT_TRUE(form->IsElement());
        ASSERT_EQ(form->ChildNodes().size(), 2u) << text::Utf16ToUtf8(c.form);
        EXPECT_EQ(form->ChildNodes()[0]->NodeName(), u"INPUT");
        const dom::Node* link = lintara::testing::ById(*doc, c.link);
        ASSERT_TRUE(link) << text::Utf16ToUtf8(c.link);
        EXPECT_EQ(link->Parent(), form);
    }
    // The class name and inline border are read from the form itself, even though a control named
    // "id" shadows form.id in the page.
    const dom::Node* first = lintara::testing::ById(*doc, u"f-id");
    EXPECT_EQ(first->ClassName(), u"search");
    EXPECT_EQ(first->InlineBorder(), u"2px dotted blue");
    // value_or turns a missing visibility into a failed comparison instead of dereferencing an
    // empty optional.
    EXPECT_EQ(lintara::testing::ById(*doc, u"f-style")->InlineVisibility().value_or(u""), u"hidden");

    // Outlines reach the form itself, not its control named "style".
    auto& engine = PageTestEnvironment::Engine();
    const int32_t number = *lintara::testing::ById(*doc, u"f-style")->UniqueNumber();
    auto old = engine.SetBorders({{number, "1px solid red"}});
    ASSERT_EQ(old.size(), 1u);
    // "(none)" stands for no element found (nullopt), which keeps that case apart from an element
    // with no border ("").
    EXPECT_EQ(old[0].value_or("(none)"), "");
    std::string error;
    auto outlined = dom::ParseSnapshot(*engine.Snapshot(&error), &error);
    ASSERT_TRUE(outlined) << error;
    EXPECT_EQ(lintara::testing::ById(*outlined, u"f-style")->InlineBorder(), u"1px solid red");
}

// Structure snapshots drop computed style. The link numbers, addresses and offsets must still
// match the full snapshot link by link, in document order.
TEST(PageEngine, StructureSnapshotLeavesOutStyleButKeepsWhatTheScanReads) {
    auto full = lintara::testing::LoadSnapshot("formcontrols.html");
    ASSERT_TRUE(full);
    std::string error;
    auto lean = dom::ParseSnapshot(*PageTestEnvironment::Engine().Snapshot(&error, SnapshotKind::Structure), &error);
    ASSERT_TRUE(lean) << error;
    const auto fullLinks = full->ElementsByTagName(u"A");
    const auto leanLinks = lean->ElementsByTagName(u"A");
    ASSERT_EQ(leanLinks.size(), fullLinks.size());
    for (size_t i = 0; i < leanLinks.size(); ++i) {
        EXPECT_EQ(leanLinks[i]->UniqueNumber(), fullLinks[i]->UniqueNumber());
        EXPECT_EQ(leanLinks[i]->Href(), fullLinks[i]->Href());
        EXPECT_EQ(leanLinks[i]->OffsetLeft(), fullLinks[i]->OffsetLeft());
        // Only computed style is missing from the lean snapshot; everything compared above must be
        // equal.
        EXPECT_FALSE(leanLinks[i]->HasComputedStyle());
    }
}

}  // namespace
}  // namespace lintara::page
