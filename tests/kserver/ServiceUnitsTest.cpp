/*
 * Exercises the server's standalone units with GoogleTest: the response table and its parser,
 * money text, password forms and their stored hashes, the SQLite store's reopen, lease and
 * migration behaviour, the checker frame protocol, backlog folding, per-address request limits,
 * the login guard and the push hub. Store tests work on a file in a per-process temporary
 * directory (StoreFile) or on an in-memory database. Time-dependent units take a clock lambda, so
 * tests move time by changing a variable. LegacyStoredPassword builds a salted SHA-256 row that
 * the verification, rehash and login-guard tests feed back in.
 */
#include <gtest/gtest.h>
#include <openssl/sha.h>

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
#include "kserver/LoginGuard.h"
#include "kserver/PushBacklog.h"
#include "kserver/PushHub.h"
#include "kserver/RequestLimits.h"
#include "kserver/ResponseTable.h"
#include "kserver/ServiceConstants.h"
#include "kserver/store/SqliteStore.h"

using namespace lintara::kserver;

TEST(ResponseTable, EveryValueReadsBackUnchanged) {
    // The values are ones an HTML table could alter: an empty value, non-ASCII bytes, markup that
    // could close a cell, an embedded NUL (built with an explicit length of 3, since a plain
    // literal would end at the NUL), and an ampersand beside a greater-than sign.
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
    // The values come back only through the HTML text, so any value that escaping fails to restore
    // shows up in the per-field comparison below.
    ASSERT_EQ(parser.Load(table.Html()), 0);
    for (const auto& [name, value] : rows) {
        SCOPED_TRACE(name);
        auto field = parser.Field(name);
        ASSERT_TRUE(field.has_value());
        EXPECT_EQ(std::string(*field), value);
    }
    // The count shows that no extra field was produced, such as a cell opened by the markup inside
    // a value.
    EXPECT_EQ(parser.Fields().size(), std::size(rows));
}

TEST(MoneyText, ShowsCentsWithTwoDecimalsAndOneSign) {
    // The cases include an amount under one unit, where a leading zero must be supplied (5 gives
    // 0.05), and negatives, where the sign appears once in front: -150 gives -1.50, not -1.-50.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0.00"}, {5, "0.05"}, {1050, "10.50"}, {-5, "-0.05"}, {-150, "-1.50"}};
    for (const auto& [cents, text] : cases) EXPECT_EQ(MoneyText(cents), text) << cents;
}

// The 16-byte digest loses its first and last bytes, leaving 14 bytes as 28 upper-case hex digits;
// for the empty string, the digest's leading d4 and trailing 7e are the bytes dropped.
TEST(Credentials, PasswordFormIsBytesOneToFourteenOfMd5InUpperHex) {
    EXPECT_EQ(PasswordForm(""), "1DD95347C970A80063DE40B24B41");    // MD5 d41d8cd9...
    EXPECT_EQ(PasswordForm("abc"), "01D6FEF1329581C7A14A719A80A9");  // MD5 900150983cd24fb0...
}

// The salted SHA-256 rows of older versions: what a store holds before their next login.
StoredPassword LegacyStoredPassword(const std::string& salt, std::string_view form) {
    // SHA-256 runs over the salt followed directly by the form, with no separator; the raw 32
    // digest bytes, not hex, go in the third field and the first field stays empty.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    const std::string input = salt + std::string(form);
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    return {"", salt, std::string(reinterpret_cast<const char*>(digest), sizeof digest)};
}

TEST(Credentials, PasswordFormsAreKeptAsArgon2idAndOlderRowsStillVerify) {
    const std::string form = "1DD95347C970A80063DE40B24B41";
    // Both hashes use the same form and cost; they must still differ because each draws its own
    // salt, which stays inside the argon string and leaves the separate salt and hash fields
    // empty.
    auto a = HashPasswordForm(form, PasswordCost::Minimum());
    auto b = HashPasswordForm(form, PasswordCost::Minimum());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->argon.rfind("$argon2id$", 0), 0u) << a->argon;
    EXPECT_NE(a->argon, b->argon) << "each hash has its own salt";
    EXPECT_TRUE(a->salt.empty() && a->hash.empty());
    const StoredPassword legacy = LegacyStoredPassword("0123456789abcdef", form);
    // The rows that must never verify are an argon string whose body is not a valid hash, a row
    // whose fields are all empty, and the legacy digest paired with a salt it was not made from.
    const StoredPassword broken[] = {{"$argon2id$v=19$m=8,t=1,p=1$garbage", "", ""}, {"", "", ""},
                                     {"", "short", legacy.hash}};
    struct Case {
        const StoredPassword* stored;
        std::string form;
        bool verifies;
    };
    // Each stored row is tried with its right form and with near misses: a changed last digit, an
    // extra trailing character and an empty form.
    const Case cases[] = {
        {&*a, form, true},           {&*a, "1D8CD98F00B204E9800998ECF843", false}, {&*a, "", false},
        {&legacy, form, true},       {&legacy, form + "0", false},                 {&legacy, "", false},
        {&broken[0], form, false},   {&broken[1], form, false},                    {&broken[1], "", false},
        {&broken[2], form, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored->argon + "|" + c.form);
        EXPECT_EQ(VerifyPasswordForm(*c.stored, c.form), c.verifies);
    }
    // What the next successful login hashes again: older rows, and hashes of other limits.
    EXPECT_TRUE(NeedsRehash(legacy, PasswordCost::Minimum()));
    EXPECT_FALSE(NeedsRehash(*a, PasswordCost::Minimum()));
    // The same row needs no rehash at Minimum but does at Interactive, so the answer depends on
    // the cost asked for and not only on the row's shape.
    EXPECT_TRUE(NeedsRehash(*a, PasswordCost::Interactive()));
}

TEST(Credentials, RandomTextUsesOnlyItsAlphabet) {
    // Two hundred digits give any stray character from outside the alphabet ample chance to
    // appear.
    std::string digits = RandomDigits(200);
    ASSERT_EQ(digits.size(), 200u);
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
    // Two draws comparing unequal shows that the generator does not return the same text on each
    // call.
    EXPECT_NE(RandomAlnum(10), RandomAlnum(10));
}

class StoreFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps concurrent test processes from sharing a database file;
        // TearDown removes the whole directory, together with any journal files SQLite leaves
        // beside the database.
        dir_ = std::filesystem::temp_directory_path() / ("kserver-store-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        path_ = (dir_ / "service.db").string();
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
    std::string path_;
};

// Each phase sits in its own block, so each store is destroyed, and its file closed, before the
// next one opens it.
TEST_F(StoreFile, KeepsAccountsAcrossReopenAndRefusesANewerSchema) {
    uint64_t id = 0;
    {
        SqliteStore store;
        std::string error;
        ASSERT_TRUE(store.Open(path_, &error)) << error;
        auto pw = HashPasswordForm("FORM", PasswordCost::Minimum());
        auto created = store.CreateAccount(*pw, 1000);
        ASSERT_TRUE(created);
        id = *created;
    }
    {
        SqliteStore store;
        std::string error;
        ASSERT_TRUE(store.Open(path_, &error)) << error;
        auto account = store.FindAccount(id);
        ASSERT_TRUE(account);
        EXPECT_TRUE(VerifyPasswordForm(account->password, "FORM"));
        // A new account comes back with li 6, and its liiStart equals the time passed to
        // CreateAccount.
        EXPECT_EQ(account->li, 6);
        EXPECT_EQ(account->liiStart, 1000);
    }
    {
        // A raw database handle bypasses the store to stamp a schema version above the ones it
        // knows; Open must then fail and say why.
        lintara::sqlite::SqliteDatabase db;
        ASSERT_TRUE(db.Open(path_, 1000));
        ASSERT_TRUE(db.Exec("PRAGMA user_version = 99"));
    }
    SqliteStore store;
    std::string error;
    EXPECT_FALSE(store.Open(path_, &error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST_F(StoreFile, ALeaseOfARunThatEndedMidCheckRunsOutWhenTheFileIsOpenedAgain) {
    const int64_t now = 1000;
    {
        SqliteStore store;
        ASSERT_TRUE(store.Open(path_, nullptr));
        // One URL is queued, and the taker named "ended" leases it; the block then closes with no
        // result, as if the run had stopped mid-check.
        ASSERT_TRUE(store.SyncCheckQueue({{"http://a/", "a", 0}}, now));
        ASSERT_EQ(store.TakeDueChecks("ended", now, 600, 1, 1).size(), 1u);
    }
    SqliteStore store;
    ASSERT_TRUE(store.Open(path_, nullptr));
    // A different taker, one second later, is given the same check after the reopen, so the
    // earlier lease did not keep it out.
    auto taken = store.TakeDueChecks("next", now + 1, 600, 1, 1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].failures, 1);  // the check it abandoned counts as failed
}

TEST_F(StoreFile, DatabasesOfEarlierSchemasAreMigrated) {
    struct Case {
        int version;
        const char* undo;  // takes a current database back to that schema
    };
    // Each undo removes the tables, columns and index added after that version, so the file looks
    // like one made by that schema; versions 6 and 7 share an undo and differ only by the
    // pre-seven step.
    const Case cases[] = {
        {1, "DROP TABLE check_queue; DROP TABLE feed_tokens; DROP TABLE path_links; DROP TABLE checked_paths;"
            " ALTER TABLE accounts DROP COLUMN push_acked; ALTER TABLE watches DROP COLUMN over_quota;"},
        {2, "DROP TABLE check_queue; DROP TABLE feed_tokens; DROP TABLE path_links; DROP TABLE checked_paths;"
            " ALTER TABLE accounts DROP COLUMN push_acked;"},
        {3, "DROP TABLE check_queue; DROP TABLE feed_tokens; DROP TABLE path_links; DROP TABLE checked_paths;"},
        {4, "DROP TABLE check_queue; DROP TABLE feed_tokens; DROP INDEX path_links_check; ALTER TABLE path_links DROP COLUMN last_check;"
            " ALTER TABLE checked_paths DROP COLUMN checks;"},
        {5, "DROP TABLE check_queue; DROP TABLE feed_tokens;"},
        {6, "DROP TABLE check_queue;"},
        {7, "DROP TABLE check_queue;"},
    };
    // Schemas before 7 lack the Argon2id column and the failed-login counts.
    const std::string beforeSeven = "ALTER TABLE accounts DROP COLUMN pass_argon; DROP TABLE login_failures; ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // Every case starts from a new file, so no earlier case's migration leaks into it.
        std::filesystem::remove(path_);
        uint64_t old = 0;
        {
            SqliteStore store;
            ASSERT_TRUE(store.Open(path_, nullptr));
            // value_or(0) turns a failed create into 0, which the next assertion catches.
            old = store.CreateAccount(*HashPasswordForm("F", PasswordCost::Minimum()), 0).value_or(0);
            ASSERT_NE(old, 0u);
        }
        {
            lintara::sqlite::SqliteDatabase db;
            ASSERT_TRUE(db.Open(path_, 1000));
            // The pre-seven drops, the undo and the version stamp run as one script; the version
            // is set last, after the schema matches it.
            ASSERT_TRUE(db.Exec((c.version < 7 ? beforeSeven : std::string()) + c.undo +
                                " PRAGMA user_version = " + std::to_string(c.version) + ";"));
        }
        SqliteStore store;
        std::string error;
        ASSERT_TRUE(store.Open(path_, &error)) << error;
        auto account = store.FindAccount(old);  // the account written before survives
        ASSERT_TRUE(account);
        EXPECT_EQ(account->pushAcked, 0u);
        // Each of these calls touches a table or column the undo removed, so a migration step that
        // left one out would make its call fail.
        EXPECT_TRUE(store.RecordLogin(old, "check", "127.0.0.1", std::nullopt));
        EXPECT_TRUE(store.EnforceQuota(old, 0).Empty());  // reads over_quota
        EXPECT_TRUE(store.RecordCheckedLinks("path", {{"http://a/", "A"}}, false, 0));
        EXPECT_TRUE(store.FeedTokenOf(old, "token", 0));  // writes feed_tokens
        EXPECT_TRUE(store.SyncCheckQueue({{"http://a/", "a", 0}}, 0));  // writes check_queue
        if (c.version < 7) {
            EXPECT_TRUE(account->password.argon.empty()) << "a row of before keeps its older hash until its login";
        }
        // login_failures was dropped for every version below 7, so this write needs the migration
        // to create it again.
        EXPECT_TRUE(store.RecordLoginFailure("account:1", 0, 60));
        lintara::sqlite::SqliteDatabase db;
        ASSERT_TRUE(db.Open(path_, 1000));
        lintara::sqlite::SqliteStatement version(db, "PRAGMA user_version");
        ASSERT_TRUE(version.NextRow());
        // After Open the version reads 8 whatever version the file began at, so every step up to
        // the current one ran.
        EXPECT_EQ(version.ColumnInt64(0), 8);
    }
}

TEST(CheckProtocol, JobsAndResultsCrossInFramesWithAnyBytes) {
    // The URL, body and path contents hold ';' and ':', so encoding must keep those characters
    // from being read as field separators.
    CheckJob job{7, "http://h/list?a=1;b=2", "q=x:y;z", {{3, "#document///0/0/0/0,A/i;d/c:l/0/0/1/1,"}, {1, "p;2"}}};
    const std::vector<CheckLink> links{{"http://h/1", "a;b"}, {"h2", ""}};
    // Two frames share one buffer; each TakeFrame removes one whole frame from the front, which is
    // why the stream is empty after both.
    std::string stream = Frame(EncodeJob(job)) +
                         Frame(EncodeResult({7, true, "", {{true, "", links}, {false, "no node", {}}, {true, "", {}}}}));
    bool broken = false;
    auto first = TakeFrame(stream, &broken);
    ASSERT_TRUE(first);
    auto back = DecodeJob(*first);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, 7u);
    EXPECT_EQ(back->url, job.url);
    EXPECT_EQ(back->body, job.body);
    ASSERT_EQ(back->paths.size(), 2u);  // one load, every path watched on the page
    EXPECT_EQ(back->paths[0].method, 3);
    EXPECT_EQ(back->paths[0].pathContent, job.paths[0].pathContent);
    EXPECT_EQ(back->paths[1].method, 1);
    EXPECT_EQ(back->paths[1].pathContent, "p;2");
    auto second = TakeFrame(stream, &broken);
    ASSERT_TRUE(second);
    auto result = DecodeResult(*second);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    ASSERT_EQ(result->paths.size(), 3u);
    EXPECT_TRUE(result->paths[0].ok);
    EXPECT_EQ(result->paths[0].links, links);
    EXPECT_FALSE(result->paths[1].ok);
    EXPECT_EQ(result->paths[1].error, "no node");
    EXPECT_TRUE(result->paths[2].ok);
    EXPECT_TRUE(result->paths[2].links.empty());
    EXPECT_TRUE(stream.empty());

    // A frame cut short is not yet an error: TakeFrame returns nothing and leaves broken false, so
    // the caller waits for more bytes.
    std::string partial = Frame("id:1;ok:0;").substr(0, 12);
    EXPECT_FALSE(TakeFrame(partial, &broken));
    EXPECT_FALSE(broken);
    // A length header that is not hex cannot be resynchronised, so it sets broken.
    std::string garbage = "0000zz00id:1;";
    EXPECT_FALSE(TakeFrame(garbage, &broken));
    EXPECT_TRUE(broken);
    // A header announcing the largest length is refused as broken at once, rather than waiting for
    // that many bytes.
    std::string huge = "ffffffff";
    EXPECT_FALSE(TakeFrame(huge, &broken));
    EXPECT_TRUE(broken);
    EXPECT_FALSE(DecodeResult("ok:1;"));  // no id
    EXPECT_FALSE(DecodeJob("id:1;url:http://h/;"));  // no path to look for
}

TEST(CheckProtocol, IndexUrlSplitsAtTheFormBodyAndHostsDropPortAndCase) {
    // The text before the "~!`*" marker is the address and the text after it is the form body;
    // with no marker the body is empty.
    EXPECT_EQ(SplitIndexUrl("http://h/s.php~!`*q=1&r=2"), std::make_pair(std::string("http://h/s.php"), std::string("q=1&r=2")));
    EXPECT_EQ(SplitIndexUrl("http://h/list"), std::make_pair(std::string("http://h/list"), std::string()));
    // Hosts are lower-cased with port and user info removed, IPv6 keeps its brackets, and a file
    // URL or text that is not a URL gives an empty host.
    const std::pair<const char*, const char*> hosts[] = {
        {"http://News.Example:8080/a", "news.example"}, {"https://u:p@h.org?x", "h.org"},
        {"http://[::1]:80/", "[::1]"},                 {"http://127.0.0.2", "127.0.0.2"},
        {"file:///etc/passwd", ""},                      {"no address", ""},
    };
    for (auto [url, host] : hosts) EXPECT_EQ(HostOf(url), host) << url;
}

TEST(PushBacklog, ABatchCarriesAtMostItsItemsAndNamesThePacketOfEachItem) {
    // Builds a new-links packet for watch path 7 holding `items` URL/Title pairs, each URL naming
    // its packet id and position.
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
        // done is expected only when coverage reaches the last id passed in, here the id of the
        // last stored packet.
        BacklogBatch batch = FoldBacklog(c.stored, 200, c.stored.back().id, watches, 50, /*maxItems=*/6);
        EXPECT_EQ(batch.covered, c.covered);
        EXPECT_EQ(batch.done, c.done);
        ASSERT_EQ(batch.packets.size(), 1u);
        lintara::KStrPackerParser offline;
        ASSERT_EQ(offline.Load(batch.packets[0]), 0);
        EXPECT_EQ(offline.Field("lastId").value_or(""), std::to_string(c.covered));
        std::vector<std::string> ids;
        // Reads PacketId0, PacketId1 and so on until a field is missing; the condition's
        // declaration ends the loop on the first empty optional.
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
    // The clock lambda captures `now` by reference, so moving that variable moves the limiter's
    // time.
    RequestLimits limits(o, [&] { return now; });
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limits.Admit(LimitedRequest::kRegistration, "198.51.100.7")) << i;
    EXPECT_FALSE(limits.Admit(LimitedRequest::kRegistration, "198.51.100.7"));
    // The IPv4-mapped form of the same address counts against the same allowance.
    EXPECT_FALSE(limits.Admit(LimitedRequest::kRegistration, "::ffff:198.51.100.7")) << "the same caller on IPv6";
    EXPECT_TRUE(limits.Admit(LimitedRequest::kRegistration, "198.51.100.8")) << "another address";
    EXPECT_TRUE(limits.Admit(LimitedRequest::kCrashReport, "198.51.100.7")) << "another kind of request";
    EXPECT_FALSE(limits.Admit(LimitedRequest::kCrashReport, "198.51.100.7"));
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(limits.Admit(LimitedRequest::kFeedback, "198.51.100.7"));
    // One host's IPv6 addresses share its /64.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limits.Admit(LimitedRequest::kRegistration, "2001:db8:1:2::" + std::to_string(i + 1)));
    // This address lies in the same 2001:db8:1:2::/64 as the three admitted above, so it is
    // refused; the next /64 is admitted.
    EXPECT_FALSE(limits.Admit(LimitedRequest::kRegistration, "2001:db8:1:2:ffff::9"));
    EXPECT_TRUE(limits.Admit(LimitedRequest::kRegistration, "2001:db8:1:3::1"));

    now += std::chrono::seconds(59);
    // At 59 seconds the window still holds; at exactly 60 it has passed, so a full window's length
    // is enough for a fresh count.
    EXPECT_FALSE(limits.Admit(LimitedRequest::kRegistration, "198.51.100.7"));
    now += std::chrono::seconds(1);
    EXPECT_TRUE(limits.Admit(LimitedRequest::kRegistration, "198.51.100.7")) << "the window has passed";
}

TEST(LoginGuard, TheWaitGrowsPastTheFreeFailuresUpToItsBound) {
    LoginGuardOptions o;
    o.freeFailures = 3;
    o.firstDelaySeconds = 2;
    o.maxDelaySeconds = 60;
    // Up to three failures cost nothing; each later one doubles the first delay: 4 gives 2, 5
    // gives 4, 6 gives 8 and 8 gives 32, while 9 would give 64, which is capped at 60.
    const std::pair<int, int64_t> waits[] = {{0, 0}, {1, 0}, {3, 0}, {4, 2}, {5, 4}, {6, 8}, {8, 32}, {9, 60}, {40, 60}};
    for (const auto& [failures, wait] : waits) EXPECT_EQ(LoginGuard::Delay(o, failures), wait) << failures;
}

class LoginGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(store_.Open(":memory:", &error)) << error;
        options_.cost = PasswordCost::Minimum();
        options_.freeFailures = 2;
        options_.firstDelaySeconds = 10;
        options_.maxDelaySeconds = 100;
        options_.forgetAfterSeconds = 1000;
        // The clock lambda reads now_ through `this`, so tests move the guard's time by adding to
        // now_.
        guard_ = std::make_unique<LoginGuard>(store_, options_, [this] { return now_; });
        id_ = store_.CreateAccount(*HashPasswordForm("RIGHT", options_.cost), 0).value_or(0);
        // The account now has a login from kOwner; the tests below expect that address never to
        // wait.
        ASSERT_TRUE(store_.RecordLogin(id_, "chk", kOwner, std::nullopt));
    }
    // Reads the row again on each call, so counts the guard has written are seen.
    Account Owner() { return *store_.FindAccount(id_); }
    // One wrong password from `peer` when the guard lets it try; false when it had to wait.
    bool FailFrom(const char* peer) {
        Account a = Owner();
        if (guard_->WaitBefore(&a, peer) > 0) return false;
        guard_->Failed(&a, peer);
        return true;
    }

    static constexpr char kOwner[] = "198.51.100.1";
    SqliteStore store_;
    LoginGuardOptions options_;
    int64_t now_ = 1000;
    std::unique_ptr<LoginGuard> guard_;
    uint64_t id_ = 0;
};

TEST_F(LoginGuardTest, FailuresFromOneAddressMakeItWaitLongerAndLongerThenAreForgotten) {
    EXPECT_TRUE(FailFrom("203.0.113.5"));
    EXPECT_TRUE(FailFrom("203.0.113.5"));
    // With two free failures and a first delay of 10 seconds, the third failure brings a 10-second
    // wait.
    EXPECT_TRUE(FailFrom("203.0.113.5"));  // the third: from now on a wait
    Account a = Owner();
    EXPECT_EQ(guard_->WaitBefore(&a, "203.0.113.5"), 10);
    EXPECT_EQ(guard_->WaitBefore(nullptr, "203.0.113.5"), 10) << "an unknown user's try waits as well";
    now_ += 9;
    EXPECT_FALSE(FailFrom("203.0.113.5")) << "a try during the wait is not even counted";
    now_ += 1;
    EXPECT_TRUE(FailFrom("203.0.113.5"));
    // The fourth failure, made once the wait was over, doubles the wait from 10 to 20.
    EXPECT_EQ(guard_->WaitBefore(&a, "203.0.113.5"), 20);
    // Another address is held back by the account's count, the owner's own address is not.
    EXPECT_EQ(guard_->WaitBefore(&a, "192.0.2.77"), 20);
    EXPECT_EQ(guard_->WaitBefore(&a, kOwner), 0);
    // A quiet spell forgets it all.
    now_ += 1000;
    EXPECT_EQ(guard_->WaitBefore(&a, "203.0.113.5"), 0);
    EXPECT_EQ(guard_->WaitBefore(&a, "192.0.2.77"), 0);
}

TEST_F(LoginGuardTest, FailuresFromManyAddressesNeverShutTheOwnerOut) {
    for (int i = 0; i < 30; ++i) {
        const std::string peer = "203.0.113." + std::to_string(i);
        // The result is ignored, since some of these tries land during a wait and are refused
        // uncounted.
        FailFrom(peer.c_str());
        now_ += 5;
    }
    Account a = Owner();
    // The account-wide count gives a new address a positive wait, but never more than
    // maxDelaySeconds.
    EXPECT_GT(guard_->WaitBefore(&a, "203.0.113.200"), 0);
    EXPECT_LE(guard_->WaitBefore(&a, "203.0.113.200"), options_.maxDelaySeconds);
    EXPECT_EQ(guard_->WaitBefore(&a, kOwner), 0);
    guard_->Succeeded(a, "RIGHT");
    EXPECT_EQ(guard_->WaitBefore(&a, "203.0.113.200"), 0) << "a successful login clears the account's count";
}

TEST_F(LoginGuardTest, ASuccessfulLoginHashesAnOlderRowAgain) {
    // Swaps in a salted SHA-256 row for the same form, which must still verify before the guard
    // rewrites it.
    ASSERT_TRUE(store_.SetPassword(id_, LegacyStoredPassword(std::string(16, 's'), "RIGHT")));
    Account a = Owner();
    ASSERT_TRUE(VerifyPasswordForm(a.password, "RIGHT"));
    // Succeeded receives the form itself, which it needs in order to hash the row again.
    guard_->Succeeded(a, "RIGHT");
    Account after = Owner();
    EXPECT_EQ(after.password.argon.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(after.password.salt.empty());
    EXPECT_TRUE(VerifyPasswordForm(after.password, "RIGHT"));
    EXPECT_FALSE(VerifyPasswordForm(after.password, "WRONG"));
    // Hashed at the limits of the day, it is left alone.
    guard_->Succeeded(after, "RIGHT");
    // Equal rows show that a hash made at the guard's current cost is not rewritten.
    EXPECT_EQ(Owner().password, after.password);
}

TEST(PushHub, ASessionVoidedByALoginThatWentUnheardEndsAtTheResync) {
    SqliteStore store;
    ASSERT_TRUE(store.Open(":memory:", nullptr));
    // The job runner calls each job at once on the calling thread, so the hub's work is done
    // before each call returns.
    PushHub hub(store, [](PushHub::Job job) { job(); }, 10);
    store.SetListener([&](const StoreEvent& e) { hub.OnStoreEvent(e); });
    const uint64_t user = store.CreateAccount(*HashPasswordForm("F", PasswordCost::Minimum()), 0).value_or(0);
    auto generation = store.RecordLogin(user, "check", "127.0.0.1", std::nullopt);
    ASSERT_TRUE(generation);
    bool full = false;
    // The session is tied to the login generation that RecordLogin returned.
    const std::string sessid = hub.Connect(user, *generation, 0, &full);
    ASSERT_TRUE(hub.Valid(sessid));

    // A login through another front end while this one's notifications were lost.
    store.SetListener({});
    ASSERT_TRUE(store.RecordLogin(user, "other", "127.0.0.2", std::nullopt));
    EXPECT_TRUE(hub.Valid(sessid));
    hub.OnStoreEvent({StoreEvent::Kind::Resync, 0, 0});
    // Only the Resync event brings the hub up to date with the missed login, and the session then
    // ends.
    EXPECT_FALSE(hub.Valid(sessid));
}
