/*
 * Stores accounts, watches, packets, page checks and the due-check queue in PostgreSQL through a
 * pg::Pool, and keeps a packet cache in step with what other front ends commit. Open must run
 * first: it opens the pool, migrates the schema, and starts a thread that LISTENs on its own
 * connection, turning each notification into a cache update and a StoreEvent for the listener.
 * Writes that must not happen twice run in Pool::Transact; reads and single-statement writes run
 * in Pool::Run. Packet appends queue a notification in their own transaction and record themselves
 * in an Appends, which Told settles with the cache once the outcome is known.
 */
#include "kserver/store/PgStore.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>

#include "kserver/ServiceConstants.h"
#include "kserver/feed/FeedRequest.h"
#include "kserver/feed/PacketLinks.h"
#include "kserver/store/PgMigrations.h"
#include "kserver/store/StoreRules.h"

namespace lintara::kserver {

using pg::Params;
using pg::Result;
using pg::Session;

namespace {

// The one channel everything here uses: LISTEN names it directly, and pg_notify gets it as a bound
// text parameter.
constexpr char kChannel[] = "kserver";
// Migrations run under this advisory lock (the two-key space, apart from the accounts' locks).
constexpr char kMigrationLock[] = "SELECT pg_advisory_xact_lock(27507, 1)";
// Leases of the due-check queue are taken under this one (the same two-key space).
constexpr char kCheckQueueLock[] = "SELECT pg_advisory_xact_lock(27507, 2)";
// The listener waits this long between attempts to reconnect; the destructor's byte on the wake
// pipe cuts the wait short.
constexpr auto kReconnectEvery = std::chrono::seconds(1);
// A packet body up to this long travels in its notification (as hex, within PostgreSQL's
// 8000-byte payload), so that front ends know it without reading it.
constexpr int kNotifiedBodyBytes = 3500;
// What the packet cache holds at most, in all and for one account.
constexpr size_t kCachedBytes = size_t{64} << 20, kCachedBytesPerUser = size_t{256} << 10;

// The column order here is the index order ReadAccount reads, and the trailing space lets a WHERE
// clause be appended. Name is the one nullable column, so COALESCE turns an account without a name
// into an empty byte string.
constexpr char kAccountColumns[] =
    "SELECT id, COALESCE(name, ''::bytea), email, phone, balance_cents, li, lii_start, lii_days, lii_count,"
    " lip, smsp, lio, check_token, login_addr, login_gen, push_from, pass_salt, pass_hash, push_acked, pass_argon FROM accounts ";

// Twelve columns, in the index order ReadWatches reads; the trailing space lets a WHERE clause be
// appended.
constexpr char kWatchColumns[] =
    "SELECT id, user_id, name, display_url, index_url, shortcut, path_cipher, path_plain,"
    " addition_plain, path_hash, state, recommended FROM watches ";

// Binds an unsigned id as PostgreSQL's signed BIGINT. A value above INT64_MAX turns negative here,
// and the static_cast<uint64_t> on the way back restores it.
int64_t I(uint64_t v) { return static_cast<int64_t>(v); }

// Each index must match its place in kAccountColumns. push_acked (18) and pass_argon (19) come
// after pass_hash, not beside the columns they belong with.
Account ReadAccount(const Result& r, int row) {
    Account a;
    a.id = static_cast<uint64_t>(r.Int(row, 0));
    a.name = r.Bytes(row, 1);
    a.email = r.Bytes(row, 2);
    a.phone = r.Bytes(row, 3);
    a.balanceCents = r.Int(row, 4);
    a.li = static_cast<int>(r.Int(row, 5));
    a.liiStart = r.Int(row, 6);
    a.liiDays = static_cast<int>(r.Int(row, 7));
    a.liiCount = static_cast<int>(r.Int(row, 8));
    a.lip = r.Double(row, 9);
    a.smsp = r.Double(row, 10);
    a.lio = static_cast<int>(r.Int(row, 11));
    a.check = r.Bytes(row, 12);
    a.loginAddr = r.Bytes(row, 13);
    a.loginGen = r.Int(row, 14);
    a.pushFrom = static_cast<uint64_t>(r.Int(row, 15));
    a.password.salt = r.Bytes(row, 16);
    a.password.hash = r.Bytes(row, 17);
    a.pushAcked = static_cast<uint64_t>(r.Int(row, 18));
    a.password.argon = r.Bytes(row, 19);
    return a;
}

// Reads the first row only; callers select by id or by the unique name, so there is at most one.
std::optional<Account> OneAccount(const Result& r) {
    if (r.Rows() == 0) return std::nullopt;
    return ReadAccount(r, 0);
}

// Each index must match its place in kWatchColumns. An empty or failed Result yields an empty
// vector.
std::vector<Watch> ReadWatches(const Result& r) {
    std::vector<Watch> out;
    for (int i = 0; i < r.Rows(); ++i) {
        Watch w;
        w.id = static_cast<uint64_t>(r.Int(i, 0));
        w.userId = static_cast<uint64_t>(r.Int(i, 1));
        w.name = r.Bytes(i, 2);
        w.displayUrl = r.Bytes(i, 3);
        w.indexUrl = r.Bytes(i, 4);
        w.shortcut = r.Bytes(i, 5);
        w.pathCipher = r.Bytes(i, 6);
        w.pathPlain = r.Bytes(i, 7);
        w.additionPlain = r.Bytes(i, 8);
        w.hash = static_cast<uint64_t>(r.Int(i, 9));
        w.state = static_cast<int>(r.Int(i, 10));
        w.recommended = r.Int(i, 11) != 0;
        out.push_back(std::move(w));
    }
    return out;
}

// Takes the account's append lock for the rest of the transaction: ids are drawn only
// under it, so the account's packets commit in the order of their ids.
void LockAppends(Session& s, uint64_t userId) { s.Run("SELECT pg_advisory_xact_lock($1::bigint)", Params().Int(I(userId))); }

}  // namespace

// The packets one transaction appends, handed to the cache once its outcome is known.
struct Appends {
    // prev is the account's newest packet id just before this one, as the append statement read it
    // in its own snapshot.
    struct One {
        uint64_t userId = 0, prev = 0;
        StoredPacket packet;
    };
    std::vector<One> all;  // every attempt's; the last attempt's from `last` on
    size_t last = 0;
    // The transaction is tried (again) from its start: what the attempt before appended was
    // rolled back.
    void NewAttempt() { last = all.size(); }
};

namespace {

// Tells the cache how the transaction ended; the accounts whose packets were notified before
// that, which the listener must hear of again.
std::set<uint64_t> Settle(PacketCache& cache, const Appends& appends, bool committed) {
    // An entry counts as committed only when the transaction committed and the entry belongs to
    // the last attempt; earlier attempts were rolled back, so their entries are abandoned even on
    // a commit. For example, two packets, then a serialization failure, then two more gives all of
    // size 4 with last 2: on commit, entries 0 and 1 are abandoned and 2 and 3 committed. The
    // cache's true answer puts the account in the returned set.
    std::set<uint64_t> users;
    for (size_t i = 0; i < appends.all.size(); ++i) {
        const Appends::One& a = appends.all[i];
        const bool heard = committed && i >= appends.last ? cache.Committed(a.userId, a.prev, a.packet)
                                                          : cache.Abandoned(a.userId, a.packet.id);
        if (heard) users.insert(a.userId);
    }
    return users;
}

// Appends under the caller's lock and transaction, and queues the notification that the
// commit releases: "p USER ID PREV TYPE CREATED [BODY in hex]", PREV the account's newest
// packet before this one, the body when it is short enough for a notification.
std::optional<uint64_t> AppendLocked(Session& s, PacketCache& cache, Appends& appends, uint64_t userId, int type,
                                     std::string_view body, int64_t now) {
    // The prev CTE and the main query share the statement's snapshot, so prev does not see the row
    // being inserted. pg_notify is called inside the transaction, so the notification goes out
    // only if it commits. concat_ws skips a NULL, so a body over kNotifiedBodyBytes leaves the
    // payload ending at CREATED.
    Result r = s.Run("WITH prev AS (SELECT COALESCE(MAX(id), 0) AS id FROM packets WHERE user_id = $1::bigint),"
                     " added AS (INSERT INTO packets (user_id, type, body, created)"
                     " VALUES ($1::bigint, $2::int, $3::bytea, $4::bigint) RETURNING id)"
                     " SELECT added.id, prev.id, pg_notify($5::text, concat_ws(' ', 'p', $1::bigint, added.id, prev.id,"
                     " $2::int, $4::bigint, CASE WHEN length($3::bytea) <= $6::int THEN encode($3::bytea, 'hex') END))"
                     " FROM added, prev",
                     Params().Int(I(userId)).Int(type).Bytes(body).Int(now).Bytes(kChannel).Int(kNotifiedBodyBytes));
    // A failure or a missing row yields nothing, and the caller returns false so the transaction
    // rolls back.
    if (s.Failed() || r.Rows() != 1) return std::nullopt;
    const int64_t id = r.Int(0, 0);
    // The cache hears of the id before the outcome is known; Settle tells it the outcome later,
    // through the entry pushed next.
    cache.Expect(static_cast<uint64_t>(id));
    appends.all.push_back({userId, static_cast<uint64_t>(r.Int(0, 1)),
                           {static_cast<uint64_t>(id), type, std::string(body), now}});
    // Keep each user's backlog bounded; a client away that long gets the newest packets.
    if (id % 64 == 0) {
        // Ids come from one sequence shared by all accounts, so this trim runs when the new id is
        // a multiple of 64, not at an account's 64th packet. The subquery finds the packet at
        // offset kMaxStoredPackets from the newest; it and everything older go, which keeps the
        // newest kMaxStoredPackets packets. With fewer packets the subquery is NULL, and id <=
        // NULL deletes nothing.
        s.Run("DELETE FROM packets WHERE user_id = $1 AND id <= (SELECT id FROM packets WHERE user_id = $1"
              " ORDER BY id DESC LIMIT 1 OFFSET $2)",
              Params().Int(I(userId)).Int(kMaxStoredPackets));
    }
    // A failed trim fails the append too, and the whole transaction rolls back.
    if (s.Failed()) return std::nullopt;
    return static_cast<uint64_t>(id);
}

// A packet notification's parts; nothing for one that is not about a packet.
struct PacketNotice {
    uint64_t userId = 0, id = 0, prev = 0;  // id 0: an older form that names the account alone
    // Set only when the notice carried a well-formed body; otherwise the packet is known by id
    // alone.
    std::optional<StoredPacket> packet;
};

// Only lowercase digits are accepted, which is the form PostgreSQL's encode(..., 'hex') writes.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// sscanf returns 0 when the payload does not start with "p" (a login notice, say), and a negative
// value on an empty payload; either way this gives nothing. With one to four fields the notice
// names only the account, and id stays 0. %n is assigned only once all five fields are read. For
// example, "p 7 120 118 3 1000 4142" gives user 7, id 120, prev 118, type 3, created 1000 and body
// "AB". A body that is missing, has an odd length or contains a bad digit leaves the notice
// without a packet.
std::optional<PacketNotice> ParsePacketNotice(const std::string& payload) {
    unsigned long long user = 0, id = 0, prev = 0;
    int type = 0, used = 0;
    long long created = 0;
    const int fields =
        std::sscanf(payload.c_str(), "p %llu %llu %llu %d %lld%n", &user, &id, &prev, &type, &created, &used);
    if (fields < 1) return std::nullopt;
    PacketNotice notice;
    notice.userId = user;
    if (fields < 5) return notice;
    notice.id = id;
    notice.prev = prev;
    if (static_cast<size_t>(used) >= payload.size() || payload[used] != ' ') return notice;
    std::string_view hex = std::string_view(payload).substr(used + 1);
    if (hex.size() % 2 != 0) return notice;
    std::string body;
    body.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return notice;
        body.push_back(static_cast<char>(hi * 16 + lo));
    }
    notice.packet = StoredPacket{id, type, std::move(body), created};
    return notice;
}

// Built once, on first use; a function-local static is initialised exactly once even when several
// threads call this.
const std::string& LockAccountSql() {
    static const std::string sql = std::string(kAccountColumns) + "WHERE id = $1 FOR UPDATE";
    return sql;
}

// FOR UPDATE holds the account's row until the transaction ends, so callers that lock the account
// first run one after another. Gives nothing when there is no such account.
std::optional<Account> LockAccount(Session& s, uint64_t id) { return OneAccount(s.Run(LockAccountSql(), Params().Int(I(id)))); }

// Removes the path's links and its check record, but only when no watch of any account, in any
// state, still has the path. It must run after the watch's DELETE in the same transaction, so that
// NOT EXISTS no longer sees that watch. False when either statement failed.
bool ForgetPathIfUnwatched(Session& s, std::string_view pathPlain) {
    s.Run("DELETE FROM path_links WHERE path_key = sha256($1::bytea)"
          " AND NOT EXISTS (SELECT 1 FROM watches WHERE path_plain = $1::bytea)",
          Params().Bytes(pathPlain));
    s.Run("DELETE FROM checked_paths WHERE path_key = sha256($1::bytea)"
          " AND NOT EXISTS (SELECT 1 FROM watches WHERE path_plain = $1::bytea)",
          Params().Bytes(pathPlain));
    return !s.Failed();
}

}  // namespace

// A connection of its own that listens on the channel; nothing when it cannot.
static pg::Conn ListeningConnection(const std::string& url, std::string* error) {
    // The session prepares nothing, since this connection serves LISTEN alone; notifications then
    // reach it only through PQconsumeInput in Listen.
    pg::Conn conn = pg::Connect(url, error);
    if (!conn) return nullptr;
    pg::Session s(conn.get());
    s.Run(std::string("LISTEN ") + kChannel);
    if (s.Failed()) {
        if (error) *error = s.Error();
        return nullptr;
    }
    return conn;
}

// The cache's bounds are fixed here, before any thread can reach it.
PgStore::PgStore() : cache_(kCachedBytes, kCachedBytesPerUser) {}

// stop_ is set before the byte is written, so the poll that the byte wakes returns into a loop
// that sees it and ends. The pipe is non-blocking, so this write never stalls, and its result is
// deliberately ignored.
PgStore::~PgStore() {
    stop_ = true;
    if (wakeWrite_) {
        const char byte = 1;
        [[maybe_unused]] auto n = ::write(wakeWrite_.Get(), &byte, 1);
    }
    if (listenThread_.joinable()) listenThread_.join();
}

// The order matters: the pool must be open for Migrate, the wake pipe must exist before the thread
// that polls it, and the listening connection is made here rather than in the thread, so a failure
// to listen is returned from Open.
bool PgStore::Open(const std::string& url, int connections, std::string* error) {
    if (!pool_.Open(url, connections, error)) return false;
    if (!Migrate(error)) return false;
    int fds[2];
    // O_NONBLOCK keeps the destructor's write from blocking; O_CLOEXEC keeps the pipe out of any
    // child process.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error) *error = "cannot make the listener's wake pipe";
        return false;
    }
    wakeRead_.Reset(fds[0]);
    wakeWrite_.Reset(fds[1]);
    // Listening before Open returns: whatever this process stores from now on is heard.
    pg::Conn listening = ListeningConnection(pool_.Url(), error);
    if (!listening) return false;
    listenThread_ = std::thread([this, c = std::move(listening)]() mutable { Listen(std::move(c)); });
    return true;
}

// Every pending entry runs in this one transaction, under an advisory lock held until it commits.
// A second front end starting at the same time waits, then reads the raised version and runs
// nothing. If any entry fails, the whole transaction rolls back and the version stays where it
// was. For example, at version 2 with four entries, the loop runs entries [2] and [3], setting
// version 3 and then 4.
bool PgStore::Migrate(std::string* error) {
    const int newest = static_cast<int>(std::size(kPgMigrations));
    int found = 0;
    bool ok = pool_.Transact([&](Session& s) {
        s.Run(kMigrationLock);
        s.Run("CREATE TABLE IF NOT EXISTS kserver_schema (version INTEGER NOT NULL)");
        Result r = s.Run("SELECT version FROM kserver_schema");
        int current = r.Rows() ? static_cast<int>(r.Int(0, 0)) : 0;
        // A fresh table gets its single row, at version 0.
        if (r.Rows() == 0) s.Run("INSERT INTO kserver_schema (version) VALUES (0)");
        found = current;
        // A database ahead of this build's entries is refused without writing; found lets the
        // message below name its version.
        if (current > newest) return false;
        for (int v = current; v < newest; ++v) {
            s.RunScript(kPgMigrations[v]);
            s.Run("UPDATE kserver_schema SET version = $1", Params().Int(v + 1));
        }
        return !s.Failed();
    });
    if (!ok && error) {
        *error = found > newest ? "the database was written by a newer kserver (schema " + std::to_string(found) + ")"
                                : pool_.LastError();
    }
    return ok;
}

// Takes the same mutex Deliver holds during its call, so a new listener waits for any call in
// progress to finish.
void PgStore::SetListener(StoreListener listener) {
    std::lock_guard lock(listenerMutex_);
    listener_ = std::move(listener);
}

// Runs after each Transact that appended packets, with that Transact's result.
void PgStore::Told(const Appends& appends, bool committed) {
    // Their notifications came first and were left to this: the listener hears of them again
    // now that the cache knows. Otherwise the notification, still on its way, tells it.
    for (uint64_t user : Settle(cache_, appends, committed)) Deliver({StoreEvent::Kind::PacketStored, user, 0});
}

// Called from the listener thread and from callers' threads alike; the mutex keeps calls to the
// listener one at a time.
void PgStore::Deliver(const StoreEvent& event) {
    std::lock_guard lock(listenerMutex_);
    if (listener_) listener_(event);
}

// Reconnects no more than once per kReconnectEvery, unless the wake pipe cuts the wait short.
// poll's one-second timeout lets stop_ be seen even without a wake. A failed PQconsumeInput is
// taken as a lost connection: the cache is cleared, the connection dropped, and the outer loop
// makes a new one.
void PgStore::Listen(pg::Conn conn) {
    bool connectedBefore = false;
    while (!stop_) {
        if (!conn) conn = ListeningConnection(pool_.Url(), nullptr);
        if (!conn) {
            pollfd wake{wakeRead_.Get(), POLLIN, 0};
            ::poll(&wake, 1, static_cast<int>(std::chrono::milliseconds(kReconnectEvery).count()));
            continue;
        }
        // Whatever was notified while this connection was away is lost: look at everything.
        if (connectedBefore) {
            cache_.Clear();
            Deliver({StoreEvent::Kind::Resync, 0, 0});
        }
        connectedBefore = true;
        while (!stop_) {
            // The wake byte is never read, so once written it makes every later poll return at
            // once; by then stop_ is set and the loops end.
            pollfd fds[2] = {{PQsocket(conn.get()), POLLIN, 0}, {wakeRead_.Get(), POLLIN, 0}};
            // A failed poll, an interrupted one for example, just goes round again.
            if (::poll(fds, 2, 1000) < 0) continue;
            if (stop_) break;
            if (!PQconsumeInput(conn.get())) break;
            // Drains every notification PQconsumeInput has read, not only the first.
            while (PGnotify* n = PQnotifies(conn.get())) {
                // The payload is copied before PQfreemem frees the notification that holds it.
                const std::string payload = n->extra ? n->extra : "";
                PQfreemem(n);
                if (auto notice = ParsePacketNotice(payload)) {
                    // The cache first: the event's listener reads what it now knows.
                    if (notice->id == 0)
                        cache_.Abandoned(notice->userId, 0);
                    else
                        cache_.Heard(notice->userId, notice->id, notice->prev,
                                     notice->packet ? &*notice->packet : nullptr);
                    Deliver({StoreEvent::Kind::PacketStored, notice->userId, 0});
                    continue;
                }
                // Login notices are "l USER GEN", as RecordLogin and RecordLogout send them; any
                // other payload is ignored.
                unsigned long long user = 0;
                long long gen = 0;
                if (std::sscanf(payload.c_str(), "l %llu %lld", &user, &gen) == 2)
                    Deliver({StoreEvent::Kind::LoginChanged, user, gen});
            }
        }
        // Deaf until it is back: nothing known now can be trusted to stay whole.
        cache_.Clear();
        // Dropping the connection makes the outer loop connect and LISTEN again, and that
        // reconnection sends Resync.
        conn.reset();
    }
}

// The limit, extra price, SMS price and grace days start from the service defaults. lii_start and
// created both take `now`.
std::optional<uint64_t> PgStore::CreateAccount(const StoredPassword& password, int64_t now) {
    std::optional<uint64_t> id;
    // A transaction of its own, so that a lost connection never makes the account twice.
    bool ok = pool_.Transact([&](Session& s) {
        // Reset at each attempt, so a rolled-back attempt's id never leaks into the answer.
        id.reset();
        Result r = s.Run("INSERT INTO accounts (li, lii_start, lip, smsp, lio, pass_salt, pass_hash, pass_argon, created)"
                         " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING id",
                         Params()
                             .Int(kDefaultLimit)
                             .Int(now)
                             .Double(kDefaultExtraPrice)
                             .Double(kDefaultSmsPrice)
                             .Int(kDefaultGraceDays)
                             .Bytes(password.salt)
                             .Bytes(password.hash)
                             .Bytes(password.argon)
                             .Int(now));
        if (r.Rows() == 1) id = static_cast<uint64_t>(r.Int(0, 0));
        return id.has_value();
    });
    if (!ok) return std::nullopt;
    return id;
}

// Outside any transaction. A failed query gives an empty Result and so nothing, the same as a
// missing account.
std::optional<Account> PgStore::FindAccount(uint64_t id) {
    std::optional<Account> out;
    pool_.Run([&](Session& s) {
        out = OneAccount(s.Run(std::string(kAccountColumns) + "WHERE id = $1", Params().Int(I(id))));
        return true;
    });
    return out;
}

// Compared as bytea; an account whose name is NULL never matches.
std::optional<Account> PgStore::FindAccountByName(std::string_view name) {
    std::optional<Account> out;
    pool_.Run([&](Session& s) {
        out = OneAccount(s.Run(std::string(kAccountColumns) + "WHERE name = $1::bytea", Params().Bytes(name)));
        return true;
    });
    return out;
}

// Locks the account row, reads its newest packet id, and lets rules::PositionOfLogin set push_from
// and push_acked from it. login_gen rises by one and is read back. The notification is sent in the
// same transaction, so other front ends hear of the new generation only once it has committed.
std::optional<int64_t> PgStore::RecordLogin(uint64_t id, std::string_view check, std::string_view addr,
                                            std::optional<uint64_t> clientLastId) {
    int64_t gen = 0;
    bool ok = pool_.Transact([&](Session& s) {
        auto account = LockAccount(s, id);
        if (!account) return false;
        // COALESCE gives 0 for an account with no packets.
        Result newest = s.Run("SELECT COALESCE(MAX(id), 0) FROM packets WHERE user_id = $1", Params().Int(I(id)));
        if (newest.Rows() != 1) return false;
        const rules::LoginPosition position =
            rules::PositionOfLogin(account->pushAcked, static_cast<uint64_t>(newest.Int(0, 0)), clientLastId);
        Result r = s.Run("UPDATE accounts SET check_token = $1, login_addr = $2, login_gen = login_gen + 1,"
                         " push_from = $3, push_acked = $4 WHERE id = $5 RETURNING login_gen",
                         Params().Bytes(check).Bytes(addr).Int(I(position.pushFrom)).Int(I(position.acked)).Int(I(id)));
        if (r.Rows() != 1) return false;
        gen = r.Int(0, 0);
        // The payload "l ID GEN" is the form Listen parses into a LoginChanged event.
        s.Run("SELECT pg_notify($1, $2)",
              Params().Bytes(kChannel).Bytes("l " + std::to_string(id) + " " + std::to_string(gen)));
        return true;
    });
    if (!ok) return std::nullopt;
    return gen;
}

// An empty check token matches no caller in kAddWatchSql, which requires check_token <> '';
// login_gen rises so listeners see the change.
std::optional<int64_t> PgStore::RecordLogout(uint64_t id) {
    int64_t gen = 0;
    bool ok = pool_.Transact([&](Session& s) {
        Result r = s.Run("UPDATE accounts SET check_token = '', login_gen = login_gen + 1 WHERE id = $1"
                         " RETURNING login_gen",
                         Params().Int(I(id)));
        if (r.Rows() != 1) return false;
        gen = r.Int(0, 0);
        s.Run("SELECT pg_notify($1, $2)",
              Params().Bytes(kChannel).Bytes("l " + std::to_string(id) + " " + std::to_string(gen)));
        return true;
    });
    if (!ok) return std::nullopt;
    return gen;
}

namespace {

// Runs one statement that must change exactly `rows` rows (any number when negative).
bool Change(pg::Pool& pool, std::string_view sql, const Params& params, int rows = 1) {
    bool changed = false;
    pool.Run([&](Session& s) {
        std::string text(sql);
        text += " RETURNING 1";
        Result r = s.Run(text, params);
        changed = !s.Failed() && (rows < 0 || r.Rows() == rows);
        return true;
    });
    return changed;
}

// Adds one row in a transaction of its own: should the connection be lost on the way, the row
// is neither added twice nor taken for missing when it was added.
bool AddRow(pg::Pool& pool, std::string_view sql, const Params& params) {
    return pool.Transact([&](Session& s) {
        Result r = s.Run(std::string(sql) + " RETURNING 1", params);
        return !s.Failed() && r.Rows() == 1;
    });
}

}  // namespace

bool PgStore::SetPassword(uint64_t id, const StoredPassword& password) {
    return Change(pool_, "UPDATE accounts SET pass_salt = $1, pass_hash = $2, pass_argon = $3 WHERE id = $4",
                  Params().Bytes(password.salt).Bytes(password.hash).Bytes(password.argon).Int(I(id)));
}

// A missing key and a failed query both give a default LoginFailures.
LoginFailures PgStore::FindLoginFailures(std::string_view key) {
    LoginFailures out;
    pool_.Run([&](Session& s) {
        Result r = s.Run("SELECT failures, last_failure FROM login_failures WHERE key = $1", Params().Bytes(key));
        out = r.Rows() == 1 ? LoginFailures{static_cast<int>(r.Int(0, 0)), r.Int(0, 1)} : LoginFailures{};
        return true;
    });
    return out;
}

// The upsert counts failures per key and starts again at 1 once the last failure is at least
// forgetAfter old. For example, with last_failure 1000 and forgetAfter 600: at now 1700, 700 ≥ 600
// gives 1; at now 1400 the count rises by one.
std::optional<LoginFailures> PgStore::RecordLoginFailure(std::string_view key, int64_t now, int64_t forgetAfter) {
    std::optional<LoginFailures> out;
    pool_.Transact([&](Session& s) {
        // Cleared at each attempt, so only an attempt that read its row leaves an answer.
        out.reset();
        Result r = s.Run("INSERT INTO login_failures (key, failures, last_failure) VALUES ($1, 1, $2)"
                         " ON CONFLICT (key) DO UPDATE SET failures = CASE WHEN $2 - login_failures.last_failure >= $3"
                         " THEN 1 ELSE login_failures.failures + 1 END, last_failure = $2"
                         " RETURNING failures, last_failure",
                         Params().Bytes(key).Int(now).Int(forgetAfter));
        if (r.Rows() != 1) return false;
        out = LoginFailures{static_cast<int>(r.Int(0, 0)), r.Int(0, 1)};
        return true;
    });
    return out;
}

// Deleting a key that is not there still counts as done.
bool PgStore::ClearLoginFailures(std::string_view key) {
    bool done = false;
    pool_.Run([&](Session& s) {
        s.Run("DELETE FROM login_failures WHERE key = $1", Params().Bytes(key));
        done = !s.Failed();
        return done;
    });
    return done;
}

// A taken name shows up two ways: another account already holds it (found by the SELECT), or a
// concurrent transaction took it first and the unique index refuses this UPDATE with 23505. In the
// first case the body returns true with nothing written. In the second it returns false and rolls
// back; 23505 is not among the states Transact tries again.
bool PgStore::SetDetails(uint64_t id, std::string_view name, const StoredPassword& password, std::string_view email,
                         bool* nameTaken) {
    *nameTaken = false;
    bool done = false;
    pool_.Transact([&](Session& s) {
        *nameTaken = false;
        done = false;
        Result owner = s.Run("SELECT id FROM accounts WHERE name = $1::bytea", Params().Bytes(name));
        if (owner.Rows() && static_cast<uint64_t>(owner.Int(0, 0)) != id) {
            *nameTaken = true;
            return true;
        }
        Result r = s.Run("UPDATE accounts SET name = $1, pass_salt = $2, pass_hash = $3, pass_argon = $4, email = $5"
                         " WHERE id = $6 RETURNING 1",
                         Params()
                             .Bytes(name)
                             .Bytes(password.salt)
                             .Bytes(password.hash)
                             .Bytes(password.argon)
                             .Bytes(email)
                             .Int(I(id)));
        // Two accounts taking the same free name at once: the unique index refuses the later.
        if (s.Failed() && s.SqlState() == "23505") *nameTaken = true;
        // On the 23505 path the failed UPDATE returns no rows, so done is false.
        done = r.Rows() == 1;
        return done;
    });
    return done && !*nameTaken;
}

bool PgStore::SetPhone(uint64_t id, std::string_view phone) {
    return Change(pool_, "UPDATE accounts SET phone = $1 WHERE id = $2", Params().Bytes(phone).Int(I(id)));
}

bool PgStore::SetBalance(uint64_t id, int64_t cents) {
    return Change(pool_, "UPDATE accounts SET balance_cents = $1 WHERE id = $2", Params().Int(cents).Int(I(id)));
}

// These three columns are the paid extra that kAddWatchSql adds to the limit while now < lii_start
// + lii_days × 86400.
bool PgStore::SetQuota(uint64_t id, int64_t start, int days, int count) {
    return Change(pool_, "UPDATE accounts SET lii_start = $1, lii_days = $2, lii_count = $3 WHERE id = $4",
                  Params().Int(start).Int(days).Int(count).Int(I(id)));
}

// The row lock keeps the balance that PriceOfRaise reads and the debit below in one step, even
// when raises run at the same time. A missing account commits a kBadRequest answer with nothing
// written. Any failure turns the result into kServerError, and the other fields stay as the last
// attempt set them.
RaiseOutcome PgStore::RaiseLimit(uint64_t id, int count, int days, int64_t now) {
    RaiseOutcome out;
    bool ok = pool_.Transact([&](Session& s) {
        auto account = LockAccount(s, id);
        if (!account) {
            out = {result::kBadRequest, 0, 0};
            return true;
        }
        out = rules::PriceOfRaise(*account, count, days, now);
        if (out.result != result::kOk) return true;
        s.Run("UPDATE accounts SET balance_cents = balance_cents - $1, lii_start = $2, lii_days = $3, lii_count = $4"
              " WHERE id = $5",
              Params().Int(out.costCents).Int(now).Int(days).Int(count).Int(I(id)));
        // The answer's balance is lowered by the same cost the UPDATE subtracts.
        out.balanceCents -= out.costCents;
        return !s.Failed();
    });
    if (!ok) out.result = result::kServerError;
    return out;
}

// No state filter: removed watches are listed too.
std::vector<Watch> PgStore::Watches(uint64_t userId) {
    std::vector<Watch> out;
    pool_.Run([&](Session& s) {
        out = ReadWatches(s.Run(std::string(kWatchColumns) + "WHERE user_id = $1 ORDER BY id", Params().Int(I(userId))));
        return true;
    });
    return out;
}

std::optional<Watch> PgStore::FindWatch(uint64_t watchId) {
    std::vector<Watch> found;
    pool_.Run([&](Session& s) {
        found = ReadWatches(s.Run(std::string(kWatchColumns) + "WHERE id = $1", Params().Int(I(watchId))));
        return true;
    });
    if (found.empty()) return std::nullopt;
    return found.front();
}

namespace {

// A watch's addition, decided and done by one statement after the account's lock: its caller
// (as Account::LoggedInWith decides), whether the account has the path already, and its room
// under the watch limit (counted as Account::Limit does: the base limit, and a paid extra until
// it ends). Its rows, by kind:
//   0  the new watch (id, account);
//   1  the path's watches before it, the account's own included when it had one (none when
//      the caller is refused);
//   2  the verdict: the account's watch of the path or 0, and 1 (the caller is who it says)
//      + 2 (there is room). No such row: no such account.
// The check token is compared through digests, so the time taken tells nothing of it.
constexpr char kAddWatchSql[] =
    "WITH account AS ("
    " SELECT $11::bytea IS NULL OR (check_token <> '' AND sha256(convert_to(check_token, 'UTF8')) = sha256($11::bytea))"
    " AS caller_ok,"
    " li + CASE WHEN lii_count > 0 AND $10::bigint < lii_start + lii_days::bigint * 86400 THEN lii_count ELSE 0 END"
    " AS watch_limit"
    " FROM accounts WHERE id = $1::bigint),"
    " verdict AS ("
    " SELECT caller_ok,"
    " (SELECT MIN(id) FROM watches WHERE user_id = $1::bigint AND path_plain = $7::bytea) AS existing,"
    " (SELECT COUNT(*) FROM watches WHERE user_id = $1::bigint AND (state & $12::int) = 0) < watch_limit AS room"
    " FROM account),"
    " added AS ("
    " INSERT INTO watches (user_id, name, display_url, index_url, shortcut, path_cipher, path_plain, addition_plain,"
    " path_hash, created)"
    " SELECT $1::bigint, $2::bytea, $3::bytea, $4::bytea, $5::bytea, $6::bytea, $7::bytea, $8::bytea, $9::bigint,"
    " $10::bigint FROM verdict WHERE caller_ok AND existing IS NULL AND room"
    " RETURNING id, user_id)"
    " SELECT 0, id, user_id FROM added"
    " UNION ALL SELECT 1, id, user_id FROM watches WHERE path_plain = $7::bytea AND (SELECT caller_ok FROM verdict)"
    " UNION ALL SELECT 2, COALESCE(existing, 0),"
    " CASE WHEN caller_ok THEN 1 ELSE 0 END + CASE WHEN room THEN 2 ELSE 0 END FROM verdict";

}  // namespace

// byUser binds $1 for the row lock. add binds kAddWatchSql's twelve parameters: the account, seven
// byte strings, the path hash, now, the caller's check ($11) and the removed bit ($12).
std::optional<NewWatchOutcome> PgStore::AddWatch(Watch watch, int64_t now,
                                                 std::optional<std::string_view> callerCheck) {
    Params byUser, add;
    byUser.Int(I(watch.userId));
    add.Int(I(watch.userId))
        .Bytes(watch.name)
        .Bytes(watch.displayUrl)
        .Bytes(watch.indexUrl)
        .Bytes(watch.shortcut)
        .Bytes(watch.pathCipher)
        .Bytes(watch.pathPlain)
        .Bytes(watch.additionPlain)
        .Int(static_cast<int64_t>(watch.hash))
        .Int(now);
    // A NULL check makes caller_ok true in the statement: a caller with no check is taken at its
    // word.
    if (callerCheck)
        add.Bytes(*callerCheck);
    else
        add.Null();
    add.Int(watchstate::kRemoved);

    NewWatchOutcome out;
    // answered: the statements' results arrived. lostUnanswered: the COMMIT went out, but the
    // connection was gone before the answer. unsound: the results contradict what the statement
    // can return.
    bool answered = false, lostUnanswered = false, unsound = false;
    // After an attempt whose answer was lost with its connection, the path already watched may
    // be that attempt's own addition; it is taken as this one's.
    const auto attempt = [&](bool resumed) {
        // BEGIN, lock, addition and COMMIT travel in one round trip. Per Pool::Transact, such a
        // transaction has no id to look up after a lost COMMIT, so Transact gives false; the
        // second, resumed attempt below settles the outcome.
        return pool_.Transact([&](Session& s) {
            out = {};
            answered = lostUnanswered = unsound = false;
            // The account's row lock orders this user's additions; the statement after it sees
            // what committed before the lock was granted, so its counts hold until COMMIT. BEGIN,
            // the lock, the addition and COMMIT go in one round trip.
            s.CommitWithNextStatements();
            std::vector<Result> r = s.RunPipelined({{"SELECT 1 FROM accounts WHERE id = $1 FOR UPDATE", byUser},
                                                    {kAddWatchSql, add}});
            if (s.Failed()) {
                // A statement error on a live connection leaves this false, so nothing is tried
                // again.
                lostUnanswered = s.CommitSent() && PQstatus(s.Raw()) != CONNECTION_OK;
                return false;
            }
            answered = true;
            // r[0] is the lock's empty result; r[1] holds the addition's rows.
            const Result& rows = r[1];
            std::optional<std::pair<uint64_t, int>> verdict;
            std::set<uint64_t> users;
            // Kind 0 and kind 1 rows both go into pathWatches. The kind 1 SELECT sees the
            // statement's snapshot, so the new watch appears once, as kind 0. For example, with a
            // path watched by accounts 5 and 9 and account 7 adding it, the rows are (0,new,7),
            // (1,w5,5), (1,w9,9) and (2,0,3): three pathWatches, uc 3, and kOk.
            for (int i = 0; i < rows.Rows(); ++i) {
                const int64_t kind = rows.Int(i, 0);
                const auto a = static_cast<uint64_t>(rows.Int(i, 1)), b = static_cast<uint64_t>(rows.Int(i, 2));
                if (kind == 2) {
                    verdict.emplace(a, static_cast<int>(b));
                    continue;
                }
                if (kind == 0) out.id = a;
                out.pathWatches.emplace_back(a, b);
                users.insert(b);
            }
            out.uc = static_cast<int>(users.size());
            // No verdict row means the account row was missing when the statement ran.
            if (!verdict) {
                out = {};
                out.result = result::kWrongUserOrPassword;
                unsound = !callerCheck;  // a trusted caller named an account that is not there
                return true;
            }
            // flags bit 1 means the caller is accepted, bit 2 that there is room. They are tested
            // in this order: caller, addition, existing watch, room.
            const auto [existing, flags] = *verdict;
            if (!(flags & 1)) {
                out = {};
                out.result = result::kLoggedInElsewhere;
            } else if (out.id != 0) {
                out.result = result::kOk;
            } else if (existing != 0) {
                // After a lost answer, the watch found may be the first attempt's own addition, so
                // it is reported as added, with the path's watches kept for publishing.
                out.result = resumed ? result::kOk : result::kWatchExists;
                out.id = existing;
                if (!resumed) out.pathWatches.clear();  // only an addition's are published
            } else if (!(flags & 2)) {
                out = {};
                out.result = result::kWatchLimit;
            } else {
                // Accepted, with room and no existing watch, and still no insert: the statement's
                // own WHERE rules that out, so the answer is dropped.
                unsound = true;  // room, and yet nothing added: not what the statement does
            }
            return true;
        });
    };
    bool ok = attempt(false);
    // The second attempt runs only when the first got no answer and its COMMIT may have gone
    // through.
    if (!answered && lostUnanswered) ok = attempt(true);
    if (!ok || !answered || unsound) return std::nullopt;
    return out;
}

// All or nothing: an id that is missing or belongs to another account rolls back every delete
// before it. An id listed twice does the same, since its second DELETE finds no row. An empty list
// gives false without touching the database.
bool PgStore::DeleteWatches(uint64_t userId, const std::vector<uint64_t>& ids) {
    if (ids.empty()) return false;
    return pool_.Transact([&](Session& s) {
        for (uint64_t id : ids) {
            Result r = s.Run("DELETE FROM watches WHERE id = $1 AND user_id = $2 RETURNING path_plain",
                             Params().Int(I(id)).Int(I(userId)));
            if (r.Rows() != 1) return false;  // rolls back
            if (!ForgetPathIfUnwatched(s, r.Bytes(0, 0))) return false;
        }
        return true;
    });
}

// Clear runs before set, so a bit in both ends set. For example, state 0b101 with clear 0b001 and
// set 0b010 gives 0b110. Exactly one watch of that account must match.
bool PgStore::SetWatchState(uint64_t userId, uint64_t watchId, int setBits, int clearBits) {
    return Change(pool_, "UPDATE watches SET state = (state & ~$1::int) | $2::int WHERE id = $3 AND user_id = $4",
                  Params().Int(clearBits).Int(setBits).Int(I(watchId)).Int(I(userId)));
}

// Any number of rows passes, so an account with no watches still gives true.
bool PgStore::SetAllWatchStates(uint64_t userId, int setBits, int clearBits) {
    return Change(pool_, "UPDATE watches SET state = (state & ~$1::int) | $2::int WHERE user_id = $3",
                  Params().Int(clearBits).Int(setBits).Int(I(userId)), -1);
}

bool PgStore::SetRecommended(uint64_t userId, uint64_t watchId) {
    return Change(pool_, "UPDATE watches SET recommended = 1 WHERE id = $1 AND user_id = $2",
                  Params().Int(I(watchId)).Int(I(userId)));
}

// Locks the account, lists its watches that are not removed in id order, and applies
// rules::StepOfWatch to each by its position and its over_quota flag. A missing account commits no
// changes. On failure the answer is empty, the same as a pass that changed nothing.
QuotaChanges PgStore::EnforceQuota(uint64_t userId, int64_t now) {
    constexpr int kDisabled = watchstate::kSwitchedOff, kRemoved = watchstate::kRemoved;
    QuotaChanges changes;
    bool ok = pool_.Transact([&](Session& s) {
        changes = {};
        auto account = LockAccount(s, userId);
        if (!account) return true;
        const rules::QuotaPlan plan = rules::PlanQuota(*account, now);
        Result list = s.Run("SELECT id, over_quota FROM watches WHERE user_id = $1 AND (state & $2) = 0 ORDER BY id",
                            Params().Int(I(userId)).Int(kRemoved));
        for (int i = 0; i < list.Rows(); ++i) {
            const uint64_t id = static_cast<uint64_t>(list.Int(i, 0));
            const rules::QuotaStep step = rules::StepOfWatch(plan, static_cast<size_t>(i), list.Int(i, 1) != 0);
            if (step == rules::QuotaStep::Delete) {
                Result del = s.Run("DELETE FROM watches WHERE id = $1 RETURNING path_plain", Params().Int(I(id)));
                if (del.Rows() != 1 || !ForgetPathIfUnwatched(s, del.Bytes(0, 0))) return false;
                changes.removed.push_back(id);
            } else if (step != rules::QuotaStep::Keep) {
                const bool off = step == rules::QuotaStep::SwitchOff;
                // Back within the limit, a watch whose page is down stays switched off and is
                // not reported as switched on; the page coming back does that.
                bool pageDown = false;
                if (!off) {
                    // switched_off on the path is set by RecordFailed when the page has failed
                    // long enough.
                    Result down = s.Run("SELECT 1 FROM watches w JOIN checked_paths c ON c.path_key = sha256(w.path_plain)"
                                        " WHERE w.id = $1 AND c.switched_off = 1",
                                        Params().Int(I(id)));
                    pageDown = down.Rows() > 0;
                }
                // Switching on with pageDown binds 0, so state & ~0 leaves the switched-off bit
                // set and only over_quota is cleared.
                if (off)
                    s.Run("UPDATE watches SET state = state | $1::int, over_quota = 1 WHERE id = $2",
                          Params().Int(kDisabled).Int(I(id)));
                else
                    s.Run("UPDATE watches SET state = state & ~$1::int, over_quota = 0 WHERE id = $2",
                          Params().Int(pageDown ? 0 : kDisabled).Int(I(id)));
                if (!pageDown) changes.switched.emplace_back(id, !off);
            }
        }
        return !s.Failed();
    });
    if (!ok) return {};
    return changes;
}

// No state filter: watches of every state on the path are listed.
std::vector<Watch> PgStore::WatchesOfPath(std::string_view pathPlain) {
    std::vector<Watch> out;
    pool_.Run([&](Session& s) {
        out = ReadWatches(s.Run(std::string(kWatchColumns) + "WHERE path_plain = $1::bytea ORDER BY id",
                                Params().Bytes(pathPlain)));
        return true;
    });
    return out;
}

// Only removed and over-quota watches are left out, so a path whose watches failures switched off
// is still listed and checked; that is how RecordFound can switch them on again.
std::vector<std::string> PgStore::CheckedPaths() {
    std::vector<std::string> out;
    pool_.Run([&](Session& s) {
        Result r = s.Run("SELECT DISTINCT path_plain FROM watches WHERE (state & $1) = 0 AND over_quota = 0"
                         " ORDER BY path_plain",
                         Params().Int(watchstate::kRemoved));
        for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Bytes(i, 0));
        return true;
    });
    return out;
}

namespace {

// A path's links found by a check, inside the page check's transaction: the path's row locked,
// the links sorted into seen and new, the watches its failures had switched off switched on.
// `watchers` gets the watches to tell of new links.
bool RecordFound(Session& s, const PathCheck& path, int64_t now, bool readWatchers, CheckedLinks& out,
                 std::vector<Watch>& watchers) {
    const std::string& pathPlain = path.pathPlain;
    // The path's row, locked: two checks of one path record one after the other.
    s.Run("INSERT INTO checked_paths (path_key, path_plain) VALUES (sha256($1::bytea), $1::bytea)"
          " ON CONFLICT (path_key) DO NOTHING",
          Params().Bytes(pathPlain));
    // recorded is 0 until a check first finds links, and RecordFailed's insert leaves it at 0, so
    // failures alone never use up the first check.
    Result get = s.Run("SELECT recorded, switched_off, checks FROM checked_paths WHERE path_key = sha256($1::bytea)"
                       " FOR UPDATE",
                       Params().Bytes(pathPlain));
    if (get.Rows() != 1) return false;
    out.firstCheck = get.Int(0, 0) == 0;
    const bool wasOff = get.Int(0, 1) != 0;
    const int64_t check = get.Int(0, 2) + 1;  // this check's number on its path
    // A successful check ends any run of failures and clears the path's switched-off mark.
    s.Run("UPDATE checked_paths SET recorded = 1, failing_since = 0, switched_off = 0, checks = $2"
          " WHERE path_key = sha256($1::bytea)",
          Params().Bytes(pathPlain).Int(check));

    // A link seen before is marked seen by this check; only the others are new.
    rules::NewLinks sorted = rules::SortLinks(
        path.links, out.firstCheck, path.noTitleDup,
        [&](const std::string& href) {
            // More than a question: a known href is marked with this check's number, which keeps
            // it from the trim below.
            Result r = s.Run("UPDATE path_links SET last_check = $3 WHERE path_key = sha256($1::bytea)"
                             " AND href_key = sha256($2::bytea) RETURNING 1",
                             Params().Bytes(pathPlain).Bytes(href).Int(check));
            return r.Rows() > 0;
        },
        [&](const std::string& title) {
            Result r = s.Run("SELECT 1 FROM path_links WHERE path_key = sha256($1::bytea)"
                             " AND title_key = sha256($2::bytea) LIMIT 1",
                             Params().Bytes(pathPlain).Bytes(title));
            return r.Rows() > 0;
        });
    // New links start with last_check set to this check, so the trim below keeps them.
    for (const CheckLink& link : sorted.unseen) {
        s.Run("INSERT INTO path_links (path_key, href, title, seen, href_key, title_key, last_check)"
              " VALUES (sha256($1::bytea), $2, $3, $4, sha256($2::bytea), sha256($3::bytea), $5)",
              Params().Bytes(pathPlain).Bytes(link.href).Bytes(link.title).Int(now).Int(check));
    }
    out.fresh = std::move(sorted.fresh);
    // What this check saw stays, however long the page; of the links gone from it the newest
    // few are kept, so one that comes back soon is not news.
    s.Run("DELETE FROM path_links WHERE id IN (SELECT id FROM path_links WHERE path_key = sha256($1::bytea)"
          " AND last_check < $2 ORDER BY last_check DESC, id DESC OFFSET $3)",
          Params().Bytes(pathPlain).Int(check).Int(kMaxLinksPerPath));

    if (wasOff) {
        // Read before the UPDATE below clears the bit: the mask picks watches that are switched
        // off and not removed, and over_quota = 0 leaves the quota's own switch-offs alone.
        out.switchedOn = ReadWatches(s.Run(std::string(kWatchColumns) +
                                               "WHERE path_plain = $1::bytea AND (state & $2) = $3 AND over_quota = 0"
                                               " ORDER BY id",
                                           Params()
                                               .Bytes(pathPlain)
                                               .Int(watchstate::kRemoved | watchstate::kSwitchedOff)
                                               .Int(watchstate::kSwitchedOff)));
        s.Run("UPDATE watches SET state = state & ~$1::int WHERE path_plain = $2::bytea AND over_quota = 0"
              " AND (state & $3) = 0",
              Params().Int(watchstate::kSwitchedOff).Bytes(pathPlain).Int(watchstate::kRemoved));
    }
    if (!out.fresh.empty() && readWatchers) {
        // Runs after the switch-on UPDATE above, so watches switched on by this check also hear of
        // its new links. Removed and switched-off watches are left out.
        watchers = ReadWatches(s.Run(std::string(kWatchColumns) +
                                         "WHERE path_plain = $1::bytea AND (state & $2) = 0 ORDER BY id",
                                     Params().Bytes(pathPlain).Int(watchstate::kRemoved | watchstate::kSwitchedOff)));
    }
    return !s.Failed();
}

// A path's failed check, inside the page check's transaction: `off` gets the watches its
// failures switch off now.
bool RecordFailed(Session& s, const PathCheck& path, int64_t now, std::vector<Watch>& off) {
    // failing_since keeps the time of the first failure in a run, and RecordFound resets it to 0.
    // For example, with switchOffAfter 3600 and a first failure at 1000: at 4000, 3000 < 3600
    // returns with nothing switched off; at 4600 the watches are switched off. On an early return
    // `off` is left as it was given.
    const std::string& pathPlain = path.pathPlain;
    Result mark = s.Run("INSERT INTO checked_paths (path_key, path_plain, failing_since)"
                        " VALUES (sha256($1::bytea), $1::bytea, $2) ON CONFLICT (path_key) DO UPDATE SET"
                        " failing_since = CASE WHEN checked_paths.failing_since = 0 THEN $2"
                        " ELSE checked_paths.failing_since END RETURNING failing_since, switched_off",
                        Params().Bytes(pathPlain).Int(now));
    if (mark.Rows() != 1) return false;
    const int64_t since = mark.Int(0, 0);
    const bool wasOff = mark.Int(0, 1) != 0;
    // Once the path is off, a watch added to it since is switched off at its next failure.
    if (!wasOff && now - since < path.switchOffAfter) return true;
    // FOR UPDATE locks the watches about to change; only those not yet switched off are listed.
    off = ReadWatches(
        s.Run(std::string(kWatchColumns) + "WHERE path_plain = $1::bytea AND (state & $2) = 0 ORDER BY id FOR UPDATE",
              Params().Bytes(pathPlain).Int(watchstate::kRemoved | watchstate::kSwitchedOff)));
    s.Run("UPDATE checked_paths SET switched_off = 1 WHERE path_key = sha256($1::bytea)", Params().Bytes(pathPlain));
    s.Run("UPDATE watches SET state = state | $1::int WHERE path_plain = $2::bytea AND (state & $3) = 0",
          Params().Int(watchstate::kSwitchedOff).Bytes(pathPlain).Int(watchstate::kRemoved));
    return !s.Failed();
}

}  // namespace

// Records every path of one page, then queues the packets those records call for, all in one
// transaction. Packets, links and switches commit or roll back together, and Told settles the
// cache either way.
std::optional<std::vector<PathRecorded>> PgStore::RecordPageCheck(const std::vector<PathCheck>& paths, int64_t now,
                                                                  const CheckPackets& packets) {
    std::vector<PathRecorded> out;
    // Path rows are locked in one order, so two checks of one page (a lease that lapsed under
    // a slow worker) wait for each other instead of locking in a circle.
    std::vector<size_t> order(paths.size());
    // Indices are sorted, not the paths, so out stays in the caller's order.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return paths[a].pathPlain < paths[b].pathPlain; });
    Appends appends;
    bool ok = pool_.Transact([&](Session& s) {
        // A rolled-back attempt's entries stay in appends for Settle to abandon.
        appends.NewAttempt();
        out.assign(paths.size(), {});
        std::vector<std::vector<Watch>> watchers(paths.size());
        for (size_t i : order) {
            // Watchers are read only when a newLinks builder is given, since only it turns them
            // into packets.
            const bool recorded = paths[i].found
                                      ? RecordFound(s, paths[i], now, bool(packets.newLinks), out[i].checked, watchers[i])
                                      : RecordFailed(s, paths[i], now, out[i].switchedOff);
            if (!recorded) return false;
        }
        // Every account's append lock first, in account order, for the whole page: two checks
        // never wait on each other's locks in a circle.
        std::set<uint64_t> users;
        for (size_t i = 0; i < paths.size(); ++i) {
            if (packets.switched) {
                for (const Watch& w : out[i].checked.switchedOn) users.insert(w.userId);
                for (const Watch& w : out[i].switchedOff) users.insert(w.userId);
            }
            for (const Watch& w : watchers[i]) users.insert(w.userId);
        }
        // The append locks must all be held before any AppendLocked below, whose ids are drawn
        // only under them.
        for (uint64_t user : users) LockAppends(s, user);
        const auto append = [&](uint64_t user, int type, std::string_view body) {
            return AppendLocked(s, cache_, appends, user, type, body, now).has_value();
        };
        for (size_t i = 0; i < paths.size(); ++i) {
            CheckedLinks& checked = out[i].checked;
            if (packets.switched) {
                // One packet per account for each direction, listing that account's watches. Only
                // the switched-on ones add the account to told.
                for (const auto& [user, ids] : rules::WatchesByAccount(checked.switchedOn)) {
                    if (!append(user, pushed::kWatchesSwitched, packets.switched(ids, true))) return false;
                    checked.told.insert(user);
                }
                for (const auto& [user, ids] : rules::WatchesByAccount(out[i].switchedOff))
                    if (!append(user, pushed::kWatchesSwitched, packets.switched(ids, false))) return false;
            }
            // Each watcher gets whatever bodies newLinks returns, possibly none, and its account
            // is added to told either way.
            for (const Watch& w : watchers[i]) {
                for (const std::string& body : packets.newLinks(w, checked.fresh))
                    if (!append(w.userId, pushed::kNewLinks, body)) return false;
                checked.told.insert(w.userId);
            }
        }
        // Runs last, after every append; a false here rolls back the links and the packets alike.
        if (packets.beforeCommit)
            for (size_t i = 0; i < paths.size(); ++i)
                if (paths[i].found && !packets.beforeCommit(out[i].checked)) return false;
        return !s.Failed();
    });
    // Called whatever the outcome, so the cache also learns of packets that were rolled back.
    Told(appends, ok);
    if (!ok) return std::nullopt;
    return out;
}

// Adds each listed page, due now, unless it is already queued; an existing row keeps its due time
// and lease. It then drops unlisted pages whose lease is absent or over; a page still under a live
// lease stays until later. For example, with queue {a, b, c}, c leased, and list {a, d}: d is
// added, b deleted, c kept.
bool PgStore::SyncCheckQueue(const std::vector<DuePage>& pages, int64_t now) {
    return pool_.Transact([&](Session& s) {
        s.Run(kCheckQueueLock);
        std::set<std::string> listed;
        for (const DuePage& p : pages) {
            listed.insert(p.page);
            s.Run("INSERT INTO check_queue (page_key, page, host_key, due) VALUES (sha256($1::bytea), $1::bytea, $2::bytea, $3)"
                  " ON CONFLICT (page_key) DO NOTHING",
                  Params().Bytes(p.page).Bytes(p.hostKey).Int(now));
        }
        Result all = s.Run("SELECT page FROM check_queue WHERE lease_owner = ''::bytea OR lease_until <= $1",
                           Params().Int(now));
        for (int i = 0; i < all.Rows(); ++i)
            if (std::string page = all.Bytes(i, 0); !listed.count(page))
                s.Run("DELETE FROM check_queue WHERE page_key = sha256($1::bytea)", Params().Bytes(page));
        return !s.Failed();
    });
}

std::vector<DuePage> PgStore::TakeDueChecks(std::string_view worker, int64_t now, int64_t leaseSeconds, int limit,
                                            int perHost) {
    // A non-positive limit takes nothing and skips the database.
    if (limit <= 0) return {};
    std::vector<DuePage> taken;
    bool ok = pool_.Transact([&](Session& s) {
        taken.clear();
        // One taker at a time: the per-host count must see every lease another worker takes.
        s.Run(kCheckQueueLock);
        // A lease that ran out unfinished counts as a failed check; the page is due again.
        s.Run("UPDATE check_queue SET lease_owner = ''::bytea, failures = failures + 1, due = lease_until"
              " WHERE lease_owner <> ''::bytea AND lease_until <= $1",
              Params().Int(now));
        // Counted after lapsed leases are cleared, so only live leases count against a host.
        std::map<std::string, int> leased;
        Result busy = s.Run("SELECT host_key, count(*) FROM check_queue WHERE lease_owner <> ''::bytea GROUP BY host_key");
        for (int i = 0; i < busy.Rows(); ++i) leased[busy.Bytes(i, 0)] = static_cast<int>(busy.Int(i, 1));
        // SKIP LOCKED passes over rows another transaction holds locked, instead of waiting for
        // them.
        Result list = s.Run("SELECT page, host_key, failures FROM check_queue WHERE lease_owner = ''::bytea AND due <= $1"
                            " ORDER BY due, page_key FOR UPDATE SKIP LOCKED",
                            Params().Int(now));
        std::vector<DuePage> due;
        for (int i = 0; i < list.Rows(); ++i)
            due.push_back({list.Bytes(i, 0), list.Bytes(i, 1), static_cast<int>(list.Int(i, 2))});
        // perHost is held to at least 1, so a zero or negative value still lets each host have a
        // page.
        taken = rules::PickDuePages(due, std::move(leased), limit, std::max(1, perHost));
        for (const DuePage& p : taken)
            s.Run("UPDATE check_queue SET lease_owner = $1::bytea, lease_until = $2 WHERE page_key = sha256($3::bytea)",
                  Params().Bytes(worker).Int(now + leaseSeconds).Bytes(p.page));
        return !s.Failed();
    });
    if (!ok) return {};
    return taken;
}

// Only leases still running are extended; a lapsed one is left for TakeDueChecks to count as a
// failure. Gives the number renewed, which is 0 on a failure too.
int PgStore::RenewLeases(std::string_view worker, int64_t now, int64_t leaseSeconds) {
    int held = 0;
    pool_.Run([&](Session& s) {
        Result r = s.Run("UPDATE check_queue SET lease_until = $1 WHERE lease_owner = $2::bytea AND lease_until > $3"
                         " RETURNING 1",
                         Params().Int(now + leaseSeconds).Bytes(worker).Int(now));
        held = r.Rows();
        return !s.Failed();
    });
    return held;
}

// Finishes only for the worker named as owner. lease_until is not checked, so a lapsed lease that
// no one has retaken still finishes, while one taken by another worker matches no row and gives
// false.
bool PgStore::FinishCheck(std::string_view page, std::string_view worker, int64_t nextDue, int failures) {
    bool finished = false;
    bool ok = pool_.Run([&](Session& s) {
        Result r = s.Run("UPDATE check_queue SET lease_owner = ''::bytea, lease_until = 0, due = $1, failures = $2"
                         " WHERE page_key = sha256($3::bytea) AND lease_owner = $4::bytea RETURNING 1",
                         Params().Int(nextDue).Int(failures).Bytes(page).Bytes(worker));
        finished = r.Rows() == 1;
        return !s.Failed();
    });
    return ok && finished;
}

// The append lock comes first, so the id is drawn under it.
std::optional<uint64_t> PgStore::AppendPacket(uint64_t userId, int type, std::string_view body, int64_t now) {
    std::optional<uint64_t> id;
    Appends appends;
    bool ok = pool_.Transact([&](Session& s) {
        appends.NewAttempt();
        LockAppends(s, userId);
        id = AppendLocked(s, cache_, appends, userId, type, body, now);
        return id.has_value();
    });
    Told(appends, ok);
    if (!ok) return std::nullopt;
    return id;
}

// Reads the database directly, bypassing the cache: ascending ids, at most `limit`.
std::vector<StoredPacket> PgStore::PacketsAfter(uint64_t userId, uint64_t afterId, int limit) {
    std::vector<StoredPacket> out;
    pool_.Run([&](Session& s) {
        Result r = s.Run("SELECT id, type, body, created FROM packets WHERE user_id = $1 AND id > $2 ORDER BY id LIMIT $3",
                         Params().Int(I(userId)).Int(I(afterId)).Int(limit));
        for (int i = 0; i < r.Rows(); ++i)
            out.push_back({static_cast<uint64_t>(r.Int(i, 0)), static_cast<int>(r.Int(i, 1)), r.Bytes(i, 2), r.Int(i, 3)});
        return true;
    });
    return out;
}

// Answers from the cache when it can. Otherwise BeginRead takes a ticket before the query, and
// EndRead hands over the result with it afterwards.
std::vector<StoredPacket> PgStore::LivePacketsAfter(uint64_t userId, uint64_t afterId, int limit) {
    if (auto known = cache_.After(userId, afterId, limit)) return std::move(*known);
    const uint64_t ticket = cache_.BeginRead(userId);
    std::vector<StoredPacket> out;
    uint64_t newest = 0;
    // The account's newest id comes in the same snapshot: the packet after it is the next one
    // the cache may take.
    const bool ok = pool_.Run([&](Session& s) {
        // The LATERAL join gives one row per packet, or a single row with NULL packet columns when
        // there are none, so newest always arrives. For example, with newest 50 and afterId 50,
        // the one row is (50, NULL, …).
        Result r = s.Run("SELECT n.newest, p.id, p.type, p.body, p.created"
                         " FROM (SELECT COALESCE(MAX(id), 0) AS newest FROM packets WHERE user_id = $1) n"
                         " LEFT JOIN LATERAL (SELECT id, type, body, created FROM packets WHERE user_id = $1 AND id > $2"
                         " ORDER BY id LIMIT $3) p ON true ORDER BY p.id",
                         Params().Int(I(userId)).Int(I(afterId)).Int(limit));
        for (int i = 0; i < r.Rows(); ++i) {
            newest = static_cast<uint64_t>(r.Int(i, 0));
            if (r.Null(i, 1)) continue;
            out.push_back(
                {static_cast<uint64_t>(r.Int(i, 1)), static_cast<int>(r.Int(i, 2)), r.Bytes(i, 3), r.Int(i, 4)});
        }
        // False only when no row came at all, which the join allows only on a failed query.
        return r.Rows() > 0;
    });
    // Fewer packets than the limit means the read reached the newest, so the cache may keep it.
    // With limit 10 and 10 packets, more may follow, and nothing is handed over. A non-positive
    // limit is never whole.
    const bool whole = ok && out.size() < static_cast<size_t>(std::max(limit, 0));
    cache_.EndRead(userId, ticket, afterId, whole ? &out : nullptr, newest);
    return out;
}

// 0 both for an account with no packets and for a failed query.
uint64_t PgStore::NewestPacketId(uint64_t userId) {
    uint64_t out = 0;
    pool_.Run([&](Session& s) {
        Result r = s.Run("SELECT COALESCE(MAX(id), 0) FROM packets WHERE user_id = $1", Params().Int(I(userId)));
        if (r.Rows()) out = static_cast<uint64_t>(r.Int(0, 0));
        return true;
    });
    return out;
}

// The upsert replaces the earlier code and resets attempts to 0; RETURNING gives one row whether
// it inserted or updated.
bool PgStore::SetSmsCode(uint64_t userId, std::string_view phone, std::string_view code, int64_t expires) {
    return Change(pool_,
                  "INSERT INTO sms_codes (user_id, phone, code, expires, attempts) VALUES ($1, $2, $3, $4, 0)"
                  " ON CONFLICT (user_id) DO UPDATE SET phone = EXCLUDED.phone, code = EXCLUDED.code,"
                  " expires = EXCLUDED.expires, attempts = 0",
                  Params().Int(I(userId)).Bytes(phone).Bytes(code).Int(expires));
}

// Gives 1 for a match, 0 for a wrong code, and -1 for no code, an expired or spent one, or a
// failure. A match, an expired code and a spent code all delete the row, so a code works once. A
// wrong one adds an attempt. Were kSmsCodeAttempts 3, three wrong tries give 0 each, and the
// fourth gives -1 even with the right code.
int PgStore::CheckSmsCode(uint64_t userId, std::string_view code, int64_t now, std::string* phone) {
    int outcome = -1;
    std::string storedPhone;
    bool ok = pool_.Transact([&](Session& s) {
        outcome = -1;
        Result get = s.Run("SELECT phone, code, expires, attempts FROM sms_codes WHERE user_id = $1 FOR UPDATE",
                           Params().Int(I(userId)));
        if (get.Rows() != 1) return true;
        storedPhone = get.Bytes(0, 0);
        const std::string storedCode = get.Bytes(0, 1);
        const int64_t expires = get.Int(0, 2);
        const int attempts = static_cast<int>(get.Int(0, 3));
        // SameSecret runs only when the code is still valid, thanks to the short-circuit ||;
        // expires itself still counts as valid.
        if (now > expires || attempts >= kSmsCodeAttempts || SameSecret(storedCode, code)) {
            outcome = (now > expires || attempts >= kSmsCodeAttempts) ? -1 : 1;
            s.Run("DELETE FROM sms_codes WHERE user_id = $1", Params().Int(I(userId)));
        } else {
            outcome = 0;
            s.Run("UPDATE sms_codes SET attempts = attempts + 1 WHERE user_id = $1", Params().Int(I(userId)));
        }
        return !s.Failed();
    });
    if (!ok) return -1;
    // The phone is written only on a match.
    if (outcome == 1) *phone = storedPhone;
    return outcome;
}

// Uses the same validity as CheckSmsCode: expires >= now and attempts left.
std::optional<std::string> PgStore::PendingSmsCode(uint64_t userId, int64_t now) {
    std::optional<std::string> out;
    pool_.Run([&](Session& s) {
        Result r = s.Run("SELECT code FROM sms_codes WHERE user_id = $1 AND expires >= $2 AND attempts < $3",
                         Params().Int(I(userId)).Int(now).Int(kSmsCodeAttempts));
        if (r.Rows()) out = r.Bytes(0, 0);
        return true;
    });
    return out;
}

// Only the first kMaxCrashReportBytes bytes are kept; a shorter text is stored whole.
bool PgStore::AddCrashReport(uint64_t userId, std::string_view text, int64_t now) {
    return AddRow(pool_, "INSERT INTO crash_reports (user_id, body, created) VALUES ($1, $2, $3)",
                  Params().Int(I(userId)).Bytes(text.substr(0, kMaxCrashReportBytes)).Int(now));
}

std::vector<StoredCrashReport> PgStore::CrashReports(uint64_t userId) {
    std::vector<StoredCrashReport> out;
    pool_.Run([&](Session& s) {
        Result r = s.Run("SELECT id, user_id, body, created FROM crash_reports WHERE user_id = $1 ORDER BY id",
                         Params().Int(I(userId)));
        for (int i = 0; i < r.Rows(); ++i)
            out.push_back({static_cast<uint64_t>(r.Int(i, 0)), static_cast<uint64_t>(r.Int(i, 1)), r.Bytes(i, 2),
                           r.Int(i, 3)});
        return true;
    });
    return out;
}

bool PgStore::AddFeedback(std::string_view text, int64_t now) {
    return AddRow(pool_, "INSERT INTO feedback (body, created) VALUES ($1, $2)", Params().Bytes(text).Int(now));
}

// The answer is whatever token is stored, which is `fresh` only when this call inserted it.
std::optional<FeedOwner> PgStore::FeedTokenOf(uint64_t userId, std::string_view fresh, int64_t now) {
    std::optional<FeedOwner> out;
    bool ok = pool_.Transact([&](Session& s) {
        out.reset();
        // Of two front ends making the first token at once, the second keeps the first's.
        s.Run("INSERT INTO feed_tokens (user_id, token, token_key, created) VALUES ($1, $2, $3, $4)"
              " ON CONFLICT (user_id) DO NOTHING",
              Params().Int(I(userId)).Bytes(fresh).Bytes(feed::FeedTokenKey(fresh)).Int(now));
        Result r = s.Run("SELECT token, created FROM feed_tokens WHERE user_id = $1", Params().Int(I(userId)));
        if (s.Failed() || r.Rows() != 1) return false;
        out = FeedOwner{userId, r.Bytes(0, 0), r.Int(0, 1)};
        return true;
    });
    if (!ok) return std::nullopt;
    return out;
}

// Replaces token and key together, so the old token's key no longer finds the account.
bool PgStore::ReplaceFeedToken(uint64_t userId, std::string_view fresh, int64_t now) {
    return Change(pool_,
                  "INSERT INTO feed_tokens (user_id, token, token_key, created) VALUES ($1, $2, $3, $4)"
                  " ON CONFLICT (user_id) DO UPDATE SET token = EXCLUDED.token, token_key = EXCLUDED.token_key,"
                  " created = EXCLUDED.created",
                  Params().Int(I(userId)).Bytes(fresh).Bytes(feed::FeedTokenKey(fresh)).Int(now));
}

// Looked up by token_key, the form FeedTokenKey gives when a token is stored.
std::optional<FeedOwner> PgStore::FindFeedToken(std::string_view key) {
    std::optional<FeedOwner> out;
    pool_.Run([&](Session& s) {
        Result r = s.Run("SELECT user_id, token, created FROM feed_tokens WHERE token_key = $1", Params().Bytes(key));
        if (r.Rows() == 1) out = FeedOwner{static_cast<uint64_t>(r.Int(0, 0)), r.Bytes(0, 1), r.Int(0, 2)};
        return true;
    });
    return out;
}

// Pages backwards through the account's link packets, 64 at a time by id, until TakeFeedLinks says
// enough or a short page shows the backlog is spent. Watch names are read first, from watches that
// are not removed.
std::optional<std::vector<feed::FeedLink>> PgStore::FeedLinks(uint64_t userId, std::optional<uint64_t> watchId,
                                                              size_t limit) {
    std::vector<feed::FeedLink> out;
    bool ok = pool_.Run([&](Session& s) {
        out.clear();
        std::map<uint64_t, std::string> names;
        Result watches = s.Run("SELECT id, name FROM watches WHERE user_id = $1 AND (state & $2) = 0",
                               Params().Int(I(userId)).Int(watchstate::kRemoved));
        for (int i = 0; i < watches.Rows(); ++i) names.emplace(static_cast<uint64_t>(watches.Int(i, 0)), watches.Bytes(i, 1));
        // A page at a time, newest first, until enough links are found; the account's backlog
        // is bounded, so this ends. Packets committed meanwhile have higher ids: not read.
        constexpr int kPage = 64;
        int64_t before = INT64_MAX;
        // A failed watches query keeps the loop from running.
        for (bool more = !s.Failed(); more;) {
            Result r = s.Run("SELECT id, body, created FROM packets WHERE user_id = $1 AND type IN ($2, $3) AND id < $4"
                             " ORDER BY id DESC LIMIT $5",
                             Params().Int(I(userId)).Int(pushed::kNewLinks).Int(pushed::kNewLinksAlt).Int(before).Int(kPage));
            for (int i = 0; i < r.Rows(); ++i) {
                before = r.Int(i, 0);
                if (!feed::TakeFeedLinks(static_cast<uint64_t>(before), r.Bytes(i, 1), r.Int(i, 2), names, watchId, limit,
                                         &out))
                    return true;
            }
            more = !s.Failed() && r.Rows() == kPage;
        }
        return !s.Failed();
    });
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace lintara::kserver
