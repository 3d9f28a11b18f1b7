// Parts of the analysis that need no rendered page: PathContent parsing and path evaluation
// over a hand-made snapshot.

#include <gtest/gtest.h>

#include <tuple>

#include "common/analysis/PathEvaluation.h"
#include "common/analysis/WatchDescription.h"
#include "platform/dom/SnapshotDocument.h"
#include "tests/support/SmallPages.h"

namespace lintara::analysis {
namespace {

// #document > HTML > BODY > UL > 3 × LI > A, laid out in a column.
std::shared_ptr<const dom::Document> SmallPage(const std::string& url = "http://h/") {
    // The default URL gives a document that has one; DescribeWatch's test passes an empty string
    // to get a document with no URL.
    return lintara::testing::SmallListPage(url);
}

// UL > A#x.c, A#x.c (display none), A.c, SPAN, A#x.c (20px), A.d, all in one line.
std::shared_ptr<const dom::Document> SiblingPage() {
    // Builds one A element: u is its unique number, the style triple is display, visibility and
    // font size, and the offset box starts at 10*u, so u=4 gives [40,0,10,10] and u=8 gives
    // [80,0,10,10]. Each link holds one text child.
    auto a = [](int u, const char* id, const char* cls, const char* display, const char* size) {
        return std::string(R"({"k":1,"n":"A","u":)") + std::to_string(u) + R"(,"i":")" + id + R"(","c":")" + cls +
               R"(","s":[")" + display + R"(","visible",")" + size + R"("],"o":[)" + std::to_string(10 * u) +
               R"(,0,10,10],"p":3,"ch":[{"k":3,"n":"#text","x":"t"}]})";
    };
    // The k values follow the DOM node types (9 document, 1 element, 3 text), and the u values 1
    // to 9 are the unique numbers ByNumber looks up.
    const std::string json = R"({"format":"lintara-snapshot","url":"u","root":{"k":9,"n":"#document","ch":[
        {"k":1,"n":"HTML","u":1,"s":["block","visible","16px"],"ch":[
        {"k":1,"n":"BODY","u":2,"s":["block","visible","16px"],"ch":[
        {"k":1,"n":"UL","u":3,"s":["block","visible","16px"],"o":[0,0,100,10],"ch":[)" +
        a(4, "x", "c", "inline", "12px") + "," + a(5, "x", "c", "none", "30px") + "," + a(6, "", "c", "inline", "12px") +
        R"(,{"k":1,"n":"SPAN","u":7,"s":["inline","visible","16px"]},)" + a(8, "x", "c", "inline", "20px") + "," +
        a(9, "", "d", "inline", "14px") + "]}]}]}]}}";
    // EXPECT rather than ASSERT because gtest's ASSERT needs a void function; on a parse failure
    // this returns null and the caller's ASSERT_TRUE stops the test.
    std::string error;
    auto doc = dom::ParseSnapshot(json, &error);
    EXPECT_TRUE(doc) << error;
    return doc;
}

// Searches only A, UL and SPAN elements, so the numbers of HTML and BODY are never found; an
// unmatched number yields nullptr.
const dom::Node* ByNumber(const dom::Document& doc, int32_t number) {
    for (const char16_t* tag : {u"A", u"UL", u"SPAN"})
        for (const dom::Node* n : doc.ElementsByTagName(tag))
            if (n->UniqueNumber() == number) return n;
    return nullptr;
}

TEST(Descriptors, CountOnlyVisibleMatchesOfIdAndClass) {
    auto doc = SiblingPage();
    ASSERT_TRUE(doc);
    KLinkFinder finder;
    const dom::Node* target = ByNumber(*doc, 8);
    // Previous A siblings: A#x.c (visible), A#x.c (hidden), A.c (visible).
    EXPECT_EQ(StepDescriptor(finder, target), "A/x/c/1/2/2/3");
    // The document and a text node have no id or class, so every count stays zero.
    EXPECT_EQ(StepDescriptor(finder, doc->Root()), "#document///0/0/0/0");
    EXPECT_EQ(StepDescriptor(finder, target->FirstChild()), "#text///0/0/0/0");
    std::string text;
    TagOrderStats stats;
    // Every offset box on this page is 10 high, so the largest height seen is 10.
    ASSERT_EQ(TagOrderDescriptor(finder, doc->Root(), target, TagOrderVariant::StopAtTarget, &text, &stats), kTagOrderOk);
    EXPECT_EQ(text, "A/x/c/1/2/2/3");
    EXPECT_EQ(stats.largestHeight, 10);
    // The whole-scope variant still counts only what precedes the target, but reads every
    // element's font size, visible or not.
    ASSERT_EQ(TagOrderDescriptor(finder, ByNumber(*doc, 3), ByNumber(*doc, 6), TagOrderVariant::WholeScope, &text, &stats),
              kTagOrderOk);
    // For u6 inside UL: no id gives 0, visible class c before it is u4 (1), visible A before it is
    // u4 (1), and all A before it are u4 and u5 (2). The 30 comes from the hidden u5, above u8's
    // 20, which follows the target.
    EXPECT_EQ(text, "A//c/0/1/1/2");
    EXPECT_FALSE(stats.targetFirst);
    EXPECT_EQ(stats.targetFontSize, 12);
    EXPECT_EQ(stats.largestOtherFontSize, 30);
    // u4 is the first A in the UL, so the target comes first.
    ASSERT_EQ(TagOrderDescriptor(finder, ByNumber(*doc, 3), ByNumber(*doc, 4), TagOrderVariant::WholeScope, &text, &stats),
              kTagOrderOk);
    EXPECT_TRUE(stats.targetFirst);
    // A null scope and a text-node scope are refused with distinct codes.
    EXPECT_EQ(TagOrderDescriptor(finder, nullptr, target, TagOrderVariant::WholeScope, &text, &stats), kTagOrderNoDocument);
    EXPECT_EQ(TagOrderDescriptor(finder, target->FirstChild(), target, TagOrderVariant::WholeScope, &text, &stats),
              kTagOrderNoElement);
}

TEST(Geometry, OffsetsSumUpToTheContainer) {
    auto doc = SmallPage();
    ASSERT_TRUE(doc);
    const dom::Node* link = doc->ElementsByTagName(u"A")[1];
    const dom::Node* body = link->OffsetParent();
    const dom::Node* ul = doc->ElementsByTagName(u"UL")[0];
    // The sum stops growing after two levels: the chain contributes 40, then 8 more, and nothing
    // past its end, so 9 levels still give 48. A text node gives 0.
    EXPECT_EQ(OffsetLeftSum(link, 0), 0);
    EXPECT_EQ(OffsetLeftSum(link, 1), 40);
    EXPECT_EQ(OffsetLeftSum(link, 2), 48);
    EXPECT_EQ(OffsetLeftSum(link, 9), 48);
    EXPECT_EQ(OffsetLeftSum(link->FirstChild(), 3), 0);
    // Rects are x, y, right, bottom; the width 50 and height 18 are the same in every case, so
    // only the origin depends on the container.
    const struct { const dom::Node* container; Rect rect; } cases[] = {
        {body, {40, 20, 90, 38}},     // the container's own offsets are left out
        {ul, {48, 26, 98, 44}},       // not on the offset-parent chain: summed to the top
        {nullptr, {48, 26, 98, 44}},
    };
    for (const auto& c : cases) {
        auto r = OffsetRect(link, c.container);
        ASSERT_TRUE(r);
        EXPECT_EQ(std::tie(r->x, r->y, r->right, r->bottom), std::tie(c.rect.x, c.rect.y, c.rect.right, c.rect.bottom));
    }
    // A text node has no offset rect.
    EXPECT_FALSE(OffsetRect(link->FirstChild(), body));
}

TEST(ParsePathContent, ReadsNameAndVisibleCount) {
    // Each step ends with a comma; the expected index is the second-to-last count of the step, the
    // visible same-name count.
    const struct { const char* text; std::vector<std::pair<std::u16string, int>> steps; } good[] = {
        {"#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,A///0/0/2/3,",
         {{u"#document", 0}, {u"HTML", 0}, {u"BODY", 0}, {u"A", 2}}},
        // Ids and classes may hold "/" and ",".
        {"#document///0/0/0/0,DIV/a,b/w-1/2 x//0/1/5/7,", {{u"#document", 0}, {u"DIV", 5}}},
        {"DIV/x/y/0/0/12/12,", {{u"DIV", 12}}},
    };
    for (const auto& c : good) {
        auto steps = ParsePathContent(c.text);
        ASSERT_TRUE(steps) << c.text;
        ASSERT_EQ(steps->size(), c.steps.size()) << c.text;
        for (size_t i = 0; i < steps->size(); ++i) {
            EXPECT_EQ((*steps)[i].name, c.steps[i].first) << c.text;
            EXPECT_EQ((*steps)[i].index, c.steps[i].second) << c.text;
        }
    }
    // The rejects are: empty text, a lone comma, a missing final comma, a non-numeric count, too
    // few fields, an empty name, text after the last comma, and a count beyond the int range.
    for (const char* bad : {"", ",", "HTML///0/0/0/0", "HTML///0/0/x/0,", "HTML//0/0/0/0,", "/0/0/0/0,",
                            "HTML///0/0/0/0,trailing", "A///0/0/99999999999/0,"})
        EXPECT_FALSE(ParsePathContent(bad)) << bad;
}

TEST(EvaluatePath, StatusFollowsMethodAndFirstStep) {
    auto doc = SmallPage();
    ASSERT_TRUE(doc);
    // A path must start at #document (case two fails), and an LI index of 5 on a three-item list
    // fails too; a failed evaluation leaves no list.
    const struct { const char* path; int method; int status; size_t count; } cases[] = {
        {"#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,UL///0/0/0/0,LI///0/0/1/1,A///0/0/0/0,", kItemMethod, kEvalOk, 3},
        {"HTML///0/0/0/0,BODY///0/0/0/0,UL///0/0/0/0,LI///0/0/1/1,A///0/0/0/0,", kItemMethod, kEvalFailed, 0},
        {"#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,UL///0/0/0/0,LI///0/0/5/5,A///0/0/0/0,", kItemMethod, kEvalFailed, 0},
        {"#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,UL///0/0/0/0,", kContainerMethod, kEvalOk, 0},
        // The path still leads to a node, but no group shows there.
        {"#document///0/0/0/0,HTML///0/0/0/0,BODY///0/0/0/0,", kItemMethod, kEvalOk, 0},
    };
    for (const auto& c : cases) {
        // A fresh finder per case, with only the steps and the method set, so no state passes
        // between cases.
        KLinkFinder path;
        path.steps = *ParsePathContent(c.path);
        path.method = c.method;
        std::optional<NodeList> list;
        EXPECT_EQ(EvaluatePath(path, doc->Root(), &list), c.status) << c.path;
        if (c.status == kEvalOk) {
            ASSERT_TRUE(list);
            EXPECT_EQ(list->Size(), c.count) << c.path;
        } else {
            EXPECT_FALSE(list);
        }
    }
}

TEST(DescribeWatch, IndexUrlFallsBackToThePageUrlAsTheMessageDoes) {
    // A document that gives no URL (the message's IndexURL0 then names the page URL): the
    // path packet's IndexURL must name the same page, with the form body recorded for it.
    const struct {
        std::string documentUrl;
        std::string expected;
    } cases[] = {{"", "http://page/list"}, {"http://h/", "http://h/"}};
    for (const auto& c : cases) {
        auto doc = SmallPage(c.documentUrl);
        ASSERT_TRUE(doc);
        KLinkFinder finder;
        WatchRequest request;
        request.link = doc->ElementsByTagName(u"A")[1];
        request.pageUrl = "http://page/list";
        std::string askedFor;
        // Records which URL the form body is asked for, so the test can check it is the same URL
        // that ends up in IndexURL.
        request.formBodyFor = [&askedFor](const std::string& indexUrl) {
            askedFor = indexUrl;
            return std::string("q=1");
        };
        const WatchGroup group = DescribeWatch(finder, *doc, request);
        ASSERT_EQ(group.status, kDescribeOk) << c.documentUrl;
        EXPECT_EQ(group.indexUrl, c.expected);
        EXPECT_EQ(askedFor, c.expected);
        // The stored IndexURL joins the chosen URL and the returned body with kFormBodySeparator.
        EXPECT_EQ(*group.description.Find("IndexURL"), c.expected + std::string(kFormBodySeparator) + "q=1");
    }
}

}  // namespace
}  // namespace lintara::analysis
