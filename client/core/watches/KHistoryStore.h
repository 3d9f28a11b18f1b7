#pragma once
// The per-account message history: a SQLite file with one table, served page by page,
// newest first, with an optional search, and a cache of the newest records so that the first
// pages and the live update of an open history window need no query.
//
// Not thread-safe by itself: callers hold the session lock in shared mode while they use it.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "client/core/watches/HistoryRecord.h"
#include "client/core/watches/SqliteDatabase.h"

namespace lintara::watches {

// Where a page operation puts a record in the list it fills.
enum SinkPosition : int { kAppend = 0, kInsertTop = 1 };

// Page flags returned by the page operations.
enum PageFlags : int { kNoOlder = 1, kFirstPage = 2 };

// Receives the records of a page; it copies what it keeps.
using HistoryRecordSink = std::function<void(const HistoryRecord& record, SinkPosition position)>;

// The session's watch map as the store sees it: it learns each watch's newest message time
// and finds watches by name for the search. The session owns the store, so it outlives it.
class HistoryWatches {
public:
    virtual ~HistoryWatches() = default;
    // Sets the last-message time of the watch with this id, when there is one.
    virtual void SetLastMessageTime(uint64_t watchId, int64_t time) = 0;
    // Calls `visit` with the id and name of every watch.
    virtual void ForEachWatch(const std::function<void(uint64_t id, std::u16string_view name)>& visit) const = 0;
};

// Result codes of the store's operations.
enum HistoryResult : int {
    kHistoryOk = 0,
    kHistoryNotOpened = 1,    // the store has no open file
    kHistoryNotPrepared = 1,  // Open could not create or read the table; the store counts as opened
    kHistoryFailed = 2,       // a statement failed; LastError() tells why, nothing cached changed
};

class KHistoryStore {
public:
    // Called for every failed statement; by default the failure goes to the log line.
    using ErrorHandler = std::function<void(std::string_view operation, const SqliteError& error)>;

    KHistoryStore();
    ~KHistoryStore();
    KHistoryStore(const KHistoryStore&) = delete;
    KHistoryStore& operator=(const KHistoryStore&) = delete;

    // Opens data/users/<userId>/history.dat below the working folder; the session has made
    // the folder. The user id must be all digits. Returns 0; 1 when the table or its indexes
    // could not be prepared (the store is opened all the same); 2 when the file cannot be
    // opened at all (the store stays closed). An opened store is not opened again.
    int Open(std::string_view userId, HistoryWatches* watches);
    // The same on an explicit file.
    int OpenFile(const std::string& path, std::string_view userId, HistoryWatches* watches);
    // Closes the file and drops the caches; a session that is not remembered does this
    // before it empties its user folder. Later calls report that the store is not opened.
    void Close();

    // Appends a message; an empty link or content is stored as NULL.
    int Insert(std::string_view link, std::string_view date, std::string_view title,
               std::string_view content, uint64_t sourceId);

    // Page `page` (0 = newest) to the sink. force bit 0 asks for a full reload of page 0.
    int GetPage(int page, int& flags, const HistoryRecordSink& sink, int force);

    // An empty text clears the search.
    int SetSearchText(std::u16string_view text);

    // Deletes the records and appends to the sink up to ids.size() records older than
    // `anchor` (the id of the last record in the list).
    int DeleteItems(std::span<const int64_t> ids, int64_t anchor, int& flags, const HistoryRecordSink& sink);
    int DeleteAll();

    // Records the newest pushed-message id whose messages the file holds; called inside the
    // transaction that stores them. It never moves back: a smaller id leaves it as it is.
    int SaveLastId(uint64_t id);
    // That id as this connection reads it (none while the file holds none).
    int SavedLastId(std::optional<uint64_t>* id);
    // That id as a file holds it, read without creating or changing the file; nothing when the
    // file or the id is missing.
    static std::optional<uint64_t> ReadLastId(const std::string& path);

    // Runs the SQL and returns the number of rows it changed, or -1 when it failed.
    int64_t Execute(std::string_view sql);

    // The read mark of the history window; the cached copies take it too, so a page served
    // from the cache shows the message as read.
    int MarkRead(int64_t id);

    int64_t total() const { return total_; }
    int opened() const { return opened_; }
    const std::string& path() const { return path_; }
    const std::string& userId() const { return userId_; }
    int currentPage() const { return currentPage_; }
    const std::u16string& searchText() const { return searchText_; }
    const std::string& filter() const { return filter_; }
    const std::deque<HistoryRecord>& recentCache() const { return recent_; }
    const std::deque<HistoryRecord>& searchCache() const { return searchCache_; }
    int recentNewCount() const { return recentNew_; }
    int searchNewCount() const { return searchNew_; }

    const SqliteError& LastError() const { return db_.LastError(); }
    void SetErrorHandler(ErrorHandler handler) { onError_ = std::move(handler); }
    // Tests shorten the wait for a locked file; the product keeps one minute.
    void SetBusyTimeout(int ms) { busyTimeoutMs_ = ms; }

private:
    struct Statements;

    bool Prepare();
    bool RunCreate(std::string_view sql);
    bool LoadRecentCache();
    void LoadLastMessageTimes();
    bool Report(std::string_view operation);
    int Failed(std::string_view operation);
    int NotOpened(std::string_view operation);

    bool PrepareSelect(SqliteStatement& stmt, bool older, bool filtered);
    void BindFilter(SqliteStatement& stmt) const;
    bool Matches(const HistoryRecord& record) const;
    void AddToCaches(HistoryRecord record, bool front);
    int FillFromScratch(int64_t offset, const std::deque<HistoryRecord>& cache, const HistoryRecordSink& sink,
                        bool& older, int& shown);
    void CheckCachesAgainstFile();
    void ResyncCaches();

    // The connection comes first so that the prepared statements are finalized before it closes.
    SqliteDatabase db_;
    std::unique_ptr<Statements> stmts_;

    int opened_ = 0;
    std::string path_;
    int64_t total_ = 0;
    std::deque<HistoryRecord> recent_;
    std::string userId_;
    int recentNew_ = 0;
    int currentPage_ = -1;
    std::string filter_;
    std::u16string searchText_;
    std::u16string searchLower_;
    std::string searchPattern_;  // the LIKE pattern bound as ?1
    std::unordered_set<uint64_t> searchWatchIds_;  // watches whose name holds the text
    std::deque<HistoryRecord> searchCache_;
    int searchNew_ = 0;

    // What the list shows of page 0 as far as the store knows: a search's live update cannot
    // count older matches, so it keeps the count of the last full load.
    int firstPageShown_ = 0;
    bool firstPageNoOlder_ = true;

    HistoryWatches* watches_ = nullptr;
    int busyTimeoutMs_;
    ErrorHandler onError_;
};

}  // namespace lintara::watches
