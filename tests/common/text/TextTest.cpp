/*
 * Tests the text helpers. UTF-8 and UTF-16 convert both ways, including a four-byte character and
 * the little-endian byte form. Malformed input becomes U+FFFD rather than throwing. Integer
 * parsing either takes a leading prefix or requires the whole string. Control bytes are escaped,
 * and widths count each non-ASCII character as two.
 */
#include <gtest/gtest.h>

#include "common/text/TextUtil.h"
#include "common/text/Utf.h"

using namespace lintara::text;

TEST(Utf, RoundTripsChineseAndAstralText) {
    std::string utf8 = "关注这些链接 \xF0\x9F\x98\x80 abc";
    std::u16string utf16 = Utf8ToUtf16(utf8);
    EXPECT_EQ(utf16.substr(0, 2), u"关注");
    EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
    EXPECT_EQ(LeBytesToUtf16(Utf16ToLeBytes(utf16)), utf16);
    // Little-endian: 'A' is followed by a zero high byte.
    EXPECT_EQ(Utf16ToLeBytes(u"A"), std::string("A\0", 2));
}

TEST(Utf, MalformedInputIsReplacedNotThrown) {
    EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFD" "b");
    // A lone high surrogate becomes U+FFFD, which is three bytes in UTF-8.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_FALSE(IsValidUtf8("\xC3"));
}

TEST(TextUtil, NumbersAndDigits) {
    // AtoiPrefix skips leading spaces and stops at the first non-digit, returning 0 when no digits
    // come first.
    EXPECT_EQ(AtoiPrefix("  42abc"), 42);
    EXPECT_EQ(AtoiPrefix("-7"), -7);
    EXPECT_EQ(AtoiPrefix("x"), 0);
    EXPECT_EQ(ParseInt("12"), 12);
    // ParseInt refuses any trailing character rather than taking the prefix.
    EXPECT_FALSE(ParseInt("12x").has_value());
    EXPECT_EQ(ParseUint64("18446744073709551615"), UINT64_MAX);
    EXPECT_TRUE(IsAllDigits("0123"));
    for (const char* bad : {"", "12a", "../1", "-1", " 1"}) EXPECT_FALSE(IsAllDigits(bad)) << bad;
    EXPECT_EQ(Format("%s-%d", "a", 5), "a-5");
    // The newline, 0x7F and 0x01 become \x escapes with upper-case hex, so the text cannot start a
    // line of its own.
    EXPECT_EQ(EscapeControl("name\n12:00:00 kserver forged\x7f\x01"), "name\\x0A12:00:00 kserver forged\\x7F\\x01");
    // Multi-byte UTF-8 is left as it is.
    EXPECT_EQ(EscapeControl("普通 text"), "普通 text");
}

TEST(TextUtil, CodePageWidthCountsAChineseCharacterAsTwo) {
    struct Case {
        const char* text;
        size_t width;
    } cases[] = {{"", 0}, {"abc", 3}, {"张三", 4}, {"张三丰ab", 8}, {"é", 2}, {"\xF0\x9F\x98\x80", 2}};
    for (const Case& c : cases) EXPECT_EQ(CodePageWidth(c.text), c.width) << c.text;
    // A cut never splits a character: one byte short of a Chinese character leaves it out.
    EXPECT_EQ(CutToCodePageWidth("ab张三", 5), "ab张");
    EXPECT_EQ(CutToCodePageWidth("ab张三", 6), "ab张三");
    // Width 3 leaves 1 after "ab", too little for the 2 of "张", so it is dropped.
    EXPECT_EQ(CutToCodePageWidth("ab张三", 3), "ab");
    EXPECT_EQ(CutToCodePageWidth("abc", 0), "");
}
