// The white-space rules of the visible text, which need no page.

#include <gtest/gtest.h>

#include "common/pagetext/PageText.h"
#include "common/text/Utf.h"

namespace lintara::pagetext {
namespace {

TEST(NormaliseText, DropsLeadingWhiteSpaceAndShrinksRuns) {
    // Traced: in "  a   b  " the leading run is dropped, the inner run of three shrinks to one
    // space and the trailing two become one. A line break swallows the white space that follows
    // it.
    const struct { std::u16string in, out; } cases[] = {
        {u"  a   b  ", u"a b "},
        {u"a\tb", u"a\tb"},
        {u"a \t\n b", u"a b"},
        {u"a\r\n  b", u"a\r\nb"},
        {u"a\r\n\r\nb", u"a\r\nb"},
        {u"a \r\nb", u"a \nb"},  // the line feed still follows a carriage return
        {u"   ", u""},
        {u"a\u3000\u3000b", u"a\u3000b"},
        {u"a\u00A0\u00A0b", u"a\u00A0\u00A0b"},  // no-break spaces are replaced before, not here
        {u"", u""},
    };
    // The input is printed as UTF-8 so a failure is readable.
    for (const auto& c : cases) EXPECT_EQ(NormaliseText(c.in), c.out) << text::Utf16ToUtf8(c.in);
}

TEST(AppendJoined, DoesNotDoubleTheSeam) {
    // "a " joined with " b" gives "a b", since the seam keeps one space. "a\n" with " b" keeps
    // both characters, since a line feed alone does not absorb the space.
    const struct { std::u16string acc, add, out; } cases[] = {
        {u"a\r\n", u"\r\nb", u"a\r\nb"},
        {u"a ", u" b", u"a b"},
        {u"a", u" b", u"a b"},
        {u"a\n", u" b", u"a\n b"},
        {u"\ra ", u" b", u"\ra  b"},
        {u"a\r\n", u"\r", u"a\r\n\r"},
        {u"", u" b", u" b"},
        {u"a ", u"", u"a "},
    };
    for (const auto& c : cases) {
        std::u16string acc = c.acc;
        // AppendJoined changes its first argument in place.
        AppendJoined(acc, c.add);
        EXPECT_EQ(acc, c.out) << text::Utf16ToUtf8(c.acc) << "|" << text::Utf16ToUtf8(c.add);
    }
}

TEST(IsWhiteSpace, MatchesTheWideClass) {
    // Ideographic and em spaces count as white space.
    for (char16_t c : {u' ', u'\t', u'\n', u'\v', u'\f', u'\r', u'\u2003', u'\u3000'}) EXPECT_TRUE(IsWhiteSpace(c));
    // The no-break spaces and the zero character do not.
    for (char16_t c : {u'a', u'\u00A0', u'\u2007', u'\u202F', u'\0'}) EXPECT_FALSE(IsWhiteSpace(c));
}

}  // namespace
}  // namespace lintara::pagetext
