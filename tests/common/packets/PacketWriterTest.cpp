/*
 * Tests the writer that builds "name:value;" text. It checks when the "(n)" length part is written
 * and how same-name fields are numbered per base name. It checks where AddFields stops and that
 * TakeText leaves the writer empty. FailingPacker drives the base class's AddSameField through an
 * AddField that fails on demand, so the test can show when the per-name counter moves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/packets/KStrPacker.h"

using lintara::KStrPacker;

TEST(KStrPacker, AddFieldWritesLengthPartOnlyForNonZeroLength) {
    KStrPacker p;
    p.AddField("n", "", 0, 1);
    p.AddField("n", "abc", 3, 1);
    // With a length of 0 the value is written as it stands, without a "(n)" part.
    p.AddField("idUser", "1234", 0, 0);
    EXPECT_EQ(p.GetText(), "n:;n(3):abc;idUser:1234;");
}

TEST(KStrPacker, LengthPartCarriesSeparatorsAndZeroBytes) {
    KStrPacker p;
    std::string value("a;b:\0c", 6);
    p.AddBytes("v", value);
    EXPECT_EQ(p.GetText(), std::string("v(6):a;b:\0c;", 12));
}

TEST(KStrPacker, AddSameFieldNumbersPerBaseName) {
    KStrPacker p;
    for (int i = 0; i < 3; ++i) p.AddSameField("PathId", "7", 0);
    p.AddSameField("Name", "", 0);
    // The length 1 cuts "xy" to "x", and PathId continues at 3 whatever other names came between.
    p.AddSameField("PathId", "xy", 1);
    EXPECT_EQ(p.GetText(), "PathId0(1):7;PathId1(1):7;PathId2(1):7;Name0:;PathId3(1):x;");
}

TEST(KStrPacker, AddFieldsStopsAtFirstNullNameOrValue) {
    KStrPacker p;
    // Nothing after the null value is written, not even c.
    p.AddFields({{"a", "1"}, {"b", nullptr}, {"c", "3"}});
    EXPECT_EQ(p.GetText(), "a:1;");
    KStrPacker q;
    lintara::FieldPair list[] = {{"x", "1"}, {"y", "2"}, {nullptr, "3"}, {"z", "4"}};
    q.AddFields(list);
    EXPECT_EQ(q.GetText(), "x:1;y:2;");
}

TEST(KStrPacker, TakeTextEmptiesTheWriter) {
    KStrPacker p;
    p.AddField("a", "1", 0, 1);
    EXPECT_EQ(p.TakeText(), "a:1;");
    EXPECT_TRUE(p.GetText().empty());
}

// A writer whose AddField fails, as a form writer can; it records the names it was given.
class FailingPacker : public lintara::KBasePacker {
public:
    // Records each generated name and fails while fail is set, letting the test see which numbered
    // name each call tried.
    int AddField(const char* name, const char*, int, int) override {
        names.push_back(name);
        return fail ? 1 : 0;
    }
    bool fail = true;
    std::vector<std::string> names;
};

TEST(KBasePacker, FailedAddSameFieldKeepsCounter) {
    FailingPacker p;
    EXPECT_EQ(p.AddSameField("x", "v", 0), 1);
    p.fail = false;
    EXPECT_EQ(p.AddSameField("x", "v", 0), 0);
    EXPECT_EQ(p.AddSameField("x", "v", 0), 0);
    // The failed first call leaves the counter at 0, so x0 is tried again before x1.
    EXPECT_EQ(p.names, (std::vector<std::string>{"x0", "x0", "x1"}));
}
