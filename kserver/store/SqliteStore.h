#pragma once
// The store's SQLite engine: one database file that one kserver process owns, the embedded
// default. One connection serialised by a mutex; its migrations are SqliteMigrations.h.
// The listener is called in the writing thread after the commit, outside the mutex.

#include <mutex>
#include <set>
#include <string>

#include "common/sqlite/Sqlite.h"
#include "kserver/store/Store.h"

namespace lintara::kserver {

class SqliteStore final : public Store {
public:
    // Opens (creating when missing) and migrates; false with SQLite's reason.
    bool Open(const std::string& path, std::string* error);

    const char* Engine() const override { return "sqlite"; }
    void SetListener(StoreListener listener) override;

    std::optional<uint64_t> CreateAccount(const StoredPassword& password, int64_t now) override;
    std::optional<Account> FindAccount(uint64_t id) override;
    std::optional<Account> FindAccountByName(std::string_view name) override;
    std::optional<int64_t> RecordLogin(uint64_t id, std::string_view check, std::string_view addr,
                                       std::optional<uint64_t> clientLastId) override;
    std::optional<int64_t> RecordLogout(uint64_t id) override;
    bool SetPassword(uint64_t id, const StoredPassword& password) override;
    LoginFailures FindLoginFailures(std::string_view key) override;
    std::optional<LoginFailures> RecordLoginFailure(std::string_view key, int64_t now, int64_t forgetAfter) override;
    bool ClearLoginFailures(std::string_view key) override;
    bool SetDetails(uint64_t id, std::string_view name, const StoredPassword& password, std::string_view email,
                    bool* nameTaken) override;
    bool SetPhone(uint64_t id, std::string_view phone) override;
    bool SetBalance(uint64_t id, int64_t cents) override;
    bool SetQuota(uint64_t id, int64_t start, int days, int count) override;
    RaiseOutcome RaiseLimit(uint64_t id, int count, int days, int64_t now) override;

    std::vector<Watch> Watches(uint64_t userId) override;
    std::optional<Watch> FindWatch(uint64_t watchId) override;
    using Store::AddWatch;
    std::optional<NewWatchOutcome> AddWatch(Watch watch, int64_t now,
                                            std::optional<std::string_view> callerCheck) override;
    bool DeleteWatches(uint64_t userId, const std::vector<uint64_t>& ids) override;
    bool SetWatchState(uint64_t userId, uint64_t watchId, int setBits, int clearBits) override;
    bool SetAllWatchStates(uint64_t userId, int setBits, int clearBits) override;
    bool SetRecommended(uint64_t userId, uint64_t watchId) override;
    QuotaChanges EnforceQuota(uint64_t userId, int64_t now) override;
    std::vector<Watch> WatchesOfPath(std::string_view pathPlain) override;

    std::vector<std::string> CheckedPaths() override;
    std::optional<std::vector<PathRecorded>> RecordPageCheck(const std::vector<PathCheck>& paths, int64_t now,
                                                             const CheckPackets& packets = {}) override;

    bool SyncCheckQueue(const std::vector<DuePage>& pages, int64_t now) override;
    std::vector<DuePage> TakeDueChecks(std::string_view worker, int64_t now, int64_t leaseSeconds, int limit,
                                       int perHost) override;
    int RenewLeases(std::string_view worker, int64_t now, int64_t leaseSeconds) override;
    bool FinishCheck(std::string_view page, std::string_view worker, int64_t nextDue, int failures) override;

    std::optional<uint64_t> AppendPacket(uint64_t userId, int type, std::string_view body, int64_t now) override;
    std::vector<StoredPacket> PacketsAfter(uint64_t userId, uint64_t afterId, int limit) override;
    uint64_t NewestPacketId(uint64_t userId) override;

    bool SetSmsCode(uint64_t userId, std::string_view phone, std::string_view code, int64_t expires) override;
    int CheckSmsCode(uint64_t userId, std::string_view code, int64_t now, std::string* phone) override;
    std::optional<std::string> PendingSmsCode(uint64_t userId, int64_t now) override;

    bool AddCrashReport(uint64_t userId, std::string_view text, int64_t now) override;
    std::vector<StoredCrashReport> CrashReports(uint64_t userId) override;
    bool AddFeedback(std::string_view text, int64_t now) override;

    std::optional<FeedOwner> FeedTokenOf(uint64_t userId, std::string_view fresh, int64_t now) override;
    bool ReplaceFeedToken(uint64_t userId, std::string_view fresh, int64_t now) override;
    std::optional<FeedOwner> FindFeedToken(std::string_view key) override;
    std::optional<std::vector<feed::FeedLink>> FeedLinks(uint64_t userId, std::optional<uint64_t> watchId,
                                                         size_t limit) override;

    // The connection itself, for the move into PostgreSQL (kserver --migrate-to), which
    // reads the tables as they are. Only while nothing else uses the store.
    sqlite::SqliteDatabase& Database() { return db_; }

private:
    bool Migrate(std::string* error);
    // The deciphered path of a watch, or nothing when there is no such watch.
    std::optional<std::string> PathOfWatch(uint64_t watchId);
    // Drops what the page checker knows of this path once no watch holds it any more, so a
    // path nobody watches leaves no rows behind and a later watch of it starts afresh (its
    // first check records only). Caller holds mutex_, inside its transaction.
    bool ForgetPathIfUnwatched(std::string_view pathPlain);
    std::optional<Account> ReadAccount(sqlite::SqliteStatement& st);
    // Appends inside the caller's transaction (mutex_ held); the caller emits the event
    // once it has committed.
    std::optional<uint64_t> AppendLocked(uint64_t userId, int type, std::string_view body, int64_t now);
    // One path's outcome inside a page check's transaction (mutex_ held): see RecordPageCheck.
    // RecordFound fills `watchers` with the watches to tell of new links; RecordFailed fills
    // `off` with the watches its failures switch off now.
    bool RecordFound(const PathCheck& path, int64_t now, bool readWatchers, CheckedLinks& out,
                     std::vector<Watch>& watchers);
    bool RecordFailed(const PathCheck& path, int64_t now, std::vector<Watch>& off);
    // Tells each account of `watches` that they are on or off; caller holds mutex_ inside its
    // transaction. False when a packet could not be stored.
    bool TellSwitched(const std::vector<Watch>& watches, bool on, int64_t now, const CheckPackets& packets,
                      std::set<uint64_t>* told);
    // Tells the listener, after the commit and outside mutex_.
    void Emit(const std::vector<StoreEvent>& events);

    std::mutex mutex_;
    sqlite::SqliteDatabase db_;
    sqlite::StatementCache statements_{db_};  // after db_: gone before the connection
    std::mutex listenerMutex_;
    StoreListener listener_;
};

}  // namespace lintara::kserver
