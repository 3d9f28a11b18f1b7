#pragma once
// The store's PostgreSQL engine: any number of kserver front ends (and checkers) share one
// database. A pool of connections serves the operations; each operation that reads to decide
// a write is one transaction that locks what it decides on (the account row, FOR UPDATE; the
// checked path's row), and is tried again when PostgreSQL reports a deadlock or a
// serialization failure. Packets are appended under a per-account transaction lock taken
// before their id is drawn, so an account's ids commit in rising order and a reader that
// follows them never skips one that commits late.
//
// Every packet stored and every login change is also a NOTIFY on the channel "kserver"
// (payload "p USER ID PREV TYPE CREATED [BODY]" or "l USER GENERATION"), sent by the
// transaction itself, so it is heard exactly when the change is visible. A listening thread
// with its own connection turns them into store events for this process; after a lost
// connection it reconnects and reports a Resync, as notifications sent meanwhile are gone.
// What the notifications (and this process's own commits) tell of packets also keeps a cache
// of the newest packets of the accounts polled here (PacketCache.h), from which
// LivePacketsAfter answers a poll without a read of the database.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/posix/UniqueFd.h"
#include "kserver/store/PacketCache.h"
#include "kserver/store/Pg.h"
#include "kserver/store/Store.h"

namespace lintara::kserver {

struct Appends;

class PgStore final : public Store {
public:
    PgStore();
    ~PgStore() override;
    PgStore(const PgStore&) = delete;
    PgStore& operator=(const PgStore&) = delete;

    // Connects `connections` pooled connections, migrates, and starts listening.
    bool Open(const std::string& url, int connections, std::string* error);

    const char* Engine() const override { return "postgresql"; }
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
    std::vector<StoredPacket> LivePacketsAfter(uint64_t userId, uint64_t afterId, int limit) override;
    std::optional<std::vector<StoredPacket>> KnownPacketsAfter(uint64_t userId, uint64_t afterId, int limit) override {
        return cache_.After(userId, afterId, limit);
    }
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

    // The pool, for the move of an SQLite store into this database (kserver --migrate-to).
    pg::Pool& Pool() { return pool_; }

private:
    bool Migrate(std::string* error);
    void Listen(pg::Conn conn);
    void Deliver(const StoreEvent& event);
    // Hands a transaction's packets to the cache, and to the listener those whose notification
    // came first.
    void Told(const Appends& appends, bool committed);

    pg::Pool pool_;
    PacketCache cache_;
    std::mutex listenerMutex_;
    StoreListener listener_;
    std::thread listenThread_;
    std::atomic<bool> stop_{false};
    posix::UniqueFd wakeRead_, wakeWrite_;
};

}  // namespace lintara::kserver
