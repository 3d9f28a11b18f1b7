/*
 * Keeps the service's lasting state in one SQLite database: accounts with their paid limit,
 * watches, each user's stored push packets, pending SMS codes, the page checker's record of paths
 * and links, crash reports and feedback. Open sets up the connection and runs Migrate, and every
 * other method assumes both succeeded. Each public method holds mutex_ for its whole run, so calls
 * are serialized, and multi-step changes run inside a Transaction that only Commit makes lasting.
 * Rows are read through the fixed column lists kAccountColumns and kWatchColumns, whose order
 * ReadAccount and ReadWatch depend on.
 */
#include "service/ServiceStore.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "service/ServiceConstants.h"

namespace lintara::service {
namespace {

// Each entry moves the schema one version up; a database is brought forward step by step.
constexpr const char* kMigrations[] = {
    // 1: the first schema.
    "CREATE TABLE accounts ("
    " id INTEGER PRIMARY KEY, name TEXT UNIQUE, email TEXT NOT NULL DEFAULT '',"
    " phone TEXT NOT NULL DEFAULT '', balance_cents INTEGER NOT NULL DEFAULT 0,"
    " li INTEGER NOT NULL, lii_start INTEGER NOT NULL, lii_days INTEGER NOT NULL DEFAULT 0,"
    " lii_count INTEGER NOT NULL DEFAULT 0, lip REAL NOT NULL, smsp REAL NOT NULL, lio INTEGER NOT NULL,"
    " check_token TEXT NOT NULL DEFAULT '', login_addr TEXT NOT NULL DEFAULT '',"
    " login_gen INTEGER NOT NULL DEFAULT 0, push_from INTEGER NOT NULL DEFAULT 0,"
    " pass_salt BLOB NOT NULL, pass_hash BLOB NOT NULL, created INTEGER NOT NULL);"
    "CREATE TABLE watches ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL REFERENCES accounts(id),"
    " name TEXT NOT NULL, display_url TEXT NOT NULL, index_url TEXT NOT NULL, shortcut TEXT NOT NULL,"
    " path_cipher BLOB NOT NULL, path_plain BLOB NOT NULL, addition_plain BLOB NOT NULL,"
    " path_hash INTEGER NOT NULL, state INTEGER NOT NULL DEFAULT 0,"
    " recommended INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL);"
    "CREATE INDEX watches_user ON watches(user_id);"
    "CREATE INDEX watches_path ON watches(path_plain);"
    "CREATE TABLE packets ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL, type INTEGER NOT NULL,"
    " body BLOB NOT NULL, created INTEGER NOT NULL);"
    "CREATE INDEX packets_user ON packets(user_id, id);"
    "CREATE TABLE sms_codes ("
    " user_id INTEGER PRIMARY KEY, phone TEXT NOT NULL, code TEXT NOT NULL,"
    " expires INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE crash_reports ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL, body BLOB NOT NULL,"
    " created INTEGER NOT NULL);"
    "CREATE TABLE feedback ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL, created INTEGER NOT NULL);",
    // 2: watches switched off because the account holds more than its limit.
    "ALTER TABLE watches ADD COLUMN over_quota INTEGER NOT NULL DEFAULT 0;",
    // 3: the newest lastId a login of the account has reported as stored by its client.
    "ALTER TABLE accounts ADD COLUMN push_acked INTEGER NOT NULL DEFAULT 0;",
    // 4: what the page checker knows of each watched path: whether its first check has
    // recorded the links, since when it fails, whether that switched its watches off, and
    // every link seen there.
    "CREATE TABLE checked_paths ("
    " path_plain BLOB PRIMARY KEY, recorded INTEGER NOT NULL DEFAULT 0,"
    " failing_since INTEGER NOT NULL DEFAULT 0, switched_off INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE path_links ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, path_plain BLOB NOT NULL, href TEXT NOT NULL,"
    " title TEXT NOT NULL, seen INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX path_links_href ON path_links(path_plain, href);"
    "CREATE INDEX path_links_title ON path_links(path_plain, title);",
};

// Column order is the index order ReadAccount reads, 0 for id through 18 for push_acked, the
// column from migration 3. COALESCE turns the NULL name of an account made by CreateAccount into
// an empty string. The trailing space lets callers append a WHERE clause directly.
constexpr char kAccountColumns[] =
    "SELECT id, COALESCE(name, ''), email, phone, balance_cents, li, lii_start, lii_days, lii_count,"
    " lip, smsp, lio, check_token, login_addr, login_gen, push_from, pass_salt, pass_hash, push_acked FROM accounts ";

// Index order matches ReadWatch, 0 for id through 11 for recommended; over_quota is not selected,
// so queries that care about it filter on it in SQL.
constexpr char kWatchColumns[] =
    "SELECT id, user_id, name, display_url, index_url, shortcut, path_cipher, path_plain,"
    " addition_plain, path_hash, state, recommended FROM watches ";

// Copies the current row of a statement built from kWatchColumns; the caller must already have
// stepped onto a row. Blob columns such as path_cipher and path_plain are read through Text into
// string fields.
Watch ReadWatch(Statement& st) {
    Watch w;
    w.id = static_cast<uint64_t>(st.Int(0));
    w.userId = static_cast<uint64_t>(st.Int(1));
    w.name = st.Text(2);
    w.displayUrl = st.Text(3);
    w.indexUrl = st.Text(4);
    w.shortcut = st.Text(5);
    w.pathCipher = st.Text(6);
    w.pathPlain = st.Text(7);
    w.additionPlain = st.Text(8);
    w.hash = static_cast<uint64_t>(st.Int(9));
    w.state = static_cast<int>(st.Int(10));
    w.recommended = st.Int(11) != 0;
    return w;
}

// Counts a user's watches without the removed bit, switched-off ones included; AddWatch compares
// this with the account limit. A failed step counts as zero.
int CountLiveWatches(SqliteDb& db, uint64_t userId) {
    Statement st(db, "SELECT COUNT(*) FROM watches WHERE user_id = ? AND (state & ?) = 0");
    st.Bind(1, static_cast<int64_t>(userId)).Bind(2, int64_t{watchstate::kRemoved});
    return st.Step() ? static_cast<int>(st.Int(0)) : 0;
}

// Counts distinct users with a watch on the path in any state, so a user whose watch there is
// removed still counts; AddWatch returns this as uc.
int CountWatchersOfPath(SqliteDb& db, std::string_view pathPlain) {
    Statement st(db, "SELECT COUNT(DISTINCT user_id) FROM watches WHERE path_plain = ?");
    st.BindBlob(1, pathPlain);
    return st.Step() ? static_cast<int>(st.Int(0)) : 0;
}

}  // namespace

// The base limit li plus the bought extra count while the paid period runs. Example: li 6,
// liiCount 4, liiStart 1000, liiDays 2: the period ends at 173800, so at now 100000 the limit is
// 10 and at 173800 it is 6 again.
int Account::Limit(int64_t now) const {
    bool paidRunning = liiCount > 0 && now < liiStart + int64_t(liiDays) * 86400;
    return li + (paidRunning ? liiCount : 0);
}

bool ServiceStore::Open(const std::string& path, std::string* error) {
    std::lock_guard lock(mutex_);
    if (!db_.Open(path, error)) return false;
    db_.Exec("PRAGMA journal_mode=WAL");
    db_.Exec("PRAGMA synchronous=NORMAL");
    db_.Exec("PRAGMA foreign_keys=ON");
    return Migrate(error);
}

// user_version holds how many entries of kMigrations have been applied. Example: a database at
// version 2 with three entries runs only index 2 and sets the version to 3. Each script and its
// version bump share one transaction, so a failure leaves the database at the last fully applied
// step. A version above the number of entries is refused rather than opened.
bool ServiceStore::Migrate(std::string* error) {
    Statement version(db_, "PRAGMA user_version");
    // A version that cannot be read counts as 0, so every step runs.
    int current = version.Step() ? static_cast<int>(version.Int(0)) : 0;
    const int newest = static_cast<int>(std::size(kMigrations));
    if (current > newest) {
        if (error) *error = "the database was written by a newer kserver (schema " + std::to_string(current) + ")";
        return false;
    }
    for (int v = current; v < newest; ++v) {
        Transaction tx(db_);
        if (!db_.Exec(kMigrations[v], error) || !db_.Exec("PRAGMA user_version = " + std::to_string(v + 1), error) ||
            !tx.Commit()) {
            return false;
        }
    }
    return true;
}

// Steps the statement once and maps the row in kAccountColumns order; no row gives nullopt, and
// only the first matching row is read.
std::optional<Account> ServiceStore::ReadAccount(Statement& st) {
    if (!st.Step()) return std::nullopt;
    Account a;
    a.id = static_cast<uint64_t>(st.Int(0));
    a.name = st.Text(1);
    a.email = st.Text(2);
    a.phone = st.Text(3);
    a.balanceCents = st.Int(4);
    a.li = static_cast<int>(st.Int(5));
    a.liiStart = st.Int(6);
    a.liiDays = static_cast<int>(st.Int(7));
    a.liiCount = static_cast<int>(st.Int(8));
    a.lip = st.Double(9);
    a.smsp = st.Double(10);
    a.lio = static_cast<int>(st.Int(11));
    a.check = st.Text(12);
    a.loginAddr = st.Text(13);
    a.loginGen = st.Int(14);
    a.pushFrom = static_cast<uint64_t>(st.Int(15));
    a.password.salt = st.Text(16);
    a.password.hash = st.Text(17);
    a.pushAcked = static_cast<uint64_t>(st.Int(18));
    return a;
}

// Ids are MAX(id)+1 but never below kFirstAccountId: an empty table gives 100001, and a table
// whose highest id is 100007 gives 100008. The account starts without a name, with the default
// limit, prices and grace days, and lii_start at now with no paid days. A failed insert, such as a
// primary key clash, gives nullopt.
std::optional<uint64_t> ServiceStore::CreateAccount(const StoredPassword& password, int64_t now) {
    std::lock_guard lock(mutex_);
    Statement next(db_, "SELECT MAX(id) FROM accounts");
    int64_t id = kFirstAccountId;
    // MAX over an empty table is NULL, which keeps the first id.
    if (next.Step() && !next.IsNull(0)) id = std::max<int64_t>(id, next.Int(0) + 1);
    Statement st(db_,
                 "INSERT INTO accounts (id, li, lii_start, lip, smsp, lio, pass_salt, pass_hash, created)"
                 " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.Bind(1, id).Bind(2, int64_t{kDefaultLimit}).Bind(3, now).BindDouble(4, kDefaultExtraPrice);
    st.BindDouble(5, kDefaultSmsPrice).Bind(6, int64_t{kDefaultGraceDays});
    st.BindBlob(7, password.salt).BindBlob(8, password.hash).Bind(9, now);
    if (!st.Run()) return std::nullopt;
    return static_cast<uint64_t>(id);
}

std::optional<Account> ServiceStore::FindAccount(uint64_t id) {
    std::lock_guard lock(mutex_);
    Statement st(db_, std::string(kAccountColumns) + "WHERE id = ?");
    st.Bind(1, static_cast<int64_t>(id));
    return ReadAccount(st);
}

// name is UNIQUE, so at most one row matches; an account whose name is still NULL is never found,
// since NULL equals nothing in SQL.
std::optional<Account> ServiceStore::FindAccountByName(std::string_view name) {
    std::lock_guard lock(mutex_);
    Statement st(db_, std::string(kAccountColumns) + "WHERE name = ?");
    st.Bind(1, name);
    return ReadAccount(st);
}

// Stores the login's check token and address, bumps login_gen and sets where push delivery
// resumes, all in one transaction; returns the new generation, or nullopt when the account is
// missing or a write fails. Example: push_acked 40, newest packet 55. A reported lastId of 70
// gives push_from 55 and push_acked 55; a reported 30 gives push_from 30 while push_acked stays
// 40; none gives push_from 40.
std::optional<int64_t> ServiceStore::RecordLogin(uint64_t id, std::string_view check, std::string_view addr,
                                                 std::optional<uint64_t> clientLastId) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    uint64_t acked = 0, newest = 0;
    {
        // ?1 binds the same id to the account lookup and to the newest-packet subquery; COALESCE
        // gives 0 for a user with no packets.
        Statement get(db_,
                      "SELECT push_acked, (SELECT COALESCE(MAX(id), 0) FROM packets WHERE user_id = ?1)"
                      " FROM accounts WHERE id = ?1");
        get.Bind(1, static_cast<int64_t>(id));
        if (!get.Step()) return std::nullopt;
        acked = static_cast<uint64_t>(get.Int(0));
        newest = static_cast<uint64_t>(get.Int(1));
    }
    // A reported lastId says the client has stored everything up to it (an id it cannot
    // have seen is capped at the newest packet). Without one, the client is known to hold
    // only what an earlier login acknowledged, so delivery resumes there and not at the
    // newest packet, which would skip whatever it never stored.
    uint64_t pushFrom = acked;
    if (clientLastId) {
        pushFrom = std::min(*clientLastId, newest);
        acked = std::max(acked, pushFrom);
    }
    Statement st(db_,
                 "UPDATE accounts SET check_token = ?, login_addr = ?, login_gen = login_gen + 1, push_from = ?,"
                 " push_acked = ? WHERE id = ? RETURNING login_gen");
    st.Bind(1, check).Bind(2, addr).Bind(3, static_cast<int64_t>(pushFrom)).Bind(4, static_cast<int64_t>(acked));
    st.Bind(5, static_cast<int64_t>(id));
    // With RETURNING, the first step performs the update and yields the row; a missing account
    // yields none.
    if (!st.Step()) return std::nullopt;
    int64_t gen = st.Int(0);
    // The second step runs the statement to completion, so an error raised there shows through
    // Failed before the commit.
    st.Step();
    if (st.Failed() || !tx.Commit()) return std::nullopt;
    return gen;
}

// Clears the check token and bumps login_gen, so the generation returned by the earlier
// RecordLogin no longer matches the stored one. It is a single statement without a transaction; a
// missing account gives nullopt.
std::optional<int64_t> ServiceStore::RecordLogout(uint64_t id) {
    std::lock_guard lock(mutex_);
    Statement st(db_,
                 "UPDATE accounts SET check_token = '', login_gen = login_gen + 1 WHERE id = ? RETURNING login_gen");
    st.Bind(1, static_cast<int64_t>(id));
    if (!st.Step()) return std::nullopt;
    int64_t gen = st.Int(0);
    st.Step();
    return st.Failed() ? std::nullopt : std::optional<int64_t>(gen);
}

// Success needs exactly one changed row, so an unknown id returns false.
bool ServiceStore::SetPassword(uint64_t id, const StoredPassword& password) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "UPDATE accounts SET pass_salt = ?, pass_hash = ? WHERE id = ?");
    st.BindBlob(1, password.salt).BindBlob(2, password.hash).Bind(3, static_cast<int64_t>(id));
    return st.Run() && db_.Changes() == 1;
}

// Refuses a name held by another account and sets *nameTaken, which must not be null; an account
// keeping its own name passes. Password and email are written together with the name. A clash that
// still reaches the update fails on the UNIQUE constraint and returns false.
bool ServiceStore::SetDetails(uint64_t id, std::string_view name, const StoredPassword& password,
                              std::string_view email, bool* nameTaken) {
    std::lock_guard lock(mutex_);
    *nameTaken = false;
    Statement owner(db_, "SELECT id FROM accounts WHERE name = ?");
    owner.Bind(1, name);
    if (owner.Step() && static_cast<uint64_t>(owner.Int(0)) != id) {
        *nameTaken = true;
        return false;
    }
    Statement st(db_, "UPDATE accounts SET name = ?, pass_salt = ?, pass_hash = ?, email = ? WHERE id = ?");
    st.Bind(1, name).BindBlob(2, password.salt).BindBlob(3, password.hash).Bind(4, email);
    st.Bind(5, static_cast<int64_t>(id));
    return st.Run() && db_.Changes() == 1;
}

bool ServiceStore::SetPhone(uint64_t id, std::string_view phone) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "UPDATE accounts SET phone = ? WHERE id = ?");
    st.Bind(1, phone).Bind(2, static_cast<int64_t>(id));
    return st.Run() && db_.Changes() == 1;
}

// Writes an absolute balance, not an adjustment.
bool ServiceStore::SetBalance(uint64_t id, int64_t cents) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "UPDATE accounts SET balance_cents = ? WHERE id = ?");
    st.Bind(1, cents).Bind(2, static_cast<int64_t>(id));
    return st.Run() && db_.Changes() == 1;
}

// Overwrites the paid period directly, charging nothing; RaiseLimit is the charging path.
bool ServiceStore::SetQuota(uint64_t id, int64_t start, int days, int count) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "UPDATE accounts SET lii_start = ?, lii_days = ?, lii_count = ? WHERE id = ?");
    st.Bind(1, start).Bind(2, int64_t{days}).Bind(3, int64_t{count}).Bind(4, static_cast<int64_t>(id));
    return st.Run() && db_.Changes() == 1;
}

// Buys count extra watches for days days from the balance, replacing any running period. Requests
// outside 1 to 10000 watches or 1 to kMaxPaidDays days are refused before the lock is taken.
RaiseOutcome ServiceStore::RaiseLimit(uint64_t id, int count, int days, int64_t now) {
    RaiseOutcome out;
    if (count <= 0 || days <= 0 || days > kMaxPaidDays || count > 10000) {
        out.result = result::kBadRequest;
        return out;
    }
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    Statement get(db_, std::string(kAccountColumns) + "WHERE id = ?");
    get.Bind(1, static_cast<int64_t>(id));
    auto account = ReadAccount(get);
    if (!account) {
        out.result = result::kBadRequest;
        return out;
    }
    // The new purchase replaces the running period; its unused part is credited.
    int64_t remaining = std::max<int64_t>(0, account->liiStart + int64_t(account->liiDays) * 86400 - now);
    // Example with lip 0.08: buying 2 watches for 3 days with nothing running gives 518400
    // seconds, which costs 0.48, so 48 cents. If 1 extra watch still had 86400 seconds left, the
    // credit brings this to 432000 seconds, which costs 40 cents.
    int64_t seconds = int64_t(days) * count * 86400 - remaining * account->liiCount;
    // A credit larger than the new purchase makes seconds negative; the clamp makes the cost zero
    // instead of a refund.
    double cost = std::max(0.0, double(seconds) * account->lip / 86400.0);
    out.costCents = std::llround(cost * 100.0);
    out.balanceCents = account->balanceCents;
    // The balance goes into the outcome before this check, so a refusal still reports it.
    if (out.costCents > account->balanceCents) {
        out.result = result::kBalanceTooLow;
        return out;
    }
    Statement st(db_,
                 "UPDATE accounts SET balance_cents = balance_cents - ?, lii_start = ?, lii_days = ?, lii_count = ?"
                 " WHERE id = ?");
    st.Bind(1, out.costCents).Bind(2, now).Bind(3, int64_t{days}).Bind(4, int64_t{count});
    st.Bind(5, static_cast<int64_t>(id));
    // A failed update or commit leaves the transaction uncommitted and reports kServerError.
    if (!st.Run() || !tx.Commit()) {
        out.result = result::kServerError;
        return out;
    }
    // The new balance is derived from the value read in this transaction, not read again.
    out.balanceCents -= out.costCents;
    out.result = result::kOk;
    return out;
}

// Returns every watch of the user in any state, removed ones included, in id order.
std::vector<Watch> ServiceStore::Watches(uint64_t userId) {
    std::lock_guard lock(mutex_);
    Statement st(db_, std::string(kWatchColumns) + "WHERE user_id = ? ORDER BY id");
    st.Bind(1, static_cast<int64_t>(userId));
    std::vector<Watch> out;
    while (st.Step()) out.push_back(ReadWatch(st));
    return out;
}

// Not filtered by user, so a watch id of any account is found.
std::optional<Watch> ServiceStore::FindWatch(uint64_t watchId) {
    std::lock_guard lock(mutex_);
    Statement st(db_, std::string(kWatchColumns) + "WHERE id = ?");
    st.Bind(1, static_cast<int64_t>(watchId));
    if (!st.Step()) return std::nullopt;
    return ReadWatch(st);
}

// A user can watch a path once: an existing row of any state returns kWatchExists with its id and
// watcher count. Otherwise the live count is checked against Limit(now) and the row is inserted
// with state 0. nullopt means a missing account or a storage failure; every other outcome carries
// its result.
std::optional<NewWatchOutcome> ServiceStore::AddWatch(Watch watch, int64_t now) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    NewWatchOutcome out;
    Statement same(db_, "SELECT id FROM watches WHERE user_id = ? AND path_plain = ?");
    same.Bind(1, static_cast<int64_t>(watch.userId)).BindBlob(2, watch.pathPlain);
    if (same.Step()) {
        out.result = result::kWatchExists;
        out.id = static_cast<uint64_t>(same.Int(0));
        out.uc = CountWatchersOfPath(db_, watch.pathPlain);
        return out;
    }
    Statement get(db_, std::string(kAccountColumns) + "WHERE id = ?");
    get.Bind(1, static_cast<int64_t>(watch.userId));
    auto account = ReadAccount(get);
    if (!account) return std::nullopt;
    // Example: with limit 6 and 6 live watches the seventh is refused with kWatchLimit;
    // switched-off watches count, removed ones do not.
    if (CountLiveWatches(db_, watch.userId) >= account->Limit(now)) {
        out.result = result::kWatchLimit;
        return out;
    }
    Statement st(db_,
                 "INSERT INTO watches (user_id, name, display_url, index_url, shortcut, path_cipher, path_plain,"
                 " addition_plain, path_hash, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    st.Bind(1, static_cast<int64_t>(watch.userId)).Bind(2, watch.name).Bind(3, watch.displayUrl);
    st.Bind(4, watch.indexUrl).Bind(5, watch.shortcut).BindBlob(6, watch.pathCipher);
    st.BindBlob(7, watch.pathPlain).BindBlob(8, watch.additionPlain);
    st.Bind(9, static_cast<int64_t>(watch.hash)).Bind(10, now);
    if (!st.Run()) return std::nullopt;
    out.id = static_cast<uint64_t>(db_.LastInsertId());
    // Counted after the insert, so the count includes this user.
    out.uc = CountWatchersOfPath(db_, watch.pathPlain);
    if (!tx.Commit()) return std::nullopt;
    out.result = result::kOk;
    return out;
}

// All or nothing: every id must be a watch of userId, and one missing or foreign id returns false
// without committing any delete. An empty list returns false, and a repeated id fails at its
// second delete because that changes no row.
bool ServiceStore::DeleteWatches(uint64_t userId, const std::vector<uint64_t>& ids) {
    if (ids.empty()) return false;
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    for (uint64_t id : ids) {
        Statement st(db_, "DELETE FROM watches WHERE id = ? AND user_id = ?");
        st.Bind(1, static_cast<int64_t>(id)).Bind(2, static_cast<int64_t>(userId));
        if (!st.Run() || db_.Changes() != 1) return false;  // rolls back
    }
    return tx.Commit();
}

// Clears clearBits, then sets setBits, so a bit in both ends up set. Example: state 6 with
// clearBits 4 and setBits 8 becomes 10. Only a watch the user owns can change; anything else
// returns false.
bool ServiceStore::SetWatchState(uint64_t userId, uint64_t watchId, int setBits, int clearBits) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "UPDATE watches SET state = (state & ~?) | ? WHERE id = ? AND user_id = ?");
    st.Bind(1, int64_t{clearBits}).Bind(2, int64_t{setBits}).Bind(3, static_cast<int64_t>(watchId));
    st.Bind(4, static_cast<int64_t>(userId));
    return st.Run() && db_.Changes() == 1;
}

// Applies the same bit rule to every watch of the user, removed ones included; true even when the
// user has no watches.
bool ServiceStore::SetAllWatchStates(uint64_t userId, int setBits, int clearBits) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "UPDATE watches SET state = (state & ~?) | ? WHERE user_id = ?");
    st.Bind(1, int64_t{clearBits}).Bind(2, int64_t{setBits}).Bind(3, static_cast<int64_t>(userId));
    return st.Run();
}

// Brings the user's live watches in line with Limit(now): the oldest limit of them keep their
// state and the rest are switched off with over_quota set, or deleted once the grace days after
// the paid period have passed too. Returns the deleted ids and, for each watch whose over_quota
// changed, whether it came back on. Any storage failure returns empty changes and leaves the
// transaction uncommitted.
QuotaChanges ServiceStore::EnforceQuota(uint64_t userId, int64_t now) {
    constexpr int kDisabled = watchstate::kSwitchedOff, kRemoved = watchstate::kRemoved;
    QuotaChanges changes;
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    Statement get(db_, std::string(kAccountColumns) + "WHERE id = ?");
    get.Bind(1, static_cast<int64_t>(userId));
    auto account = ReadAccount(get);
    if (!account) return changes;
    const int limit = account->Limit(now);
    const int64_t paidEnd = account->liiStart + int64_t(account->liiDays) * 86400;
    // Only an account that has bought extras can reach graceOver. Example: a paid period ending at
    // day 10 with lio 5 deletes surplus watches only after day 15; until then they are only
    // switched off.
    const bool graceOver = account->liiCount > 0 && now > paidEnd + int64_t(account->lio) * 86400;

    Statement list(db_, "SELECT id, over_quota FROM watches WHERE user_id = ? AND (state & ?) = 0 ORDER BY id");
    list.Bind(1, static_cast<int64_t>(userId)).Bind(2, int64_t{kRemoved});
    std::vector<std::pair<uint64_t, bool>> live;
    while (list.Step()) live.emplace_back(static_cast<uint64_t>(list.Int(0)), list.Int(1) != 0);
    // The oldest watches stay within the limit; the newest beyond it are switched off, and
    // deleted once the grace days after the paid period have passed too.
    for (size_t i = 0; i < live.size(); ++i) {
        const auto [id, over] = live[i];
        // A negative limit counts as 0, so every live watch is surplus.
        const bool surplus = i >= static_cast<size_t>(std::max(limit, 0));
        if (surplus && graceOver) {
            Statement del(db_, "DELETE FROM watches WHERE id = ?");
            del.Bind(1, static_cast<int64_t>(id));
            if (!del.Run()) return {};
            changes.removed.push_back(id);
        } else if (surplus != over) {
            Statement st(db_,
                         surplus ? "UPDATE watches SET state = state | ?, over_quota = 1 WHERE id = ?"
                                 // A watch whose page is down stays switched off.
                                 : "UPDATE watches SET state = state & ~(CASE WHEN EXISTS (SELECT 1 FROM"
                                   " checked_paths c WHERE c.path_plain = watches.path_plain AND c.switched_off = 1)"
                                   " THEN 0 ELSE ?1 END), over_quota = 0 WHERE id = ?2");
            // Both statements take the bit as parameter 1 and the id as parameter 2, so the same
            // binds serve either.
            st.Bind(1, int64_t{kDisabled}).Bind(2, static_cast<int64_t>(id));
            if (!st.Run()) return {};
            // true means the watch is back under the limit, even when a failing page keeps its off
            // bit.
            changes.switched.emplace_back(id, !surplus);
        }
    }
    if (!tx.Commit()) return {};
    return changes;
}

bool ServiceStore::SetRecommended(uint64_t userId, uint64_t watchId) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "UPDATE watches SET recommended = 1 WHERE id = ? AND user_id = ?");
    st.Bind(1, static_cast<int64_t>(watchId)).Bind(2, static_cast<int64_t>(userId));
    return st.Run() && db_.Changes() == 1;
}

// All watches on the path, of every user and in every state.
std::vector<Watch> ServiceStore::WatchesOfPath(std::string_view pathPlain) {
    std::lock_guard lock(mutex_);
    Statement st(db_, std::string(kWatchColumns) + "WHERE path_plain = ? ORDER BY id");
    st.BindBlob(1, pathPlain);
    std::vector<Watch> out;
    while (st.Step()) out.push_back(ReadWatch(st));
    return out;
}

// Distinct paths that have at least one watch neither removed nor over quota. A path whose watches
// are off only because its page fails still appears, so checking goes on and RecordCheckedLinks
// can switch them back on.
std::vector<std::string> ServiceStore::CheckedPaths() {
    std::lock_guard lock(mutex_);
    Statement st(db_,
                 "SELECT DISTINCT path_plain FROM watches WHERE (state & ?) = 0 AND over_quota = 0 ORDER BY path_plain");
    st.Bind(1, int64_t{watchstate::kRemoved});
    std::vector<std::string> out;
    while (st.Step()) out.push_back(st.Text(0));
    return out;
}

// Leaves out removed watches and those switched off, whether by quota or by a failing page.
std::vector<Watch> ServiceStore::DeliverableWatchesOfPath(std::string_view pathPlain) {
    std::lock_guard lock(mutex_);
    Statement st(db_, std::string(kWatchColumns) + "WHERE path_plain = ? AND (state & ?) = 0 ORDER BY id");
    st.BindBlob(1, pathPlain).Bind(2, int64_t{watchstate::kRemoved | watchstate::kSwitchedOff});
    std::vector<Watch> out;
    while (st.Step()) out.push_back(ReadWatch(st));
    return out;
}

// Records a successful check of a path and returns in fresh the new links to report. The first
// check only stores links and reports none. With noTitleDup, a new href whose title matches a
// stored link or an earlier fresh link of this check is stored but not reported. If failures had
// switched the path off, its off watches that are not removed or over quota return in switchedOn
// and are switched on again.
std::optional<CheckedLinks> ServiceStore::RecordCheckedLinks(std::string_view pathPlain,
                                                             const std::vector<CheckLink>& links, bool noTitleDup,
                                                             int64_t now) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    CheckedLinks out;
    bool wasOff = false;
    {
        Statement get(db_, "SELECT recorded, switched_off FROM checked_paths WHERE path_plain = ?");
        get.BindBlob(1, pathPlain);
        if (get.Step()) {
            out.firstCheck = get.Int(0) == 0;
            wasOff = get.Int(1) != 0;
        } else {
            out.firstCheck = true;
        }
    }
    Statement mark(db_,
                   "INSERT INTO checked_paths (path_plain, recorded) VALUES (?1, 1) ON CONFLICT(path_plain) DO UPDATE"
                   " SET recorded = 1, failing_since = 0, switched_off = 0");
    mark.BindBlob(1, pathPlain);
    if (!mark.Run()) return std::nullopt;

    std::set<std::string> titlesNow;  // titles taken by this check's own new links
    for (const CheckLink& link : links) {
        Statement known(db_, "SELECT 1 FROM path_links WHERE path_plain = ? AND href = ?");
        known.BindBlob(1, pathPlain).Bind(2, link.href);
        // A known href is skipped before any title check, so a returning link keeps its old row
        // and seen time.
        if (known.Step()) continue;
        bool repeatedTitle = false;
        if (noTitleDup && !out.firstCheck) {
            Statement title(db_, "SELECT 1 FROM path_links WHERE path_plain = ? AND title = ?");
            title.BindBlob(1, pathPlain).Bind(2, link.title);
            // Example with noTitleDup: new links A and B both titled News; A is reported, and B is
            // stored but not reported, since A took the title.
            repeatedTitle = title.Step() || titlesNow.count(link.title);
        }
        Statement add(db_, "INSERT INTO path_links (path_plain, href, title, seen) VALUES (?, ?, ?, ?)");
        add.BindBlob(1, pathPlain).Bind(2, link.href).Bind(3, link.title).Bind(4, now);
        if (!add.Run()) return std::nullopt;
        if (out.firstCheck || repeatedTitle) continue;
        // Only reported links reserve their title here; later checks catch the title through the
        // stored rows.
        titlesNow.insert(link.title);
        out.fresh.push_back(link);
    }
    // Each path keeps its newest links only; a link older than all of them could pass for
    // new again, which a page that long would hardly show.
    Statement prune(db_,
                    "DELETE FROM path_links WHERE path_plain = ?1 AND id <= (SELECT id FROM path_links WHERE"
                    " path_plain = ?1 ORDER BY id DESC LIMIT 1 OFFSET ?2)");
    // The subquery finds the link kMaxLinksPerPath places below the newest, so 5000 links stay;
    // with fewer rows it yields NULL and the delete removes nothing.
    prune.BindBlob(1, pathPlain).Bind(2, int64_t{kMaxLinksPerPath});
    if (!prune.Run()) return std::nullopt;

    if (wasOff) {
        Statement list(db_, std::string(kWatchColumns) +
                                "WHERE path_plain = ? AND (state & ?) = ? AND over_quota = 0 ORDER BY id");
        // The state must equal the off bit within the removed-and-off mask, so this lists watches
        // that are off and not removed.
        list.BindBlob(1, pathPlain).Bind(2, int64_t{watchstate::kRemoved | watchstate::kSwitchedOff}).Bind(3, int64_t{watchstate::kSwitchedOff});
        while (list.Step()) out.switchedOn.push_back(ReadWatch(list));
        Statement on(db_, "UPDATE watches SET state = state & ~?1 WHERE path_plain = ?2 AND over_quota = 0"
                          " AND (state & ?3) = 0");
        on.Bind(1, int64_t{watchstate::kSwitchedOff}).BindBlob(2, pathPlain).Bind(3, int64_t{watchstate::kRemoved});
        if (!on.Run()) return std::nullopt;
    }
    if (!tx.Commit()) return std::nullopt;
    return out;
}

// Notes a failed check and, once the path has failed without a break for switchOffAfter seconds,
// switches off its watches that are not removed, returning those that were on. failing_since keeps
// the first failure time until a success resets it. Example: first failure at 1000 with
// switchOffAfter 86400: a failure at 50000 returns nothing, one at 87400 switches the path off,
// and later ones return nothing since switched_off is set.
std::vector<Watch> ServiceStore::RecordCheckFailure(std::string_view pathPlain, int64_t now, int64_t switchOffAfter) {
    std::lock_guard lock(mutex_);
    Transaction tx(db_);
    Statement mark(db_,
                   "INSERT INTO checked_paths (path_plain, failing_since) VALUES (?1, ?2) ON CONFLICT(path_plain)"
                   " DO UPDATE SET failing_since = CASE WHEN failing_since = 0 THEN ?2 ELSE failing_since END"
                   " RETURNING failing_since, switched_off");
    mark.BindBlob(1, pathPlain).Bind(2, now);
    if (!mark.Step()) return {};
    const int64_t since = mark.Int(0);
    const bool off = mark.Int(1) != 0;
    mark.Step();
    // Still within the allowance or already off, only the failing_since mark is committed.
    if (mark.Failed() || off || now - since < switchOffAfter) {
        tx.Commit();
        return {};
    }
    std::vector<Watch> out;
    {
        Statement list(db_, std::string(kWatchColumns) + "WHERE path_plain = ? AND (state & ?) = 0 ORDER BY id");
        list.BindBlob(1, pathPlain).Bind(2, int64_t{watchstate::kRemoved | watchstate::kSwitchedOff});
        while (list.Step()) out.push_back(ReadWatch(list));
    }
    Statement flag(db_, "UPDATE checked_paths SET switched_off = 1 WHERE path_plain = ?");
    flag.BindBlob(1, pathPlain);
    // Over-quota watches get the off bit too; while switched_off stays set, EnforceQuota's
    // switch-back leaves that bit in place.
    Statement offState(db_, "UPDATE watches SET state = state | ?1 WHERE path_plain = ?2 AND (state & ?3) = 0");
    offState.Bind(1, int64_t{watchstate::kSwitchedOff}).BindBlob(2, pathPlain).Bind(3, int64_t{watchstate::kRemoved});
    if (!flag.Run() || !offState.Run() || !tx.Commit()) return {};
    return out;
}

// Stores one push packet and returns its id. AUTOINCREMENT ids grow across all users and are never
// reused, so ids order a user's packets.
std::optional<uint64_t> ServiceStore::AppendPacket(uint64_t userId, int type, std::string_view body, int64_t now) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "INSERT INTO packets (user_id, type, body, created) VALUES (?, ?, ?, ?)");
    st.Bind(1, static_cast<int64_t>(userId)).Bind(2, int64_t{type}).BindBlob(3, body).Bind(4, now);
    if (!st.Run()) return std::nullopt;
    const int64_t id = db_.LastInsertId();
    // Keep each user's backlog bounded; a client away that long gets the newest packets.
    if (id % 64 == 0) {
        Statement prune(db_,
                        "DELETE FROM packets WHERE user_id = ?1 AND id <= (SELECT id FROM packets WHERE user_id = ?1"
                        " ORDER BY id DESC LIMIT 1 OFFSET ?2)");
        prune.Bind(1, static_cast<int64_t>(userId)).Bind(2, int64_t{kMaxStoredPackets});
        prune.Run();
    }
    return static_cast<uint64_t>(id);
}

// Up to limit of the user's packets with id above afterId, oldest first; afterId 0 starts at the
// oldest stored, and a caller continues by passing the last id returned.
std::vector<StoredPacket> ServiceStore::PacketsAfter(uint64_t userId, uint64_t afterId, int limit) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "SELECT id, type, body, created FROM packets WHERE user_id = ? AND id > ? ORDER BY id LIMIT ?");
    st.Bind(1, static_cast<int64_t>(userId)).Bind(2, static_cast<int64_t>(afterId)).Bind(3, int64_t{limit});
    std::vector<StoredPacket> out;
    while (st.Step()) {
        out.push_back({static_cast<uint64_t>(st.Int(0)), static_cast<int>(st.Int(1)), st.Text(2), st.Int(3)});
    }
    return out;
}

// 0 when the user has no packets.
uint64_t ServiceStore::NewestPacketId(uint64_t userId) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "SELECT COALESCE(MAX(id), 0) FROM packets WHERE user_id = ?");
    st.Bind(1, static_cast<int64_t>(userId));
    return st.Step() ? static_cast<uint64_t>(st.Int(0)) : 0;
}

// One code per user: a new code replaces the old one and resets attempts to 0.
bool ServiceStore::SetSmsCode(uint64_t userId, std::string_view phone, std::string_view code, int64_t expires) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "INSERT OR REPLACE INTO sms_codes (user_id, phone, code, expires, attempts) VALUES (?, ?, ?, ?, 0)");
    st.Bind(1, static_cast<int64_t>(userId)).Bind(2, phone).Bind(3, code).Bind(4, expires);
    return st.Run();
}

// Returns -1 when no code is pending, it has expired or its attempts are used up, deleting the row
// in the last two cases. A wrong code returns 0 and counts an attempt; a match returns 1, deletes
// the code and writes its phone to *phone. Example: after five wrong tries attempts is 5, and the
// next call returns -1 even with the right code. At exactly expires the code is still valid.
int ServiceStore::CheckSmsCode(uint64_t userId, std::string_view code, int64_t now, std::string* phone) {
    std::lock_guard lock(mutex_);
    Statement get(db_, "SELECT phone, code, expires, attempts FROM sms_codes WHERE user_id = ?");
    get.Bind(1, static_cast<int64_t>(userId));
    if (!get.Step()) return -1;
    std::string storedPhone = get.Text(0), storedCode = get.Text(1);
    int64_t expires = get.Int(2);
    int attempts = static_cast<int>(get.Int(3));
    auto drop = [&] {
        Statement del(db_, "DELETE FROM sms_codes WHERE user_id = ?");
        del.Bind(1, static_cast<int64_t>(userId)).Run();
    };
    if (now > expires || attempts >= kSmsCodeAttempts) {
        drop();
        return -1;
    }
    if (!SameSecret(storedCode, code)) {
        Statement bump(db_, "UPDATE sms_codes SET attempts = attempts + 1 WHERE user_id = ?");
        bump.Bind(1, static_cast<int64_t>(userId)).Run();
        return 0;
    }
    drop();
    *phone = storedPhone;
    return 1;
}

// Same validity rule as CheckSmsCode, not past expires and attempts left, but it only reads and
// counts no attempt.
std::optional<std::string> ServiceStore::PendingSmsCode(uint64_t userId, int64_t now) {
    std::lock_guard lock(mutex_);
    Statement get(db_, "SELECT code FROM sms_codes WHERE user_id = ? AND expires >= ? AND attempts < ?");
    get.Bind(1, static_cast<int64_t>(userId)).Bind(2, now).Bind(3, int64_t{kSmsCodeAttempts});
    if (!get.Step()) return std::nullopt;
    return get.Text(0);
}

bool ServiceStore::AddCrashReport(uint64_t userId, std::string_view text, int64_t now) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "INSERT INTO crash_reports (user_id, body, created) VALUES (?, ?, ?)");
    // Text longer than kMaxCrashReportBytes, 262144 bytes, is cut to that many bytes before
    // storing.
    st.Bind(1, static_cast<int64_t>(userId)).BindBlob(2, text.substr(0, kMaxCrashReportBytes)).Bind(3, now);
    return st.Run();
}

std::vector<StoredCrashReport> ServiceStore::CrashReports(uint64_t userId) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "SELECT id, user_id, body, created FROM crash_reports WHERE user_id = ? ORDER BY id");
    st.Bind(1, static_cast<int64_t>(userId));
    std::vector<StoredCrashReport> out;
    while (st.Step()) {
        out.push_back({static_cast<uint64_t>(st.Int(0)), static_cast<uint64_t>(st.Int(1)), st.Text(2), st.Int(3)});
    }
    return out;
}

// Feedback is stored without a user id.
bool ServiceStore::AddFeedback(std::string_view text, int64_t now) {
    std::lock_guard lock(mutex_);
    Statement st(db_, "INSERT INTO feedback (body, created) VALUES (?, ?)");
    st.Bind(1, text).Bind(2, now);
    return st.Run();
}

}  // namespace lintara::service
