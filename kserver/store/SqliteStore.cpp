#include "kserver/store/SqliteStore.h"

#include <algorithm>
#include <map>
#include <set>

#include "kserver/ServiceConstants.h"
#include "kserver/feed/FeedRequest.h"
#include "kserver/feed/PacketLinks.h"
#include "kserver/store/SqliteMigrations.h"
#include "kserver/store/StoreRules.h"

namespace lintara::kserver {

using sqlite::Blob;
using sqlite::SqliteDatabase;
using sqlite::CachedStatement;
using sqlite::SqliteStatement;
using sqlite::StatementCache;
using sqlite::SqliteTransaction;

namespace {

// Passed to db_.Open as the busy timeout, in milliseconds.
constexpr int kBusyTimeoutMs = 5000;

// Runs SQL text, giving SQLite's message on failure.
bool Exec(SqliteDatabase& db, std::string_view sql, std::string* error = nullptr) {
    if (db.Exec(sql)) return true;
    if (error) *error = db.LastError().message;
    return false;
}

// The column order must match the indexes that ReadAccount reads, 0 to 19. An account that has
// never been named has a NULL name, which COALESCE turns into an empty string. The trailing space
// lets callers append a WHERE clause directly.
constexpr char kAccountColumns[] =
    "SELECT id, COALESCE(name, ''), email, phone, balance_cents, li, lii_start, lii_days, lii_count,"
    " lip, smsp, lio, check_token, login_addr, login_gen, push_from, pass_salt, pass_hash, push_acked, pass_argon FROM accounts ";

// The column order must match the indexes that ReadWatch reads, 0 to 11. The over_quota and
// created columns are not read into a Watch.
constexpr char kWatchColumns[] =
    "SELECT id, user_id, name, display_url, index_url, shortcut, path_cipher, path_plain,"
    " addition_plain, path_hash, state, recommended FROM watches ";

// Reads the statement's current row; the caller must already have stepped to it. The path hash is
// stored as a signed 64-bit value and is cast back to uint64_t, so its bits survive the round
// trip.
Watch ReadWatch(SqliteStatement& st) {
    Watch w;
    w.id = static_cast<uint64_t>(st.ColumnInt64(0));
    w.userId = static_cast<uint64_t>(st.ColumnInt64(1));
    w.name = st.ColumnBytes(2);
    w.displayUrl = st.ColumnBytes(3);
    w.indexUrl = st.ColumnBytes(4);
    w.shortcut = st.ColumnBytes(5);
    w.pathCipher = st.ColumnBytes(6);
    w.pathPlain = st.ColumnBytes(7);
    w.additionPlain = st.ColumnBytes(8);
    w.hash = static_cast<uint64_t>(st.ColumnInt64(9));
    w.state = static_cast<int>(st.ColumnInt64(10));
    w.recommended = st.ColumnInt64(11) != 0;
    return w;
}

// Counts the account's watches that lack the removed bit, so switched-off and over-quota watches
// still count against the limit that AddWatch checks.
int CountLiveWatches(StatementCache& cache, uint64_t userId) {
    CachedStatement st(cache, "SELECT COUNT(*) FROM watches WHERE user_id = ? AND (state & ?) = 0");
    st.BindAll(static_cast<int64_t>(userId), int64_t{watchstate::kRemoved});
    return st.NextRow() ? static_cast<int>(st.ColumnInt64(0)) : 0;
}

// Counts distinct accounts and ignores state, so removed watches also count. For example, two
// watches by account 5 and one by account 7 on the same path give 2.
int CountWatchersOfPath(StatementCache& cache, std::string_view pathPlain) {
    CachedStatement st(cache, "SELECT COUNT(DISTINCT user_id) FROM watches WHERE path_plain = ?");
    st.BindAll(Blob{pathPlain});
    return st.NextRow() ? static_cast<int>(st.ColumnInt64(0)) : 0;
}

}  // namespace

bool SqliteStore::Open(const std::string& path, std::string* error) {
    std::lock_guard lock(mutex_);
    if (!db_.Open(path, kBusyTimeoutMs)) {
        if (error) *error = db_.LastError().message;
        return false;
    }
    Exec(db_, "PRAGMA journal_mode=WAL");
    Exec(db_, "PRAGMA synchronous=NORMAL");
    Exec(db_, "PRAGMA foreign_keys=ON");
    // Migrate has to run before the lease reset, because check_queue only exists from schema step
    // 8 onward.
    if (!Migrate(error)) return false;
    // One process owns the file: a lease left in it is of a run that ended mid-check, so it
    // runs out now instead of holding the page for the rest of its time.
    if (!Exec(db_, "UPDATE check_queue SET lease_until = 0 WHERE lease_owner <> ''")) {
        if (error) *error = db_.LastError().message;
        return false;
    }
    return true;
}

// A new file reports user_version 0. At version 5 with 8 entries, indexes 5, 6 and 7 run, and each
// sets user_version to 6, 7 and 8 in its own transaction. A failure partway leaves the file at the
// last committed step, and the next Open resumes from there.
bool SqliteStore::Migrate(std::string* error) {
    CachedStatement version(statements_, "PRAGMA user_version");
    int current = version.NextRow() ? static_cast<int>(version.ColumnInt64(0)) : 0;
    const int newest = static_cast<int>(std::size(kSqliteMigrations));
    // A file whose version is past the last entry holds tables this code does not know, so Open
    // refuses it.
    if (current > newest) {
        if (error) *error = "the database was written by a newer kserver (schema " + std::to_string(current) + ")";
        return false;
    }
    for (int v = current; v < newest; ++v) {
        SqliteTransaction tx(db_);
        // user_version is set inside the same transaction as the schema step, so a step and its
        // version number always commit together.
        if (!Exec(db_, kSqliteMigrations[v], error) || !Exec(db_, "PRAGMA user_version = " + std::to_string(v + 1), error) ||
            !tx.Commit()) {
            return false;
        }
    }
    return true;
}

// Unlike ReadWatch, this steps the statement itself and returns nullopt when there is no row, so
// callers pass a freshly bound query.
std::optional<Account> SqliteStore::ReadAccount(SqliteStatement& st) {
    if (!st.NextRow()) return std::nullopt;
    Account a;
    a.id = static_cast<uint64_t>(st.ColumnInt64(0));
    a.name = st.ColumnBytes(1);
    a.email = st.ColumnBytes(2);
    a.phone = st.ColumnBytes(3);
    a.balanceCents = st.ColumnInt64(4);
    a.li = static_cast<int>(st.ColumnInt64(5));
    a.liiStart = st.ColumnInt64(6);
    a.liiDays = static_cast<int>(st.ColumnInt64(7));
    a.liiCount = static_cast<int>(st.ColumnInt64(8));
    a.lip = st.ColumnDouble(9);
    a.smsp = st.ColumnDouble(10);
    a.lio = static_cast<int>(st.ColumnInt64(11));
    a.check = st.ColumnBytes(12);
    a.loginAddr = st.ColumnBytes(13);
    a.loginGen = st.ColumnInt64(14);
    a.pushFrom = static_cast<uint64_t>(st.ColumnInt64(15));
    a.password.salt = st.ColumnBytes(16);
    a.password.hash = st.ColumnBytes(17);
    a.pushAcked = static_cast<uint64_t>(st.ColumnInt64(18));
    a.password.argon = st.ColumnBytes(19);
    return a;
}

// The new id is one past the largest stored id, but never below kFirstAccountId; an empty table
// gives kFirstAccountId. mutex_ keeps the read of MAX(id) and the insert from interleaving within
// this process. The name stays NULL until SetDetails sets it.
std::optional<uint64_t> SqliteStore::CreateAccount(const StoredPassword& password, int64_t now) {
    std::lock_guard lock(mutex_);
    CachedStatement next(statements_, "SELECT MAX(id) FROM accounts");
    int64_t id = kFirstAccountId;
    if (next.NextRow() && !next.ColumnIsNull(0)) id = std::max<int64_t>(id, next.ColumnInt64(0) + 1);
    CachedStatement st(statements_,
                       "INSERT INTO accounts (id, li, lii_start, lip, smsp, lio, pass_salt, pass_hash, pass_argon, created)"
                       " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The quota window starts at creation time (lii_start = now), and the other numeric columns
    // take their defaults from the service constants.
    st.BindAll(id, int64_t{kDefaultLimit}, now, kDefaultExtraPrice, kDefaultSmsPrice, int64_t{kDefaultGraceDays},
               Blob{password.salt}, Blob{password.hash}, std::string_view(password.argon), now);
    if (!st.Run()) return std::nullopt;
    return static_cast<uint64_t>(id);
}

std::optional<Account> SqliteStore::FindAccount(uint64_t id) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, std::string(kAccountColumns) + "WHERE id = ?");
    st.BindAll(static_cast<int64_t>(id));
    return ReadAccount(st);
}

std::optional<Account> SqliteStore::FindAccountByName(std::string_view name) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, std::string(kAccountColumns) + "WHERE name = ?");
    st.BindAll(name);
    return ReadAccount(st);
}

// Reads the acknowledged position and the newest packet id in one statement; ?1 binds the account
// id to both uses. rules::PositionOfLogin derives the new push_from and push_acked from these and
// the id the client reports. The update raises login_gen and returns its new value, which goes to
// the caller and to a LoginChanged event. An unknown account gives nullopt.
std::optional<int64_t> SqliteStore::RecordLogin(uint64_t id, std::string_view check, std::string_view addr,
                                                std::optional<uint64_t> clientLastId) {
    int64_t gen = 0;
    {
        std::lock_guard lock(mutex_);
        SqliteTransaction tx(db_);
        uint64_t acked = 0, newest = 0;
        {
            CachedStatement get(statements_,
                                "SELECT push_acked, (SELECT COALESCE(MAX(id), 0) FROM packets WHERE user_id = ?1)"
                                " FROM accounts WHERE id = ?1");
            get.BindAll(static_cast<int64_t>(id));
            if (!get.NextRow()) return std::nullopt;
            acked = static_cast<uint64_t>(get.ColumnInt64(0));
            newest = static_cast<uint64_t>(get.ColumnInt64(1));
        }
        const rules::LoginPosition position = rules::PositionOfLogin(acked, newest, clientLastId);
        CachedStatement st(statements_,
                           "UPDATE accounts SET check_token = ?, login_addr = ?, login_gen = login_gen + 1, push_from = ?,"
                           " push_acked = ? WHERE id = ? RETURNING login_gen");
        st.BindAll(check, addr, static_cast<int64_t>(position.pushFrom), static_cast<int64_t>(position.acked),
                   static_cast<int64_t>(id));
        if (!st.NextRow()) return std::nullopt;
        gen = st.ColumnInt64(0);
        // Runs the statement to its end after taking the RETURNING row, so a failure that follows
        // the row shows up in Failed().
        st.Step();
        if (st.Failed() || !tx.Commit()) return std::nullopt;
    }
    // Sent after the scope closes, so the transaction has committed and the listener runs without
    // mutex_ held.
    Emit({{StoreEvent::Kind::LoginChanged, id, gen}});
    return gen;
}

// Clears only the check token and raises the generation; the address and push positions stay as
// they were. An unknown id returns no row and gives nullopt.
std::optional<int64_t> SqliteStore::RecordLogout(uint64_t id) {
    int64_t gen = 0;
    {
        std::lock_guard lock(mutex_);
        CachedStatement st(statements_,
                           "UPDATE accounts SET check_token = '', login_gen = login_gen + 1 WHERE id = ? RETURNING login_gen");
        st.BindAll(static_cast<int64_t>(id));
        if (!st.NextRow()) return std::nullopt;
        gen = st.ColumnInt64(0);
        st.Step();
        if (st.Failed()) return std::nullopt;
    }
    Emit({{StoreEvent::Kind::LoginChanged, id, gen}});
    return gen;
}

// Writes all three password columns at once, so a row never mixes an old hash with a new Argon2id
// string. Changes() == 1 makes an unknown id return false.
bool SqliteStore::SetPassword(uint64_t id, const StoredPassword& password) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, "UPDATE accounts SET pass_salt = ?, pass_hash = ?, pass_argon = ? WHERE id = ?");
    st.BindAll(Blob{password.salt}, Blob{password.hash}, std::string_view(password.argon), static_cast<int64_t>(id));
    return st.Run() && db_.Changes() == 1;
}

// A key with no row yields a default LoginFailures.
LoginFailures SqliteStore::FindLoginFailures(std::string_view key) {
    std::lock_guard lock(mutex_);
    SqliteStatement st(db_, "SELECT failures, last_failure FROM login_failures WHERE key = ?");
    st.BindAll(key);
    if (!st.NextRow()) return {};
    return {static_cast<int>(st.ColumnInt64(0)), st.ColumnInt64(1)};
}

// The first failure inserts a count of 1. A later one restarts at 1 when at least forgetAfter has
// passed since the last failure, and otherwise adds one. For example, with the last failure at
// 1000 and forgetAfter 600, a failure at 1900 (900 ≥ 600) gives 1, and one at 1300 (300 < 600)
// gives the count plus one. last_failure always becomes now.
std::optional<LoginFailures> SqliteStore::RecordLoginFailure(std::string_view key, int64_t now, int64_t forgetAfter) {
    std::lock_guard lock(mutex_);
    SqliteStatement st(db_,
                       "INSERT INTO login_failures (key, failures, last_failure) VALUES (?1, 1, ?2)"
                       " ON CONFLICT(key) DO UPDATE SET failures = CASE WHEN ?2 - last_failure >= ?3 THEN 1"
                       " ELSE failures + 1 END, last_failure = ?2 RETURNING failures, last_failure");
    st.BindAll(key, now, forgetAfter);
    if (!st.NextRow()) return std::nullopt;
    LoginFailures out{static_cast<int>(st.ColumnInt64(0)), st.ColumnInt64(1)};
    st.Step();
    if (st.Failed()) return std::nullopt;
    return out;
}

// Returns true even when the key had no row.
bool SqliteStore::ClearLoginFailures(std::string_view key) {
    std::lock_guard lock(mutex_);
    SqliteStatement st(db_, "DELETE FROM login_failures WHERE key = ?");
    st.BindAll(key);
    return st.Run();
}

// nameTaken is set on every path. A name already held by the same account does not count as taken.
// If another account holds it, the method returns false with nameTaken true and writes nothing.
bool SqliteStore::SetDetails(uint64_t id, std::string_view name, const StoredPassword& password,
                              std::string_view email, bool* nameTaken) {
    std::lock_guard lock(mutex_);
    *nameTaken = false;
    CachedStatement owner(statements_, "SELECT id FROM accounts WHERE name = ?");
    owner.BindAll(name);
    if (owner.NextRow() && static_cast<uint64_t>(owner.ColumnInt64(0)) != id) {
        *nameTaken = true;
        return false;
    }
    CachedStatement st(statements_,
                       "UPDATE accounts SET name = ?, pass_salt = ?, pass_hash = ?, pass_argon = ?, email = ? WHERE id = ?");
    st.BindAll(name, Blob{password.salt}, Blob{password.hash}, std::string_view(password.argon), email,
               static_cast<int64_t>(id));
    return st.Run() && db_.Changes() == 1;
}

bool SqliteStore::SetPhone(uint64_t id, std::string_view phone) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, "UPDATE accounts SET phone = ? WHERE id = ?");
    st.BindAll(phone, static_cast<int64_t>(id));
    return st.Run() && db_.Changes() == 1;
}

// Stores an absolute amount rather than adding to the balance; an unknown id gives false.
bool SqliteStore::SetBalance(uint64_t id, int64_t cents) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, "UPDATE accounts SET balance_cents = ? WHERE id = ?");
    st.BindAll(cents, static_cast<int64_t>(id));
    return st.Run() && db_.Changes() == 1;
}

// Overwrites the quota window as given, with no check on the values; RaiseLimit is the path that
// prices a change.
bool SqliteStore::SetQuota(uint64_t id, int64_t start, int days, int count) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, "UPDATE accounts SET lii_start = ?, lii_days = ?, lii_count = ? WHERE id = ?");
    st.BindAll(start, int64_t{days}, int64_t{count}, static_cast<int64_t>(id));
    return st.Run() && db_.Changes() == 1;
}

// Inside one transaction, reads the account, lets rules::PriceOfRaise decide the outcome and cost,
// then charges the cost and sets the new window. Any result other than kOk returns before a write,
// and the uncommitted transaction discards the read.
RaiseOutcome SqliteStore::RaiseLimit(uint64_t id, int count, int days, int64_t now) {
    std::lock_guard lock(mutex_);
    SqliteTransaction tx(db_);
    CachedStatement get(statements_, std::string(kAccountColumns) + "WHERE id = ?");
    get.BindAll(static_cast<int64_t>(id));
    auto account = ReadAccount(get);
    // An unknown account is reported as a bad request with zero amounts.
    if (!account) return {result::kBadRequest, 0, 0};
    RaiseOutcome out = rules::PriceOfRaise(*account, count, days, now);
    if (out.result != result::kOk) return out;
    CachedStatement st(statements_,
                       "UPDATE accounts SET balance_cents = balance_cents - ?, lii_start = ?, lii_days = ?, lii_count = ?"
                       " WHERE id = ?");
    st.BindAll(out.costCents, now, int64_t{days}, int64_t{count}, static_cast<int64_t>(id));
    if (!st.Run() || !tx.Commit()) {
        // Nothing is stored, but the cost computed by the rules stays in the outcome.
        out.result = result::kServerError;
        return out;
    }
    // Adjusts the balance that PriceOfRaise reported to match what was stored: a balance of 500
    // and a cost of 200 return 300.
    out.balanceCents -= out.costCents;
    return out;
}

// Returns every state, removed watches included, in id order, which is the order in which they
// were added.
std::vector<Watch> SqliteStore::Watches(uint64_t userId) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, std::string(kWatchColumns) + "WHERE user_id = ? ORDER BY id");
    st.BindAll(static_cast<int64_t>(userId));
    std::vector<Watch> out;
    while (st.NextRow()) out.push_back(ReadWatch(st));
    return out;
}

std::optional<Watch> SqliteStore::FindWatch(uint64_t watchId) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, std::string(kWatchColumns) + "WHERE id = ?");
    st.BindAll(static_cast<int64_t>(watchId));
    if (!st.NextRow()) return std::nullopt;
    return ReadWatch(st);
}

// Checks the account, looks for a duplicate, checks the limit, inserts, and lists the path's
// watchers, all in one transaction, so two adds cannot both pass the limit check.
std::optional<NewWatchOutcome> SqliteStore::AddWatch(Watch watch, int64_t now,
                                                     std::optional<std::string_view> callerCheck) {
    std::lock_guard lock(mutex_);
    SqliteTransaction tx(db_);
    NewWatchOutcome out;
    CachedStatement get(statements_, std::string(kAccountColumns) + "WHERE id = ?");
    get.BindAll(static_cast<int64_t>(watch.userId));
    auto account = ReadAccount(get);
    // With no callerCheck an unknown account gives nullopt. With one, an unknown account is
    // reported as a wrong user or password, and a known account that is not logged in with that
    // check is reported as logged in elsewhere.
    if (!account && !callerCheck) return std::nullopt;
    if (!account || (callerCheck && !account->LoggedInWith(*callerCheck))) {
        out.result = account ? result::kLoggedInElsewhere : result::kWrongUserOrPassword;
        return out;
    }
    CachedStatement same(statements_, "SELECT id FROM watches WHERE user_id = ? AND path_plain = ?");
    same.BindAll(static_cast<int64_t>(watch.userId), Blob{watch.pathPlain});
    // The account already watches this path, in any state, removed included. The existing id and
    // the number of accounts watching the path are returned, and nothing is inserted.
    if (same.NextRow()) {
        out.result = result::kWatchExists;
        out.id = static_cast<uint64_t>(same.ColumnInt64(0));
        out.uc = CountWatchersOfPath(statements_, watch.pathPlain);
        return out;
    }
    // Removed watches don't count toward the limit. With Limit(now) at 10 and 10 live watches, the
    // add is refused.
    if (CountLiveWatches(statements_, watch.userId) >= account->Limit(now)) {
        out.result = result::kWatchLimit;
        return out;
    }
    CachedStatement st(statements_,
                       "INSERT INTO watches (user_id, name, display_url, index_url, shortcut, path_cipher, path_plain,"
                       " addition_plain, path_hash, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.BindAll(static_cast<int64_t>(watch.userId), watch.name, watch.displayUrl, watch.indexUrl, watch.shortcut,
               Blob{watch.pathCipher}, Blob{watch.pathPlain}, Blob{watch.additionPlain},
               static_cast<int64_t>(watch.hash), now);
    if (!st.Run()) return std::nullopt;
    // Read right after the insert, before any other insert on this connection can change it.
    out.id = static_cast<uint64_t>(db_.LastInsertRowId());
    // Lists every watch on the path, the new one included, as (id, account) pairs. The number of
    // distinct accounts among them is stored in the outcome.
    CachedStatement watchers(statements_, "SELECT id, user_id FROM watches WHERE path_plain = ?");
    watchers.BindAll(Blob{watch.pathPlain});
    std::set<uint64_t> users;
    while (watchers.NextRow()) {
        out.pathWatches.emplace_back(watchers.ColumnInt64(0), watchers.ColumnInt64(1));
        users.insert(static_cast<uint64_t>(watchers.ColumnInt64(1)));
    }
    out.uc = static_cast<int>(users.size());
    // The commit comes last, so a failed commit still gives nullopt even though an id was
    // computed.
    if (!tx.Commit()) return std::nullopt;
    out.result = result::kOk;
    return out;
}

// All or nothing: an empty list returns false without touching the file. An id that is missing or
// belongs to another account returns false, and the uncommitted transaction undoes the deletes
// already made.
bool SqliteStore::DeleteWatches(uint64_t userId, const std::vector<uint64_t>& ids) {
    if (ids.empty()) return false;
    std::lock_guard lock(mutex_);
    SqliteTransaction tx(db_);
    for (uint64_t id : ids) {
        // The path is read before the delete, since it cannot be found once the row is gone. It is
        // then used to drop the path's links and check record when no watch is left on it.
        std::optional<std::string> path = PathOfWatch(id);
        CachedStatement st(statements_, "DELETE FROM watches WHERE id = ? AND user_id = ?");
        st.BindAll(static_cast<int64_t>(id), static_cast<int64_t>(userId));
        if (!st.Run() || db_.Changes() != 1) return false;  // rolls back
        if (path && !ForgetPathIfUnwatched(*path)) return false;
    }
    return tx.Commit();
}

// The caller holds mutex_. An unknown watch gives nullopt.
std::optional<std::string> SqliteStore::PathOfWatch(uint64_t watchId) {
    CachedStatement st(statements_, "SELECT path_plain FROM watches WHERE id = ?");
    st.BindAll(static_cast<int64_t>(watchId));
    if (!st.NextRow() || st.ColumnIsNull(0)) return std::nullopt;
    return st.ColumnBytes(0);
}

// Both deletes run only while no watch row of any account or state names the path, so a path that
// a removed watch still names keeps its links. Runs inside the caller's transaction.
bool SqliteStore::ForgetPathIfUnwatched(std::string_view pathPlain) {
    for (const char* sql : {"DELETE FROM path_links WHERE path_plain = ?1"
                            " AND NOT EXISTS (SELECT 1 FROM watches WHERE path_plain = ?1)",
                            "DELETE FROM checked_paths WHERE path_plain = ?1"
                            " AND NOT EXISTS (SELECT 1 FROM watches WHERE path_plain = ?1)"}) {
        CachedStatement st(statements_, sql);
        st.BindAll(Blob{pathPlain});
        if (!st.Run()) return false;
    }
    return true;
}

bool SqliteStore::SetWatchState(uint64_t userId, uint64_t watchId, int setBits, int clearBits) {
    std::lock_guard lock(mutex_);
    // The clear happens before the set, so a bit in both masks ends up set. For example, state
    // 0b101 with clear 0b001 and set 0b010 becomes 0b110. Only the owner's watch matches.
    CachedStatement st(statements_, "UPDATE watches SET state = (state & ~?) | ? WHERE id = ? AND user_id = ?");
    st.BindAll(int64_t{clearBits}, int64_t{setBits}, static_cast<int64_t>(watchId), static_cast<int64_t>(userId));
    return st.Run() && db_.Changes() == 1;
}

bool SqliteStore::SetAllWatchStates(uint64_t userId, int setBits, int clearBits) {
    std::lock_guard lock(mutex_);
    // Returns true even when the account has no watches.
    CachedStatement st(statements_, "UPDATE watches SET state = (state & ~?) | ? WHERE user_id = ?");
    st.BindAll(int64_t{clearBits}, int64_t{setBits}, static_cast<int64_t>(userId));
    return st.Run();
}

// rules::PlanQuota decides from the account, and rules::StepOfWatch then gives each live watch its
// step by position. A Delete step removes the watch and forgets its path; other steps switch the
// watch off or on and set over_quota. Any failure returns empty changes, and the uncommitted
// transaction discards everything. A missing account also gives empty changes.
QuotaChanges SqliteStore::EnforceQuota(uint64_t userId, int64_t now) {
    constexpr int kDisabled = watchstate::kSwitchedOff, kRemoved = watchstate::kRemoved;
    QuotaChanges changes;
    std::lock_guard lock(mutex_);
    SqliteTransaction tx(db_);
    CachedStatement get(statements_, std::string(kAccountColumns) + "WHERE id = ?");
    get.BindAll(static_cast<int64_t>(userId));
    auto account = ReadAccount(get);
    if (!account) return changes;
    const rules::QuotaPlan plan = rules::PlanQuota(*account, now);

    CachedStatement list(statements_, "SELECT id, over_quota FROM watches WHERE user_id = ? AND (state & ?) = 0 ORDER BY id");
    list.BindAll(static_cast<int64_t>(userId), int64_t{kRemoved});
    std::vector<std::pair<uint64_t, bool>> live;
    while (list.NextRow()) live.emplace_back(static_cast<uint64_t>(list.ColumnInt64(0)), list.ColumnInt64(1) != 0);
    for (size_t i = 0; i < live.size(); ++i) {
        const uint64_t id = live[i].first;
        // i is the watch's position among the live watches in id order, so the plan sees the
        // earliest-added watches first.
        const rules::QuotaStep step = rules::StepOfWatch(plan, i, live[i].second);
        if (step == rules::QuotaStep::Delete) {
            std::optional<std::string> path = PathOfWatch(id);
            CachedStatement del(statements_, "DELETE FROM watches WHERE id = ?");
            del.BindAll(static_cast<int64_t>(id));
            if (!del.Run()) return {};
            if (path && !ForgetPathIfUnwatched(*path)) return {};
            changes.removed.push_back(id);
        } else if (step != rules::QuotaStep::Keep) {
            const bool off = step == rules::QuotaStep::SwitchOff;
            // Back within the limit, a watch whose page is down stays switched off and is not
            // reported as switched on; the page coming back does that.
            bool pageDown = false;
            if (!off) {
                CachedStatement down(statements_,
                                     "SELECT 1 FROM watches w JOIN checked_paths c ON c.path_plain = w.path_plain"
                                     " WHERE w.id = ? AND c.switched_off = 1");
                down.BindAll(static_cast<int64_t>(id));
                pageDown = down.NextRow();
            }
            CachedStatement st(statements_, off ? "UPDATE watches SET state = state | ?1, over_quota = 1 WHERE id = ?2"
                                        : "UPDATE watches SET state = state & ~?1, over_quota = 0 WHERE id = ?2");
            // When the page is down, the mask is 0: the update clears no state bit but still
            // resets over_quota, so the watch stops counting as over quota yet stays switched off.
            // On the switch-off branch pageDown is always false.
            st.BindAll(int64_t{pageDown ? 0 : kDisabled}, static_cast<int64_t>(id));
            if (!st.Run()) return {};
            // Each pair holds the watch id and whether it is now on.
            if (!pageDown) changes.switched.emplace_back(id, !off);
        }
    }
    if (!tx.Commit()) return {};
    return changes;
}

// Only sets the flag, never clears it; another account's watch gives false.
bool SqliteStore::SetRecommended(uint64_t userId, uint64_t watchId) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, "UPDATE watches SET recommended = 1 WHERE id = ? AND user_id = ?");
    st.BindAll(static_cast<int64_t>(watchId), static_cast<int64_t>(userId));
    return st.Run() && db_.Changes() == 1;
}

// Includes removed watches, in id order.
std::vector<Watch> SqliteStore::WatchesOfPath(std::string_view pathPlain) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, std::string(kWatchColumns) + "WHERE path_plain = ? ORDER BY id");
    st.BindAll(Blob{pathPlain});
    std::vector<Watch> out;
    while (st.NextRow()) out.push_back(ReadWatch(st));
    return out;
}

// Lists each path that has a watch which is neither removed nor over quota. Watches switched off
// because their page failed still count, so a failing page keeps being checked and can come back.
// The list is sorted by the path's bytes.
std::vector<std::string> SqliteStore::CheckedPaths() {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_,
                       "SELECT DISTINCT path_plain FROM watches WHERE (state & ?) = 0 AND over_quota = 0 ORDER BY path_plain");
    st.BindAll(int64_t{watchstate::kRemoved});
    std::vector<std::string> out;
    while (st.NextRow()) out.push_back(st.ColumnBytes(0));
    return out;
}

// Without a switched callback, no packet is written and the call succeeds. Otherwise each affected
// account gets one kWatchesSwitched packet for all of its watches in the list, and is added to
// told. The caller holds mutex_ and the open transaction that AppendLocked writes into.
bool SqliteStore::TellSwitched(const std::vector<Watch>& watches, bool on, int64_t now, const CheckPackets& packets,
                               std::set<uint64_t>* told) {
    if (!packets.switched) return true;
    for (const auto& [user, ids] : rules::WatchesByAccount(watches)) {
        if (!AppendLocked(user, pushed::kWatchesSwitched, packets.switched(ids, on), now)) return false;
        told->insert(user);
    }
    return true;
}

bool SqliteStore::RecordFound(const PathCheck& path, int64_t now, bool readWatchers, CheckedLinks& out,
                              std::vector<Watch>& watchers) {
    const Blob pathPlain{path.pathPlain};
    bool wasOff = false;
    // A path seen before takes its stored check count plus one: a stored count of 4 makes this
    // check number 5.
    int64_t check = 1;  // this check's number on its path
    {
        CachedStatement get(statements_, "SELECT recorded, switched_off, checks FROM checked_paths WHERE path_plain = ?");
        get.BindAll(pathPlain);
        if (get.NextRow()) {
            // A path with no row, or with recorded still 0, is on its first check.
            out.firstCheck = get.ColumnInt64(0) == 0;
            wasOff = get.ColumnInt64(1) != 0;
            check = get.ColumnInt64(2) + 1;
        } else {
            out.firstCheck = true;
        }
    }
    // A page that loads ends any run of failures: failing_since and switched_off go back to 0.
    CachedStatement mark(statements_,
                         "INSERT INTO checked_paths (path_plain, recorded, checks) VALUES (?1, 1, ?2)"
                         " ON CONFLICT(path_plain) DO UPDATE SET recorded = 1, failing_since = 0, switched_off = 0,"
                         " checks = ?2");
    mark.BindAll(pathPlain, check);
    if (!mark.Run()) return false;

    // A link seen before is marked seen by this check; only the others are new.
    CachedStatement seen(statements_, "UPDATE path_links SET last_check = ?3 WHERE path_plain = ?1 AND href = ?2");
    CachedStatement title(statements_, "SELECT 1 FROM path_links WHERE path_plain = ? AND title = ?");
    bool failed = false;
    // The seen callback stamps a stored link with this check number and reports whether a row
    // existed. The title callback reports whether the path already holds a link with that title.
    // The callbacks cannot return errors, so a failed statement sets failed, which is checked once
    // SortLinks returns.
    rules::NewLinks sorted = rules::SortLinks(
        path.links, out.firstCheck, path.noTitleDup,
        [&](const std::string& href) {
            seen.Reset();
            if (!seen.BindAll(pathPlain, href, check) || !seen.Run()) failed = true;
            return db_.Changes() > 0;
        },
        [&](const std::string& t) {
            title.Reset();
            title.BindAll(pathPlain, t);
            return title.NextRow();
        });
    if (failed) return false;
    CachedStatement add(statements_,
                        "INSERT INTO path_links (path_plain, href, title, seen, last_check) VALUES (?, ?, ?, ?, ?)");
    // Each unseen link is stored with now as its first sighting and this check as its last.
    for (const CheckLink& link : sorted.unseen) {
        add.Reset();
        if (!add.BindAll(pathPlain, link.href, link.title, now, check) || !add.Run()) return false;
    }
    out.fresh = std::move(sorted.fresh);
    // What this check saw stays, however long the page; of the links gone from it the newest
    // few are kept, so one that comes back soon is not news.
    CachedStatement prune(statements_,
                          "DELETE FROM path_links WHERE id IN (SELECT id FROM path_links WHERE path_plain = ?1"
                          " AND last_check < ?2 ORDER BY last_check DESC, id DESC LIMIT -1 OFFSET ?3)");
    // LIMIT -1 with OFFSET skips the newest kMaxLinksPerPath of the links this check did not see
    // and deletes the rest. If the constant were 3 and five links had gone, the two with the
    // oldest last_check would be deleted.
    prune.BindAll(pathPlain, check, int64_t{kMaxLinksPerPath});
    if (!prune.Run()) return false;

    // The page failed long enough to switch its watches off and has now loaded. Watches switched
    // off for that reason are listed for the caller and switched back on. Over-quota and removed
    // watches are left as they are.
    if (wasOff) {
        CachedStatement list(statements_, std::string(kWatchColumns) +
                                              "WHERE path_plain = ? AND (state & ?) = ? AND over_quota = 0 ORDER BY id");
        list.BindAll(pathPlain, int64_t{watchstate::kRemoved | watchstate::kSwitchedOff},
                     int64_t{watchstate::kSwitchedOff});
        while (list.NextRow()) out.switchedOn.push_back(ReadWatch(list));
        CachedStatement on(statements_, "UPDATE watches SET state = state & ~?1 WHERE path_plain = ?2 AND over_quota = 0"
                                        " AND (state & ?3) = 0");
        on.BindAll(int64_t{watchstate::kSwitchedOff}, pathPlain, int64_t{watchstate::kRemoved});
        if (list.Failed() || !on.Run()) return false;
    }
    // Watchers are read only when there are fresh links and the caller supplies a newLinks
    // callback. Because this runs after the switch-on above, the watches just switched back on are
    // included.
    if (!out.fresh.empty() && readWatchers) {
        CachedStatement list(statements_, std::string(kWatchColumns) + "WHERE path_plain = ? AND (state & ?) = 0 ORDER BY id");
        list.BindAll(pathPlain, int64_t{watchstate::kRemoved | watchstate::kSwitchedOff});
        while (list.NextRow()) watchers.push_back(ReadWatch(list));
        if (list.Failed()) return false;
    }
    return true;
}

// failing_since keeps the time of the first failure in a run, because it is set only when it is 0.
// With failures starting at 1000 and switchOffAfter 3600, a failure at 2000 (1000 elapsed) only
// records, and one at 4700 (3700 elapsed) switches the watches off.
bool SqliteStore::RecordFailed(const PathCheck& path, int64_t now, std::vector<Watch>& off) {
    const Blob pathPlain{path.pathPlain};
    CachedStatement mark(statements_,
                         "INSERT INTO checked_paths (path_plain, failing_since) VALUES (?1, ?2) ON CONFLICT(path_plain)"
                         " DO UPDATE SET failing_since = CASE WHEN failing_since = 0 THEN ?2 ELSE failing_since END"
                         " RETURNING failing_since, switched_off");
    mark.BindAll(pathPlain, now);
    if (!mark.NextRow()) return false;
    const int64_t since = mark.ColumnInt64(0);
    const bool wasOff = mark.ColumnInt64(1) != 0;
    mark.Step();
    if (mark.Failed()) return false;
    // Once the path is off, a watch added to it since is switched off at its next failure.
    if (!wasOff && now - since < path.switchOffAfter) return true;
    {
        // Only watches not yet switched off are listed and reported, so a watch is reported once
        // per run of failures, and one added later is caught at the next failure.
        CachedStatement list(statements_, std::string(kWatchColumns) + "WHERE path_plain = ? AND (state & ?) = 0 ORDER BY id");
        list.BindAll(pathPlain, int64_t{watchstate::kRemoved | watchstate::kSwitchedOff});
        while (list.NextRow()) off.push_back(ReadWatch(list));
        if (list.Failed()) return false;
    }
    CachedStatement flag(statements_, "UPDATE checked_paths SET switched_off = 1 WHERE path_plain = ?");
    flag.BindAll(pathPlain);
    CachedStatement offState(statements_, "UPDATE watches SET state = state | ?1 WHERE path_plain = ?2 AND (state & ?3) = 0");
    offState.BindAll(int64_t{watchstate::kSwitchedOff}, pathPlain, int64_t{watchstate::kRemoved});
    return flag.Run() && offState.Run();
}

// Records all paths in one transaction: any failure returns nullopt and nothing is committed.
// Failed paths go to RecordFailed and loaded ones to RecordFound. Packets about switches and new
// links are appended inside the same transaction. told gathers every account that got a packet,
// for events sent after the commit.
std::optional<std::vector<PathRecorded>> SqliteStore::RecordPageCheck(const std::vector<PathCheck>& paths, int64_t now,
                                                                      const CheckPackets& packets) {
    std::vector<PathRecorded> out(paths.size());
    std::set<uint64_t> told;
    {
        std::lock_guard lock(mutex_);
        SqliteTransaction tx(db_);
        // Stops when the transaction cannot begin, before any statement runs.
        if (!tx.Open()) return std::nullopt;
        for (size_t i = 0; i < paths.size(); ++i) {
            CheckedLinks& checked = out[i].checked;
            if (!paths[i].found) {
                if (!RecordFailed(paths[i], now, out[i].switchedOff) ||
                    !TellSwitched(out[i].switchedOff, false, now, packets, &told))
                    return std::nullopt;
                continue;
            }
            std::vector<Watch> watchers;
            if (!RecordFound(paths[i], now, bool(packets.newLinks), checked, watchers) ||
                !TellSwitched(checked.switchedOn, true, now, packets, &checked.told))
                return std::nullopt;
            // watchers is filled only when packets.newLinks is set, so this loop calls it only in
            // that case. Each watcher's account is marked as told even when the callback returns
            // no bodies.
            for (const Watch& w : watchers) {
                for (const std::string& body : packets.newLinks(w, checked.fresh))
                    if (!AppendLocked(w.userId, pushed::kNewLinks, body, now)) return std::nullopt;
                checked.told.insert(w.userId);
            }
            told.insert(checked.told.begin(), checked.told.end());
        }
        // beforeCommit sees each loaded path's result after every write is done, and returning
        // false rejects the whole batch.
        if (packets.beforeCommit)
            for (size_t i = 0; i < paths.size(); ++i)
                if (paths[i].found && !packets.beforeCommit(out[i].checked)) return std::nullopt;
        if (!tx.Commit()) return std::nullopt;
    }
    std::vector<StoreEvent> events;
    // One PacketStored event per account, however many packets it received, with 0 in place of a
    // generation.
    for (uint64_t user : told) events.push_back({StoreEvent::Kind::PacketStored, user, 0});
    Emit(events);
    return out;
}

// Adds each listed page, due now, unless it is already queued; a queued page keeps its due time,
// lease and failure count. A queued page that is not listed is dropped unless a live lease still
// holds it; such a page goes at a later sync, after its lease lapses. Listing a page twice changes
// nothing.
bool SqliteStore::SyncCheckQueue(const std::vector<DuePage>& pages, int64_t now) {
    std::lock_guard lock(mutex_);
    SqliteTransaction tx(db_);
    if (!tx.Open()) return false;
    std::set<std::string> listed;
    SqliteStatement add(db_, "INSERT INTO check_queue (page, host_key, due) VALUES (?, ?, ?) ON CONFLICT(page) DO NOTHING");
    for (const DuePage& p : pages) {
        listed.insert(p.page);
        add.Reset();
        if (!add.BindAll(Blob{p.page}, p.hostKey, now) || !add.Run()) return false;
    }
    std::vector<std::string> gone;
    {
        SqliteStatement all(db_, "SELECT page FROM check_queue WHERE lease_owner = '' OR lease_until <= ?");
        all.BindAll(now);
        while (all.NextRow())
            if (std::string page = all.ColumnBytes(0); !listed.count(page)) gone.push_back(std::move(page));
        if (all.Failed()) return false;
    }
    SqliteStatement drop(db_, "DELETE FROM check_queue WHERE page = ?");
    for (const std::string& page : gone) {
        drop.Reset();
        if (!drop.BindAll(Blob{page}) || !drop.Run()) return false;
    }
    return tx.Commit();
}

std::vector<DuePage> SqliteStore::TakeDueChecks(std::string_view worker, int64_t now, int64_t leaseSeconds, int limit,
                                                int perHost) {
    // A limit of zero or less returns nothing without opening a transaction.
    if (limit <= 0) return {};
    std::lock_guard lock(mutex_);
    SqliteTransaction tx(db_);
    if (!tx.Open()) return {};
    // A lease that ran out unfinished counts as a failed check; the page is due again.
    SqliteStatement lapsed(db_, "UPDATE check_queue SET lease_owner = '', failures = failures + 1, due = lease_until"
                                " WHERE lease_owner <> '' AND lease_until <= ?");
    lapsed.BindAll(now);
    if (!lapsed.Run()) return {};
    std::map<std::string, int> leased;
    {
        // Counts the live leases per host, so the pick below can take into account checks already
        // running on each host.
        SqliteStatement busy(db_, "SELECT host_key, count(*) FROM check_queue WHERE lease_owner <> '' GROUP BY host_key");
        while (busy.NextRow()) leased[busy.ColumnBytes(0)] = static_cast<int>(busy.ColumnInt64(1));
        if (busy.Failed()) return {};
    }
    std::vector<DuePage> due;
    {
        // Due pages come oldest first, with the page bytes breaking ties, so the order is
        // repeatable.
        SqliteStatement list(db_, "SELECT page, host_key, failures FROM check_queue WHERE lease_owner = '' AND due <= ?"
                                  " ORDER BY due, page");
        list.BindAll(now);
        while (list.NextRow())
            due.push_back({list.ColumnBytes(0), list.ColumnBytes(1), static_cast<int>(list.ColumnInt64(2))});
        if (list.Failed()) return {};
    }
    // A perHost of 0 or less acts as 1. Leased pages get lease_until = now + leaseSeconds: with
    // now 1000 and leaseSeconds 300, that is 1300. Any failure returns nothing and rolls back, the
    // lapsed-lease reset included.
    std::vector<DuePage> taken = rules::PickDuePages(due, std::move(leased), limit, std::max(1, perHost));
    SqliteStatement lease(db_, "UPDATE check_queue SET lease_owner = ?, lease_until = ? WHERE page = ?");
    for (const DuePage& p : taken) {
        lease.Reset();
        if (!lease.BindAll(std::string(worker), now + leaseSeconds, Blob{p.page}) || !lease.Run()) return {};
    }
    if (!tx.Commit()) return {};
    return taken;
}

// Extends only this worker's leases that are still live. A lease that has already lapsed is not
// revived; the next TakeDueChecks resets it and counts a failure. Returns the number renewed, and
// 0 on failure as well.
int SqliteStore::RenewLeases(std::string_view worker, int64_t now, int64_t leaseSeconds) {
    std::lock_guard lock(mutex_);
    SqliteStatement renew(db_, "UPDATE check_queue SET lease_until = ? WHERE lease_owner = ? AND lease_until > ?");
    renew.BindAll(now + leaseSeconds, std::string(worker), now);
    if (!renew.Run()) return 0;
    return static_cast<int>(db_.Changes());
}

// The lease must still belong to this worker. If it lapsed and the page was reset or handed on, no
// row matches and the method returns false, leaving the queue entry as it is.
bool SqliteStore::FinishCheck(std::string_view page, std::string_view worker, int64_t nextDue, int failures) {
    std::lock_guard lock(mutex_);
    SqliteStatement finish(db_, "UPDATE check_queue SET lease_owner = '', lease_until = 0, due = ?, failures = ?"
                                " WHERE page = ? AND lease_owner = ?");
    finish.BindAll(nextDue, int64_t{failures}, Blob{page}, std::string(worker));
    return finish.Run() && db_.Changes() == 1;
}

// The caller holds mutex_ and an open transaction. Ids are shared by all accounts, so the prune
// runs whenever the new id is a multiple of 64, for whichever account received it. It removes that
// account's packets from the one at offset kMaxStoredPackets from the newest downward, so a
// backlog can briefly grow past the bound between prunes. With at most kMaxStoredPackets packets,
// the subquery yields NULL and nothing is deleted.
std::optional<uint64_t> SqliteStore::AppendLocked(uint64_t userId, int type, std::string_view body, int64_t now) {
    CachedStatement st(statements_, "INSERT INTO packets (user_id, type, body, created) VALUES (?, ?, ?, ?)");
    st.BindAll(static_cast<int64_t>(userId), int64_t{type}, Blob{body}, now);
    if (!st.Run()) return std::nullopt;
    const int64_t id = db_.LastInsertRowId();
    // Keep each user's backlog bounded; a client away that long gets the newest packets.
    if (id % 64 == 0) {
        CachedStatement prune(statements_,
                              "DELETE FROM packets WHERE user_id = ?1 AND id <= (SELECT id FROM packets WHERE user_id = ?1"
                              " ORDER BY id DESC LIMIT 1 OFFSET ?2)");
        prune.BindAll(static_cast<int64_t>(userId), int64_t{kMaxStoredPackets});
        if (!prune.Run()) return std::nullopt;
    }
    return static_cast<uint64_t>(id);
}

// Appends in its own transaction and sends the event only after the commit, with mutex_ released.
std::optional<uint64_t> SqliteStore::AppendPacket(uint64_t userId, int type, std::string_view body, int64_t now) {
    std::optional<uint64_t> id;
    {
        std::lock_guard lock(mutex_);
        SqliteTransaction tx(db_);
        id = AppendLocked(userId, type, body, now);
        if (!id || !tx.Commit()) return std::nullopt;
    }
    Emit({{StoreEvent::Kind::PacketStored, userId, 0}});
    return id;
}

// Uses listenerMutex_ instead of mutex_, so replacing the listener never waits behind database
// work.
void SqliteStore::SetListener(StoreListener listener) {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
}

// listenerMutex_ is held across the whole batch, so calls to the listener are serialized and
// SetListener waits for a batch in progress. Without a listener, events are dropped.
void SqliteStore::Emit(const std::vector<StoreEvent>& events) {
    std::lock_guard lock(listenerMutex_);
    if (!listener_) return;
    for (const StoreEvent& e : events) listener_(e);
}

// Returns packets in ascending id order after afterId, up to limit. Pruned packets are simply
// absent, so a reader that is far behind resumes at the oldest packet still kept.
std::vector<StoredPacket> SqliteStore::PacketsAfter(uint64_t userId, uint64_t afterId, int limit) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, "SELECT id, type, body, created FROM packets WHERE user_id = ? AND id > ? ORDER BY id LIMIT ?");
    st.BindAll(static_cast<int64_t>(userId), static_cast<int64_t>(afterId), int64_t{limit});
    std::vector<StoredPacket> out;
    while (st.NextRow()) {
        out.push_back({static_cast<uint64_t>(st.ColumnInt64(0)), static_cast<int>(st.ColumnInt64(1)),
                       st.ColumnBytes(2), st.ColumnInt64(3)});
    }
    return out;
}

// An account with no packets gives 0.
uint64_t SqliteStore::NewestPacketId(uint64_t userId) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, "SELECT COALESCE(MAX(id), 0) FROM packets WHERE user_id = ?");
    st.BindAll(static_cast<int64_t>(userId));
    return st.NextRow() ? static_cast<uint64_t>(st.ColumnInt64(0)) : 0;
}

// Replaces any earlier code for the account and resets its attempt count.
bool SqliteStore::SetSmsCode(uint64_t userId, std::string_view phone, std::string_view code, int64_t expires) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_,
                       "INSERT OR REPLACE INTO sms_codes (user_id, phone, code, expires, attempts) VALUES (?, ?, ?, ?, 0)");
    st.BindAll(static_cast<int64_t>(userId), phone, code, expires);
    return st.Run();
}

// Returns -1 when there is no code, or when it has expired or used up its attempts; those last two
// cases also delete it. Returns 0 for a wrong code and counts the attempt. Returns 1 for the right
// code, deletes it and hands back the stored phone. A code is still valid when now equals expires.
// Failures of the delete or the count are ignored.
int SqliteStore::CheckSmsCode(uint64_t userId, std::string_view code, int64_t now, std::string* phone) {
    std::lock_guard lock(mutex_);
    CachedStatement get(statements_, "SELECT phone, code, expires, attempts FROM sms_codes WHERE user_id = ?");
    get.BindAll(static_cast<int64_t>(userId));
    if (!get.NextRow()) return -1;
    std::string storedPhone = get.ColumnBytes(0), storedCode = get.ColumnBytes(1);
    int64_t expires = get.ColumnInt64(2);
    int attempts = static_cast<int>(get.ColumnInt64(3));
    auto drop = [&] {
        CachedStatement del(statements_, "DELETE FROM sms_codes WHERE user_id = ?");
        if (del.BindAll(static_cast<int64_t>(userId))) del.Run();
    };
    if (now > expires || attempts >= kSmsCodeAttempts) {
        drop();
        return -1;
    }
    if (!SameSecret(storedCode, code)) {
        CachedStatement bump(statements_, "UPDATE sms_codes SET attempts = attempts + 1 WHERE user_id = ?");
        if (bump.BindAll(static_cast<int64_t>(userId))) bump.Run();
        return 0;
    }
    drop();
    *phone = storedPhone;
    return 1;
}

// Applies the same validity rules as CheckSmsCode (not expired, attempts below the limit) without
// changing the row.
std::optional<std::string> SqliteStore::PendingSmsCode(uint64_t userId, int64_t now) {
    std::lock_guard lock(mutex_);
    CachedStatement get(statements_, "SELECT code FROM sms_codes WHERE user_id = ? AND expires >= ? AND attempts < ?");
    get.BindAll(static_cast<int64_t>(userId), now, int64_t{kSmsCodeAttempts});
    if (!get.NextRow()) return std::nullopt;
    return get.ColumnBytes(0);
}

bool SqliteStore::AddCrashReport(uint64_t userId, std::string_view text, int64_t now) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, "INSERT INTO crash_reports (user_id, body, created) VALUES (?, ?, ?)");
    // Keeps at most the first kMaxCrashReportBytes bytes; a shorter text is stored whole.
    st.BindAll(static_cast<int64_t>(userId), Blob{text.substr(0, kMaxCrashReportBytes)}, now);
    return st.Run();
}

std::vector<StoredCrashReport> SqliteStore::CrashReports(uint64_t userId) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, "SELECT id, user_id, body, created FROM crash_reports WHERE user_id = ? ORDER BY id");
    st.BindAll(static_cast<int64_t>(userId));
    std::vector<StoredCrashReport> out;
    while (st.NextRow()) {
        out.push_back({static_cast<uint64_t>(st.ColumnInt64(0)), static_cast<uint64_t>(st.ColumnInt64(1)),
                       st.ColumnBytes(2), st.ColumnInt64(3)});
    }
    return out;
}

// Unlike crash reports, feedback text is stored untruncated.
bool SqliteStore::AddFeedback(std::string_view text, int64_t now) {
    std::lock_guard lock(mutex_);
    CachedStatement st(statements_, "INSERT INTO feedback (body, created) VALUES (?, ?)");
    st.BindAll(text, now);
    return st.Run();
}

// An account that already has a token gets it back unchanged and fresh is ignored; that path only
// reads, so its uncommitted transaction has nothing to undo. Otherwise fresh is stored with its
// lookup key and the time now.
std::optional<FeedOwner> SqliteStore::FeedTokenOf(uint64_t userId, std::string_view fresh, int64_t now) {
    std::lock_guard lock(mutex_);
    SqliteTransaction tx(db_);
    SqliteStatement get(db_, "SELECT token, created FROM feed_tokens WHERE user_id = ?");
    get.BindAll(static_cast<int64_t>(userId));
    if (get.NextRow()) return FeedOwner{userId, get.ColumnBytes(0), get.ColumnInt64(1)};
    SqliteStatement put(db_, "INSERT INTO feed_tokens (user_id, token, token_key, created) VALUES (?, ?, ?, ?)");
    put.BindAll(static_cast<int64_t>(userId), fresh, Blob{feed::FeedTokenKey(fresh)}, now);
    if (!put.Run() || !tx.Commit()) return std::nullopt;
    return FeedOwner{userId, std::string(fresh), now};
}

// The lookup key is replaced along with the token, so FindFeedToken no longer finds the old token.
bool SqliteStore::ReplaceFeedToken(uint64_t userId, std::string_view fresh, int64_t now) {
    std::lock_guard lock(mutex_);
    SqliteStatement st(db_,
                       "INSERT INTO feed_tokens (user_id, token, token_key, created) VALUES (?, ?, ?, ?)"
                       " ON CONFLICT (user_id) DO UPDATE SET token = excluded.token, token_key = excluded.token_key,"
                       " created = excluded.created");
    st.BindAll(static_cast<int64_t>(userId), fresh, Blob{feed::FeedTokenKey(fresh)}, now);
    return st.Run();
}

// Expects the value that feed::FeedTokenKey gives for a token, not the token itself.
std::optional<FeedOwner> SqliteStore::FindFeedToken(std::string_view key) {
    std::lock_guard lock(mutex_);
    SqliteStatement st(db_, "SELECT user_id, token, created FROM feed_tokens WHERE token_key = ?");
    st.BindAll(Blob{key});
    if (!st.NextRow()) return std::nullopt;
    return FeedOwner{static_cast<uint64_t>(st.ColumnInt64(0)), st.ColumnBytes(1), st.ColumnInt64(2)};
}

std::optional<std::vector<feed::FeedLink>> SqliteStore::FeedLinks(uint64_t userId, std::optional<uint64_t> watchId,
                                                                   size_t limit) {
    std::lock_guard lock(mutex_);
    std::map<uint64_t, std::string> names;
    // Collects the names of the account's watches that are not removed; packets about other
    // watches are left to feed::TakeFeedLinks to handle.
    SqliteStatement watches(db_, "SELECT id, name FROM watches WHERE user_id = ? AND (state & ?) = 0");
    watches.BindAll(static_cast<int64_t>(userId), int64_t{watchstate::kRemoved});
    while (watches.NextRow()) names.emplace(static_cast<uint64_t>(watches.ColumnInt64(0)), watches.ColumnBytes(1));
    std::vector<feed::FeedLink> out;
    // A page at a time, newest first, until enough links are found; the account's backlog is
    // bounded, so this ends.
    constexpr int64_t kPage = 64;
    int64_t before = INT64_MAX;
    for (bool more = true; more;) {
        SqliteStatement st(db_, "SELECT id, body, created FROM packets WHERE user_id = ? AND type IN (?, ?) AND id < ?"
                                " ORDER BY id DESC LIMIT ?");
        st.BindAll(static_cast<int64_t>(userId), int64_t{pushed::kNewLinks}, int64_t{pushed::kNewLinksAlt}, before,
                   kPage);
        int64_t rows = 0;
        while (st.NextRow()) {
            ++rows;
            // The id of the last row read becomes the bound for the next page.
            before = st.ColumnInt64(0);
            // TakeFeedLinks returning false stops the search, and the links gathered so far are
            // returned.
            if (!feed::TakeFeedLinks(static_cast<uint64_t>(before), st.ColumnBytes(1), st.ColumnInt64(2), names,
                                     watchId, limit, &out))
                return out;
        }
        if (st.Failed()) return std::nullopt;
        // A short page means the backlog is exhausted. With 150 matching packets the pages hold
        // 64, 64 and 22, and the third ends the loop; with exactly 128, a third, empty page ends
        // it.
        more = rows == kPage;
    }
    return out;
}

}  // namespace lintara::kserver
