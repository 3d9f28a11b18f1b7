#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "common/packets/KResponseParser.h"
#include "common/packets/KStrPackerParser.h"
#include "common/sqlite/Sqlite.h"
#include "kserver/CheckProtocol.h"
#include "kserver/CommandHandler.h"
#include "kserver/Credentials.h"
#include "kserver/PageChecker.h"
#include "kserver/PushBacklog.h"
#include "kserver/PushHub.h"
#include "kserver/RequestLimits.h"
#include "kserver/ResponseTable.h"
#include "kserver/ServiceConstants.h"
#include "kserver/ServiceStore.h"

using namespace lintara::kserver;

TEST(ResponseTable, EveryValueReadsBackUnchanged) {
    const std::pair<std::string, std::string> rows[] = {
        {"Result", "0"},
        {"Empty", ""},
        {"Data", "PathId0(1):7;Name0(6):\xE6\x96\xB0\xE9\x97\xBB;"},
        {"Markup", "<b>x</b></td><td>y"},
        {"Zero", std::string("a\0b", 3)},
        {"Amp", "a&b>c"},
    };
    ResponseTable table;
    for (const auto& [name, value] : rows) table.Add(name, value);
    lintara::KResponseParser parser;
    ASSERT_EQ(parser.Load(table.Html()), 0);
    for (const auto& [name, value] : rows) {
        SCOPED_TRACE(name);
        auto field = parser.Field(name);
        ASSERT_TRUE(field.has_value());
        EXPECT_EQ(std::string(*field), value);
    }
    EXPECT_EQ(parser.Fields().size(), std::size(rows));
}

TEST(MoneyText, ShowsCentsWithTwoDecimalsAndOneSign) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0.00"}, {5, "0.05"}, {1050, "10.50"}, {-5, "-0.05"}, {-150, "-1.50"}};
    for (const auto& [cents, text] : cases) EXPECT_EQ(MoneyText(cents), text) << cents;
}

TEST(Credentials, PasswordFormIsBytesOneToFourteenOfMd5InUpperHex) {
    EXPECT_EQ(PasswordForm(""), "1D8CD98F00B204E9800998ECF842");    // MD5 d41d8cd9...
    EXPECT_EQ(PasswordForm("abc"), "0150983CD24FB0D6963F7D28E17F");  // MD5 900150983cd24fb0...
}

TEST(Credentials, StoredPasswordIsSaltedAndVerifies) {
    auto a = HashPasswordForm("1D8CD98F00B204E9800998ECF842");
    auto b = HashPasswordForm("1D8CD98F00B204E9800998ECF842");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->salt, b->salt);
    EXPECT_NE(a->hash, b->hash);
    EXPECT_EQ(a->hash.size(), 32u);
    EXPECT_TRUE(VerifyPasswordForm(*a, "1D8CD98F00B204E9800998ECF842"));
    EXPECT_FALSE(VerifyPasswordForm(*a, "1D8CD98F00B204E9800998ECF843"));
    EXPECT_FALSE(VerifyPasswordForm(*a, ""));
}

TEST(Credentials, RandomTextUsesOnlyItsAlphabet) {
    std::string digits = RandomDigits(200);
    ASSERT_EQ(digits.size(), 200u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(RandomAlnum(10), RandomAlnum(10));
}

class StoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("kserver-store-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "service.db").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    std::string path_;
};

TEST_F(StoreFile, KeepsAccountsAcrossReopenAndRefusesANewerSchema) {
    uint64_t id = 0;
    {
        ServiceStore store;
        std::string error;
        ASSERT_TRUE(store.Open(path_, &error)) << error;
        auto pw = HashPasswordForm("FORM");
        auto created = store.CreateAccount(*pw, 1000);
        ASSERT_TRUE(created);
        id = *created;
    }
    {
        ServiceStore store;
        std::string error;
        ASSERT_TRUE(store.Open(path_, &error)) << error;
        auto account = store.FindAccount(id);
        ASSERT_TRUE(account);
        EXPECT_TRUE(VerifyPasswordForm(account->password, "FORM"));
        EXPECT_EQ(account->li, 6);
        EXPECT_EQ(account->liiStart, 1000);
    }
    {
        lintara::sqlite::SqliteDatabase db;
        ASSERT_TRUE(db.Open(path_, 1000));
        ASSERT_TRUE(db.Exec("PRAGMA user_version = 99"));
    }
    ServiceStore store;
    std::string error;
    EXPECT_FALSE(store.Open(path_, &error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST_F(StoreFile, RaisingTheLimitCreditsTheUnusedPaidPeriod) {
    ServiceStore store;
    ASSERT_TRUE(store.Open(path_, nullptr));
    const int64_t now = 1'700'000'000;
    struct Case {
        int64_t start;
        int days, count;     // the running period
        int newCount, newDays;
        int64_t balance;
        int result;
        int64_t cost;        // cents
    };
    const Case cases[] = {
        {now - 5 * 86400, 10, 10, 10, 5, 1000, 0, 0},    // 5 days of 10 left: the credit pays it all
        {now - 5 * 86400, 10, 10, 10, 10, 1000, 0, 400}, // 5 more days of 10 watches at 0.08
        {0, 0, 0, 3, 10, 1000, 0, 240},                  // no period: days x count x price
        {0, 0, 0, 10, 5, 399, 1201, 400},                // balance 3.99 against 4.00
        {0, 0, 0, 1, 301, 100000, 1, 0},                 // more than 300 days
        {0, 0, 0, 0, 5, 100000, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newCount * 1000 + c.newDays);
        auto id = store.CreateAccount(*HashPasswordForm("F"), now);
        ASSERT_TRUE(id);
        ASSERT_TRUE(store.SetQuota(*id, c.start, c.days, c.count));
        ASSERT_TRUE(store.SetBalance(*id, c.balance));
        RaiseOutcome out = store.RaiseLimit(*id, c.newCount, c.newDays, now);
        EXPECT_EQ(out.result, c.result);
        auto account = store.FindAccount(*id);
        if (c.result == 0) {
            EXPECT_EQ(out.costCents, c.cost);
            EXPECT_EQ(account->balanceCents, c.balance - c.cost);
            EXPECT_EQ(account->Limit(now), 6 + c.newCount);
        } else {
            EXPECT_EQ(account->balanceCents, c.balance);
        }
    }
}

TEST(ServiceStore, KeepsEachUsersBacklogBounded) {
    ServiceStore store;
    ASSERT_TRUE(store.Open(":memory:", nullptr));
    ASSERT_TRUE(store.AppendPacket(2, 3, "type:3;", 0));
    for (int i = 0; i < 2500; ++i) ASSERT_TRUE(store.AppendPacket(1, 2, "type:2;n:" + std::to_string(i) + ";", 0));
    auto kept = store.PacketsAfter(1, 0, 5000);
    EXPECT_LE(kept.size(), 2000u + 64u);
    EXPECT_GE(kept.size(), 2000u);
    EXPECT_EQ(kept.back().body, "type:2;n:2499;");
    EXPECT_EQ(store.PacketsAfter(2, 0, 10).size(), 1u);  // other users keep theirs
}

TEST_F(StoreFile, DatabasesOfEarlierSchemasAreMigrated) {
    struct Case {
        int version;
        const char* undo;  // takes a current database back to that schema
    };
    const Case cases[] = {
        {1, "DROP TABLE path_links; DROP TABLE checked_paths;"
            " ALTER TABLE accounts DROP COLUMN push_acked; ALTER TABLE watches DROP COLUMN over_quota;"},
        {2, "DROP TABLE path_links; DROP TABLE checked_paths; ALTER TABLE accounts DROP COLUMN push_acked;"},
        {3, "DROP TABLE path_links; DROP TABLE checked_paths;"},
        {4, "DROP INDEX path_links_check; ALTER TABLE path_links DROP COLUMN last_check;"
            " ALTER TABLE checked_paths DROP COLUMN checks;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::filesystem::remove(path_);
        uint64_t old = 0;
        {
            ServiceStore store;
            ASSERT_TRUE(store.Open(path_, nullptr));
            old = store.CreateAccount(*HashPasswordForm("F"), 0).value_or(0);
            ASSERT_NE(old, 0u);
        }
        {
            lintara::sqlite::SqliteDatabase db;
            ASSERT_TRUE(db.Open(path_, 1000));
            ASSERT_TRUE(db.Exec(std::string(c.undo) + " PRAGMA user_version = " + std::to_string(c.version) + ";"));
        }
        ServiceStore store;
        std::string error;
        ASSERT_TRUE(store.Open(path_, &error)) << error;
        auto account = store.FindAccount(old);  // the account written before survives
        ASSERT_TRUE(account);
        EXPECT_EQ(account->pushAcked, 0u);
        EXPECT_TRUE(store.RecordLogin(old, "check", "127.0.0.1", std::nullopt));
        EXPECT_TRUE(store.EnforceQuota(old, 0).Empty());  // reads over_quota
        EXPECT_TRUE(store.RecordCheckedLinks("path", {{"http://a/", "A"}}, false, 0));
        lintara::sqlite::SqliteDatabase db;
        ASSERT_TRUE(db.Open(path_, 1000));
        lintara::sqlite::SqliteStatement version(db, "PRAGMA user_version");
        ASSERT_TRUE(version.NextRow());
        EXPECT_EQ(version.ColumnInt64(0), 5);
    }
}

TEST(ServiceStore, ALoginWithoutLastIdResumesAfterTheNewestOneAnyLoginReported) {
    ServiceStore store;
    ASSERT_TRUE(store.Open(":memory:", nullptr));
    auto user = store.CreateAccount(*HashPasswordForm("F"), 0);
    ASSERT_TRUE(user);
    std::vector<uint64_t> ids;
    for (int i = 0; i < 5; ++i) ids.push_back(*store.AppendPacket(*user, 2, "type:2;", 0));
    struct Step {
        std::optional<uint64_t> lastId;  // what the login reports
        uint64_t pushFrom, acked;        // where delivery starts, what is acknowledged after it
    };
    const Step steps[] = {
        {std::nullopt, 0, 0},          // never acknowledged: everything
        {ids[2], ids[2], ids[2]},
        {std::nullopt, ids[2], ids[2]},  // not the newest packet
        {ids[0], ids[0], ids[2]},      // an older lastId is served, but lowers nothing
        {std::nullopt, ids[2], ids[2]},
        {ids[4] + 1000, ids[4], ids[4]},  // beyond the newest: capped
        {std::nullopt, ids[4], ids[4]},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(store.RecordLogin(*user, "check", "127.0.0.1", steps[i].lastId));
        auto account = store.FindAccount(*user);
        EXPECT_EQ(account->pushFrom, steps[i].pushFrom);
        EXPECT_EQ(account->pushAcked, steps[i].acked);
    }
}

TEST(ServiceStore, SurplusWatchesAreSwitchedOffNewestFirstThenDeletedAfterTheGraceDays) {
    ServiceStore store;
    ASSERT_TRUE(store.Open(":memory:", nullptr));
    const int64_t day = 86400, start = 1'700'000'000;
    auto user = store.CreateAccount(*HashPasswordForm("F"), start);
    ASSERT_TRUE(user);
    ASSERT_TRUE(store.SetQuota(*user, start, 10, 2));  // 6 + 2 for ten days, then 5 grace days
    std::vector<uint64_t> ids;
    for (int i = 0; i < 8; ++i) {
        Watch w;
        w.userId = *user;
        w.pathPlain = "path" + std::to_string(i);
        auto added = store.AddWatch(w, start);
        ASSERT_TRUE(added);
        ASSERT_EQ(added->result, 0);
        ids.push_back(added->id);
    }
    auto states = [&] {
        std::vector<int> out;
        for (const Watch& w : store.Watches(*user)) out.push_back(w.state);
        return out;
    };
    EXPECT_TRUE(store.EnforceQuota(*user, start + 9 * day).Empty());

    QuotaChanges lapsed = store.EnforceQuota(*user, start + 11 * day);
    EXPECT_EQ(lapsed.switched, (std::vector<std::pair<uint64_t, bool>>{{ids[6], false}, {ids[7], false}}));
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0, 0, 2, 2}));
    EXPECT_TRUE(store.EnforceQuota(*user, start + 11 * day).Empty());  // nothing new

    ASSERT_TRUE(store.DeleteWatches(*user, {ids[0]}));  // one fewer: the older surplus comes back
    QuotaChanges back = store.EnforceQuota(*user, start + 12 * day);
    EXPECT_EQ(back.switched, (std::vector<std::pair<uint64_t, bool>>{{ids[6], true}}));
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0, 0, 2}));

    QuotaChanges gone = store.EnforceQuota(*user, start + 16 * day);
    EXPECT_EQ(gone.removed, (std::vector<uint64_t>{ids[7]}));
    EXPECT_EQ(store.Watches(*user).size(), 6u);
}

TEST(CheckProtocol, JobsAndResultsCrossInFramesWithAnyBytes) {
    CheckJob job{7, "http://h/list?a=1;b=2", "q=x:y;z", 3, "#document///0/0/0/0,A/i;d/c:l/0/0/1/1,"};
    std::string stream = Frame(EncodeJob(job)) + Frame(EncodeResult({7, true, "", {{"http://h/1", "a;b"}, {"h2", ""}}}));
    bool broken = false;
    auto first = TakeFrame(stream, &broken);
    ASSERT_TRUE(first);
    auto back = DecodeJob(*first);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, 7u);
    EXPECT_EQ(back->url, job.url);
    EXPECT_EQ(back->body, job.body);
    EXPECT_EQ(back->method, 3);
    EXPECT_EQ(back->pathContent, job.pathContent);
    auto second = TakeFrame(stream, &broken);
    ASSERT_TRUE(second);
    auto result = DecodeResult(*second);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->links, (std::vector<CheckLink>{{"http://h/1", "a;b"}, {"h2", ""}}));
    EXPECT_TRUE(stream.empty());

    std::string partial = Frame("id:1;ok:0;").substr(0, 12);
    EXPECT_FALSE(TakeFrame(partial, &broken));
    EXPECT_FALSE(broken);
    std::string garbage = "0000zz00id:1;";
    EXPECT_FALSE(TakeFrame(garbage, &broken));
    EXPECT_TRUE(broken);
    std::string huge = "ffffffff";
    EXPECT_FALSE(TakeFrame(huge, &broken));
    EXPECT_TRUE(broken);
    EXPECT_FALSE(DecodeResult("ok:1;"));  // no id
}

TEST(CheckProtocol, IndexUrlSplitsAtTheFormBodyAndHostsDropPortAndCase) {
    EXPECT_EQ(SplitIndexUrl("http://h/s.php~!`*q=1&r=2"), std::make_pair(std::string("http://h/s.php"), std::string("q=1&r=2")));
    EXPECT_EQ(SplitIndexUrl("http://h/list"), std::make_pair(std::string("http://h/list"), std::string()));
    const std::pair<const char*, const char*> hosts[] = {
        {"http://News.Example:8080/a", "news.example"}, {"https://u:p@h.org?x", "h.org"},
        {"http://[::1]:80/", "[::1]"},                 {"http://127.0.0.2", "127.0.0.2"},
        {"file:///etc/passwd", ""},                      {"no address", ""},
    };
    for (auto [url, host] : hosts) EXPECT_EQ(HostOf(url), host) << url;
}

namespace {
// A watch of `owner` on the deciphered path `path`; its id (0, and a failure, when refused).
uint64_t AddWatchOn(ServiceStore& store, uint64_t owner, const std::string& path, int64_t now) {
    Watch w;
    w.userId = owner;
    w.pathPlain = path;
    auto added = store.AddWatch(w, now);
    EXPECT_TRUE(added && added->result == 0) << path;
    return added ? added->id : 0;
}
}  // namespace

TEST(ServiceStore, APageThatKeepsFailingKeepsItsWatchesOffThroughQuotaChangesAndNewWatches) {
    ServiceStore store;
    ASSERT_TRUE(store.Open(":memory:", nullptr));
    const int64_t day = 86400, start = 1'700'000'000;
    auto user = store.CreateAccount(*HashPasswordForm("F"), start);
    auto other = store.CreateAccount(*HashPasswordForm("G"), start);
    ASSERT_TRUE(user && other);
    ASSERT_TRUE(store.SetQuota(*user, start, 1, 1));  // 6 + 1 for one day
    auto add = [&](uint64_t owner, const std::string& path) { return AddWatchOn(store, owner, path, start); };
    for (int i = 0; i < 6; ++i) add(*user, "other" + std::to_string(i));
    const uint64_t down = add(*user, "down");  // the newest: surplus once the paid day is over
    auto stateOf = [&](uint64_t id) { return store.FindWatch(id).value_or(Watch{}).state; };
    ASSERT_TRUE(store.RecordCheckedLinks("down", {{"http://h/1", "one"}}, false, start));

    EXPECT_TRUE(store.RecordCheckFailure("down", start + 10, day).empty());
    auto off = store.RecordCheckFailure("down", start + 10 + day, day);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].id, down);
    EXPECT_EQ(stateOf(down), 2);
    EXPECT_TRUE(store.RecordCheckFailure("down", start + 11 + day, day).empty()) << "reported once";

    // Over the limit and back within it: still off, and not reported as switched on.
    EXPECT_EQ(store.EnforceQuota(*user, start + 2 * day).switched,
              (std::vector<std::pair<uint64_t, bool>>{{down, false}}));
    ASSERT_TRUE(store.SetQuota(*user, start + 2 * day, 5, 1));
    EXPECT_TRUE(store.EnforceQuota(*user, start + 2 * day).Empty());
    EXPECT_EQ(stateOf(down), 2);

    // A watch added to the path while it is off goes off at the next failure.
    const uint64_t late = add(*other, "down");
    auto lateOff = store.RecordCheckFailure("down", start + 3 * day, day);
    ASSERT_EQ(lateOff.size(), 1u);
    EXPECT_EQ(lateOff[0].id, late);

    // The page loads again: both come back on, and only the new link is fresh.
    auto back =
        store.RecordCheckedLinks("down", {{"http://h/2", "two"}, {"http://h/1", "one"}}, false, start + 4 * day);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->firstCheck);
    EXPECT_EQ(back->fresh, (std::vector<CheckLink>{{"http://h/2", "two"}}));
    EXPECT_EQ(back->switchedOn.size(), 2u);
    EXPECT_EQ(stateOf(down), 0);
    EXPECT_EQ(stateOf(late), 0);
}

TEST(ServiceStore, WhatTheCheckerKnowsOfAPathGoesWithItsLastWatch) {
    ServiceStore store;
    ASSERT_TRUE(store.Open(":memory:", nullptr));
    const int64_t start = 1'700'000'000;
    auto first = store.CreateAccount(*HashPasswordForm("F"), start);
    auto second = store.CreateAccount(*HashPasswordForm("G"), start);
    ASSERT_TRUE(first && second);
    auto add = [&](uint64_t owner, const std::string& path) { return AddWatchOn(store, owner, path, start); };
    const uint64_t mine = add(*first, "news"), theirs = add(*second, "news"), elsewhere = add(*first, "bbs");
    ASSERT_TRUE(store.RecordCheckedLinks("news", {{"http://h/1", "one"}}, false, start));
    ASSERT_TRUE(store.RecordCheckedLinks("bbs", {{"http://b/1", "eins"}}, false, start));
    auto recheck = [&](const std::string& path, const std::string& href) {
        auto r = store.RecordCheckedLinks(path, {{href, "x"}, {"http://h/1", "one"}, {"http://b/1", "eins"}}, false,
                                          start + 60);
        EXPECT_TRUE(r.has_value());
        return r.value_or(CheckedLinks{});
    };

    // One of two watchers goes: the path is still known, only the new link is fresh.
    ASSERT_TRUE(store.DeleteWatches(*first, {mine}));
    CheckedLinks kept = recheck("news", "http://h/2");
    EXPECT_FALSE(kept.firstCheck);
    EXPECT_EQ(kept.fresh.size(), 2u);  // h/2 and b/1, never seen on this path

    // The last one goes: a later watch of the path starts afresh and is not told of links that
    // came while nobody watched. The other path keeps what it knows.
    ASSERT_TRUE(store.DeleteWatches(*second, {theirs}));
    add(*second, "news");
    CheckedLinks fresh = recheck("news", "http://h/3");
    EXPECT_TRUE(fresh.firstCheck);
    EXPECT_TRUE(fresh.fresh.empty());
    EXPECT_FALSE(recheck("bbs", "http://b/2").firstCheck);
    EXPECT_TRUE(store.FindWatch(elsewhere).has_value());
}

namespace {

std::vector<CheckLink> Links(const std::string& tag, int first, int count) {
    std::vector<CheckLink> links;
    for (int i = first; i < first + count; ++i)
        links.push_back({"http://h/" + tag + std::to_string(i), tag + std::to_string(i)});
    return links;
}

// The (URL) items of the account's stored link packets, packet by packet.
std::vector<std::vector<std::string>> LinkPackets(ServiceStore& store, uint64_t user) {
    std::vector<std::vector<std::string>> out;
    for (const StoredPacket& p : store.PacketsAfter(user, 0, 1000)) {
        if (p.type != pushed::kNewLinks) continue;
        lintara::KStrPackerParser packet;
        EXPECT_EQ(packet.Load(p.body), 0);
        out.emplace_back();
        for (int i = 0; auto url = packet.Field("URL" + std::to_string(i)); ++i) out.back().emplace_back(*url);
    }
    return out;
}

}  // namespace

TEST(ServiceStore, AChecksLinksAndItsPacketsAreStoredTogetherOrNotAtAll) {
    ServiceStore store;
    ASSERT_TRUE(store.Open(":memory:", nullptr));
    PushHub hub(store);
    PageChecker checker(store, hub, PageCheckerOptions{}, nullptr);
    const int64_t start = 1'700'000'000;
    const uint64_t a = store.CreateAccount(*HashPasswordForm("A"), start).value_or(0);
    const uint64_t b = store.CreateAccount(*HashPasswordForm("B"), start).value_or(0);
    AddWatchOn(store, a, "news", start);
    AddWatchOn(store, b, "news", start);
    CheckTarget target;
    target.pathPlain = "news";
    target.url = "http://h/news";
    checker.Record(target, {1, true, "", Links("old", 0, 2)});  // the first check records

    // The service fails after it wrote the check's packets and before its commit.
    CheckPackets failing;
    failing.newLinks = [](const Watch&, const std::vector<CheckLink>&) { return std::vector<std::string>{"type:2;"}; };
    failing.beforeCommit = [](const CheckedLinks& checked) { return checked.fresh.empty(); };
    std::vector<CheckLink> page = Links("new", 0, 1);
    for (const CheckLink& l : Links("old", 0, 2)) page.push_back(l);
    EXPECT_FALSE(store.RecordCheckedLinks("news", page, false, start + 60, failing));
    EXPECT_TRUE(store.PacketsAfter(a, 0, 10).empty());
    EXPECT_TRUE(store.PacketsAfter(b, 0, 10).empty());

    // The next check finds the link new again and tells each watcher once.
    checker.Record(target, {2, true, "", page});
    checker.Record(target, {3, true, "", page});
    for (uint64_t user : {a, b})
        EXPECT_EQ(LinkPackets(store, user), std::vector<std::vector<std::string>>{{"http://h/new0"}}) << user;
}

TEST(ServiceStore, ManyNewLinksAtOnceAreToldInPacketsOfBoundedSize) {
    ServiceStore store;
    ASSERT_TRUE(store.Open(":memory:", nullptr));
    PushHub hub(store);
    PageChecker checker(store, hub, PageCheckerOptions{}, nullptr);
    const uint64_t user = store.CreateAccount(*HashPasswordForm("A"), 0).value_or(0);
    AddWatchOn(store, user, "long", 0);
    CheckTarget target;
    target.pathPlain = "long";
    checker.Record(target, {1, true, "", Links("a", 0, 1)});
    const int fresh = 2 * kMaxItemsPerPacket + 200;
    checker.Record(target, {2, true, "", Links("b", 0, fresh)});
    std::vector<size_t> sizes;
    std::vector<std::string> all;
    for (const auto& packet : LinkPackets(store, user)) {
        sizes.push_back(packet.size());
        all.insert(all.end(), packet.begin(), packet.end());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{kMaxItemsPerPacket, kMaxItemsPerPacket, 200}));
    std::vector<std::string> expected;
    for (const CheckLink& l : Links("b", 0, fresh)) expected.push_back(l.href);
    EXPECT_EQ(all, expected);  // every one, once, in page order
}

TEST_F(StoreFile, APageLongerThanWhatIsKeptNeverAnnouncesALinkItStillShows) {
    ServiceStore store;
    ASSERT_TRUE(store.Open(path_, nullptr));
    const uint64_t user = store.CreateAccount(*HashPasswordForm("A"), 0).value_or(0);
    AddWatchOn(store, user, "long", 0);
    auto rows = [&] {
        lintara::sqlite::SqliteDatabase db;
        EXPECT_TRUE(db.Open(path_, 1000));
        lintara::sqlite::SqliteStatement count(db, "SELECT COUNT(*) FROM path_links");
        return count.NextRow() ? count.ColumnInt64(0) : -1;
    };
    const int n = kMaxLinksPerPath + 300;
    auto page = [](std::vector<CheckLink> top, std::vector<CheckLink> rest) {
        top.insert(top.end(), rest.begin(), rest.end());
        return top;
    };
    struct Step {
        const char* name;
        std::vector<CheckLink> links;
        std::vector<CheckLink> fresh;
        int64_t rows;  // what is kept: the page, and of the links gone from it the newest few
    } steps[] = {
        {"first", Links("a", 0, n), {}, n},
        {"the same page", Links("a", 0, n), {}, n},
        {"two new on top, a hundred gone", page(Links("x", 0, 2), Links("a", 100, n - 100)), Links("x", 0, 2), n + 2},
        {"a page of others", Links("b", 0, n), Links("b", 0, n), n + kMaxLinksPerPath},
        {"some gone come back", page(Links("b", 0, n), Links("a", n - 10, 10)), {}, n + kMaxLinksPerPath},
    };
    int64_t now = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto checked = store.RecordCheckedLinks("long", step.links, false, now += 60);
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->fresh, step.fresh);
        EXPECT_EQ(rows(), step.rows);
    }
}

TEST(PushBacklog, ABatchCarriesAtMostItsItemsAndNamesThePacketOfEachItem) {
    auto links = [](uint64_t id, int items) {
        std::string body = "type:2;path:7;";
        for (int i = 0; i < items; ++i)
            body += "URL" + std::to_string(i) + ":u" + std::to_string(id) + "." + std::to_string(i) + ";Title" +
                    std::to_string(i) + ":t;";
        return StoredPacket{id, pushed::kNewLinks, body, 0};
    };
    const std::set<uint64_t> watches = {7};
    struct Case {
        const char* name;
        std::vector<StoredPacket> stored;
        uint64_t covered;
        bool done;
        std::vector<std::string> packetIds;  // of the items, in order
    } cases[] = {
        {"up to the bound", {links(1, 3), links(2, 3), links(3, 5)}, 2, false, {"1", "1", "1", "2", "2", "2"}},
        {"the rest", {links(3, 5)}, 3, true, {"3", "3", "3", "3", "3"}},
        {"one packet beyond the bound goes alone", {links(4, 9), links(5, 1)}, 4, false,
         {"4", "4", "4", "4", "4", "4", "4", "4", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BacklogBatch batch = FoldBacklog(c.stored, 200, c.stored.back().id, watches, 50, /*maxItems=*/6);
        EXPECT_EQ(batch.covered, c.covered);
        EXPECT_EQ(batch.done, c.done);
        ASSERT_EQ(batch.packets.size(), 1u);
        lintara::KStrPackerParser offline;
        ASSERT_EQ(offline.Load(batch.packets[0]), 0);
        EXPECT_EQ(offline.Field("lastId").value_or(""), std::to_string(c.covered));
        std::vector<std::string> ids;
        for (int i = 0; auto id = offline.Field("PacketId" + std::to_string(i)); ++i) ids.emplace_back(*id);
        EXPECT_EQ(ids, c.packetIds);
    }
}

TEST(RequestLimits, EachAddressGetsItsCountPerWindowAndAFreshOneAfter) {
    auto now = std::chrono::steady_clock::time_point{};
    RequestLimitOptions o;
    o.registrationsPerWindow = 3;
    o.crashReportsPerWindow = 1;
    o.feedbackPerWindow = 0;  // no limit
    o.window = std::chrono::seconds(60);
    RequestLimits limits(o, [&] { return now; });
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limits.Admit(LimitedRequest::kRegistration, "198.51.100.7")) << i;
    EXPECT_FALSE(limits.Admit(LimitedRequest::kRegistration, "198.51.100.7"));
    EXPECT_FALSE(limits.Admit(LimitedRequest::kRegistration, "::ffff:198.51.100.7")) << "the same caller on IPv6";
    EXPECT_TRUE(limits.Admit(LimitedRequest::kRegistration, "198.51.100.8")) << "another address";
    EXPECT_TRUE(limits.Admit(LimitedRequest::kCrashReport, "198.51.100.7")) << "another kind of request";
    EXPECT_FALSE(limits.Admit(LimitedRequest::kCrashReport, "198.51.100.7"));
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(limits.Admit(LimitedRequest::kFeedback, "198.51.100.7"));
    // One host's IPv6 addresses share its /64.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limits.Admit(LimitedRequest::kRegistration, "2001:db8:1:2::" + std::to_string(i + 1)));
    EXPECT_FALSE(limits.Admit(LimitedRequest::kRegistration, "2001:db8:1:2:ffff::9"));
    EXPECT_TRUE(limits.Admit(LimitedRequest::kRegistration, "2001:db8:1:3::1"));

    now += std::chrono::seconds(59);
    EXPECT_FALSE(limits.Admit(LimitedRequest::kRegistration, "198.51.100.7"));
    now += std::chrono::seconds(1);
    EXPECT_TRUE(limits.Admit(LimitedRequest::kRegistration, "198.51.100.7")) << "the window has passed";
}
