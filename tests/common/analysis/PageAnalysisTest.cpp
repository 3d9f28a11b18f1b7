// The finder, the visible text, the path description and the path evaluation on pages
// rendered by the real engine, so layout and computed style are the browser's own.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <QWebEngineView>

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/analysis/KLinkFinder.h"
#include "common/analysis/PathEvaluation.h"
#include "common/analysis/WatchDescription.h"
#include "common/packets/KStrPackerParser.h"
#include "common/pagetext/PageText.h"
#include "common/text/Utf.h"
#include "tests/support/PageTestEnvironment.h"

namespace lintara::analysis {
namespace {

using lintara::testing::ById;
using lintara::testing::LoadSnapshot;
using text::Utf16ToUtf8;

// Link ids as UTF-8, used to check order and to print a group when an expectation fails.
std::vector<std::string> Ids(const KFoundLinkList& links) {
    std::vector<std::string> ids;
    for (const auto& l : links) ids.push_back(Utf16ToUtf8(l.node->Id()));
    return ids;
}

// Hrefs let groups found in different ways be compared by the links they point to rather than by
// node identity.
std::vector<std::string> Hrefs(const KFoundLinkList& links) {
    std::vector<std::string> out;
    for (const auto& l : links) out.push_back(Utf16ToUtf8(l.node->Href()));
    return out;
}

struct GroupCase {
    const char* page;
    const char* fragment;
    // The element id that FindGroup starts from; fragment is passed to LoadSnapshot alongside the
    // page name.
    const char* start;
    int method;
    int expectedCount;   // 0: no group
    // Compared with the level FindGroup reports; it is not checked when no group is expected.
    int expectedLevel;
};

class GroupCases : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupCases, FindsTheGroupAtTheExpectedLevel) {
    const GroupCase& c = GetParam();
    auto doc = LoadSnapshot(c.page, c.fragment);
    ASSERT_TRUE(doc);
    const dom::Node* start = ById(*doc, text::Utf8ToUtf16(c.start));
    ASSERT_NE(start, nullptr) << c.start;
    KLinkFinder finder;
    KFoundLinkList links;
    const dom::Node* container = nullptr;
    int level = -1;
    // FindGroup returns true when it finds no group, hence the name; Collect mode also reports the
    // container and level.
    const bool none = finder.FindGroup(start, links, FindMode::Collect, c.method, &container, &level);
    KFoundLinkList testList;
    // Test mode, run on a fresh finder, must agree on whether a group exists, yet never fill the
    // list.
    const bool noneInTest = KLinkFinder{}.FindGroup(start, testList, FindMode::Test, c.method);
    EXPECT_TRUE(testList.empty());
    if (c.expectedCount == 0) {
        EXPECT_TRUE(none);
        EXPECT_TRUE(links.empty()) << ::testing::PrintToString(Ids(links));
        EXPECT_EQ(container, nullptr);
        // In the no-group case, the Test-mode result is checked only for the item method.
        if (c.method == kItemMethod) {
            EXPECT_TRUE(noneInTest);
        }
        return;
    }
    EXPECT_FALSE(none);
    EXPECT_FALSE(noneInTest);
    EXPECT_EQ(static_cast<int>(links.size()), c.expectedCount) << ::testing::PrintToString(Ids(links));
    EXPECT_EQ(level, c.expectedLevel);
    ASSERT_NE(container, nullptr);
    // Every collected link must carry visible text.
    for (const auto& l : links) EXPECT_FALSE(l.text.empty());
}

INSTANTIATE_TEST_SUITE_P(Pages, GroupCases, ::testing::Values(
    GroupCase{"count3.html", "", "l2", kItemMethod, 3, 2},
    GroupCase{"count2.html", "", "l1", kItemMethod, 0, 0},
    GroupCase{"offset.html", "8", "l1", kItemMethod, 3, 2},
    GroupCase{"offset.html", "9", "l1", kItemMethod, 0, 0},
    GroupCase{"menu.html", "", "h1", kItemMethod, 0, 0},
    GroupCase{"emptytext.html", "", "a1", kItemMethod, 0, 0},
    GroupCase{"emptytext.html", "", "b1", kItemMethod, 3, 2},
    GroupCase{"hidden.html", "", "u3", kItemMethod, 3, 2},
    GroupCase{"hidden.html", "", "o1", kItemMethod, 0, 0},
    GroupCase{"deep.html", "", "d2", kItemMethod, 3, 6},
    GroupCase{"container.html", "", "s1", kContainerMethod, 5, 1},
    // Four stacked links are too few; the climb reaches the body, where all links count.
    GroupCase{"container.html", "", "f1", kContainerMethod, 15, 2},
    GroupCase{"container.html", "", "m1", kContainerMethod, 6, 2}));

TEST(FindGroup, ItemGroupKeepsChildOrderAndSkipsHiddenEntries) {
    auto doc = LoadSnapshot("hidden.html");
    ASSERT_TRUE(doc);
    KLinkFinder finder;
    KFoundLinkList links;
    // Starting from the middle link still yields the whole group in child order.
    finder.FindGroup(ById(*doc, u"u2"), links, FindMode::Collect, kItemMethod);
    EXPECT_EQ(Ids(links), (std::vector<std::string>{"u1", "u2", "u3"}));
    EXPECT_EQ(Utf16ToUtf8(links[2].text), "Three");
    // Hidden entries do not shift the indices of later visible ones.
    EXPECT_EQ(finder.SiblingIndex(ById(*doc, u"u3")->Parent()), 2);
    KLinkFinder blind;
    blind.visibilityCheck = 0;
    EXPECT_EQ(blind.SiblingIndex(ById(*doc, u"u3")->Parent()), 3);
}

TEST(FindAllGroups, ReturnsEveryGroupedLinkOnceInUniqueNumberOrder) {
    auto doc = LoadSnapshot("emptytext.html");
    ASSERT_TRUE(doc);
    KLinkFinder finder;
    KFoundLinkList links;
    ASSERT_EQ(finder.FindAllGroups(doc.get(), links), kScanOk);
    // The scan ignores texts, so the empty links belong to their groups too.
    EXPECT_EQ(Ids(links), (std::vector<std::string>{"a1", "a2", "a3", "b1", "b2", "b3", "b4"}));
    // Strictly increasing unique numbers also rule out any link appearing twice.
    for (size_t i = 1; i < links.size(); ++i) EXPECT_LT(*links[i - 1].node->UniqueNumber(), *links[i].node->UniqueNumber());
    // After the scan, the finder's textRequired and visibilityCheck both read 1, even though the
    // scan itself ignored texts.
    EXPECT_EQ(finder.textRequired, 1);
    EXPECT_EQ(finder.visibilityCheck, 1);

    auto none = LoadSnapshot("count2.html");
    ASSERT_TRUE(none);
    // Cleared so the check sees only the second page's result.
    links.clear();
    ASSERT_EQ(finder.FindAllGroups(none.get(), links), kScanOk);
    EXPECT_TRUE(links.empty());
}

TEST(Snapshot, UniqueNumbersStayWithTheirElements) {
    auto first = LoadSnapshot("count3.html");
    ASSERT_TRUE(first);
    std::string error;
    // A second snapshot of the same page, after the page added an element in front.
    auto& engine = lintara::testing::PageTestEnvironment::Engine();
    ASSERT_TRUE(engine.RunScript("0", &error));
    // Inserts a P before the body's first child; the script ends in 1 so it yields a value.
    ASSERT_TRUE(engine.RunScript("document.body.insertBefore(document.createElement('p'), document.body.firstChild); 1", &error));
    auto json = engine.Snapshot(&error);
    ASSERT_TRUE(json) << error;
    auto second = dom::ParseSnapshot(*json, &error);
    ASSERT_TRUE(second) << error;
    // The same elements keep their numbers even though the new P shifts their tree position.
    for (const char16_t* id : {u"list", u"l1", u"l3"})
        EXPECT_EQ(ById(*first, id)->UniqueNumber(), ById(*second, id)->UniqueNumber());
    // The new P comes first in the document yet gets a larger number than l3, so numbers follow
    // the element rather than its place in the tree.
    EXPECT_GT(*second->ElementsByTagName(u"P")[0]->UniqueNumber(), *ById(*second, u"l3")->UniqueNumber());
}

struct TextCase {
    const char16_t* id;
    int preserve;
    const char16_t* expected;
};

TEST(GetText, ReadsWhatTheUserSees) {
    auto doc = LoadSnapshot("text.html");
    ASSERT_TRUE(doc);
    // A non-breaking space reads as a plain space, CR LF is kept, preserve 1 keeps runs of spaces,
    // and hidden parts drop out, leaving only "shown" or an empty string.
    const TextCase cases[] = {
        {u"nbsp", 0, u"a b"},
        {u"spaces", 0, u"a b "},
        {u"crlf", 0, u"a\r\nb"},
        {u"pre", 1, u"  keep   thisnot this "},
        {u"none", 0, u"shown"},
        {u"hidden", 0, u"shown"},
        {u"inline", 0, u"back"},
        {u"deepnone", 0, u""},
    };
    for (const TextCase& c : cases) {
        const dom::Node* n = ById(*doc, c.id);
        ASSERT_NE(n, nullptr) << Utf16ToUtf8(c.id);
        std::u16string acc;
        // getText appends to acc and reports kTextOk on success.
        EXPECT_EQ(pagetext::getText(acc, n, c.preserve), pagetext::kTextOk);
        EXPECT_EQ(Utf16ToUtf8(acc), Utf16ToUtf8(c.expected)) << Utf16ToUtf8(c.id);
    }
    // The PRE flag is given to PRE children only, not inherited by their own children.
    std::u16string viaParent;
    pagetext::getText(viaParent, ById(*doc, u"pre")->Parent(), 0);
    EXPECT_NE(viaParent.find(u"  keep   thisnot this "), std::u16string::npos);
    // A text node yields nothing.
    std::u16string acc;
    EXPECT_EQ(pagetext::getText(acc, ById(*doc, u"nbsp")->FirstChild(), 0), pagetext::kTextNoChildren);
    EXPECT_TRUE(acc.empty());
}

TEST(IsVisible, FollowsDisplayVisibilityAndHiddenInputs) {
    auto doc = LoadSnapshot("text.html");
    ASSERT_TRUE(doc);
    const struct { const char16_t* id; int visible; } cases[] = {
        {u"hiddeninput", 0}, {u"textinput", 1}, {u"inline", 0}, {u"deepnone", 0}, {u"none", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(pagetext::IsVisible(*ById(*doc, c.id)), c.visible) << Utf16ToUtf8(c.id);
    // The second child of the "inline" element reads visible even though that element itself does
    // not.
    EXPECT_EQ(pagetext::IsVisible(*ById(*doc, u"inline")->ChildNodes()[1]), 1);
    EXPECT_EQ(pagetext::NodeVisible(ById(*doc, u"nbsp")->FirstChild()), 1);
    // A text node counts as visible by NodeVisible, while the document root does not.
    EXPECT_EQ(pagetext::NodeVisible(doc->Root()), 0);
}

// Builds a watch request for the element with the given id, using a fresh finder on each call.
WatchGroup Describe(const dom::Document& doc, const char16_t* id, int method = kItemMethod, int noTitleDup = 0,
                    std::string formBody = {}) {
    KLinkFinder finder;
    WatchRequest request;
    request.link = ById(doc, id);
    request.method = method;
    request.noTitleDup = noTitleDup;
    request.formBody = std::move(formBody);
    return DescribeWatch(finder, doc, request);
}

TEST(WatchDescription, PathPacketAndAdditionPacketCarryTheFieldsInOrder) {
    auto doc = LoadSnapshot("count3.html");
    ASSERT_TRUE(doc);
    const WatchGroup g = Describe(*doc, u"l2", kItemMethod, 1, "q=a;b");
    ASSERT_EQ(g.status, kDescribeOk);
    const std::string url = Utf16ToUtf8(doc->Url());
    // The path leads to the group's first link, l1, even though the request starts at l2.
    const std::string path = "#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,UL/list//0/0/0/0,LI///0/0/0/0,A/l1//0/0/0/0,";
    // Index URL is the document URL, a separator and the form body; the length prefix in
    // IndexURL(n) lets the value hold ';'.
    const std::string indexUrl = url + "~!`*q=a;b";
    // Length-prefixed fields write name(length):value; the others write name:value; each field
    // ends in ';'. cp:2 matches the level that GroupCases expects for l2.
    EXPECT_EQ(g.description.PathPacket(),
              "IndexURL(" + std::to_string(indexUrl.size()) + "):" + indexUrl + ";iMethod:1;PathContent(" +
                  std::to_string(path.size()) + "):" + path + ";cp:2;noTitleDup:1;");
    // Each title has a length prefix, so "First story" is written as Title0(11); ti is the
    // container's step without the trailing comma.
    EXPECT_EQ(g.description.AdditionPacket(),
              "Title0(11):First story;Title1(12):Second story;Title2(11):Third story;cc:3;"
              "ti:UL/list//0/0/0/0;big:1;fl:7;");
}

TEST(WatchDescription, OptionalFieldsFollowTheirConditions) {
    auto doc = LoadSnapshot("count4.html");
    ASSERT_TRUE(doc);
    const WatchGroup g = Describe(*doc, u"l1");
    ASSERT_EQ(g.status, kDescribeOk);
    const WatchDescription& d = g.description;
    // Samples 0, n / 2 and n - 1 of four links.
    EXPECT_EQ(*d.Find("Title0"), "Alpha");
    EXPECT_EQ(*d.Find("Title1"), "Gamma");
    EXPECT_EQ(*d.Find("Title2"), "Delta");
    EXPECT_EQ(*d.Find("cc"), "4");
    // With noTitleDup left at 0 the field is omitted, and with no form body the IndexURL is the
    // bare document URL.
    EXPECT_EQ(d.Find("noTitleDup"), nullptr);
    EXPECT_EQ(*d.Find("IndexURL"), Utf16ToUtf8(doc->Url()));
    // The links carry different ids, so the link locators disagree and no li is written.
    EXPECT_EQ(d.Find("li"), nullptr);
    // Every link is the first link of its item, at the item's corner, with no other link.
    EXPECT_EQ(*d.Find("fl"), "7");

    // The packet text reads back field by field.
    class Reader : public KStrPackerParser {
    public:
        using KStrPackerParser::Parse;
    };
    // A subclass only so that the test can reach Parse through the using-declaration.
    Reader reader;
    const std::string packet = d.AdditionPacket();
    EXPECT_EQ(reader.Parse(packet.data(), static_cast<int>(packet.size())), KStrPackerParser::kOk);
}

TEST(WatchDescription, ContainerMethodDescribesTheContainer) {
    auto doc = LoadSnapshot("container.html");
    ASSERT_TRUE(doc);
    const WatchGroup g = Describe(*doc, u"m1", kContainerMethod);
    ASSERT_EQ(g.status, kDescribeOk);
    // With the container method, the path ends at the ARTICLE container instead of at a link.
    EXPECT_EQ(*g.description.Find("PathContent"),
              "#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,ARTICLE/outer//0/0/0/0,");
    EXPECT_EQ(*g.description.Find("iMethod"), "3");
    // cp 2 matches the level that GroupCases expects for m1 with the container method.
    EXPECT_EQ(*g.description.Find("cp"), "2");
    EXPECT_EQ(*g.description.Find("ti"), "ARTICLE/outer//0/0/0/0");
}

TEST(WatchDescription, UnclosedBaseAroundTheBodyLeavesThePathAlone) {
    auto plain = LoadSnapshot("base.html");
    ASSERT_TRUE(plain);
    auto wrapped = LoadSnapshot("base.html", "wrapped");
    ASSERT_TRUE(wrapped);
    // In the wrapped variant, BASE sits four levels above l2, between the body and the list.
    ASSERT_EQ(Utf16ToUtf8(ById(*wrapped, u"l2")->Parent()->Parent()->Parent()->Parent()->NodeName()), "BASE");
    const WatchGroup a = Describe(*plain, u"l2"), b = Describe(*wrapped, u"l2");
    ASSERT_EQ(a.status, kDescribeOk);
    ASSERT_EQ(b.status, kDescribeOk);
    // Both paths are equal and go straight from #document to HTML, so the BASE wrapper leaves no
    // step of its own.
    EXPECT_EQ(*a.description.Find("PathContent"), *b.description.Find("PathContent"));
    EXPECT_TRUE(a.description.Find("PathContent")->starts_with("#document///0/0/0/0,HTML"));
}

TEST(WatchDescription, StartLinkDeepInsideItsItem) {
    auto doc = LoadSnapshot("deep.html");
    ASSERT_TRUE(doc);
    const WatchGroup g = Describe(*doc, u"d3");
    ASSERT_EQ(g.status, kDescribeOk);
    EXPECT_EQ(Ids(g.links), (std::vector<std::string>{"d1", "d2", "d3"}));
    // cp 6 matches the level that GroupCases expects for deep.html.
    EXPECT_EQ(*g.description.Find("cp"), "6");
    EXPECT_EQ(Utf16ToUtf8(g.container->Id()), "list");
}

TEST(EvaluatePath, StoredPathsFindTheirGroupAgain) {
    auto doc = LoadSnapshot("hidden.html");
    ASSERT_TRUE(doc);
    const WatchGroup g = Describe(*doc, u"u3");
    ASSERT_EQ(g.status, kDescribeOk);
    // The visible count skips the hidden entry; the same-name count does not.
    EXPECT_NE(g.description.Find("PathContent")->find("LI///0/0/0/0,A/u1"), std::string::npos);

    KPathSet set;
    auto steps = ParsePathContent(*g.description.Find("PathContent"));
    ASSERT_TRUE(steps);
    // Paths are keyed by number in the set, and the ranges below come out in key order: 7, 9, 12.
    set.paths[7].steps = *steps;
    set.paths[7].pathNumber = 7;
    // A container-method path with no steps still counts as evaluated and yields a range of zero
    // links.
    set.paths[9].method = kContainerMethod;
    // Leads to u3 through the LI at visible index 2 of 3 same-name siblings, which lands in the
    // same group again.
    set.paths[12].steps = *ParsePathContent("#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,UL/list//0/0/0/0,LI///0/0/2/3,A/u3//0/0/0/0,");
    std::optional<NodeList> list;
    std::vector<EvaluationRange> ranges;
    ASSERT_EQ(EvaluatePathSet(set, doc->Root(), &list, &ranges), kEvalOk);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].pathNumber, 7);
    EXPECT_EQ(ranges[0].count, 3);
    EXPECT_EQ(ranges[1].count, 0);
    // Path 12's links follow path 7's three in the shared list, so its range starts at 3.
    EXPECT_EQ(ranges[2].first, 3);
    EXPECT_EQ(ranges[2].count, 3);
    const auto entries = list->Entries();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(Utf16ToUtf8(entries[0].node->Id()), "u1");
    EXPECT_EQ(entries[0].ordinal, 0);
    // An ordinal is a link's position within its own path's group, so the sixth entry has ordinal
    // 2.
    EXPECT_EQ(entries[5].ordinal, 2);

    // One path that leads nowhere fails the whole set.
    set.paths[20].steps = *ParsePathContent("HTML///0/0/0/0,");
    // Path 20 starts at HTML rather than #document; its failure fails the whole set and clears the
    // list.
    ASSERT_EQ(EvaluatePathSet(set, doc->Root(), &list, &ranges), kEvalFailed);
    EXPECT_FALSE(list);
}

// A picture of the page scan as the user sees it: every grouped link outlined in red.
void SaveOutlinedScreen(const KFoundLinkList& links, const char* name) {
    auto& engine = lintara::testing::PageTestEnvironment::Engine();
    std::vector<std::pair<int32_t, std::string>> borders;
    // Borders are keyed by unique number, so each grouped link gets one outline.
    for (const auto& l : links) borders.emplace_back(*l.node->UniqueNumber(), "1px solid red");
    engine.SetBorders(borders);
    QEventLoop settle;
    // Runs the Qt event loop for 300 ms so the new borders can be painted before the view is
    // grabbed.
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    // create_directories succeeds when the folder already exists.
    std::filesystem::create_directories(LINTARA_BINARY_DIR "/screens");
    engine.View()->grab().save(QString(LINTARA_BINARY_DIR "/screens/") + name);
}

// Every saved real-world page: the scan completes, news pages have groups, and each
// described group's PathContent leads back to its first link and evaluates to the links
// found from that link.
TEST(RealPages, ScanDescribeAndEvaluateAgain) {
    // The saved pages lie beside the source tree; LINTARA_PAGES_DIR names another place.
    const char* override = std::getenv("LINTARA_PAGES_DIR");
    // An empty LINTARA_PAGES_DIR is ignored, like an unset one.
    const std::string dir = override && *override ? override : std::string(LINTARA_SOURCE_DIR) + "/../shared/pages";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no saved pages at " << dir;
    std::vector<std::filesystem::path> pages;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".html") pages.push_back(e.path());
    // Sorted so pages run in the same order on each platform and traces stay comparable.
    std::sort(pages.begin(), pages.end());
    ASSERT_FALSE(pages.empty());
    const std::set<std::string> newsPages = {"bbc-1.html", "cnn.html", "folha.html", "guardian-1.html",
        "lemonde-1.html", "liberation-1.html", "msn.html", "nytimes-1.html", "qq.html", "telegraph.html", "yahoo-2.html"};
    int described = 0;
    for (const auto& p : pages) {
        SCOPED_TRACE(p.filename().string());
        auto doc = LoadSnapshot(p.string());
        // Pages that fail to load are skipped without failing the test.
        if (!doc) continue;
        KLinkFinder finder;
        KFoundLinkList scan;
        ASSERT_EQ(finder.FindAllGroups(doc.get(), scan), kScanOk);
        if (newsPages.count(p.filename().string())) {
            EXPECT_GE(scan.size(), 10u);
        }
        if (p.filename() == "bbc-1.html") SaveOutlinedScreen(scan, "page-scan-bbc-1.png");
        // A spread of grouped links, not every one: some pages have thousands.
        for (size_t i = 0; i < scan.size(); i += std::max<size_t>(1, scan.size() / 12)) {
            WatchRequest request;
            request.link = scan[i].node.get();
            const WatchGroup g = DescribeWatch(finder, *doc, request);
            // Links whose group cannot be described are skipped and not counted.
            if (g.status != kDescribeOk) continue;
            ++described;
            const std::string& pathContent = *g.description.Find("PathContent");
            auto steps = ParsePathContent(pathContent);
            ASSERT_TRUE(steps) << pathContent;
            KLinkFinder path;
            path.steps = *steps;
            EXPECT_EQ(path.FollowSteps(doc->Root(), path.steps), g.links.front().node.get()) << pathContent;
            std::optional<NodeList> list;
            // Evaluates with the finder's default method, since only the steps are set.
            ASSERT_EQ(EvaluatePath(path, doc->Root(), &list), kEvalOk) << pathContent;
            KFoundLinkList again, expected;
            // Wraps the evaluated nodes with empty text so that Hrefs can compare them with the
            // collected group.
            for (auto& e : list->Entries()) again.push_back({e.node, {}});
            finder.FindGroup(g.links.front().node.get(), expected, FindMode::Collect, kItemMethod);
            EXPECT_EQ(Hrefs(again), Hrefs(expected)) << pathContent;
            EXPECT_GE(again.size(), 3u) << pathContent;
        }
    }
    // Requires more described groups than pages, so on average each page must yield more than one.
    EXPECT_GT(described, static_cast<int>(pages.size()));
}

}  // namespace
}  // namespace lintara::analysis
