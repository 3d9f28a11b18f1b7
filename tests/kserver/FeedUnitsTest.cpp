// The feed's pure parts: the Atom text, the address form and token, conditional requests and
// reading links back from stored packets.

#include <gtest/gtest.h>

#include <set>

#include "common/packets/KStrPacker.h"
#include "kserver/feed/AtomFeed.h"
#include "kserver/feed/FeedRequest.h"
#include "kserver/feed/PacketLinks.h"

namespace lintara::kserver::feed {
namespace {

// Every link built here has watch id 7 and a watch name holding Chinese text and the characters &,
// < and >. As a result, each entry also exercises escaping of its category term.
FeedLink Link(uint64_t packet, int index, std::string title, std::string href, int64_t found) {
    FeedLink l;
    l.packetId = packet;
    l.index = index;
    l.watchId = 7;
    l.watchName = "新闻 & <动态>";
    l.title = std::move(title);
    l.href = std::move(href);
    l.found = found;
    return l;
}

// Resumes the search one byte past each hit, so overlapping matches are counted too. A tag such as
// "<entry>" cannot overlap itself, so for tags the result is the number of elements.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each case pairs an input with the exact XmlText output. Markup and both quote kinds become
// entities. Control bytes below 0x20 other than tab and newline are dropped. A carriage return
// becomes a character reference. Each malformed byte becomes its own three-byte replacement. The
// code point named in the case comment vanishes, and a four-byte emoji passes unchanged.
TEST(XmlText, EscapesMarkupKeepsChineseAndDropsWhatXmlCannotCarry) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"<b>新</b> & \"引\" 'x'", "&lt;b&gt;新&lt;/b&gt; &amp; &quot;引&quot; &#39;x&#39;"},
        {"a\x01\x1f" "b\tc\n", "ab\tc\n"},
        {"a\rb", "a&#13;b"},
        {std::string("bad\xff\xfe!"), "bad\xEF\xBF\xBD\xEF\xBF\xBD!"},
        {"\xEF\xBF\xBF", ""},  // U+FFFF is no XML character
        {"😀", "😀"},
    };
    for (const Case& c : cases) EXPECT_EQ(XmlText(c.in), c.out) << c.in;
}

TEST(AtomDocument, HeadEntriesInGivenOrderAndEscaped) {
    // The self address carries & in its query, so both the feed id and the rel=self href must show
    // &amp;. The head time 1000 does not appear: <updated> comes out as 2000000000, the found time
    // of the first and newest link.
    FeedHead head{"Lintara：新闻", "http://127.0.0.1:5966/feed/T.atom?a=1&b=2", 1000};
    // Index 1 is given before index 0, and the checks below require the document to keep this
    // order rather than sort it.
    std::vector<FeedLink> links = {Link(9, 1, "<i>第二</i>", "http://x/2?a=1&b=2", 2000000000),
                                   Link(9, 0, "第一", "http://x/1", 1999999999)};
    const std::string doc = AtomDocument(head, links);
    EXPECT_NE(doc.find("<id>http://127.0.0.1:5966/feed/T.atom?a=1&amp;b=2</id>"), std::string::npos);
    EXPECT_NE(doc.find("<link rel=\"self\" type=\"application/atom+xml\" href=\"http://127.0.0.1:5966/feed/"
                       "T.atom?a=1&amp;b=2\"/>"),
              std::string::npos);
    EXPECT_NE(doc.find("<updated>2033-05-18T03:33:20Z</updated>"), std::string::npos);
    const size_t second = doc.find("<title type=\"text\">&lt;i&gt;第二&lt;/i&gt;</title>");
    const size_t first = doc.find("<title type=\"text\">第一</title>");
    ASSERT_NE(second, std::string::npos);
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(second, first);
    // The entry id joins packet id and index, so packet 9 index 1 gives 9-1.
    EXPECT_NE(doc.find("<id>urn:lintara:link:9-1</id>"), std::string::npos);
    EXPECT_NE(doc.find("href=\"http://x/2?a=1&amp;b=2\""), std::string::npos);
    EXPECT_NE(doc.find("<category term=\"新闻 &amp; &lt;动态&gt;\""), std::string::npos);
}

TEST(AtomDocument, EmptyFeedTakesItsOwnTimeAndLongOnesStopAtTheLimit) {
    FeedHead head{"t", "http://h/feed/x.atom", 86400};
    // With no links, <updated> falls back to the head's own time: 86400 seconds is one day after
    // the epoch.
    EXPECT_NE(AtomDocument(head, {}).find("<updated>1970-01-02T00:00:00Z</updated>"), std::string::npos);
    EXPECT_EQ(Count(AtomDocument(head, {}), "<entry>"), 0u);
    std::vector<FeedLink> many;
    // There are 130 links, with packet ids 200 down to 71 and found times falling. Entries are
    // taken from the front, so 100 entries keep packets 200 to 101. The two checks below hold only
    // while kMaxFeedEntries is 100.
    for (int i = 0; i < 130; ++i) many.push_back(Link(200 - i, 0, "t", "http://x/", 5000 - i));
    const std::string doc = AtomDocument(head, many);
    EXPECT_EQ(Count(doc, "<entry>"), kMaxFeedEntries);
    EXPECT_NE(doc.find("urn:lintara:link:101-0"), std::string::npos);
    EXPECT_EQ(doc.find("urn:lintara:link:100-0"), std::string::npos);
}

// Fifty fresh tokens must all be well formed and all distinct. Well-formedness then demands
// exactly kFeedTokenLength characters, and rejects a padding '=' or a '%' in the last place.
TEST(FeedToken, LongRandomUrlSafeAndChecked) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string token = NewFeedToken();
        ASSERT_TRUE(WellFormedFeedToken(token)) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 50u);
    const std::string good(kFeedTokenLength, 'A');
    EXPECT_TRUE(WellFormedFeedToken(good));
    EXPECT_FALSE(WellFormedFeedToken(good.substr(1)));
    EXPECT_FALSE(WellFormedFeedToken(good + "A"));
    EXPECT_FALSE(WellFormedFeedToken(good.substr(1) + "="));
    EXPECT_FALSE(WellFormedFeedToken(good.substr(1) + "%"));
    // The key is 32 bytes, and tokens differing only in their last character give different keys.
    EXPECT_EQ(FeedTokenKey(good).size(), 32u);
    EXPECT_NE(FeedTokenKey(good), FeedTokenKey(good.substr(1) + "B"));
}

// A watch id must be all digits and fit uint64_t. Here 18446744073709551615 parses, and one more
// must fail rather than wrap. A token of the wrong length, a second path segment, another
// extension or another prefix all fail.
TEST(FeedPath, ParsesOnlyTheTwoForms) {
    const std::string t(kFeedTokenLength, 'a');
    struct Case {
        std::string path;
        bool ok;
        std::optional<uint64_t> watch;
    } cases[] = {
        {"/feed/" + t + ".atom", true, std::nullopt},
        {"/feed/" + t + "/42.atom", true, 42},
        {"/feed/" + t + "/18446744073709551615.atom", true, UINT64_MAX},
        {"/feed/" + t + "/18446744073709551616.atom", false, std::nullopt},
        {"/feed/" + t + "/.atom", false, std::nullopt},
        {"/feed/" + t + "/4a.atom", false, std::nullopt},
        {"/feed/" + t + "/1/2.atom", false, std::nullopt},
        {"/feed/" + t + ".rss", false, std::nullopt},
        {"/feed/" + t.substr(1) + ".atom", false, std::nullopt},
        {"/feed/.atom", false, std::nullopt},
        {"/feeds/" + t + ".atom", false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = ParseFeedPath(c.path);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.path;
        if (!parsed) continue;
        EXPECT_EQ(parsed->token, t);
        EXPECT_EQ(parsed->watchId, c.watch);
        // Rebuilding from the parsed parts must give back the very path, so parsing and building
        // stay inverse for every accepted form.
        EXPECT_EQ(FeedPath(parsed->token, parsed->watchId), c.path);
    }
}

// Writing uses only the first form. Reading also accepts the two-digit-year form and the form with
// a space-padded day, and trims surrounding spaces. Trailing text or a missing time fails.
TEST(HttpDates, WritesImfFixdateAndReadsAllThreeForms) {
    EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    for (const char* form : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", " Sun, 06 Nov 1994 08:49:37 GMT "})
        EXPECT_EQ(ParseHttpDate(form), 784111777) << form;
    for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 GMT trailing", "Sun, 06 Nov 1994"})
        EXPECT_FALSE(ParseHttpDate(bad).has_value()) << bad;
}

TEST(Conditional, EtagDecidesBeforeTheDate) {
    const Validators v = ValidatorsOf("<feed/>", 1000);
    // The tag is 34 characters starting with a quote. A single added space in the body changes it,
    // so it depends on the whole text.
    EXPECT_EQ(v.etag.size(), 34u);
    EXPECT_EQ(v.etag.front(), '"');
    EXPECT_NE(v.etag, ValidatorsOf("<feed/> ", 1000).etag);
    // Among the cases, a weak W/ prefix, a member of a list and "*" all match the tag. A present
    // tag that does not match answers false even when the date alone would say not modified.
    // Without a tag, a date at or after 1000 counts as not modified, while an earlier or
    // unreadable one does not.
    const std::string later = HttpDate(2000), same = HttpDate(1000), earlier = HttpDate(999);
    struct Case {
        std::string inm, ims;
        bool notModified;
    } cases[] = {
        {"", "", false},
        {v.etag, "", true},
        {"W/" + v.etag, "", true},
        {"\"other\", " + v.etag, "", true},
        {"*", "", true},
        {"\"other\"", later, false},  // a tag that differs wins over the date
        {"", same, true},
        {"", later, true},
        {"", earlier, false},
        {"", "not a date", false},
    };
    for (const Case& c : cases) EXPECT_EQ(NotModified(v, c.inm, c.ims), c.notModified) << c.inm << " | " << c.ims;
}

// Links are read as repeated URL/Title pairs, and a URL without a title ends the reading. The
// numbered Title3 and URL3 fields are therefore never read. Tab, CR and LF each become one space,
// so "二\r\n" gives two trailing spaces, while markup is left as it is. The watch id comes from
// path 77, and packet id and found time come from the arguments.
TEST(PacketLinks, ReadsWhatThePopupShows) {
    KStrPacker p;
    p.AddBytes("type", "2");
    p.AddBytes("path", "77");
    const char* links[][2] = {{"http://a/1", "一\t<b>"}, {"http://a/2", "二\r\n"}};
    for (auto& l : links) {
        p.AddSameField("URL", l[0], 0);
        p.AddSameField("Title", l[1], 0);
    }
    p.AddSameField("URL", "http://a/3", 0);  // no title: the client stops here too
    p.AddBytes("Title3", "四");
    p.AddBytes("URL3", "http://a/4");
    auto read = LinksOfPacket(5, p.GetText(), 1234);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].href, "http://a/1");
    EXPECT_EQ(read[0].title, "一 <b>");
    EXPECT_EQ(read[1].title, "二  ");
    EXPECT_EQ(read[1].index, 1);
    EXPECT_EQ(read[1].packetId, 5u);
    EXPECT_EQ(read[1].watchId, 77u);
    EXPECT_EQ(read[1].found, 1234);

    KStrPacker noPath;
    noPath.AddBytes("type", "2");
    noPath.AddSameField("URL", "http://a/1", 0);
    noPath.AddSameField("Title", "t", 0);
    // Without a path field nothing is read, and text that has no colon yields nothing either.
    EXPECT_TRUE(LinksOfPacket(6, noPath.GetText(), 1).empty());
    EXPECT_TRUE(LinksOfPacket(6, "garbage without a colon", 1).empty());
    EXPECT_TRUE(CarriesLinks(2));
    EXPECT_TRUE(CarriesLinks(4));
    EXPECT_FALSE(CarriesLinks(12));
}

}  // namespace
}  // namespace lintara::kserver::feed
