#pragma once
// Everything the service keeps, in one SQLite database whose schema is created and migrated
// here: accounts (with a salted hash of the password form), watches with their deciphered
// path and addition packets, pushed packets (their row id is the lastId the client sees),
// SMS codes, crash reports, feedback. One connection, serialised by a mutex; operations that
// must not interleave (limit check and insert, balance check and charge) run in one call.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/sqlite/Sqlite.h"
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
    int Limit(int64_t now) const;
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
    int result = 0;  // 0, 201 or 601
    uint64_t id = 0; // the new watch, or the one that already has this path
    int uc = 0;      // users watching the same path, this one included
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

// The packets a check's outcome makes, written in the check's own transaction: what the
// checker has seen and what it tells the watchers are stored together or not at all. Any of
// them may be left empty (nothing is told).
struct CheckPackets {
    // The bodies of the packets (type 2) that tell one watch of the path's new links.
    std::function<std::vector<std::string>(const Watch& watch, const std::vector<CheckLink>& fresh)> newLinks;
    // The body of the packet (type 12) that tells one account its watches are on or off.
    std::function<std::string(const std::vector<uint64_t>& watchIds, bool on)> switched;
    // Runs last inside the transaction; false rolls all of it back (a test's fault).
    std::function<bool(const CheckedLinks& checked)> beforeCommit;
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

class ServiceStore {
public:
    bool Open(const std::string& path, std::string* error);

    std::optional<uint64_t> CreateAccount(const StoredPassword& password, int64_t now);
    std::optional<Account> FindAccount(uint64_t id);
    std::optional<Account> FindAccountByName(std::string_view name);
    // A new login: new check and peer address, the next generation, and where the next push
    // session starts. With the client's lastId that is min(lastId, newest packet), which also
    // raises the account's acknowledged position; without one it is the acknowledged
    // position, so nothing the client never stored is skipped. Returns the generation.
    std::optional<int64_t> RecordLogin(uint64_t id, std::string_view check, std::string_view addr,
                                       std::optional<uint64_t> clientLastId);
    std::optional<int64_t> RecordLogout(uint64_t id);
    bool SetPassword(uint64_t id, const StoredPassword& password);
    // Gives the account a name, a new password and an e-mail; false when the name belongs
    // to another account.
    bool SetDetails(uint64_t id, std::string_view name, const StoredPassword& password,
                    std::string_view email, bool* nameTaken);
    bool SetPhone(uint64_t id, std::string_view phone);
    bool SetBalance(uint64_t id, int64_t cents);
    bool SetQuota(uint64_t id, int64_t start, int days, int count);
    RaiseOutcome RaiseLimit(uint64_t id, int count, int days, int64_t now);

    std::vector<Watch> Watches(uint64_t userId);
    std::optional<Watch> FindWatch(uint64_t watchId);
    std::optional<NewWatchOutcome> AddWatch(Watch watch, int64_t now);
    // Deletes the watches when all belong to the user; false (nothing deleted) otherwise.
    bool DeleteWatches(uint64_t userId, const std::vector<uint64_t>& ids);
    bool SetWatchState(uint64_t userId, uint64_t watchId, int setBits, int clearBits);
    bool SetAllWatchStates(uint64_t userId, int setBits, int clearBits);
    bool SetRecommended(uint64_t userId, uint64_t watchId);
    // Brings the account's watches in line with its limit: surplus watches (the newest) are
    // switched off, switched on again once the account is back within its limit, and
    // deleted when a paid period ended more than the grace days ago.
    QuotaChanges EnforceQuota(uint64_t userId, int64_t now);
    // Every watch with this deciphered path, whoever holds it.
    std::vector<Watch> WatchesOfPath(std::string_view pathPlain);

    // The paths the page checker looks at: those of watches neither removed nor switched
    // off for the account's limit.
    std::vector<std::string> CheckedPaths();
    // The watches of a path that take its new links: neither removed nor switched off.
    std::vector<Watch> DeliverableWatchesOfPath(std::string_view pathPlain);
    // Records a check that loaded the page, with the packets it makes, in one transaction
    // (nothing of it when it fails, so the next check finds the same links new again). The
    // first check records the links; later ones return the links whose resolved href is not
    // among those seen on this path, and with `noTitleDup` also drop those whose title is
    // (their href is still recorded). What counts as seen is bounded without ever taking a link
    // the page still shows for new: every link this check saw is kept, and of the links gone
    // from the page the newest kMaxLinksPerPath. A path whose failures had switched its
    // watches off switches them on again (told before the new links).
    std::optional<CheckedLinks> RecordCheckedLinks(std::string_view pathPlain, const std::vector<CheckLink>& links,
                                                   bool noTitleDup, int64_t now, const CheckPackets& packets = {});
    // Records a failed check. Once the path has failed for `switchOffAfter` seconds without
    // a successful check between, its watches are switched off (and told so in the same
    // transaction); returns those watches.
    std::vector<Watch> RecordCheckFailure(std::string_view pathPlain, int64_t now, int64_t switchOffAfter,
                                          const CheckPackets& packets = {});

    std::optional<uint64_t> AppendPacket(uint64_t userId, int type, std::string_view body, int64_t now);
    std::vector<StoredPacket> PacketsAfter(uint64_t userId, uint64_t afterId, int limit);
    uint64_t NewestPacketId(uint64_t userId);

    bool SetSmsCode(uint64_t userId, std::string_view phone, std::string_view code, int64_t expires);
    // 1: matches (the code is used up, phone returned); 0: wrong; -1: none pending or expired.
    int CheckSmsCode(uint64_t userId, std::string_view code, int64_t now, std::string* phone);
    std::optional<std::string> PendingSmsCode(uint64_t userId, int64_t now);

    bool AddCrashReport(uint64_t userId, std::string_view text, int64_t now);
    // The user's stored crash reports, oldest first.
    std::vector<StoredCrashReport> CrashReports(uint64_t userId);
    bool AddFeedback(std::string_view text, int64_t now);

    // The account's feed token; `fresh` becomes it when it has none yet. Nothing when the
    // store fails.
    std::optional<FeedOwner> FeedTokenOf(uint64_t userId, std::string_view fresh, int64_t now);
    // `fresh` replaces the account's token: the old one finds nothing from then on.
    bool ReplaceFeedToken(uint64_t userId, std::string_view fresh, int64_t now);
    // The token whose key (feed::FeedTokenKey) this is, with its account.
    std::optional<FeedOwner> FindFeedToken(std::string_view key);
    // The newest `limit` links new-links packets told the account, newest first, of the
    // account's live watches (with their names) or, with `watchId`, of that one. Nothing when
    // the store fails.
    std::optional<std::vector<feed::FeedLink>> FeedLinks(uint64_t userId, std::optional<uint64_t> watchId,
                                                         size_t limit);

private:
    bool Migrate(std::string* error);
    // The deciphered path of a watch, or nothing when there is no such watch.
    std::optional<std::string> PathOfWatch(uint64_t watchId);
    // Drops what the page checker knows of this path once no watch holds it any more, so a
    // path nobody watches leaves no rows behind and a later watch of it starts afresh (its
    // first check records only). Caller holds mutex_, inside its transaction.
    bool ForgetPathIfUnwatched(std::string_view pathPlain);
    // Stores one packet; caller holds mutex_ (inside its transaction or not).
    std::optional<uint64_t> InsertPacket(uint64_t userId, int type, std::string_view body, int64_t now);
    // Tells each account of `watches` that they are on or off; caller holds mutex_ inside its
    // transaction. False when a packet could not be stored.
    bool TellSwitched(const std::vector<Watch>& watches, bool on, int64_t now, const CheckPackets& packets,
                      std::set<uint64_t>* told);
    std::optional<Account> ReadAccount(sqlite::SqliteStatement& st);

    std::mutex mutex_;
    sqlite::SqliteDatabase db_;
};

}  // namespace lintara::kserver
