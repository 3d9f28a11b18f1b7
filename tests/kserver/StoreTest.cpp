// The store contract, run against both engines: SQLite in a file of its own per test and
// PostgreSQL in a cluster this program starts on loopback (one database per test).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

#include "common/packets/KStrPackerParser.h"
#include "common/sqlite/Sqlite.h"
#include "kserver/Credentials.h"
#include "kserver/PageChecker.h"
#include "kserver/ServiceConstants.h"
#include "kserver/feed/FeedRequest.h"
#include "kserver/store/MoveToPostgres.h"
#include "kserver/store/Pg.h"
#include "kserver/store/PgStore.h"
#include "kserver/store/SqliteStore.h"
#include "kserver/store/Store.h"
#include "kserver/store/StoreRules.h"
#include "tests/support/Eventually.h"
#include "tests/support/PgCluster.h"
#include "tests/support/ReplyCutProxy.h"

using namespace lintara::kserver;
using namespace std::chrono_literals;

namespace {

// What the store's listener heard; waits are bounded (the PostgreSQL engine hears its own
// commits through its listening connection, a moment later).
class Heard {
public:
    // Each event is appended under the lock, then every waiter is woken so that its WaitFor
    // predicate runs again against the longer list.
    void Add(const StoreEvent& e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
        cv_.notify_all();
    }
    // `done` looks at the events under the lock: it must not call back into this object.
    bool WaitFor(const std::function<bool(const std::vector<StoreEvent>&)>& done) {
        std::unique_lock lock(mutex_);
        // wait_for with a predicate tests done once before sleeping, so events heard before the
        // call count; it returns done's last answer, which is false only if 10 seconds pass
        // without it turning true.
        return cv_.wait_for(lock, 10s, [&] { return done(events_); });
    }
    // Counts the events of one kind for one user; the bool sum adds 1 per match, e.g. two
    // PacketStored events for user 5 and one LoginChanged for user 5 give 2 for (PacketStored, 5).
    size_t Count(StoreEvent::Kind kind, uint64_t user) {
        std::lock_guard lock(mutex_);
        size_t n = 0;
        for (const StoreEvent& e : events_) n += e.kind == kind && e.userId == user;
        return n;
    }

private:
    // Guards events_; Add, WaitFor and Count each take it, so the listener's threads and the
    // test's thread never touch the vector at the same time.
    std::mutex mutex_;
    // Notified on every Add; waiters recheck their predicate while holding mutex_.
    std::condition_variable cv_;
    std::vector<StoreEvent> events_;
};


// Each TEST_P runs once per engine name given at instantiation ("sqlite" or "postgresql"); every
// test gets a store on storage of its own, with a listener that feeds heard_.
class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "sqlite") {
            // Static, so it counts across all tests of the process; together with the pid it makes
            // each file name distinct, e.g. pid 4242 and the third SQLite test give
            // kserver-store-4242-3.db.
            static int files = 0;
            url_ = (std::filesystem::temp_directory_path() /
                    ("kserver-store-" + std::to_string(getpid()) + "-" + std::to_string(++files) + ".db"))
                       .string();
            // Clears any file left under that name, with its -wal and -shm companions, so the
            // store opens empty.
            RemoveFile();
        } else {
            // A new database in the shared cluster for each test; an empty url means the cluster
            // could not provide one, and Error() says why.
            url_ = lintara::testing::PgCluster::Shared().NewDatabase();
            ASSERT_FALSE(url_.empty()) << lintara::testing::PgCluster::Shared().Error();
        }
        std::string error;
        // The same call opens either engine from url_ alone; on failure error holds the reason
        // that the assertion prints.
        store_ = OpenStore(url_, &error);
        ASSERT_TRUE(store_) << error;
        // The listener captures this, so it must be cleared before heard_ goes away; TearDown does
        // that.
        store_->SetListener([this](const StoreEvent& e) { heard_.Add(e); });
    }
    // heard_ is declared after store_, so it would be destroyed first; clearing the listener and
    // resetting store_ here keeps late events away from a destroyed Heard, and the SQLite file is
    // removed only after the store has closed it.
    void TearDown() override {
        if (store_) store_->SetListener({});
        store_.reset();
        if (GetParam() == "sqlite") RemoveFile();
    }
    // An account with password form "F" hashed at the minimum cost; 0 stands for failure, so
    // callers can assert that the id is nonzero.
    uint64_t NewAccount(int64_t now = 0) { return store_->CreateAccount(*HashPasswordForm("F", PasswordCost::Minimum()), now).value_or(0); }
    // One number from the engine's own SQL, for what the contract does not show (rows kept).
    int64_t Scalar(const std::string& sql) {
        if (GetParam() == "sqlite") {
            lintara::sqlite::SqliteDatabase db;
            if (!db.Open(url_, 5000)) return -1;
            lintara::sqlite::SqliteStatement st(db, sql);
            return st.NextRow() ? st.ColumnInt64(0) : -1;
        }
        std::string error;
        auto connection = lintara::kserver::pg::Connect(url_, &error);
        if (!connection) return -1;
        lintara::kserver::pg::Session s(connection.get());
        auto r = s.Run(sql);
        // Only a result of exactly one row yields a number, the one in its first column.
        return !s.Failed() && r.Rows() == 1 ? r.Int(0, 0) : -1;
    }

    std::string url_;
    std::unique_ptr<Store> store_;
    Heard heard_;

private:
    // The error_code overload keeps a missing file from being an error; the database and its -wal
    // and -shm side files are all removed.
    void RemoveFile() {
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(url_ + suffix, ec);
    }
};
}  // namespace

TEST_P(StoreTest, RaisingTheLimitCreditsTheUnusedPaidPeriod) {
    Store& store = *store_;
    const int64_t now = 1'700'000'000;
    // One RaiseLimit call: the account's running period (start, days, count), its balance, the
    // requested count and days, and the result and cost that are expected.
    struct Case {
        int64_t start;
        int days, count;     // the running period
        int newCount, newDays;
        int64_t balance;
        int result;
        int64_t cost;        // cents
    };
    // The price here works out to 8 cents per watch-day: 3 watches for 10 days cost 240, 10 for 5
    // days cost 400. The first two cases start 5 days into a 10-day period of 10 watches, so the
    // unused 5 days cover a 5-day request entirely. Balance 399 falls short of 400 and gives 1201,
    // while 301 days or a count of 0 give 1.
    const Case cases[] = {
        {now - 5 * 86400, 10, 10, 10, 5, 1000, 0, 0},    // 5 days of 10 left: the credit pays it all
        {now - 5 * 86400, 10, 10, 10, 10, 1000, 0, 400}, // 5 more days of 10 watches at 0.08
        {0, 0, 0, 3, 10, 1000, 0, 240},                  // no period: days x count x price
        {0, 0, 0, 10, 5, 399, 1201, 400},                // balance 3.99 against 4.00
        {0, 0, 0, 1, 301, 100000, 1, 0},                 // more than 300 days
        {0, 0, 0, 0, 5, 100000, 1, 0},
    };
    for (const Case& c : cases) {
        // A label built from the count and the days, e.g. 10005 for ten watches over five days,
        // printed with any failure inside the loop.
        SCOPED_TRACE(c.newCount * 1000 + c.newDays);
        // A new account for each case, so one case's balance and quota never carry into the next.
        auto id = store.CreateAccount(*HashPasswordForm("F", PasswordCost::Minimum()), now);
        ASSERT_TRUE(id);
        ASSERT_TRUE(store.SetQuota(*id, c.start, c.days, c.count));
        ASSERT_TRUE(store.SetBalance(*id, c.balance));
        RaiseOutcome out = store.RaiseLimit(*id, c.newCount, c.newDays, now);
        EXPECT_EQ(out.result, c.result);
        auto account = store.FindAccount(*id);
        if (c.result == 0) {
            EXPECT_EQ(out.costCents, c.cost);
            EXPECT_EQ(account->balanceCents, c.balance - c.cost);
            // After a successful raise the limit is the base of 6 plus the new count, e.g. 16 for
            // ten watches.
            EXPECT_EQ(account->Limit(now), 6 + c.newCount);
        } else {
            // A refused raise charges nothing.
            EXPECT_EQ(account->balanceCents, c.balance);
        }
    }
}


TEST_P(StoreTest, KeepsEachUsersBacklogBounded) {
    Store& store = *store_;
    // User 2 gets a single packet first; trimming user 1's backlog must leave it alone.
    ASSERT_TRUE(store.AppendPacket(2, 3, "type:3;", 0));
    // 2500 packets for user 1, numbered in their bodies so that the newest can be recognised.
    for (int i = 0; i < 2500; ++i) ASSERT_TRUE(store.AppendPacket(1, 2, "type:2;n:" + std::to_string(i) + ";", 0));
    // Asks for up to 5000, more than were written, so only the store's trimming limits the answer.
    auto kept = store.PacketsAfter(1, 0, 5000);
    // Between 2000 and 2064 are kept: the store may run up to 64 over before it trims, but never
    // keeps fewer than 2000.
    EXPECT_LE(kept.size(), 2000u + 64u);
    EXPECT_GE(kept.size(), 2000u);
    // Trimming drops the oldest packets, so the last one written, n:2499, is still the newest
    // kept.
    EXPECT_EQ(kept.back().body, "type:2;n:2499;");
    EXPECT_EQ(store.PacketsAfter(2, 0, 10).size(), 1u);  // other users keep theirs
}


TEST_P(StoreTest, ALoginWithoutLastIdResumesAfterTheNewestOneAnyLoginReported) {
    Store& store = *store_;
    auto user = store.CreateAccount(*HashPasswordForm("F", PasswordCost::Minimum()), 0);
    ASSERT_TRUE(user);
    std::vector<uint64_t> ids;
    // Five packets whose ids the steps refer to; only their order matters, not their values.
    for (int i = 0; i < 5; ++i) ids.push_back(*store.AppendPacket(*user, 2, "type:2;", 0));
    struct Step {
        std::optional<uint64_t> lastId;  // what the login reports
        uint64_t pushFrom, acked;        // where delivery starts, what is acknowledged after it
    };
    // Each step logs in again with the same check. A reported lastId sets pushFrom, capped at the
    // newest id, and raises pushAcked only if it is higher. Without a lastId, delivery starts from
    // pushAcked, e.g. ids[2] after step four.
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

TEST_P(StoreTest, SurplusWatchesAreSwitchedOffNewestFirstThenDeletedAfterTheGraceDays) {
    Store& store = *store_;
    const int64_t day = 86400, start = 1'700'000'000;
    auto user = store.CreateAccount(*HashPasswordForm("F", PasswordCost::Minimum()), start);
    ASSERT_TRUE(user);
    ASSERT_TRUE(store.SetQuota(*user, start, 10, 2));  // 6 + 2 for ten days, then 5 grace days
    std::vector<uint64_t> ids;
    // Eight watches, the base six plus the two paid, all added on the first day so that none is
    // refused.
    for (int i = 0; i < 8; ++i) {
        Watch w;
        w.userId = *user;
        w.pathPlain = "path" + std::to_string(i);
        auto added = store.AddWatch(w, start);
        ASSERT_TRUE(added);
        ASSERT_EQ(added->result, 0);
        ids.push_back(added->id);
    }
    // The states in the order Watches lists them; the expectations read that order as the order of
    // creation, ids[0] first.
    auto states = [&] {
        std::vector<int> out;
        for (const Watch& w : store.Watches(*user)) out.push_back(w.state);
        return out;
    };
    // Day 9 falls inside the ten paid days: a limit of 8 against eight watches, so there is
    // nothing to change.
    EXPECT_TRUE(store.EnforceQuota(*user, start + 9 * day).Empty());

    // On day 11 the period is over and the limit falls to 6, so the two newest, ids[6] and ids[7],
    // are switched off (false) and their state becomes 2.
    QuotaChanges lapsed = store.EnforceQuota(*user, start + 11 * day);
    EXPECT_EQ(lapsed.switched, (std::vector<std::pair<uint64_t, bool>>{{ids[6], false}, {ids[7], false}}));
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0, 0, 2, 2}));
    // Watches already off are not reported a second time.
    EXPECT_TRUE(store.EnforceQuota(*user, start + 11 * day).Empty());  // nothing new

    ASSERT_TRUE(store.DeleteWatches(*user, {ids[0]}));  // one fewer: the older surplus comes back
    // Seven watches are left against a limit of 6, which gives room for one more on: ids[6], the
    // older of the two, comes back while ids[7] stays off.
    QuotaChanges back = store.EnforceQuota(*user, start + 12 * day);
    EXPECT_EQ(back.switched, (std::vector<std::pair<uint64_t, bool>>{{ids[6], true}}));
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0, 0, 0, 0, 2}));

    // Day 16 is past the ten paid days and the five grace days, so the watch still off is deleted,
    // leaving six.
    QuotaChanges gone = store.EnforceQuota(*user, start + 16 * day);
    EXPECT_EQ(gone.removed, (std::vector<uint64_t>{ids[7]}));
    EXPECT_EQ(store.Watches(*user).size(), 6u);
}


namespace {

// A watch of `owner` on the deciphered path `path`; its id (0, and a failure, when refused).
uint64_t AddWatchOn(Store& store, uint64_t owner, const std::string& path, int64_t now) {
    Watch w;
    w.userId = owner;
    w.pathPlain = path;
    auto added = store.AddWatch(w, now);
    // EXPECT rather than ASSERT, so that the helper can still return a value; a refusal prints the
    // path and yields 0.
    EXPECT_TRUE(added && added->result == 0) << path;
    return added ? added->id : 0;
}

}  // namespace

TEST_P(StoreTest, APageThatKeepsFailingKeepsItsWatchesOffThroughQuotaChangesAndNewWatches) {
    Store& store = *store_;
    const int64_t day = 86400, start = 1'700'000'000;
    auto user = store.CreateAccount(*HashPasswordForm("F", PasswordCost::Minimum()), start);
    auto other = store.CreateAccount(*HashPasswordForm("G", PasswordCost::Minimum()), start);
    ASSERT_TRUE(user && other);
    ASSERT_TRUE(store.SetQuota(*user, start, 1, 1));  // 6 + 1 for one day
    auto add = [&](uint64_t owner, const std::string& path) { return AddWatchOn(store, owner, path, start); };
    // Six older watches fill the base limit, so only down depends on the paid extra.
    for (int i = 0; i < 6; ++i) add(*user, "other" + std::to_string(i));
    const uint64_t down = add(*user, "down");  // the newest: surplus once the paid day is over
    auto stateOf = [&](uint64_t id) { return store.FindWatch(id).value_or(Watch{}).state; };
    // The path's first successful check, so the later failures are failures of a page that had
    // loaded before.
    ASSERT_TRUE(store.RecordCheckedLinks("down", {{"http://h/1", "one"}}, false, start));

    // With day as the span, the first failure switches nothing off; one a full day later, at start
    // + 10 + day, switches off down, the only watch on the path.
    EXPECT_TRUE(store.RecordCheckFailure("down", start + 10, day).empty());
    auto off = store.RecordCheckFailure("down", start + 10 + day, day);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(off[0].id, down);
    EXPECT_EQ(stateOf(down), 2);
    EXPECT_TRUE(store.RecordCheckFailure("down", start + 11 + day, day).empty()) << "reported once";

    // Over the limit and back within it: still off, and not reported as switched on.
    EXPECT_EQ(store.EnforceQuota(*user, start + 2 * day).switched,
              (std::vector<std::pair<uint64_t, bool>>{{down, false}}));
    // A five-day extra from day 2 brings the limit back to 7, which covers down again; down stays
    // off because its page still fails, and EnforceQuota reports nothing.
    ASSERT_TRUE(store.SetQuota(*user, start + 2 * day, 5, 1));
    EXPECT_TRUE(store.EnforceQuota(*user, start + 2 * day).Empty());
    EXPECT_EQ(stateOf(down), 2);

    // A watch added to the path while it is off goes off at the next failure.
    const uint64_t late = add(*other, "down");
    // Only late is reported, because down was already off; late belongs to another account and
    // started on while the page was failing.
    auto lateOff = store.RecordCheckFailure("down", start + 3 * day, day);
    ASSERT_EQ(lateOff.size(), 1u);
    EXPECT_EQ(lateOff[0].id, late);

    // The page loads again: both come back on, and only the new link is fresh.
    auto back =
        store.RecordCheckedLinks("down", {{"http://h/2", "two"}, {"http://h/1", "one"}}, false, start + 4 * day);
    ASSERT_TRUE(back);
    // Not a first check: the path kept its links while its watches were off, so h/1 is known and
    // only h/2 is fresh.
    EXPECT_FALSE(back->firstCheck);
    EXPECT_EQ(back->fresh, (std::vector<CheckLink>{{"http://h/2", "two"}}));
    // Both down and late come back on in the same call.
    EXPECT_EQ(back->switchedOn.size(), 2u);
    EXPECT_EQ(stateOf(down), 0);
    EXPECT_EQ(stateOf(late), 0);
}

TEST_P(StoreTest, WhatTheCheckerKnowsOfAPathGoesWithItsLastWatch) {
    Store& store = *store_;
    const int64_t start = 1'700'000'000;
    auto first = store.CreateAccount(*HashPasswordForm("F", PasswordCost::Minimum()), start);
    auto second = store.CreateAccount(*HashPasswordForm("G", PasswordCost::Minimum()), start);
    ASSERT_TRUE(first && second);
    auto add = [&](uint64_t owner, const std::string& path) { return AddWatchOn(store, owner, path, start); };
    // Two accounts watch news and the first also watches bbs, so what each path knows can be told
    // apart.
    const uint64_t mine = add(*first, "news"), theirs = add(*second, "news"), elsewhere = add(*first, "bbs");
    ASSERT_TRUE(store.RecordCheckedLinks("news", {{"http://h/1", "one"}}, false, start));
    ASSERT_TRUE(store.RecordCheckedLinks("bbs", {{"http://b/1", "eins"}}, false, start));
    // Every recheck shows one new link plus both paths' first links, so a link known on one path
    // but not on the other shows up as fresh.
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
    // This watch arrives after the path's last watch was deleted, so the path's knowledge has gone
    // and its next check starts afresh.
    add(*second, "news");
    CheckedLinks fresh = recheck("news", "http://h/3");
    // A first check announces nothing, although h/3 and the others were never seen on this path.
    EXPECT_TRUE(fresh.firstCheck);
    EXPECT_TRUE(fresh.fresh.empty());
    // bbs still has the watch elsewhere, so its recheck is not a first check.
    EXPECT_FALSE(recheck("bbs", "http://b/2").firstCheck);
    EXPECT_TRUE(store.FindWatch(elsewhere).has_value());
}

TEST_P(StoreTest, ACheckStoresItsLinksAndEveryWatchersPacketInOneGo) {
    Store& store = *store_;
    const int64_t start = 1'700'000'000;
    // Three watchers of news; c's watch is then switched off and must receive no packet.
    const uint64_t a = NewAccount(start), b = NewAccount(start), c = NewAccount(start);
    const uint64_t wa = AddWatchOn(store, a, "news", start), wb = AddWatchOn(store, b, "news", start);
    const uint64_t wc = AddWatchOn(store, c, "news", start);
    ASSERT_TRUE(store.SetWatchState(c, wc, 2, 0));  // switched off: takes nothing

    CheckPackets packets;
    // The store turns a told watch's fresh links into packet bodies through this callback.
    packets.newLinks = [](const Watch& w, const std::vector<CheckLink>& fresh) {
        return rules::NewLinksPackets(w.id, fresh);
    };
    // The first check only records the links: nothing is fresh, so no one is told.
    auto first = store.RecordCheckedLinks("news", {{"http://h/1", "one"}}, false, start, packets);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->firstCheck);
    EXPECT_TRUE(first->told.empty());

    auto later =
        store.RecordCheckedLinks("news", {{"http://h/2", "two"}, {"http://h/1", "one"}}, false, start + 60, packets);
    ASSERT_TRUE(later);
    // told holds account ids, a and b, not watch ids, and leaves out c.
    EXPECT_EQ(later->told, (std::set<uint64_t>{a, b}));
    // a and b each hold exactly one packet: type 2, their own watch id as path, and h/2 alone,
    // because h/1 was already known.
    for (auto [user, watch] : {std::pair{a, wa}, std::pair{b, wb}}) {
        SCOPED_TRACE(user);
        auto stored = store.PacketsAfter(user, 0, 10);
        ASSERT_EQ(stored.size(), 1u);
        lintara::KStrPackerParser packet;
        // Load is expected to return 0 for a body it can parse.
        ASSERT_EQ(packet.Load(stored[0].body), 0);
        EXPECT_EQ(packet.FieldOr("type"), "2");
        EXPECT_EQ(packet.FieldOr("path"), std::to_string(watch));
        EXPECT_EQ(packet.FieldOr("URL0"), "http://h/2");
        EXPECT_EQ(packet.FieldOr("Title0"), "two");
        EXPECT_FALSE(packet.Has("URL1"));
    }
    EXPECT_TRUE(store.PacketsAfter(c, 0, 10).empty());
    // On PostgreSQL the events may arrive a moment later, so this waits, bounded, until both
    // users' PacketStored events have been heard.
    EXPECT_TRUE(heard_.WaitFor([&](const std::vector<StoreEvent>& events) {
        bool forA = false, forB = false;
        for (const StoreEvent& e : events) {
            forA |= e.kind == StoreEvent::Kind::PacketStored && e.userId == a;
            forB |= e.kind == StoreEvent::Kind::PacketStored && e.userId == b;
        }
        return forA && forB;
    }));
    // Checked after a's and b's events have arrived; c must have none.
    EXPECT_EQ(heard_.Count(StoreEvent::Kind::PacketStored, c), 0u);

    // Seen once, announced once: the same page again stores nothing.
    auto again =
        store.RecordCheckedLinks("news", {{"http://h/2", "two"}, {"http://h/1", "one"}}, false, start + 120, packets);
    ASSERT_TRUE(again);
    // Nothing is fresh, so no one is told, and a still has only its one packet.
    EXPECT_TRUE(again->told.empty());
    EXPECT_EQ(store.PacketsAfter(a, 0, 10).size(), 1u);
}

TEST_P(StoreTest, AReaderFollowingPacketIdsNeverSkipsOneThatCommitsLate) {
    Store& store = *store_;
    const uint64_t user = NewAccount();
    ASSERT_NE(user, 0u);
    // Four threads of 60 appends each, 240 packets for one account, whose ids may commit out of
    // order.
    constexpr int kWriters = 4, kEach = 60;
    std::atomic<int> writing{kWriters};
    std::vector<std::thread> writers;
    std::mutex m;
    std::set<uint64_t> written;
    for (int w = 0; w < kWriters; ++w) {
        // Each id returned goes into written under m; a failed append leaves written short, which
        // the size check catches.
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i) {
                auto id = store.AppendPacket(user, 3, "type:3;w:" + std::to_string(w) + ";", 0);
                std::lock_guard lock(m);
                if (id) written.insert(*id);
            }
            --writing;
        });
    }
    // Follows the account the way a push session does: everything after the last id seen.
    std::set<uint64_t> read;
    // The highest id read so far; each read asks only for ids above it.
    uint64_t cursor = 0;
    // follow reads everything above the cursor; it is called in a loop while any writer still
    // runs, so reads interleave with commits.
    auto follow = [&] {
        for (const StoredPacket& p : store.PacketsAfter(user, cursor, 1000)) {
            // Ids arrive ascending and above the cursor, which then moves to each one in turn.
            EXPECT_GT(p.id, cursor);
            read.insert(p.id);
            cursor = p.id;
        }
    };
    while (writing.load() > 0) follow();
    for (std::thread& t : writers) t.join();
    // One last read after every writer has joined picks up whatever remains.
    follow();
    EXPECT_EQ(written.size(), size_t{kWriters * kEach});
    // Equal sets: a packet that committed after a higher id had already been read was still
    // delivered, not skipped.
    EXPECT_EQ(read, written);
}

// A push session reads what its front end has heard: packets stored through this store and
// through another one on the same database (PostgreSQL; one process owns an SQLite store)
// all reach it, once and in order, those too long for a notification too.
TEST_P(StoreTest, AFollowerOfLivePacketsGetsEveryPacketOnceInOrderWhoeverStoresIt) {
    Store& store = *store_;
    const uint64_t user = NewAccount();
    ASSERT_NE(user, 0u);
    std::unique_ptr<Store> other;
    // A second store on the same database for PostgreSQL; for SQLite both names refer to the one
    // store.
    if (GetParam() == "postgresql") {
        std::string error;
        other = OpenStore(url_, &error);
        ASSERT_TRUE(other) << error;
    }
    Store& elsewhere = other ? *other : store;
    constexpr int kWriters = 4, kEach = 40;
    std::mutex m;
    std::map<uint64_t, std::string> written;
    std::atomic<int> writing{kWriters};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            // Odd-numbered writers store through the other store, even-numbered ones through this
            // one.
            Store& to = w % 2 ? elsewhere : store;
            for (int i = 0; i < kEach; ++i) {
                // Every seventh body (i = 6, 13, 20, 27, 34) is padded to 5000 bytes, so each
                // writer stores 5 long bodies and 35 short ones, 160 packets in all.
                const std::string body = "type:3;w:" + std::to_string(w) + ";i:" + std::to_string(i) + ";" +
                                         std::string(i % 7 == 6 ? 5000 : 10, 'x');
                auto id = to.AppendPacket(user, 3, body, 0);
                {
                    std::lock_guard lock(m);
                    // Keyed by id, so the final comparison checks the bodies as well as the ids.
                    if (id) written[*id] = body;
                }
                // Paced, so that the follower's reads are often kept between them: what comes
                // next must then grow what it kept, or end it.
                std::this_thread::sleep_for(1ms);
            }
            --writing;
        });
    }
    std::map<uint64_t, std::string> read;
    uint64_t cursor = 0;
    auto follow = [&] {
        // At most 50 per read, always through this store, whichever store wrote them.
        for (const StoredPacket& p : store.LivePacketsAfter(user, cursor, 50)) {
            EXPECT_GT(p.id, cursor);
            read[p.id] = p.body;
            cursor = p.id;
        }
    };
    while (writing.load() > 0) follow();
    for (std::thread& t : writers) t.join();
    // After the writers end, reads repeat for up to 20 seconds until as many packets have arrived
    // as were written.
    EXPECT_TRUE(lintara::testing::Eventually([&] {
        follow();
        return read.size() >= written.size();
    }, 20s));
    // Map equality: every packet arrived once with its body intact, and EXPECT_GT already checked
    // the order.
    EXPECT_EQ(read, written);
    // And the shared engine answers the next question from what it heard.
    if (other) {
        // Once the follower has caught up, KnownPacketsAfter is engaged and empty: nothing newer
        // than the cursor is known.
        EXPECT_TRUE(lintara::testing::Eventually([&] {
            follow();
            auto known = store.KnownPacketsAfter(user, cursor, 10);
            return known && known->empty();
        }, 20s));
    }
}

TEST_P(StoreTest, APacketStoredElsewhereIsKnownHereOnceItsEventIsHeard) {
    if (GetParam() != "postgresql") GTEST_SKIP() << "one process owns an SQLite store";
    const uint64_t user = NewAccount();
    std::string error;
    auto other = OpenStore(url_, &error);
    ASSERT_TRUE(other) << error;
    // Before any packet nothing is live, and KnownPacketsAfter can still give an answer.
    EXPECT_TRUE(store_->LivePacketsAfter(user, 0, 10).empty());
    ASSERT_TRUE(store_->KnownPacketsAfter(user, 0, 10));
    // Waits until at least n PacketStored events for user have been heard.
    auto heard = [&](size_t n) {
        return heard_.WaitFor([&](const std::vector<StoreEvent>& events) {
            size_t count = 0;
            for (const StoreEvent& e : events) count += e.kind == StoreEvent::Kind::PacketStored && e.userId == user;
            return count >= n;
        });
    };

    // Short: its text comes with its notification, any bytes.
    const std::string shortBody = std::string("type:3;t:\xE6\x96\xB0\x01\x00;", 15);
    // The explicit length of 15 keeps the embedded NUL: 9 bytes of type:3;t:, three bytes above
    // 0x7F, 0x01, 0x00 and the closing semicolon.
    auto shortId = other->AppendPacket(user, 3, shortBody, 0);
    ASSERT_TRUE(shortId);
    ASSERT_TRUE(heard(1));
    auto known = store_->KnownPacketsAfter(user, 0, 10);
    ASSERT_TRUE(known);
    ASSERT_EQ(known->size(), 1u);
    // Known from the notification alone: the id and every byte of the body match.
    EXPECT_EQ(known->at(0).id, *shortId);
    EXPECT_EQ(known->at(0).body, shortBody);

    // Long: the notification names it only, so the database is read for it.
    const std::string longBody = "type:3;" + std::string(5000, 'y');
    auto longId = other->AppendPacket(user, 3, longBody, 0);
    ASSERT_TRUE(longId);
    ASSERT_TRUE(heard(2));
    // The long packet's notification lacks its text, so KnownPacketsAfter has no answer past the
    // short packet.
    EXPECT_FALSE(store_->KnownPacketsAfter(user, *shortId, 10));
    // LivePacketsAfter reads the long packet from the database instead.
    auto live = store_->LivePacketsAfter(user, *shortId, 10);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].id, *longId);
    EXPECT_EQ(live[0].body, longBody);
}

// An addition tells who else watches the path, as it left the path: their figures are
// published from it.
TEST_P(StoreTest, AnAdditionReturnsEveryWatchOfItsPathItselfIncluded) {
    Store& store = *store_;
    const uint64_t a = NewAccount(), b = NewAccount(), c = NewAccount();
    // Two watches on news come before, plus one of a's on another path, which must not appear.
    const uint64_t wa = AddWatchOn(store, a, "news", 0), wb = AddWatchOn(store, b, "news", 0);
    AddWatchOn(store, a, "other", 0);
    Watch w;
    w.userId = c;
    w.pathPlain = "news";
    auto added = store.AddWatch(w, 0);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->result, 0);
    // uc is expected to be 3 here, and again on the duplicate addition.
    EXPECT_EQ(added->uc, 3);
    auto watches = added->pathWatches;
    // Sorted, so the expectation does not depend on the order in which the store lists the
    // watches.
    std::sort(watches.begin(), watches.end());
    // Pairs of watch id and owner, with the new watch included.
    const std::vector<std::pair<uint64_t, uint64_t>> want{{wa, a}, {wb, b}, {added->id, c}};
    EXPECT_EQ(watches, want);

    // The same watch again is refused with kWatchExists and comes back with the existing id.
    auto again = store.AddWatch(w, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result, result::kWatchExists);
    EXPECT_EQ(again->id, added->id);
    EXPECT_EQ(again->uc, 3);
}

// An addition with the caller's check token is its login check too.
TEST_P(StoreTest, AnAdditionWithTheCallersCheckGoesThroughOnlyForThatLogin) {
    Store& store = *store_;
    const uint64_t user = NewAccount(), loggedOut = NewAccount();
    // Only user is logged in, with check "current"; loggedOut never logged in.
    ASSERT_TRUE(store.RecordLogin(user, "current", "127.0.0.1", std::nullopt));
    // A result of none means AddWatch itself fails and returns nothing.
    struct Case {
        const char* what;
        uint64_t account;
        std::optional<std::string> check;
        std::optional<int> result;  // none: a failure
    } cases[] = {
        {"the current check", user, "current", 0},
        {"a replaced check", user, "older", result::kLoggedInElsewhere},
        {"a check one byte longer", user, std::string("current\0", 8), result::kLoggedInElsewhere},
        {"an empty check", user, "", result::kLoggedInElsewhere},
        {"an account logged out", loggedOut, "", result::kLoggedInElsewhere},
        {"no such account", 99'999'999, "current", result::kWrongUserOrPassword},
        {"no such account, trusted", 99'999'999, std::nullopt, std::nullopt},
        {"trusted", loggedOut, std::nullopt, 0},
    };
    // Each case adds on a path of its own, so a watch added by one case never meets the next case.
    int path = 0;
    // Checks are compared as whole byte strings: "current" with a trailing NUL (8 bytes), an empty
    // check and a replaced one are all refused as logged in elsewhere.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Watch w;
        w.userId = c.account;
        w.pathPlain = "path" + std::to_string(++path);
        // Without a check, the addition takes the trusted form, which skips the login comparison.
        auto out = c.check ? store.AddWatch(w, 0, *c.check) : store.AddWatch(w, 0);
        ASSERT_EQ(out.has_value(), c.result.has_value());
        // A failed addition has no result to compare.
        if (!out) continue;
        EXPECT_EQ(out->result, *c.result);
        // Only a result of 0 leaves a watch on the path.
        EXPECT_EQ(store.WatchesOfPath(w.pathPlain).size(), *c.result == 0 ? 1u : 0u);
        if (*c.result != 0) {
            EXPECT_TRUE(out->pathWatches.empty());
        }
    }
}

// The limit an addition meets is the account's own, a paid extra counted only while it runs.
TEST_P(StoreTest, TheWatchLimitCountsAPaidExtraOnlyWhileItRuns) {
    Store& store = *store_;
    const int64_t day = 86400, start = 1'700'000'000;
    // An extra of count watches over days from start, read at now; "no extra" has 0 days.
    struct Case {
        const char* what;
        int days, count;
        int64_t now;
    } cases[] = {
        {"no extra", 0, 0, start},
        {"an extra running", 10, 3, start + 9 * day},
        {"an extra in its last second", 10, 3, start + 10 * day - 1},
        {"an extra ended", 10, 3, start + 10 * day},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new account for each case.
        const uint64_t user = NewAccount(start);
        ASSERT_TRUE(store.SetQuota(user, start, c.days, c.count));
        // The limit is read from the account at that moment: by the other tests' arithmetic, 6 + 3
        // = 9 up to start + 10 days − 1 second, and 6 from start + 10 days on, so the period's end
        // is exclusive.
        const int limit = store.FindAccount(user)->Limit(c.now);
        int added = 0;
        // Two attempts go past the limit and each is refused with kWatchLimit, so exactly limit
        // watches get in.
        for (int i = 0; i < limit + 2; ++i) {
            Watch w;
            w.userId = user;
            w.pathPlain = "path" + std::to_string(i);
            auto out = store.AddWatch(w, c.now);
            ASSERT_TRUE(out);
            if (out->result == 0) ++added;
            if (i >= limit) {
                EXPECT_EQ(out->result, result::kWatchLimit);
            }
        }
        EXPECT_EQ(added, limit);
    }
}

TEST_P(StoreTest, ConcurrentAdditionsNeverPassTheWatchLimit) {
    Store& store = *store_;
    const uint64_t user = NewAccount();
    std::atomic<int> added{0}, refused{0};
    std::vector<std::thread> clients;
    // Ten additions at once on an account with no extra.
    for (int i = 0; i < 10; ++i) {
        clients.emplace_back([&, i] {
            Watch w;
            w.userId = user;
            w.pathPlain = "path" + std::to_string(i);
            auto out = store.AddWatch(w, 0);
            if (out && out->result == 0) ++added;
            if (out && out->result == 601) ++refused;
        });
    }
    for (std::thread& t : clients) t.join();
    // Exactly six succeed whatever the interleaving, the other four are refused with 601, and the
    // stored count agrees.
    EXPECT_EQ(added.load(), 6);
    EXPECT_EQ(refused.load(), 4);
    EXPECT_EQ(store.Watches(user).size(), 6u);
}

TEST_P(StoreTest, BytesFromClientsAndPagesComeBackAsTheyWere) {
    Store& store = *store_;
    const uint64_t user = NewAccount();
    // Lengths are given so that the embedded NULs stay: odd is 8 bytes, and path is 13 (Path, a
    // NUL, Content, and one byte 0xC3).
    const std::string odd("\xff\xfe\0name\x80", 8), path("Path\0Content\xc3", 13);
    Watch w;
    w.userId = user;
    w.name = odd;
    w.displayUrl = "http://h/\xe6\x96\xb0";
    w.pathPlain = path;
    w.additionPlain = odd;
    // 300 bytes of 0x01.
    w.pathCipher = std::string(300, '\x01');
    // The largest unsigned 64-bit value must come back unchanged.
    w.hash = 0xFFFFFFFFFFFFFFFFull;
    auto added = store.AddWatch(w, 0);
    ASSERT_TRUE(added);
    auto back = store.FindWatch(added->id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, odd);
    EXPECT_EQ(back->pathPlain, path);
    EXPECT_EQ(back->pathCipher, w.pathCipher);
    EXPECT_EQ(back->hash, w.hash);
    // The path, NUL included, still finds its watch.
    EXPECT_EQ(store.WatchesOfPath(path).size(), 1u);
    // A page's title and a path longer than any index key.
    const std::string longPath(10000, 'p');
    // A 10000-byte path, followed by a 5000-byte link on it.
    AddWatchOn(store, user, longPath, 0);
    ASSERT_TRUE(store.RecordCheckedLinks(longPath, {{std::string(5000, 'h'), odd}}, true, 0));
    // h/new carries the title of the link seen before, so only h/2 counts as fresh.
    auto fresh = store.RecordCheckedLinks(longPath, {{"http://h/new", odd}, {"http://h/2", "t"}}, true, 1);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->fresh, (std::vector<CheckLink>{{"http://h/2", "t"}}));  // the title was seen
    ASSERT_TRUE(store.AddCrashReport(user, odd, 0));
    // The crash report body comes back with its NUL and high bytes.
    EXPECT_EQ(store.CrashReports(user).at(0).body, odd);
    bool taken = false;
    ASSERT_TRUE(store.SetDetails(user, "\xe5\xbc\xa0\xe4\xb8\x89", *HashPasswordForm("G", PasswordCost::Minimum()), odd, &taken));
    EXPECT_EQ(store.FindAccountByName("\xe5\xbc\xa0\xe4\xb8\x89")->email, odd);
    const uint64_t other = NewAccount();
    // A second account asking for the same name fails and sets taken.
    EXPECT_FALSE(store.SetDetails(other, "\xe5\xbc\xa0\xe4\xb8\x89", *HashPasswordForm("G", PasswordCost::Minimum()), "", &taken));
    EXPECT_TRUE(taken);
}

TEST_P(StoreTest, TheListenerHearsLoginsAndPackets) {
    Store& store = *store_;
    const uint64_t user = NewAccount();
    // The login returns a generation, and the logout returns the next one, gen + 1.
    auto gen = store.RecordLogin(user, "check", "127.0.0.1", std::nullopt);
    ASSERT_TRUE(gen);
    auto out = store.RecordLogout(user);
    ASSERT_TRUE(out);
    ASSERT_TRUE(store.AppendPacket(user, 3, "type:3;", 0));
    // Each event carries its generation, so the login and the logout are told apart by value.
    EXPECT_TRUE(heard_.WaitFor([&](const std::vector<StoreEvent>& events) {
        bool login = false, logout = false, packet = false;
        for (const StoreEvent& e : events) {
            login |= e.kind == StoreEvent::Kind::LoginChanged && e.userId == user && e.generation == *gen;
            logout |= e.kind == StoreEvent::Kind::LoginChanged && e.userId == user && e.generation == *out;
            packet |= e.kind == StoreEvent::Kind::PacketStored && e.userId == user;
        }
        return login && logout && packet;
    }));
    EXPECT_EQ(*out, *gen + 1);
}

namespace {

std::vector<CheckLink> Links(const std::string& tag, int first, int count) {
    std::vector<CheckLink> links;
    for (int i = first; i < first + count; ++i)
        links.push_back({"http://h/" + tag + std::to_string(i), tag + std::to_string(i)});
    return links;
}

// The (URL) items of the account's stored link packets, packet by packet.
std::vector<std::vector<std::string>> LinkPackets(Store& store, uint64_t user) {
    // Reads up to 1000 packets; packets of other types are skipped.
    std::vector<std::vector<std::string>> out;
    for (const StoredPacket& p : store.PacketsAfter(user, 0, 1000)) {
        if (p.type != pushed::kNewLinks) continue;
        lintara::KStrPackerParser packet;
        EXPECT_EQ(packet.Load(p.body), 0);
        out.emplace_back();
        // Reads URL0, URL1, and so on up to the first missing index, one inner vector per packet.
        for (int i = 0; auto url = packet.Field("URL" + std::to_string(i)); ++i) out.back().emplace_back(*url);
    }
    return out;
}

}  // namespace

TEST_P(StoreTest, AChecksLinksAndItsPacketsAreStoredTogetherOrNotAtAll) {
    Store& store = *store_;
    PageChecker checker(store, PageCheckerOptions{}, nullptr);  // never started: no processes
    const int64_t start = 1'700'000'000;
    const uint64_t a = store.CreateAccount(*HashPasswordForm("A", PasswordCost::Minimum()), start).value_or(0);
    const uint64_t b = store.CreateAccount(*HashPasswordForm("B", PasswordCost::Minimum()), start).value_or(0);
    AddWatchOn(store, a, "news", start);
    AddWatchOn(store, b, "news", start);
    CheckTarget target;
    target.pathPlain = "news";
    target.url = "http://h/news";
    // GroupByPage turns the single target into one page, and front() takes it.
    const CheckPage news = GroupByPage({target}).front();
    // The first check only records old0 and old1 as known.
    checker.Record(news, {1, true, "", {{true, "", Links("old", 0, 2)}}});  // the first check records

    // The service fails after it wrote the check's packets and before its commit.
    CheckPackets failing;
    // Every watch gets a plain type-2 packet; only whether packets were written matters here.
    failing.newLinks = [](const Watch&, const std::vector<CheckLink>&) { return std::vector<std::string>{"type:2;"}; };
    // Refuses the commit whenever something is fresh, after the packets have been written, so the
    // whole call fails.
    failing.beforeCommit = [](const CheckedLinks& checked) { return checked.fresh.empty(); };
    std::vector<CheckLink> page = Links("new", 0, 1);
    for (const CheckLink& l : Links("old", 0, 2)) page.push_back(l);
    // The page now has new0 on top; the call fails, and neither watcher has a packet.
    EXPECT_FALSE(store.RecordCheckedLinks("news", page, false, start + 60, failing));
    EXPECT_TRUE(store.PacketsAfter(a, 0, 10).empty());
    EXPECT_TRUE(store.PacketsAfter(b, 0, 10).empty());

    // The next check finds the link new again and tells each watcher once.
    checker.Record(news, {2, true, "", {{true, "", page}}});
    checker.Record(news, {3, true, "", {{true, "", page}}});
    // The failed call kept nothing, so the first recheck found new0 fresh and the second found
    // nothing new; each watcher holds one link packet, with new0 alone.
    for (uint64_t user : {a, b})
        EXPECT_EQ(LinkPackets(store, user), std::vector<std::vector<std::string>>{{"http://h/new0"}}) << user;
}

// A page watched through two paths is checked once, and both paths are recorded together.
TEST_P(StoreTest, APageChecksPathsAreStoredTogetherOrNotAtAll) {
    Store& store = *store_;
    PageChecker checker(store, PageCheckerOptions{}, nullptr);  // never started: no processes
    const int64_t start = 1'700'000'000;
    const uint64_t user = NewAccount(start);
    // One account has two watches, on two paths of the same page.
    AddWatchOn(store, user, "list", start);
    const uint64_t titlesWatch = AddWatchOn(store, user, "titles", start);
    CheckTarget list, titles;
    list.pathPlain = "list";
    titles.pathPlain = "titles";
    list.url = titles.url = "http://h/";
    const CheckPage page = GroupByPage({list, titles}).front();
    ASSERT_EQ(page.paths.size(), 2u);
    // The first check records l0 and l1 for list, and t0 and t1 for titles.
    checker.Record(page, {1, true, "", {{true, "", Links("l", 0, 2)}, {true, "", Links("t", 0, 2)}}});

    // The second path's packets cannot be stored: the first path's new link is not kept either.
    std::vector<CheckLink> listNow = Links("l", 9, 1), titlesNow = Links("t", 9, 1);
    // Each path gains one new link on top: l9 and t9.
    for (const CheckLink& l : Links("l", 0, 2)) listNow.push_back(l);
    for (const CheckLink& l : Links("t", 0, 2)) titlesNow.push_back(l);
    CheckPackets failing;
    failing.newLinks = [](const Watch&, const std::vector<CheckLink>&) { return std::vector<std::string>{"type:2;"}; };
    // Called per path with that path's result; returning false for titles (fresh t9) aborts the
    // page check as a whole.
    failing.beforeCommit = [](const CheckedLinks& checked) {
        return checked.fresh.empty() || checked.fresh[0].href != "http://h/t9";
    };
    // The page check fails as a whole, and list's l9 packet goes with it.
    EXPECT_FALSE(store.RecordPageCheck({{"list", true, listNow}, {"titles", true, titlesNow}}, start + 60, failing));
    EXPECT_TRUE(store.PacketsAfter(user, 0, 10).empty());
    // A real check stores both paths: one packet each, list's first, then titles'.
    checker.Record(page, {2, true, "", {{true, "", listNow}, {true, "", titlesNow}}});
    EXPECT_EQ(LinkPackets(store, user), (std::vector<std::vector<std::string>>{{"http://h/l9"}, {"http://h/t9"}}));

    // One path no longer leads anywhere on the loaded page: it alone fails (switched off at
    // once here), the other is recorded as seen.
    auto recorded = store.RecordPageCheck({{"list", true, listNow}, {"titles", false, {}, false, 0}}, start + 120);
    // titles fails on the loaded page while list succeeds with nothing new; the results come back
    // in the order the paths were given.
    ASSERT_TRUE(recorded);
    ASSERT_EQ(recorded->size(), 2u);
    EXPECT_TRUE((*recorded)[0].checked.fresh.empty());
    EXPECT_TRUE((*recorded)[0].switchedOff.empty());
    // Only the titles watch is switched off.
    ASSERT_EQ((*recorded)[1].switchedOff.size(), 1u);
    EXPECT_EQ((*recorded)[1].switchedOff[0].id, titlesWatch);
    // Only titlesWatch has the kSwitchedOff bit set.
    for (const Watch& w : store.Watches(user))
        EXPECT_EQ((w.state & watchstate::kSwitchedOff) != 0, w.id == titlesWatch) << w.pathPlain;
}

TEST_P(StoreTest, ManyNewLinksAtOnceAreToldInPacketsOfBoundedSize) {
    Store& store = *store_;
    PageChecker checker(store, PageCheckerOptions{}, nullptr);  // never started: no processes
    const uint64_t user = store.CreateAccount(*HashPasswordForm("A", PasswordCost::Minimum()), 0).value_or(0);
    AddWatchOn(store, user, "long", 0);
    CheckTarget target;
    target.pathPlain = "long";
    const CheckPage page = GroupByPage({target}).front();
    // The first check records a0, so the next one is not a first check.
    checker.Record(page, {1, true, "", {{true, "", Links("a", 0, 1)}}});
    // Twice the packet bound plus 200: with a bound of k, 2k + 200 fresh links.
    const int fresh = 2 * kMaxItemsPerPacket + 200;
    checker.Record(page, {2, true, "", {{true, "", Links("b", 0, fresh)}}});
    std::vector<size_t> sizes;
    std::vector<std::string> all;
    for (const auto& packet : LinkPackets(store, user)) {
        sizes.push_back(packet.size());
        all.insert(all.end(), packet.begin(), packet.end());
    }
    // Split in order into two full packets and then one of 200.
    EXPECT_EQ(sizes, (std::vector<size_t>{kMaxItemsPerPacket, kMaxItemsPerPacket, 200}));
    std::vector<std::string> expected;
    for (const CheckLink& l : Links("b", 0, fresh)) expected.push_back(l.href);
    EXPECT_EQ(all, expected);  // every one, once, in page order
}


TEST_P(StoreTest, APageLongerThanWhatIsKeptNeverAnnouncesALinkItStillShows) {
    Store& store = *store_;
    const uint64_t user = NewAccount();
    AddWatchOn(store, user, "long", 0);
    // 300 more links than a path keeps, so every page here overflows that bound.
    const int n = kMaxLinksPerPath + 300;
    auto page = [](std::vector<CheckLink> top, std::vector<CheckLink> rest) {
        top.insert(top.end(), rest.begin(), rest.end());
        return top;
    };
    // Rows: a page of n keeps n. The third page has 2 + (n − 100) = n − 98 links and keeps n + 2
    // rows, so all 100 links that left the page are still kept. A page of n others keeps itself
    // plus kMaxLinksPerPath gone ones. The a links that come back are not announced.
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
    // Each step checks 60 seconds after the one before.
    int64_t now = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto checked = store.RecordCheckedLinks("long", step.links, false, now += 60);
        ASSERT_TRUE(checked);
        EXPECT_EQ(checked->fresh, step.fresh);
        // Counts the rows of path_links directly, because the contract shows no count.
        EXPECT_EQ(Scalar("SELECT COUNT(*) FROM path_links"), step.rows);
    }
}


TEST_P(StoreTest, AFeedTokenIsMadeOnceReplacedOnRequestAndFoundByItsKey) {
    Store& store = *store_;
    const uint64_t user = NewAccount(), other = NewAccount();
    ASSERT_TRUE(user && other);
    // Three tokens made up front; none is stored yet, so first is not found.
    const std::string first = feed::NewFeedToken(), second = feed::NewFeedToken(), third = feed::NewFeedToken();
    EXPECT_FALSE(store.FindFeedToken(feed::FeedTokenKey(first)));

    // The first use stores the offered token with its time, 100.
    auto made = store.FeedTokenOf(user, first, 100);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->token, first);
    EXPECT_EQ(made->created, 100);
    auto again = store.FeedTokenOf(user, second, 200);  // the one it has, not the new one
    ASSERT_TRUE(again);
    EXPECT_EQ(again->token, first);
    EXPECT_EQ(again->created, 100);
    auto found = store.FindFeedToken(feed::FeedTokenKey(first));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->userId, user);
    EXPECT_EQ(found->token, first);

    // Replacing drops the old token, so first is no longer found, and later calls return third.
    ASSERT_TRUE(store.ReplaceFeedToken(user, third, 300));
    EXPECT_FALSE(store.FindFeedToken(feed::FeedTokenKey(first)));
    EXPECT_EQ(store.FeedTokenOf(user, second, 400)->token, third);
    EXPECT_EQ(store.FindFeedToken(feed::FeedTokenKey(third))->created, 300);
    // A replace before any first use makes one; each account has its own.
    ASSERT_TRUE(store.ReplaceFeedToken(other, second, 500));
    EXPECT_EQ(store.FindFeedToken(feed::FeedTokenKey(second))->userId, other);
    EXPECT_EQ(store.FindFeedToken(feed::FeedTokenKey(third))->userId, user);
}

TEST_P(StoreTest, ConcurrentFirstUsesOfAFeedTokenAllGetTheOneStored) {
    Store& store = *store_;
    const uint64_t user = NewAccount();
    ASSERT_TRUE(user);
    std::vector<std::string> got(8);
    std::vector<std::thread> threads;
    // Eight threads each offer a different new token at the same time.
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = store.FeedTokenOf(user, feed::NewFeedToken(), 0).value_or(FeedOwner{}).token; });
    for (std::thread& t : threads) t.join();
    // All of them see one token, the one that got stored; it is well formed and belongs to user.
    for (const std::string& token : got) EXPECT_EQ(token, got[0]);
    EXPECT_TRUE(feed::WellFormedFeedToken(got[0]));
    EXPECT_EQ(store.FindFeedToken(feed::FeedTokenKey(got[0]))->userId, user);
}

TEST_P(StoreTest, FeedLinksAreTheNewestOfTheAccountsLiveWatches) {
    Store& store = *store_;
    const uint64_t user = NewAccount(), other = NewAccount();
    // Adds a watch with a display name and returns its id, or 0 if refused.
    auto add = [&](uint64_t owner, const std::string& path, const std::string& name) {
        Watch w;
        w.userId = owner;
        w.pathPlain = path;
        w.name = name;
        return store.AddWatch(w, 0).value_or(NewWatchOutcome{}).id;
    };
    const uint64_t news = add(user, "news", "新闻"), bbs = add(user, "bbs", "论坛 <b>&");
    const uint64_t theirs = add(other, "news", "新闻");
    ASSERT_TRUE(news && bbs && theirs);
    auto packet = [](uint64_t watch, const std::vector<std::string>& titles) {
        std::vector<CheckLink> links;
        for (const std::string& t : titles) links.push_back({"http://h/" + t, t});
        return rules::NewLinksPackets(watch, links).front();
    };
    // Packets at times 10 to 30: news n1 n2, a switch packet, bbs b1 under the other link type,
    // another account's t1, then news n3.
    ASSERT_TRUE(store.AppendPacket(user, pushed::kNewLinks, packet(news, {"n1", "n2"}), 10));
    ASSERT_TRUE(store.AppendPacket(user, pushed::kWatchesSwitched, "type:12;PathId0:1;e0:0;", 15));  // no links
    ASSERT_TRUE(store.AppendPacket(user, pushed::kNewLinksAlt, packet(bbs, {"b1"}), 20));
    ASSERT_TRUE(store.AppendPacket(other, pushed::kNewLinks, packet(theirs, {"t1"}), 25));
    ASSERT_TRUE(store.AppendPacket(user, pushed::kNewLinks, packet(news, {"n3"}), 30));
    auto titles = [](const std::optional<std::vector<feed::FeedLink>>& links) {
        std::vector<std::string> out;
        for (const feed::FeedLink& l : links.value_or(std::vector<feed::FeedLink>{})) out.push_back(l.title);
        return out;
    };
    using V = std::vector<std::string>;
    // Newest packet first, with each packet's links in page order: n3, b1, n1, n2. The switch
    // packet and the other account's packet do not appear.
    EXPECT_EQ(titles(store.FeedLinks(user, std::nullopt, 100)), (V{"n3", "b1", "n1", "n2"}));
    EXPECT_EQ(titles(store.FeedLinks(user, news, 100)), (V{"n3", "n1", "n2"}));
    // The limit counts links, not packets, so 2 gives n3 and b1.
    EXPECT_EQ(titles(store.FeedLinks(user, std::nullopt, 2)), (V{"n3", "b1"}));
    // A watch of another account yields nothing for user.
    EXPECT_EQ(titles(store.FeedLinks(user, theirs, 100)), V{});
    auto links = store.FeedLinks(user, std::nullopt, 100);
    ASSERT_TRUE(links);
    ASSERT_EQ(links->size(), 4u);
    // The second link is b1, from bbs.
    EXPECT_EQ((*links)[1].watchId, bbs);
    // The name comes back as stored, with its markup characters unescaped.
    EXPECT_EQ((*links)[1].watchName, "论坛 <b>&");
    EXPECT_EQ((*links)[0].watchName, "新闻");
    // found is the time of the packet, 20.
    EXPECT_EQ((*links)[1].found, 20);
    // n2 is the second link of its packet, so its index is 1.
    EXPECT_EQ((*links)[3].href, "http://h/n2");
    EXPECT_EQ((*links)[3].index, 1);

    // More packets than one page of the engine's reading: still the newest, in order.
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(store.AppendPacket(user, pushed::kNewLinks, packet(bbs, {"m" + std::to_string(i)}), 100 + i));
    // After m0 to m149 at times 100 to 249, all for bbs, only the newest 100 come back: m149 down
    // to m50.
    auto many = titles(store.FeedLinks(user, bbs, 100));
    ASSERT_EQ(many.size(), 100u);
    EXPECT_EQ(many.front(), "m149");
    EXPECT_EQ(many.back(), "m50");

    // A removed watch takes its links with it.
    ASSERT_TRUE(store.DeleteWatches(user, {bbs}));
    EXPECT_EQ(titles(store.FeedLinks(user, std::nullopt, 100)), (V{"n3", "n1", "n2"}));
    // Marking news removed leaves user with no live watch and therefore no links.
    ASSERT_TRUE(store.SetWatchState(user, news, watchstate::kRemoved, 0));
    EXPECT_EQ(titles(store.FeedLinks(user, std::nullopt, 100)), V{});
}

// The due-check queue: one lease per page, the per-host bound across workers, lapsed leases.
TEST_P(StoreTest, TheCheckQueueLeasesEachDuePageToOneWorkerWithinThePerHostBound) {
    Store& store = *store_;
    auto pages = [](const std::vector<DuePage>& taken) {
        std::set<std::string> out;
        for (const DuePage& p : taken) out.insert(p.page);
        return out;
    };
    using S = std::set<std::string>;
    ASSERT_TRUE(store.SyncCheckQueue({{"http://a/1", "10.0.0.1", 0}, {"http://a/2", "10.0.0.1", 0},
                                      {"http://b/1", "10.0.0.2", 0}},
                                     100));
    // Arguments: worker, now, lease length in seconds, and last the per-host bound; at 99 nothing
    // is due yet.
    EXPECT_TRUE(store.TakeDueChecks("w1", 99, 30, 10, 1).empty());  // not due before it was added
    auto first = store.TakeDueChecks("w1", 100, 30, 10, 1);
    ASSERT_EQ(first.size(), 2u);  // one of host a, and b
    EXPECT_TRUE(pages(first).count("http://b/1"));
    const std::string a = pages(first).count("http://a/1") ? "http://a/1" : "http://a/2";
    const std::string otherA = a == "http://a/1" ? "http://a/2" : "http://a/1";
    EXPECT_TRUE(store.TakeDueChecks("w2", 100, 30, 10, 1).empty());  // host a is busy, the rest leased
    EXPECT_EQ(pages(store.TakeDueChecks("w2", 100, 30, 10, 2)), S{otherA});  // a bound of two lets one more in
    // FinishCheck's third argument is when the page is next due and its fourth the failure count;
    // only the lease holder can finish a page.
    ASSERT_TRUE(store.FinishCheck(otherA, "w2", 160, 0));
    EXPECT_FALSE(store.FinishCheck(a, "w2", 160, 0));  // not w2's lease

    // Both a pages are due again at 160, and b at 200 with 3 failures.
    ASSERT_TRUE(store.FinishCheck(a, "w1", 160, 0));
    ASSERT_TRUE(store.FinishCheck("http://b/1", "w1", 200, 3));
    EXPECT_TRUE(store.TakeDueChecks("w2", 159, 30, 10, 1).empty());
    // Leased for 100 seconds this time, and with a bound of one only one of a's two is taken.
    EXPECT_EQ(pages(store.TakeDueChecks("w2", 160, 100, 10, 1)).size(), 1u);  // a's two, one at a time
    // At 200 b is due, and w1 leases it until 230.
    auto b = store.TakeDueChecks("w1", 200, 30, 10, 1);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].page, "http://b/1");
    EXPECT_EQ(b[0].failures, 3);  // back-off is counted in the queue, not in one worker

    // A renewed lease holds; one left to run out goes to another worker with one failure more,
    // and the worker that lost it cannot finish it.
    EXPECT_EQ(store.RenewLeases("w1", 220, 30), 1);
    // Renewed at 220, the lease runs to 250, so w3 cannot take b at 240 but can at 250.
    EXPECT_TRUE(pages(store.TakeDueChecks("w3", 240, 30, 10, 5)).count("http://b/1") == 0);
    auto lapsed = store.TakeDueChecks("w3", 250, 30, 10, 5);
    ASSERT_EQ(pages(lapsed).count("http://b/1"), 1u);
    for (const DuePage& p : lapsed) {
        if (p.page == "http://b/1") {
            // A lapsed lease counts as one more failure: 3 becomes 4.
            EXPECT_EQ(p.failures, 4);
        }
    }
    // w1 has lost its lease, so it renews none and cannot finish b.
    EXPECT_EQ(store.RenewLeases("w1", 251, 30), 0);
    EXPECT_FALSE(store.FinishCheck("http://b/1", "w1", 300, 0));

    // A page no longer watched leaves the queue once its lease ends; a page added later is due at once.
    ASSERT_TRUE(store.SyncCheckQueue({{"http://c/1", "10.0.0.3", 0}}, 260));
    // The sync lists only c, which is due at once at 260.
    EXPECT_EQ(pages(store.TakeDueChecks("w4", 260, 1000, 10, 5)), S{"http://c/1"});
    EXPECT_TRUE(store.FinishCheck("http://b/1", "w3", 300, 0));  // still w3's while it lasted
    // By 400 the only lease running is c's (260 + 1000), so every page not listed is gone and a
    // single row remains.
    ASSERT_TRUE(store.SyncCheckQueue({{"http://c/1", "10.0.0.3", 0}}, 400));
    EXPECT_EQ(pages(store.TakeDueChecks("w4", 400, 30, 10, 5)), S{});  // c still leased to w4, the rest gone
    EXPECT_EQ(Scalar("SELECT count(*) FROM check_queue"), 1);
}

TEST_P(StoreTest, WorkersTakingAtOnceNeverLeaseOnePageTwice) {
    std::vector<DuePage> all;
    // 24 pages on 6 hosts, four per host, all due at 100.
    for (int i = 0; i < 24; ++i) all.push_back({"http://p/" + std::to_string(i), "host" + std::to_string(i % 6), 0});
    ASSERT_TRUE(store_->SyncCheckQueue(all, 100));
    std::vector<std::unique_ptr<Store>> workers;
    // Four stores of their own on the same storage, one per worker.
    for (int i = 0; i < 4; ++i) {
        std::string error;
        workers.push_back(OpenStore(url_, &error));
        ASSERT_TRUE(workers.back()) << error;
    }
    std::mutex mutex;
    std::vector<DuePage> taken;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            // Five rounds each at the same time, with a 30-second lease and a host bound of 1;
            // nobody finishes, so a host once leased stays busy.
            for (int round = 0; round < 5; ++round) {
                auto got = workers[i]->TakeDueChecks("w" + std::to_string(i), 100, 30, 3, 1);
                std::lock_guard lock(mutex);
                taken.insert(taken.end(), got.begin(), got.end());
            }
        });
    for (std::thread& t : threads) t.join();
    std::set<std::string> pages, hosts;
    for (const DuePage& p : taken) {
        EXPECT_TRUE(pages.insert(p.page).second) << p.page << " leased twice";
        EXPECT_TRUE(hosts.insert(p.hostKey).second) << p.hostKey << " loaded twice at once";
    }
    // Exactly six leases in all, one page per host, whichever worker won each.
    EXPECT_EQ(hosts.size(), 6u);
}

TEST_P(StoreTest, PasswordsAreKeptAsArgon2idAndAnOlderRowIsReplacedWhole) {
    Store& store = *store_;
    const uint64_t user = NewAccount();
    ASSERT_NE(user, 0u);
    auto account = store.FindAccount(user);
    ASSERT_TRUE(account);
    // The stored form begins with $argon2id$, and the form "F" verifies against it.
    EXPECT_EQ(account->password.argon.rfind("$argon2id$", 0), 0u);
    EXPECT_TRUE(VerifyPasswordForm(account->password, "F"));

    // An older row (salted SHA-256) until its next login hashes the form again.
    const std::string salt(16, '\x07');
    // An older row: a 16-byte salt and a 32-byte digest with the first field empty; it is stored
    // and read back exactly.
    const StoredPassword older{"", salt, std::string(32, '\xAB')};
    ASSERT_TRUE(store.SetPassword(user, older));
    account = store.FindAccount(user);
    EXPECT_EQ(account->password, older);
    auto upgraded = HashPasswordForm("F", PasswordCost::Minimum());
    // Writing the new hash replaces the row whole: the old salt and digest are cleared, not left
    // beside it.
    ASSERT_TRUE(store.SetPassword(user, *upgraded));
    account = store.FindAccount(user);
    EXPECT_EQ(account->password, *upgraded);
    EXPECT_TRUE(account->password.salt.empty() && account->password.hash.empty());
    bool taken = false;
    auto named = HashPasswordForm("G", PasswordCost::Minimum());
    // Setting a name with a new form also replaces the hash; the name then finds the account, and
    // G verifies.
    ASSERT_TRUE(store.SetDetails(user, "alice", *named, "", &taken));
    EXPECT_TRUE(VerifyPasswordForm(store.FindAccountByName("alice")->password, "G"));
}

TEST_P(StoreTest, FailedLoginsCountPerKeyAndAreForgottenAfterAQuietSpell) {
    Store& store = *store_;
    // An unknown key reads as zero failures at time 0.
    EXPECT_EQ(store.FindLoginFailures("account:1"), (LoginFailures{0, 0}));
    // Each failure within 60 seconds of the last one adds one and records its time: 1 at 101, 2 at
    // 102, 3 at 103.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(store.RecordLoginFailure("account:1", 100 + i, 60), (LoginFailures{i, 100 + i}));
    // Each key keeps its own count.
    EXPECT_EQ(store.RecordLoginFailure("address:192.0.2.1", 110, 60), (LoginFailures{1, 110}));
    EXPECT_EQ(store.FindLoginFailures("account:1"), (LoginFailures{3, 103}));
    // A failure a quiet minute after the last one starts the count again.
    EXPECT_EQ(store.RecordLoginFailure("account:1", 163, 60), (LoginFailures{1, 163}));
    // 163 is exactly 60 after 103, so it restarts the count at 1; 222 is 59 after 163, so the
    // count goes on to 2.
    EXPECT_EQ(store.RecordLoginFailure("account:1", 222, 60), (LoginFailures{2, 222}));
    // Clearing one key leaves the other key's count alone.
    ASSERT_TRUE(store.ClearLoginFailures("account:1"));
    EXPECT_EQ(store.FindLoginFailures("account:1"), (LoginFailures{0, 0}));
    EXPECT_EQ(store.FindLoginFailures("address:192.0.2.1"), (LoginFailures{1, 110}));
    // Clearing a key that was never counted still succeeds.
    EXPECT_TRUE(store.ClearLoginFailures("nothing counted"));
}

TEST_P(StoreTest, FailedLoginsCountedAtOnceFromManyThreadsAreAllCounted) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Forty failures at the same moment from four threads, all inside one window, so none
            // of them restarts the count and all 40 must be counted.
            for (int i = 0; i < 10; ++i) store_->RecordLoginFailure("account:7", 500, 3600);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(store_->FindLoginFailures("account:7").count, 40);
}

// The name function appends the engine to each test's name, e.g. Engines/StoreTest.X/sqlite.
INSTANTIATE_TEST_SUITE_P(Engines, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Only PostgreSQL: what a database shared with other versions and other stores must refuse.
TEST(PgStore, ADatabaseOfANewerSchemaIsRefused) {
    const std::string url = lintara::testing::PgCluster::Shared().NewDatabase();
    ASSERT_FALSE(url.empty()) << lintara::testing::PgCluster::Shared().Error();
    {
        PgStore store;
        std::string error;
        // Opens once to create the schema, then sets its recorded version to 99 through the
        // store's own pool.
        ASSERT_TRUE(store.Open(url, 1, &error)) << error;
        ASSERT_TRUE(store.Pool().Run([](lintara::kserver::pg::Session& s) {
            s.Run("UPDATE kserver_schema SET version = 99");
            return true;
        }));
    }
    // The first store closed at the end of its block; reopening must fail, with an error calling
    // the schema newer.
    PgStore store;
    std::string error;
    EXPECT_FALSE(store.Open(url, 1, &error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST(PgStore, AnSqliteStoreMovesInWholeWithItsIds) {
    const std::string url = lintara::testing::PgCluster::Shared().NewDatabase();
    ASSERT_FALSE(url.empty()) << lintara::testing::PgCluster::Shared().Error();
    // One file per process for this test.
    const std::string file = (std::filesystem::temp_directory_path() / ("kserver-move-" + std::to_string(getpid()) + ".db")).string();
    // The file goes however the test ends.
    struct Remove {
        // A reference is enough: file is declared before remove and so outlives it.
        const std::string& file;
        ~Remove() {
            std::error_code ec;
            for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file + suffix, ec);
        }
    } remove{file};
    // A main file left over from an earlier run is removed before opening.
    std::filesystem::remove(file);
    SqliteStore from;
    ASSERT_TRUE(from.Open(file, nullptr));
    // Two accounts, built up into a state with many kinds of rows: a name, email, login and
    // balance, watches, checked links, a binary packet, a crash report, feedback, an SMS code, a
    // feed token and queue entries.
    const uint64_t a = from.CreateAccount(*HashPasswordForm("A", PasswordCost::Minimum()), 100).value_or(0);
    const uint64_t b = from.CreateAccount(*HashPasswordForm("B", PasswordCost::Minimum()), 200).value_or(0);
    bool taken = false;
    ASSERT_TRUE(from.SetDetails(a, "alice", *HashPasswordForm("A2", PasswordCost::Minimum()), "a@x", &taken));
    ASSERT_TRUE(from.RecordLogin(a, "chk", "127.0.0.9", std::nullopt));
    ASSERT_TRUE(from.SetBalance(a, 1234));
    const uint64_t wa = AddWatchOn(from, a, "news", 100), wb = AddWatchOn(from, b, "news", 100);
    ASSERT_TRUE(from.RecordCheckedLinks("news", {{"http://h/1", "one"}}, false, 100));
    ASSERT_TRUE(from.RecordCheckedLinks("news", {{"http://h/2", "two"}}, false, 160));
    // The explicit length of 12 keeps the NUL and 0xFF in the body.
    ASSERT_TRUE(from.AppendPacket(b, 3, std::string("type:3;x:\0\xff;", 12), 170));
    ASSERT_TRUE(from.AddCrashReport(a, "stack", 180));
    ASSERT_TRUE(from.AddFeedback("很好", 190));
    ASSERT_TRUE(from.SetSmsCode(b, "13800138000", "123456", 10'000'000'000));
    const std::string feedToken = feed::NewFeedToken();
    ASSERT_TRUE(from.FeedTokenOf(a, feedToken, 195));
    // One page checked and due again later after two failures, one leased by the stopped server.
    ASSERT_TRUE(from.SyncCheckQueue({{"http://h/", "h", 0}, {"http://g/", "g", 0}}, 100));
    // "old" leases both pages at 100 for 1000 seconds; h is then finished, due at 5000 with 2
    // failures, while g stays leased.
    ASSERT_EQ(from.TakeDueChecks("old", 100, 1000, 10, 1).size(), 2u);
    ASSERT_TRUE(from.FinishCheck("http://h/", "old", 5000, 2));

    PgStore to;
    std::string error, report;
    ASSERT_TRUE(to.Open(url, 2, &error)) << error;
    ASSERT_TRUE(MoveToPostgres(from, to, &report, &error)) << error;
    // The report counts the two accounts.
    EXPECT_NE(report.find("2 accounts"), std::string::npos) << report;

    for (uint64_t user : {a, b}) {
        SCOPED_TRACE(user);
        auto before = from.FindAccount(user), after = to.FindAccount(user);
        ASSERT_TRUE(before && after);
        EXPECT_EQ(after->name, before->name);
        EXPECT_EQ(after->balanceCents, before->balanceCents);
        // The login check, generation and other login fields come across unchanged, as does the
        // password hash, which is verified with its form.
        EXPECT_EQ(after->check, before->check);
        EXPECT_EQ(after->loginGen, before->loginGen);
        EXPECT_EQ(after->liiStart, before->liiStart);
        EXPECT_EQ(after->lip, before->lip);
        EXPECT_TRUE(VerifyPasswordForm(after->password, user == a ? "A2" : "B"));
        auto packetsBefore = from.PacketsAfter(user, 0, 100), packetsAfter = to.PacketsAfter(user, 0, 100);
        ASSERT_EQ(packetsAfter.size(), packetsBefore.size());
        for (size_t i = 0; i < packetsBefore.size(); ++i) {
            // Packets keep their ids, bodies and times.
            EXPECT_EQ(packetsAfter[i].id, packetsBefore[i].id);
            EXPECT_EQ(packetsAfter[i].body, packetsBefore[i].body);
            EXPECT_EQ(packetsAfter[i].created, packetsBefore[i].created);
        }
        auto watchesBefore = from.Watches(user), watchesAfter = to.Watches(user);
        ASSERT_EQ(watchesAfter.size(), watchesBefore.size());
        // The first watch keeps its id and path.
        EXPECT_EQ(watchesAfter[0].id, watchesBefore[0].id);
        EXPECT_EQ(watchesAfter[0].pathPlain, watchesBefore[0].pathPlain);
    }
    EXPECT_EQ(to.FindAccountByName("alice")->id, a);
    EXPECT_EQ(to.CrashReports(a).at(0).body, "stack");
    EXPECT_EQ(to.PendingSmsCode(b, 0).value_or(""), "123456");
    // A feed address a reader follows answers as before.
    auto feedOwner = to.FindFeedToken(feed::FeedTokenKey(feedToken));
    ASSERT_TRUE(feedOwner);
    EXPECT_EQ(feedOwner->userId, a);
    EXPECT_EQ(feedOwner->token, feedToken);
    // The checker's knowledge moved too: the known links are not new again.
    auto recheck = to.RecordCheckedLinks("news", {{"http://h/2", "two"}, {"http://h/3", "three"}}, false, 200);
    // h/2 was known before the move, so only h/3 is fresh.
    ASSERT_TRUE(recheck);
    EXPECT_FALSE(recheck->firstCheck);
    EXPECT_EQ(recheck->fresh, (std::vector<CheckLink>{{"http://h/3", "three"}}));
    // The due-check queue moved with its times and failures, without the old server's lease.
    auto due = to.TakeDueChecks("new", 200, 30, 10, 1);
    // At 200 g is due: the old server's lease did not move with it, and h is not due until 5000.
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].page, "http://g/");
    // g is pushed out to 100000, so only h can come next.
    ASSERT_TRUE(to.FinishCheck("http://g/", "new", 100'000, 0));
    due = to.TakeDueChecks("new", 5000, 30, 10, 1);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].page, "http://h/");
    // h's 2 failures carried over with it.
    EXPECT_EQ(due[0].failures, 2);
    // New rows continue the numbering past the moved ones.
    EXPECT_GT(to.CreateAccount(*HashPasswordForm("C", PasswordCost::Minimum()), 300).value_or(0), b);
    // Ids continue past the moved rows: the new account is above b, the new watch above both moved
    // watches, the new packet above b's newest.
    EXPECT_GT(AddWatchOn(to, b, "other", 300), std::max(wa, wb));
    EXPECT_GT(to.AppendPacket(a, 3, "type:3;", 300).value_or(0), from.NewestPacketId(b));
    // A second move into the now used database is refused and changes nothing.
    EXPECT_FALSE(MoveToPostgres(from, to, &report, &error));
    EXPECT_NE(error.find("not empty"), std::string::npos) << error;
}

TEST(PgStore, AWriteWhoseReplyIsLostIsTakenForWhatItWasAndNeverMadeTwice) {
    const std::string url = lintara::testing::PgCluster::Shared().NewDatabase();
    ASSERT_FALSE(url.empty()) << lintara::testing::PgCluster::Shared().Error();
    // A proxy in front of the cluster's port; the store connects through it once the port in url
    // has been swapped.
    lintara::testing::ReplyCutProxy proxy(lintara::testing::PgCluster::Shared().Port());
    ASSERT_TRUE(proxy.Listening());
    std::string through = url;
    const std::string port = ":" + std::to_string(lintara::testing::PgCluster::Shared().Port()) + "/";
    // The url must name the cluster's port as ":port/" for the swap to work.
    ASSERT_NE(through.find(port), std::string::npos) << url;
    through.replace(through.find(port), port.size(), ":" + std::to_string(proxy.Port()) + "/");
    PgStore store;
    std::string error;
    ASSERT_TRUE(store.Open(through, 1, &error)) << error;
    const uint64_t user = store.CreateAccount(*HashPasswordForm("F", PasswordCost::Minimum()), 0).value_or(0);
    ASSERT_NE(user, 0u);
    // Counts rows directly through the store's pool; -1 if the query gave no single row.
    auto rows = [&](const std::string& table) {
        int64_t n = -1;
        store.Pool().Run([&](lintara::kserver::pg::Session& s) {
            auto r = s.Run("SELECT COUNT(*) FROM " + table);
            if (r.Rows() == 1) n = r.Int(0, 0);
            return true;
        });
        return n;
    };

    // The server did what it was asked; its reply never arrives, the connection is gone.
    std::optional<uint64_t> packet;
    // Each case names a message by its text, the table the write adds a row to, and the write; the
    // proxy drops the server's reply to that message.
    struct Case {
        const char* marker;  // the message whose reply is lost
        const char* table;
        std::function<bool()> write;
    } cases[] = {
        {"COMMIT", "packets", [&] { return (packet = store.AppendPacket(user, 3, "type:3;", 0)).has_value(); }},
        {"COMMIT", "accounts", [&] { return store.CreateAccount(*HashPasswordForm("G", PasswordCost::Minimum()), 0).has_value(); }},
        {"INSERT INTO accounts", "accounts", [&] { return store.CreateAccount(*HashPasswordForm("H", PasswordCost::Minimum()), 0).has_value(); }},
        {"INSERT INTO crash_reports", "crash_reports", [&] { return store.AddCrashReport(user, "stack", 0); }},
        {"INSERT INTO feedback", "feedback", [&] { return store.AddFeedback("fine", 0); }},
        // Its COMMIT goes with the insert: the new watch's id is read back.
        {"INSERT INTO watches", "watches", [&] {
             Watch w;
             w.userId = user;
             w.pathPlain = "news";
             auto added = store.AddWatch(w, 0);
             return added && added->result == 0 && added->id != 0 && store.FindWatch(added->id) &&
                    added->pathWatches == std::vector<std::pair<uint64_t, uint64_t>>{{added->id, user}};
         }},
    };
    int cuts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.marker) + " " + c.table);
        const int64_t before = rows(c.table);
        // Arms the proxy to cut the next reply to the marker's message.
        proxy.CutReplyTo(c.marker);
        EXPECT_TRUE(c.write());  // done, and said to be
        // Exactly one cut for each case.
        EXPECT_EQ(proxy.Cuts(), ++cuts);
        EXPECT_EQ(rows(c.table), before + 1);  // once, not once more by a second try
    }
    ASSERT_TRUE(packet);
    // The packet id returned despite the lost reply is the id that was stored.
    EXPECT_EQ(store.PacketsAfter(user, 0, 10).at(0).id, *packet);
    // The store goes on as before.
    EXPECT_GT(store.AppendPacket(user, 3, "type:3;", 0).value_or(0), *packet);
}

TEST(PgStore, ConnectionsTheServerEndsAreMadeAgainAndNothingIsMissed) {
    const std::string url = lintara::testing::PgCluster::Shared().NewDatabase();
    ASSERT_FALSE(url.empty()) << lintara::testing::PgCluster::Shared().Error();
    PgStore store;
    std::string error;
    ASSERT_TRUE(store.Open(url, 2, &error)) << error;
    Heard heard;
    // This store's events go to a local Heard.
    store.SetListener([&](const StoreEvent& e) { heard.Add(e); });
    const uint64_t user = store.CreateAccount(*HashPasswordForm("F", PasswordCost::Minimum()), 0).value_or(0);
    ASSERT_NE(user, 0u);

    // An administrator (or a restart) ends every other connection to the database.
    auto admin = lintara::kserver::pg::Connect(url, &error);
    ASSERT_TRUE(admin) << error;
    lintara::kserver::pg::Session s(admin.get());
    // Ends every other session on this database, the store's pooled and listening connections
    // among them.
    s.Run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database()"
          " AND pid <> pg_backend_pid()");
    ASSERT_FALSE(s.Failed()) << s.Error();

    // The pooled connections come back on their own; the listener reconnects and says that
    // it may have missed something, then hears again.
    EXPECT_TRUE(store.FindAccount(user).has_value());
    EXPECT_TRUE(store.FindAccount(user).has_value());
    // Once it has reconnected, the listener reports a Resync event.
    EXPECT_TRUE(heard.WaitFor([](const std::vector<StoreEvent>& events) {
        for (const StoreEvent& e : events)
            if (e.kind == StoreEvent::Kind::Resync) return true;
        return false;
    }));
    // A packet stored after the reconnect is heard again.
    ASSERT_TRUE(store.AppendPacket(user, 3, "type:3;", 0));
    EXPECT_TRUE(heard.WaitFor([&](const std::vector<StoreEvent>& events) {
        for (const StoreEvent& e : events)
            if (e.kind == StoreEvent::Kind::PacketStored && e.userId == user) return true;
        return false;
    }));
    // heard is declared after store and so is destroyed before it; the listener is cleared first
    // so no event reaches it.
    store.SetListener({});
}
