#pragma once
// The history store of one logged-in account as its session owns it: opened once, after the
// session's first successful login, with the session's watch tables so the store restores each
// watch's last-message time; written by the dispatch (one transaction per pushed packet) and
// read by the history window through the same object, so both see the same caches.
//
// Threads and locks: every user holds the session lock, shared, while using the store (the
// session replaces or closes it only under the exclusive lock). The store reaches the watch
// tables under their own mutex (the order: session lock, then the watch tables' mutex).

#include <memory>
#include <optional>
#include <string>

#include "client/core/service/DisplayInterfaces.h"
#include "client/core/watches/KHistoryStore.h"

namespace lintara::client {
class KLogin;
}

namespace lintara::watches {

class AccountHistory : public client::IHistoryWriter {
public:
    // Opens data/users/<id>/history.dat of the session's account. Null, with the file and the
    // reason in *failure, when the file cannot be opened or its table cannot be prepared: a
    // store that cannot hold messages must not pass for one that can.
    static std::unique_ptr<AccountHistory> Open(client::KLogin& session, client::HistoryFailure* failure);
    ~AccountHistory() override;

    bool Begin() override;
    bool SavedLastId(std::optional<uint64_t>* id) override;
    bool Insert(const std::string& title, const std::string& link, const std::string& date,
                const std::string& content, uint64_t watchId) override;
    bool Commit() override;
    void Rollback() override;
    bool SaveLastId(uint64_t id) override;
    client::HistoryFailure LastFailure() const override;

    KHistoryStore& Store() { return store_; }

private:
    class SessionWatches;
    explicit AccountHistory(client::KLogin& session);

    std::unique_ptr<SessionWatches> watches_;
    KHistoryStore store_;  // after the watches: closed before the adapter it points to goes
};

// The newest pushed-message id the account's history file holds (see SaveLastId), read
// without opening the store; the session takes it at login when its settings file is behind.
std::optional<uint64_t> StoredLastIdOf(const std::string& userId);

// The store of the session's account, for the history window; null while the session has none.
// The caller holds the session lock (shared) for as long as it uses the store.
KHistoryStore* HistoryStoreOf(client::KLogin& session);

}  // namespace lintara::watches
