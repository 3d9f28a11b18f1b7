#include "client/core/watches/AccountHistory.h"

#include <filesystem>
#include <mutex>

#include "client/core/account/DataFolders.h"
#include "client/core/service/KLogin.h"
#include "client/core/watches/HistoryConstants.h"
#include "common/text/Utf.h"

namespace lintara::watches {

// The session's watch tables as the store sees them.
class AccountHistory::SessionWatches : public HistoryWatches {
public:
    explicit SessionWatches(client::KLogin& session) : session_(session) {}

    void SetLastMessageTime(uint64_t watchId, int64_t time) override {
        std::lock_guard tables(session_.WatchesMutex());
        if (client::KWatchRecord* w = session_.Watches().Find(watchId)) w->lastMessageTime = time;
    }
    void ForEachWatch(const std::function<void(uint64_t id, std::u16string_view name)>& visit) const override {
        std::lock_guard tables(session_.WatchesMutex());
        for (const client::KWatchRecord& w : session_.Watches().All()) visit(w.pathId, text::Utf8ToUtf16(w.name));
    }

private:
    client::KLogin& session_;
};

AccountHistory::AccountHistory(client::KLogin& session) : watches_(std::make_unique<SessionWatches>(session)) {}

AccountHistory::~AccountHistory() { store_.Close(); }

std::unique_ptr<AccountHistory> AccountHistory::Open(client::KLogin& session, client::HistoryFailure* failure) {
    std::unique_ptr<AccountHistory> history(new AccountHistory(session));
    if (history->store_.Open(session.Account().UserId(), history->watches_.get()) == kHistoryOk) return history;
    if (failure) *failure = history->LastFailure();
    return nullptr;
}

// Immediate: the write lock comes first, so the saved lastId read next cannot change before
// the commit (the file may be open in another session of the same account).
bool AccountHistory::Begin() { return store_.Execute("BEGIN IMMEDIATE") >= 0; }

bool AccountHistory::SavedLastId(std::optional<uint64_t>* id) { return store_.SavedLastId(id) == kHistoryOk; }

bool AccountHistory::Insert(const std::string& title, const std::string& link, const std::string& date,
                            const std::string& content, uint64_t watchId) {
    return store_.Insert(link, date, title, content, watchId) == kHistoryOk;
}

bool AccountHistory::Commit() { return store_.Execute("COMMIT") >= 0; }

// A transaction that a failed statement already ended leaves nothing to roll back: the
// store's error for that is harmless, and it resyncs its caches either way.
void AccountHistory::Rollback() { store_.Execute("ROLLBACK"); }

bool AccountHistory::SaveLastId(uint64_t id) { return store_.SaveLastId(id) == kHistoryOk; }

client::HistoryFailure AccountHistory::LastFailure() const {
    std::error_code ec;
    std::filesystem::path path = store_.path();
    if (!path.empty()) path = std::filesystem::absolute(path, ec);
    return {path.string(), store_.LastError().message};
}

std::optional<uint64_t> StoredLastIdOf(const std::string& userId) {
    std::optional<std::filesystem::path> folder = account::AccountFolder(userId);
    if (!folder) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path file = *folder / std::string(history::kDatabaseFile);
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    return KHistoryStore::ReadLastId(file.string());
}

KHistoryStore* HistoryStoreOf(client::KLogin& session) {
    auto* history = dynamic_cast<AccountHistory*>(session.History());
    return history ? &history->Store() : nullptr;
}

}  // namespace lintara::watches
