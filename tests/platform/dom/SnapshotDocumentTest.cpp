/*
 * Checks that ParseSnapshot builds a read-only page tree from either of two text forms, a JSON
 * snapshot and tab-separated scan lines. It also checks that the resulting nodes answer DOM-style
 * queries. Tests parse a page, walk it through parent, child and sibling links, and read back the
 * recorded properties. Bad input must give no document and a one-line error naming the cause.
 * Offset parents are given as unique numbers and are resolved to nodes, but only when they name an
 * ancestor.
 */
#include <gtest/gtest.h>

#include "platform/dom/SnapshotDocument.h"

namespace lintara::dom {
namespace {

// Keys are short: k holds the node type (9 is the document), n the name, u the unique number and
// ch the children. o holds four offsets, read back with left first and height last, p the offset
// parent's unique number, and s three style strings whose last is the font size; i, c, iv, b, r, x
// and h feed Id, ClassName, InlineVisibility, InlineBorder, Href, Data and IsHiddenInput.
const char* kPage = R"({"format":"lintara-snapshot","version":1,"url":"http://h/p","title":"T","root":{"k":9,"n":"#document","ch":[
  {"k":10,"n":"html"},
  {"k":1,"n":"HTML","u":1,"s":["block","visible","16px"],"o":[0,0,800,600],"ch":[
    {"k":1,"n":"BODY","u":2,"i":"b","c":"main","s":["block","visible","12pt"],"iv":"visible","b":"1px solid red","o":[8,8,784,584],"ch":[
      {"k":3,"n":"#text","x":"hi"},
      {"k":1,"n":"a","u":3,"o":[10,20,30,40],"p":2,"r":"http://h/x","ch":[{"k":8,"n":"#comment","x":"c"}]},
      {"k":1,"n":"INPUT","u":4,"h":1,"s":["inline-block","visible","13px"]},
      {"k":1,"n":"A","u":5}]}]}]}})";

TEST(SnapshotDocument, AnOffsetParentThatIsNoAncestorCountsAsNone) {
    // Itself, its own child, and a sibling: following any of them could loop or jump across
    // the tree, so only ancestors are kept.
    const char* page = R"({"format":"lintara-snapshot","version":1,"url":"u","title":"","root":{"k":9,"n":"#document","ch":[
      {"k":1,"n":"BODY","u":1,"ch":[
        {"k":1,"n":"DIV","u":2,"p":2},
        {"k":1,"n":"DIV","u":3,"p":4,"ch":[{"k":1,"n":"A","u":4,"p":3}]},
        {"k":1,"n":"SPAN","u":5,"p":2}]}]}})";
    std::string error;
    auto doc = ParseSnapshot(page, &error);
    ASSERT_TRUE(doc) << error;
    const Node* body = doc->Root()->FirstChild();
    const Node* self = body->ChildNodes()[0];
    const Node* outer = body->ChildNodes()[1];
    const Node* sibling = body->ChildNodes()[2];
    // DIV 2 names itself, DIV 3 names its own child and SPAN 5 names its sibling DIV 2, so all
    // three come out null; only A 4, pointing at its parent DIV 3, keeps an offset parent.
    EXPECT_EQ(self->OffsetParent(), nullptr);
    EXPECT_EQ(outer->OffsetParent(), nullptr);
    EXPECT_EQ(sibling->OffsetParent(), nullptr);
    EXPECT_EQ(outer->FirstChild()->OffsetParent(), outer);
}

TEST(SnapshotDocument, LoadsTheTreeWithEveryRecordedProperty) {
    std::string error;
    auto doc = ParseSnapshot(kPage, &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_EQ(doc->Url(), u"http://h/p");
    EXPECT_EQ(doc->Title(), u"T");
    const Node* root = doc->Root();
    ASSERT_EQ(root->NodeName(), u"#document");
    EXPECT_EQ(root->Type(), NodeType::Document);
    ASSERT_EQ(root->ChildNodes().size(), 2u);
    // Index 1, because child 0 is the doctype node (k 10), which stays a sibling of HTML.
    const Node* html = root->ChildNodes()[1];
    EXPECT_EQ(html->PreviousSibling()->NodeName(), u"html");
    EXPECT_EQ(html->PreviousSibling()->NextSibling(), html);
    const Node* body = html->FirstChild();
    EXPECT_EQ(body->Id(), u"b");
    EXPECT_EQ(body->ClassName(), u"main");
    // The font size is the last style string, "12pt", read as its leading integer.
    EXPECT_EQ(FontSizeValue(body->ComputedFontSize()), 12);
    EXPECT_EQ(body->InlineVisibility(), std::optional<std::u16string_view>(u"visible"));
    // HTML has no iv key, so its inline visibility is an empty optional rather than an empty
    // string.
    EXPECT_FALSE(html->InlineVisibility());
    EXPECT_EQ(body->InlineBorder(), u"1px solid red");
    const Node* link = body->ChildNodes()[1];
    EXPECT_EQ(link->Parent(), body);
    EXPECT_EQ(link->OffsetParent(), body);
    EXPECT_EQ(link->OffsetLeft(), 10);
    EXPECT_EQ(link->OffsetHeight(), 40);
    // The link has offsets but no s array, so it reports no computed style.
    EXPECT_FALSE(link->HasComputedStyle());
    EXPECT_EQ(link->Href(), u"http://h/x");
    EXPECT_EQ(link->UniqueId(), u"ms__id3");
    EXPECT_EQ(link->FirstChild()->Data(), u"c");
    EXPECT_TRUE(body->ChildNodes()[2]->IsHiddenInput());
    // The text node has no u key, so it has neither a unique number nor a unique id.
    EXPECT_FALSE(body->FirstChild()->UniqueNumber());
    EXPECT_TRUE(body->FirstChild()->UniqueId().empty());
    // Tag names match without regard to case, in document order.
    auto all = doc->ElementsByTagName(u"A");
    ASSERT_EQ(all.size(), 2u);
    // The lowercase link is u 3 and comes before the uppercase A, u 5, in document order.
    EXPECT_EQ(*all[0]->UniqueNumber(), 3);
    EXPECT_EQ(*all[1]->UniqueNumber(), 5);
    EXPECT_EQ(body->ElementsByTagName(u"input").size(), 1u);
    // A search from an element covers only its descendants, so the link itself is not counted.
    EXPECT_TRUE(link->ElementsByTagName(u"A").empty());
}

TEST(SnapshotDocument, RefusesMalformedSnapshots) {
    const std::string head = R"({"format":"lintara-snapshot","root":{"k":9,"n":"#document","ch":[)";
    // Each case pairs bad input with text its error must contain; the last case nests 2000 arrays
    // and is refused as malformed.
    const struct { std::string json; const char* why; } cases[] = {
        {"", "malformed snapshot"},
        {"{\"format\":\"lintara-snapshot\"", "malformed snapshot"},
        {"[1,2]", "not a page snapshot"},
        {R"({"format":"other","root":{"k":9}})", "not a page snapshot"},
        {R"({"format":"lintara-snapshot","root":{"k":1}})", "root is not a document"},
        {head + R"({"k":1,"n":"A","u":1},{"k":1,"n":"B","u":1}]}})", "share one unique number"},
        {head + R"({"k":1,"n":"A","u":1,"p":7}]}})", "offset parent names no element"},
        {head + R"({"k":1,"n":"A","ch":{"k":3}}]}})", "child list is not an array"},
        {head + R"(7]}})", "node is not an object"},
        {head + std::string(2000, '[') + std::string(2000, ']') + "]}}", "malformed snapshot"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseSnapshot(c.json, &error)) << c.json.substr(0, 80);
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        // Every error must fit on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(SnapshotDocument, DeepTreesWithinTheLimitLoad) {
    // This prefix has no version, url or title, and the document still loads, so those keys are
    // optional.
    std::string json = R"({"format":"lintara-snapshot","root":{"k":9,"n":"#document","ch":[)";
    const int depth = 400;
    // Each DIV gets its own unique number, i + 1, because a repeated number is refused; with an
    // object and a ch array per DIV, the JSON nests about 800 levels deep.
    for (int i = 0; i < depth; ++i) json += R"({"k":1,"n":"DIV","u":)" + std::to_string(i + 1) + R"(,"ch":[)";
    for (int i = 0; i < depth; ++i) json += "]}";
    json += "]}}";
    std::string error;
    auto doc = ParseSnapshot(json, &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_EQ(doc->ElementsByTagName(u"div").size(), static_cast<size_t>(depth));
}

TEST(SnapshotDocument, LoadsTheScanLines) {
    // HTML > BODY > UL > LI > A (twice), with an escaped title and href, and the offsets of
    // the links' offset parent (BODY) measured after the tree.
    const std::string text =
        "lintara-structure\t1\thttp://h/p\tA\\ttitle\n"
        "0\tHTML\t1\t\t\t\n"
        "1\tBODY\t2\t\t\t\n"
        "2\tUL\t3\t\t\t\n"
        "3\tLI\t4\t\t\t\n"
        "4\tA\t5\t40\t2\thttp://h/a\\\\b\n"
        "3\tLI\t6\t\t\t\n"
        "6\tA\t7\t40\t2\thttp://h/%E4\n"
        "#\t2\t8\t";
    // After the header line, each node line holds six tab-separated fields: the parent's unique
    // number (0 for the document), tag name, unique number, offset left, offset parent's unique
    // number and href. A line starting with # sets an element's offset after the tree, here left 8
    // for element 2.
    std::string error;
    auto doc = ParseSnapshot(text, &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_EQ(doc->Url(), u"http://h/p");
    // The backslash-t in the header title decodes to a real tab.
    EXPECT_EQ(doc->Title(), u"A\ttitle");
    const auto links = doc->ElementsByTagName(u"a");
    ASSERT_EQ(links.size(), 2u);
    // Four backslashes in the C++ literal are two in the text, which decode to one; percent
    // escapes are kept as written.
    EXPECT_EQ(links[0]->Href(), u"http://h/a\\b");
    EXPECT_EQ(links[0]->OffsetLeft(), 40);
    ASSERT_TRUE(links[0]->OffsetParent());
    EXPECT_EQ(links[0]->OffsetParent()->NodeName(), u"BODY");
    EXPECT_EQ(links[0]->OffsetParent()->OffsetLeft(), 8);
    EXPECT_EQ(links[1]->UniqueNumber(), 7);
    const Node* ul = links[0]->Parent()->Parent();
    ASSERT_EQ(ul->ChildNodes().size(), 2u);
    EXPECT_EQ(ul->ChildNodes()[0]->NextSibling(), ul->ChildNodes()[1]);
    EXPECT_EQ(ul->ChildNodes()[1]->PreviousSibling(), ul->ChildNodes()[0]);
    // Scan lines carry no style strings, so no computed style is recorded.
    EXPECT_FALSE(links[0]->HasComputedStyle());
}

TEST(SnapshotDocument, RefusesMalformedScanLines) {
    const std::string header = "lintara-structure\t1\tu\tt\n";
    // The header needs four fields and each node line exactly six. The parent number must be 0 or
    // a number already defined above, so 1 on the first line and -1 both fail. An offset line
    // needs a known unique number and a numeric offset.
    const struct {
        std::string text;
        const char* why;
    } cases[] = {
        {"lintara-structure\t1\tu\n", "not a page snapshot"},
        {header + "0\tHTML\t1\t\t\n", "wrong number of fields"},
        {header + "1\tHTML\t1\t\t\t", "no earlier parent"},
        {header + "-1\tHTML\t1\t\t\t", "no earlier parent"},
        {header + "0\tHTML\tx\t\t\t", "not a number"},
        {header + "0\tHTML\t1\t\t\t\n1\tBODY\t1\t\t\t", "share one unique number"},
        {header + "0\tHTML\t1\t3\t9\t", "names no element"},
        {header + "0\tHTML\t1\t\t\t\n#\t5\t1\t", "names no element"},
        {header + "0\tHTML\t1\t\t\t\n#\t1\tx\t", "offset line is malformed"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseSnapshot(c.text, &error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}

TEST(FontSizeValue, TakesTheLeadingInteger) {
    const struct { const char16_t* text; int value; } cases[] = {
        {u"12pt", 12}, {u"16px", 16}, {u"13.5px", 13}, {u"", 0}, {u"medium", 0}, {u" 9px", 9},
    };
    // Leading spaces are skipped, and digits are read up to the first non-digit, so 13.5px gives
    // 13; text that starts with no digit gives 0.
    for (const auto& c : cases) EXPECT_EQ(FontSizeValue(c.text), c.value);
}

}  // namespace
}  // namespace lintara::dom
