#pragma once
// The store contract: everything the service keeps (accounts with a salted hash of the
// password form, watches with their deciphered path and addition packets, pushed packets,
// what the page checker knows of each path, SMS codes, crash reports, feedback), behind one
// interface with two engines: SqliteStore (one process owns a file; the embedded default)
// and PgStore (any number of front ends and checkers share one PostgreSQL database).
//
// Every operation that reads something to decide a write (the watch limit and the insert,
// the balance and the charge, a login's position, a check's links and its packets) is one
// transaction in both engines. Packet ids (the client's lastId) rise per account in the
// order their transactions commit, so a reader that follows an account's packets by id never
// skips one that commits later.
//
// Changes other processes must hear of (a packet stored for an account, a login or logout
// that voids the account's push sessions) reach the listener: the SQLite engine calls it in
// the writing thread right after the commit; the PostgreSQL engine calls it from its own
// listening thread for every front end's and checker's commits (LISTEN/NOTIFY), its own
// included. A listener must be quick and must not call back into the store.
//
// Adding an operation: declare it here, build it in both engines (SqliteStore.cpp,
// PgStore.cpp) inside one transaction where it reads to decide, and add its case to the
// store suite (tests/kserver/StoreTest.cpp), which runs against both.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kserver/CheckProtocol.h"
#include "kserver/Credentials.h"
#include "kserver/feed/AtomFeed.h"

namespace lintara::kserver {

struct Account {
    uint64_t id = 0;
    std::string name;
    std::string email;
    std::string phone;
    int64_t balanceCents = 0;
    int li = 0;
    int64_t liiStart = 0;
    int liiDays = 0;
    int liiCount = 0;
    double lip = 0;
    double smsp = 0;
    int lio = 0;
    std::string check;      // empty: not logged in
    std::string loginAddr;  // peer address of the latest login
    int64_t loginGen = 0;   // counts logins and logouts; push sessions of older ones are void
    uint64_t pushFrom = 0;  // packets after this id go to the next push session
    uint64_t pushAcked = 0; // the newest lastId a login reported: the client stored all up to it
    StoredPassword password;

    // Watches the account may hold now: the base limit plus a paid extra that has not ended.
    // PostgreSQL's watch addition counts the same in SQL (PgStore.cpp, kAddWatchSql); the
    // store suite holds both engines to this one.
    int Limit(int64_t now) const;
    // True while the account is logged in and `check` is its login's token (compared in
    // constant time). PostgreSQL's watch addition decides the same in SQL.
    bool LoggedInWith(std::string_view check) const;
};

struct Watch {
    uint64_t id = 0;
    uint64_t userId = 0;
    std::string name;
    std::string displayUrl;
    std::string indexUrl;
    std::string shortcut;
    std::string pathCipher;
    std::string pathPlain;
    std::string additionPlain;
    uint64_t hash = 0;
    int state = 0;  // 2 disabled, 4 SMS subscribed, 8 removed
    bool recommended = false;
};

struct StoredPacket {
    uint64_t id = 0;
    int type = 0;
    std::string body;  // packet text without lastId
    int64_t created = 0;
};

struct StoredCrashReport {
    uint64_t id = 0;
    uint64_t userId = 0;  // 0: sent without an account
    std::string body;
    int64_t created = 0;
};

struct NewWatchOutcome {
    int result = 0;  // 0, 201 or 601; or the caller's login refused (AddWatch with a check)
    uint64_t id = 0; // the new watch, or the one that already has this path
    int uc = 0;      // users watching the same path, this one included
    // When added: every watch of the path (watch, account), the new one included, as the
    // addition left them.
    std::vector<std::pair<uint64_t, uint64_t>> pathWatches;
};

struct QuotaChanges {
    std::vector<std::pair<uint64_t, bool>> switched;  // watch, now switched on
    std::vector<uint64_t> removed;
    bool Empty() const { return switched.empty() && removed.empty(); }
};

// What a successful page check changed for its path.
struct CheckedLinks {
    bool firstCheck = false;           // the links were recorded, none is new
    std::vector<CheckLink> fresh;      // links not seen before, in page order
    std::vector<Watch> switchedOn;     // watches switched on again because the page loads
    std::set<uint64_t> told;           // accounts that got packets in the check's transaction
};

// One path's outcome in a check of its page.
struct PathCheck {
    std::string pathPlain;
    bool found = false;              // the page loaded and the path's links were read
    std::vector<CheckLink> links;    // when found, in page order
    bool noTitleDup = false;
    int64_t switchOffAfter = 0;      // when not found: how long failing switches the watches off
};

// What one path's outcome changed.
struct PathRecorded {
    CheckedLinks checked;            // when found
    std::vector<Watch> switchedOff;  // when not found: the watches its failures switched off now
};

// The packets a check's outcome makes, written in the check's own transaction: what the
// checker has seen and what it tells the watchers are stored together or not at all. Any of
// them may be left empty (nothing is told).
struct CheckPackets {
    // The bodies of the packets (type 2) that tell one watch of the path's new links.
    std::function<std::vector<std::string>(const Watch& watch, const std::vector<CheckLink>& fresh)> newLinks;
    // The body of the packet (type 12) that tells one account its watches are on or off.
    std::function<std::string(const std::vector<uint64_t>& watchIds, bool on)> switched;
    // Runs last inside the transaction, once per path found; false rolls all of it back (a
    // test's fault).
    std::function<bool(const CheckedLinks& checked)> beforeCommit;
};

// A watched page in the due-check queue: its address as the checker loads it (the IndexURL:
// address and form body), the key its loads are limited by (its host's resolved address), and
// its failed checks in a row, counted across workers.
struct DuePage {
    std::string page;
    std::string hostKey;
    int failures = 0;
};

// An account's feed token.
struct FeedOwner {
    uint64_t userId = 0;
    std::string token;
    int64_t created = 0;
};

struct RaiseOutcome {
    int result = 0;  // 0, 1201 (balance too low), 1 (bad figures)
    int64_t balanceCents = 0;
    int64_t costCents = 0;
};

// What the listener hears.
struct StoreEvent {
    enum class Kind {
        PacketStored,  // a packet for `userId` committed
        LoginChanged,  // `userId` logged in or out: push sessions of generations before `generation` are void
        Resync,        // notifications may have been missed (a lost connection): look at every account again
    };
    Kind kind = Kind::PacketStored;
    uint64_t userId = 0;
    int64_t generation = 0;
};
using StoreListener = std::function<void(const StoreEvent&)>;

// Failed logins counted under one key (an account, an address): how many in a row, the last when.
struct LoginFailures {
    int count = 0;
    int64_t last = 0;
    bool operator==(const LoginFailures&) const = default;
};

class Store {
public:
    virtual ~Store() = default;

    // Which engine, for logs: "sqlite" or "postgresql".
    virtual const char* Engine() const = 0;
    // The one listener (set before the service serves; replaces any earlier one).
    virtual void SetListener(StoreListener listener) = 0;

    virtual std::optional<uint64_t> CreateAccount(const StoredPassword& password, int64_t now) = 0;
    virtual std::optional<Account> FindAccount(uint64_t id) = 0;
    virtual std::optional<Account> FindAccountByName(std::string_view name) = 0;
    // A new login: new check and peer address, the next generation, and where the next push
    // session starts. With the client's lastId that is min(lastId, newest packet), which also
    // raises the account's acknowledged position; without one it is the acknowledged
    // position, so nothing the client never stored is skipped. Returns the generation.
    virtual std::optional<int64_t> RecordLogin(uint64_t id, std::string_view check, std::string_view addr,
                                               std::optional<uint64_t> clientLastId) = 0;
    virtual std::optional<int64_t> RecordLogout(uint64_t id) = 0;
    virtual bool SetPassword(uint64_t id, const StoredPassword& password) = 0;
    // The failed logins counted under `key` (none: count 0).
    virtual LoginFailures FindLoginFailures(std::string_view key) = 0;
    // One more failure under `key` at `now`, in one step however many front ends count at
    // once; a count whose last failure is `forgetAfter` seconds old or older starts again at 1.
    virtual std::optional<LoginFailures> RecordLoginFailure(std::string_view key, int64_t now, int64_t forgetAfter) = 0;
    virtual bool ClearLoginFailures(std::string_view key) = 0;
    // Gives the account a name, a new password and an e-mail; false (and *nameTaken) when the
    // name belongs to another account.
    virtual bool SetDetails(uint64_t id, std::string_view name, const StoredPassword& password,
                            std::string_view email, bool* nameTaken) = 0;
    virtual bool SetPhone(uint64_t id, std::string_view phone) = 0;
    virtual bool SetBalance(uint64_t id, int64_t cents) = 0;
    virtual bool SetQuota(uint64_t id, int64_t start, int days, int count) = 0;
    virtual RaiseOutcome RaiseLimit(uint64_t id, int count, int days, int64_t now) = 0;

    virtual std::vector<Watch> Watches(uint64_t userId) = 0;
    virtual std::optional<Watch> FindWatch(uint64_t watchId) = 0;
    // With `callerCheck`, the addition is also the caller's login check: it goes through only
    // while the account's check token is that one, read under the account's lock in the same
    // transaction (result kLoggedInElsewhere otherwise, kWrongUserOrPassword when there is no
    // such account), so a registration needs one trip to a networked database. Without, the
    // caller is trusted and a missing account is a failure.
    virtual std::optional<NewWatchOutcome> AddWatch(Watch watch, int64_t now,
                                                    std::optional<std::string_view> callerCheck) = 0;
    std::optional<NewWatchOutcome> AddWatch(Watch watch, int64_t now) {
        return AddWatch(std::move(watch), now, std::nullopt);
    }
    // Deletes the watches when all belong to the user; false (nothing deleted) otherwise.
    virtual bool DeleteWatches(uint64_t userId, const std::vector<uint64_t>& ids) = 0;
    virtual bool SetWatchState(uint64_t userId, uint64_t watchId, int setBits, int clearBits) = 0;
    virtual bool SetAllWatchStates(uint64_t userId, int setBits, int clearBits) = 0;
    virtual bool SetRecommended(uint64_t userId, uint64_t watchId) = 0;
    // Brings the account's watches in line with its limit: surplus watches (the newest) are
    // switched off, switched on again once the account is back within its limit, and
    // deleted when a paid period ended more than the grace days ago.
    virtual QuotaChanges EnforceQuota(uint64_t userId, int64_t now) = 0;
    // Every watch with this deciphered path, whoever holds it.
    virtual std::vector<Watch> WatchesOfPath(std::string_view pathPlain) = 0;

    // The paths the page checker looks at: those of watches neither removed nor switched
    // off for the account's limit.
    virtual std::vector<std::string> CheckedPaths() = 0;
    // Records one check of a page: every path's outcome and the packets they make, in one
    // transaction (nothing of it when it fails, so the next check finds the same links new
    // again). Returns what each path's outcome changed, in the order of `paths`.
    //
    // A path whose links were found: the first check records the links; later ones return the
    // links whose resolved href is not among those seen on this path, and with `noTitleDup`
    // also drop those whose title is (their href is still recorded). What counts as seen is
    // bounded without ever taking a link the page still shows for new: every link this check
    // saw is kept, and of the links gone from the page the newest kMaxLinksPerPath. A path
    // whose failures had switched its watches off switches them on again (told before the new
    // links).
    //
    // A path that failed: once it has failed for `switchOffAfter` seconds without a successful
    // check between, its watches are switched off and told so.
    virtual std::optional<std::vector<PathRecorded>> RecordPageCheck(const std::vector<PathCheck>& paths, int64_t now,
                                                                     const CheckPackets& packets = {}) = 0;
    // One path's check that found its links, alone (see RecordPageCheck).
    std::optional<CheckedLinks> RecordCheckedLinks(std::string_view pathPlain, const std::vector<CheckLink>& links,
                                                   bool noTitleDup, int64_t now, const CheckPackets& packets = {}) {
        auto recorded = RecordPageCheck({{std::string(pathPlain), true, links, noTitleDup, 0}}, now, packets);
        if (!recorded) return std::nullopt;
        return std::move(recorded->front().checked);
    }
    // One path's failed check, alone; returns the watches it switched off.
    std::vector<Watch> RecordCheckFailure(std::string_view pathPlain, int64_t now, int64_t switchOffAfter,
                                          const CheckPackets& packets = {}) {
        auto recorded = RecordPageCheck({{std::string(pathPlain), false, {}, false, switchOffAfter}}, now, packets);
        if (!recorded) return {};
        return std::move(recorded->front().switchedOff);
    }

    // The due-check queue: every watched page has its next due time, and a worker checks a page
    // only under a lease, so that one page is checked by one worker per interval however many
    // run (PostgreSQL: rows taken FOR UPDATE SKIP LOCKED under one queue lock; SQLite: one
    // process). A lease ends when its worker finishes the check or when it is not renewed.
    //
    // Brings the queue in line with the pages watched now: a new page is due at `now`; a page
    // no longer listed leaves the queue once no lease holds it. False when the store fails.
    virtual bool SyncCheckQueue(const std::vector<DuePage>& pages, int64_t now) = 0;
    // Leases up to `limit` due pages to `worker` until now + leaseSeconds, the most overdue
    // first, never letting more than `perHost` leases at once share one host key. A page whose
    // lease ran out unfinished (its worker died or hung) is due again with one failure more.
    virtual std::vector<DuePage> TakeDueChecks(std::string_view worker, int64_t now, int64_t leaseSeconds, int limit,
                                               int perHost) = 0;
    // Keeps every lease of `worker` until now + leaseSeconds; how many it still holds.
    virtual int RenewLeases(std::string_view worker, int64_t now, int64_t leaseSeconds) = 0;
    // Ends `worker`'s lease of `page`: due again at `nextDue`, after `failures` failed checks in
    // a row. False when the lease is no longer the worker's (it ran out and another took it).
    virtual bool FinishCheck(std::string_view page, std::string_view worker, int64_t nextDue, int failures) = 0;

    // Stores a packet (its text without lastId) for the account; its id is the lastId.
    virtual std::optional<uint64_t> AppendPacket(uint64_t userId, int type, std::string_view body, int64_t now) = 0;
    virtual std::vector<StoredPacket> PacketsAfter(uint64_t userId, uint64_t afterId, int limit) = 0;
    // What a push session is handed: as PacketsAfter, except that an engine shared by several
    // processes may answer from what this process has heard, so a packet committed elsewhere
    // may be missing until the listener has been given its PacketStored event, never after.
    // A packet this process committed is in it once the append has returned.
    virtual std::vector<StoredPacket> LivePacketsAfter(uint64_t userId, uint64_t afterId, int limit) {
        return PacketsAfter(userId, afterId, limit);
    }
    // What LivePacketsAfter answers when the engine knows it without waiting on a database;
    // nothing when it would have to wait. Never blocks.
    virtual std::optional<std::vector<StoredPacket>> KnownPacketsAfter(uint64_t /*userId*/, uint64_t /*afterId*/,
                                                                       int /*limit*/) {
        return std::nullopt;
    }
    virtual uint64_t NewestPacketId(uint64_t userId) = 0;

    virtual bool SetSmsCode(uint64_t userId, std::string_view phone, std::string_view code, int64_t expires) = 0;
    // 1: matches (the code is used up, phone returned); 0: wrong; -1: none pending or expired.
    virtual int CheckSmsCode(uint64_t userId, std::string_view code, int64_t now, std::string* phone) = 0;
    virtual std::optional<std::string> PendingSmsCode(uint64_t userId, int64_t now) = 0;

    virtual bool AddCrashReport(uint64_t userId, std::string_view text, int64_t now) = 0;
    // The user's stored crash reports, oldest first.
    virtual std::vector<StoredCrashReport> CrashReports(uint64_t userId) = 0;
    virtual bool AddFeedback(std::string_view text, int64_t now) = 0;

    // The account's feed token; `fresh` becomes it when it has none yet (of two front ends
    // asking at once, both answer the one that was stored). Nothing when the store fails.
    virtual std::optional<FeedOwner> FeedTokenOf(uint64_t userId, std::string_view fresh, int64_t now) = 0;
    // `fresh` replaces the account's token: the old one finds nothing from then on.
    virtual bool ReplaceFeedToken(uint64_t userId, std::string_view fresh, int64_t now) = 0;
    // The token whose key (feed::FeedTokenKey) this is, with its account.
    virtual std::optional<FeedOwner> FindFeedToken(std::string_view key) = 0;
    // The newest `limit` links the account's new-links packets told, newest first, of its live
    // watches (with their names) or, with `watchId`, of that one. Nothing when the store fails.
    virtual std::optional<std::vector<feed::FeedLink>> FeedLinks(uint64_t userId, std::optional<uint64_t> watchId,
                                                                 size_t limit) = 0;
};

// "postgresql://…" and "postgres://…" name a PostgreSQL database; anything else is a file.
bool IsPostgresUrl(std::string_view db);

// Opens (and migrates) the store `db` names: an SQLite file (":memory:" for a private one) or
// a PostgreSQL connection URL. Nothing, with the reason in *error, when it cannot.
std::unique_ptr<Store> OpenStore(const std::string& db, std::string* error);

}  // namespace lintara::kserver
