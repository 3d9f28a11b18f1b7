/*
 * Tests the parser for the "name:value;" text form, with an optional "(n)" length after the name
 * that lets a value hold separators and zero bytes. In ParsesTheTextForm, each input is paired
 * with Load's return code and the name-to-value map left behind. Table copies Fields into an
 * ordered map so the comparison does not depend on the order Fields gives. The other tests cover
 * reads that must stay inside the data, lookup by name, and numbered same-name fields whose read
 * counters outlive Load. They also cover SetField and round trips with the writer.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"

using lintara::KStrPacker;
using lintara::KStrPackerParser;

namespace {

// One table row. result is 0 when the parse completes and 3 when a bad name or length stops it.
// fields lists only what was kept before any stop.
struct ParseCase {
    std::string input;
    int result;
    std::map<std::string, std::string> fields;
};

std::map<std::string, std::string> Table(const KStrPackerParser& p) {
    return {p.Fields().begin(), p.Fields().end()};
}

}  // namespace

TEST(KStrPackerParser, ParsesTheTextForm) {
    // A 300-byte name makes Load return 3, and the fields read before it stay.
    const std::string longName(300, 'n');
    // Traced: in "a(3):x;y;b:2;" the length takes "x;y" past its own ";", then the next ";" closes
    // it and b parses normally. In "a:1;a:2;" the later value wins. A failing row keeps what came
    // before the failure.
    const ParseCase cases[] = {
        {"", 0, {}},
        {"a:1;b:2;", 0, {{"a", "1"}, {"b", "2"}}},
        {"a(3):x;y;b:2;", 0, {{"a", "x;y"}, {"b", "2"}}},
        {"a:;", 0, {{"a", ""}}},
        {"a(0):;b:1;", 0, {{"a", ""}, {"b", "1"}}},
        {"a:1;a:2;", 0, {{"a", "2"}}},
        {"a:xyz", 0, {{"a", "xyz"}}},
        {"na(me:xyz;", 0, {{"na", "xyz"}}},
        {"a():x;y;", 0, {{"a", "x"}}},  // empty parentheses: no length; "y;" is a trailing rest
        {"a)3(:xy;", 0, {{"a)3", "xy"}}},          // ")" before "(": no length
        {"a(2)(1):xy;", 0, {{"a(2)", "x"}, }},      // a later "(" replaces an earlier one
        {":x;", 3, {}},
        {"a:1;:x;b:2;", 3, {{"a", "1"}}},
        {"a:1;" + longName + ":v;", 3, {{"a", "1"}}},
        {"a:1;trailing", 0, {{"a", "1"}}},
        {std::string("a:1;\0b:2;", 9), 0, {{"a", "1"}}},
        {std::string("a:x\0y;b:2;", 10), 0, {{"a", std::string("x\0y;b:2;", 8)}}},
        {"a(-1):x;b:2;", 0, {{"a", "x"}, {"b", "2"}}},  // negative length counts as unknown
        {"a(50):short;", 3, {}},                       // declared length runs past the end
        {"a(99999999999999999999):x;", 3, {}},
    };
    // SCOPED_TRACE tags every failure with the input that caused it.
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.input);
        // A new parser per case, so no field carries over from an earlier row.
        KStrPackerParser p;
        EXPECT_EQ(p.Load(c.input), c.result);
        EXPECT_EQ(Table(p), c.fields);
    }
}

TEST(KStrPackerParser, LengthIsNeverReadPastTheData) {
    // The declared length would cover bytes beyond the view; those bytes must not appear.
    std::string backing = "a(6):xyz;SECRET";
    KStrPackerParser p;
    // Only 9 bytes, "a(6):xyz;", are handed over, and the 6 declared bytes after ":" would reach
    // past them. Load returns 3 and keeps no field a.
    EXPECT_EQ(p.Load(static_cast<int>(9), backing.data()), 3);
    EXPECT_FALSE(p.Has("a"));
}

TEST(KStrPackerParser, LoadWithLengthZeroReadsToTheTerminator) {
    KStrPackerParser p;
    // A length of 0 means the data runs to its zero terminator.
    EXPECT_EQ(p.Load(0, "a:1;b:2;"), 0);
    EXPECT_EQ(p.FieldOr("b"), "2");
}

TEST(KStrPackerParser, GetFieldReportsMissingAndEmpty) {
    KStrPackerParser p;
    p.Load("a:;b:xy;");
    const char* v = nullptr;
    int len = -1;
    // GetField returns 0 for a present field, even an empty one with length 0, and -2 for a
    // missing one. Null output pointers are accepted.
    EXPECT_EQ(p.GetField("a", &v, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(p.GetField("b", &v, &len), 0);
    EXPECT_STREQ(v, "xy");
    EXPECT_EQ(len, 2);
    EXPECT_EQ(p.GetField("c", &v, &len), -2);
    EXPECT_EQ(p.GetField("b", nullptr, nullptr), 0);
    const char *a = nullptr, *b = nullptr, *c = nullptr;
    // GetFields returns how many names were found: a and b, not c, gives 2.
    EXPECT_EQ(p.GetFields({{"a", &a}, {"c", &c}, {"b", &b}}), 2);
    EXPECT_STREQ(b, "xy");
    // The count stops at the entry with a null output, so only a is counted, giving 1.
    EXPECT_EQ(p.GetFields({{"a", &a}, {"b", nullptr}, {"b", &b}}), 1);
}

TEST(KStrPackerParser, SameFieldRoundTripAndCountersSurviveLoad) {
    KStrPacker w;
    // The writer numbers these PathId0, PathId1 and PathId2.
    for (const char* v : {"7", "8", "9"}) w.AddSameField("PathId", v, 0);
    KStrPackerParser p;
    ASSERT_EQ(p.Load(w.GetText()), 0);
    // The reset sets this base name's counter to 0, so reads begin at PathId0.
    p.ResetSameField("PathId");
    const char* v = nullptr;
    for (const char* want : {"7", "8", "9"}) {
        ASSERT_EQ(p.GetSameField("PathId", &v, nullptr), 0);
        EXPECT_STREQ(v, want);
    }
    // Returns 1 once the next numbered field is absent.
    EXPECT_EQ(p.GetSameField("PathId", &v, nullptr), 1);
    EXPECT_EQ(p.GetSameField("PathId", &v, nullptr), 1);  // counter unchanged on a miss

    // Load keeps the counters: without a reset the next read continues at 3.
    p.Load(w.GetText());
    EXPECT_EQ(p.GetSameField("PathId", &v, nullptr), 1);
    p.ResetSameField("PathId");
    EXPECT_EQ(p.GetSameField("PathId", &v, nullptr), 0);
    EXPECT_STREQ(v, "7");

    // An unknown base name starts at 0.
    p.Load("Name0:a;Name1:b;Id0:5;");
    const char *name = nullptr, *id = nullptr;
    // Name0 and Id0 are both present, giving 2. The next call finds Name1 but no Id1, giving 1.
    EXPECT_EQ(p.GetSameFields({{"Name", &name}, {"Id", &id}}), 2);
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(p.GetSameFields({{"Name", &name}, {"Id", &id}}), 1);
    EXPECT_STREQ(name, "b");
}

TEST(KStrPackerParser, SetFieldReplacesOrAdds) {
    KStrPackerParser p;
    p.Load("a:1;");
    p.SetField("a", "long value", 3);  // replacing takes the zero-terminated text
    p.SetField("b", "xyz", 2);         // adding honours the length
    // A length of 0 takes the whole zero-terminated text.
    p.SetField("c", "abc", 0);
    EXPECT_EQ(p.FieldOr("a"), "long value");
    EXPECT_EQ(p.FieldOr("b"), "xy");
    EXPECT_EQ(p.FieldOr("c"), "abc");
}

TEST(KStrPackerParser, CopyToWritesNamesInByteOrderWithLengths) {
    KStrPackerParser p;
    p.Load("b:2;a:1;e:;\xC3\xA9:x;Z:9;");
    KStrPacker w;
    // Non-empty values are written with their "(n)" length and the empty one without, matching the
    // writer's rule for length 0.
    p.CopyTo(w);
    // Names compare as unsigned bytes: "Z" < "a" < "b" < "e" < "\xC3\xA9".
    EXPECT_EQ(w.GetText(), "Z(1):9;a(1):1;b(1):2;e:;\xC3\xA9(1):x;");
}

TEST(KStrPackerParser, WriterOutputParsesBackExactly) {
    KStrPacker w;
    // A zero byte, both separators, both parentheses and a high byte must all survive through the
    // length part.
    std::string binary("\0;:()\xff", 6);
    w.AddBytes("bin", binary);
    w.AddField("plain", "text", 0, 1);
    w.AddSameField("L", "x;y", 0);
    KStrPackerParser p;
    ASSERT_EQ(p.Load(w.GetText()), 0);
    EXPECT_EQ(p.FieldOr("bin"), binary);
    EXPECT_EQ(p.FieldOr("plain"), "text");
    EXPECT_EQ(p.FieldOr("L0"), "x;y");
}
