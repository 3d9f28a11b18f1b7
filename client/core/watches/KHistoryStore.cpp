#include "client/core/watches/KHistoryStore.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <unordered_set>

#include <utf8.h>

#include "client/core/watches/HistoryConstants.h"
#include "common/posix/UniqueFd.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "platform/messages/Reporter.h"

namespace lintara::watches {

using namespace history;
using StepResult = SqliteStatement::StepResult;

struct KHistoryStore::Statements {
    SqliteStatement insert;
    SqliteStatement page;   // follows the active filter
    SqliteStatement older;  // follows the active filter
    SqliteStatement markRead;
    SqliteStatement newestId;
};

namespace {

constexpr uint64_t kAllOnes = std::numeric_limits<uint64_t>::max();

// Leaves a shared statement ready for its next use (and releases its read lock) however the
// function that stepped it returns.
class ResetGuard {
public:
    explicit ResetGuard(SqliteStatement& stmt) : stmt_(stmt) {}
    ~ResetGuard() { stmt_.Reset(); }
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;

private:
    SqliteStatement& stmt_;
};

// Watch ids are unsigned 64-bit; SQLite integers are signed. Ids are stored with their bit
// pattern, so every id survives; files of older versions hold ids beyond the signed range
// as approximate reals, and those read as the all-ones id, as they always did.
uint64_t ReadSourceId(const SqliteStatement& stmt, int column) {
    switch (stmt.ColumnType(column)) {
    case SQLITE_NULL:
        return 0;
    case SQLITE_FLOAT: {
        double value = stmt.ColumnDouble(column);
        if (value >= 9223372036854775808.0) return kAllOnes;
        return static_cast<uint64_t>(stmt.ColumnInt64(column));
    }
    case SQLITE_TEXT:
        if (auto id = text::ParseUint64(*stmt.ColumnText(column))) return *id;
        [[fallthrough]];
    default:
        return static_cast<uint64_t>(stmt.ColumnInt64(column));
    }
}

// Every page converts some two hundred texts; nearly all are valid UTF-8 and are decoded
// directly. Anything else goes through the general conversion, which repairs it.
std::u16string FromUtf8(std::string_view utf8) {
    if (!utf8::is_valid(utf8.begin(), utf8.end())) return text::Utf8ToUtf16(utf8);
    // Never more UTF-16 units than UTF-8 bytes.
    std::u16string out(utf8.size(), u'\0');
    auto end = utf8::unchecked::utf8to16(utf8.begin(), utf8.end(), out.begin());
    out.resize(static_cast<size_t>(end - out.begin()));
    return out;
}

HistoryRecord ReadRow(const SqliteStatement& stmt) {
    HistoryRecord record;
    record.id = stmt.ColumnInt64(kId);
    record.title = FromUtf8(stmt.ColumnText(kTitle).value_or(""));
    if (auto link = stmt.ColumnText(kLink)) record.link = FromUtf8(*link);
    if (auto content = stmt.ColumnText(kContent)) record.content = FromUtf8(*content);
    record.hasRead = static_cast<int32_t>(stmt.ColumnInt64(kHasRead));
    record.date = FromUtf8(stmt.ColumnText(kDate).value_or(""));
    record.sourceId = ReadSourceId(stmt, kIdFrom);
    return record;
}

// A stored date as local time; 0 when it is missing or does not give all six numbers.
int64_t ParseLocalTime(std::optional<std::string_view> date) {
    if (!date) return 0;
    std::string text(*date);
    std::tm tm{};
    int year = 0, month = 0;
    if (std::sscanf(text.c_str(), kDateScan.data(), &year, &month, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec) != 6)
        return 0;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_isdst = -1;  // let the system decide whether daylight saving applied
    return static_cast<int64_t>(std::mktime(&tm));
}

// The search text as a LIKE pattern that matches it literally anywhere in a column.
std::string LikePattern(std::string_view text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

bool Contains(const std::u16string& haystackLower, const std::u16string& needleLower) {
    return haystackLower.find(needleLower) != std::u16string::npos;
}

}  // namespace

KHistoryStore::KHistoryStore() : stmts_(std::make_unique<Statements>()), busyTimeoutMs_(kDefaultBusyTimeoutMs) {
    onError_ = [](std::string_view operation, const SqliteError& error) {
        ui::Log(text::Format(kErrorLog.data(), std::string(operation).c_str(), error.code, error.message.c_str()));
    };
}

KHistoryStore::~KHistoryStore() = default;

bool KHistoryStore::Report(std::string_view operation) {
    if (onError_) onError_(operation, db_.LastError());
    return false;
}

int KHistoryStore::Failed(std::string_view operation) {
    Report(operation);
    return kHistoryFailed;
}

int KHistoryStore::NotOpened(std::string_view operation) {
    db_.Fail(SQLITE_MISUSE, SqliteDatabase::kNotOpen);
    Report(operation);
    return kHistoryNotOpened;
}

namespace {

bool OwnerOnlyFile(const std::string& path) {
    posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0) return false;
    return (st.st_mode & 07777) == 0600 || ::fchmod(fd.Get(), 0600) == 0;
}

}  // namespace

int KHistoryStore::Open(std::string_view userId, HistoryWatches* watches) {
    if (opened_) return kHistoryOk;
    // The id becomes a folder name: digits only, so it can never climb out of data/users.
    if (!text::IsAllDigits(userId)) {
        db_.Fail(SQLITE_CANTOPEN, "invalid user id");
        Report("Open");
        return kHistoryFailed;
    }
    std::string path = text::Format("%s/%s/%s", kDatabaseFolder.data(), std::string(userId).c_str(),
                                    kDatabaseFile.data());
    return OpenFile(path, userId, watches);
}

int KHistoryStore::OpenFile(const std::string& path, std::string_view userId, HistoryWatches* watches) {
    if (opened_) return kHistoryOk;
    userId_ = std::string(userId);
    path_ = path;
    watches_ = watches;
    // The messages are the account's own: the file (and the journals SQLite gives the same
    // mode) readable by its owner only, whatever the umask; an older file is tightened.
    if (!OwnerOnlyFile(path)) {
        db_.Fail(SQLITE_CANTOPEN, "cannot make the history file readable by its owner only");
        Report("Open");
        return kHistoryFailed;
    }
    if (!db_.Open(path, busyTimeoutMs_)) {
        Report("Open");
        return kHistoryFailed;
    }
    int result = Prepare() ? kHistoryOk : kHistoryNotPrepared;
    opened_ = 1;
    LoadLastMessageTimes();
    return result;
}

void KHistoryStore::Close() {
    stmts_ = std::make_unique<Statements>();
    db_.Close();
    opened_ = 0;
    total_ = 0;
    recent_.clear();
    searchCache_.clear();
    recentNew_ = searchNew_ = 0;
    currentPage_ = -1;
}

bool KHistoryStore::RunCreate(std::string_view sql) {
    if (db_.Exec(sql)) return true;
    // An existing file already has them; SQLite sometimes gives no text at all.
    const std::string& message = db_.LastError().message;
    if (message.empty() || message.find(kAlreadyExists) != std::string::npos) return true;
    return Report("Open");
}

bool KHistoryStore::Prepare() {
    if (!RunCreate(kCreateTable) || !RunCreate(kCreateIndexes)) return false;
    SqliteStatement count;
    if (!count.Prepare(db_, kCount) || count.Step() != StepResult::Row) return Report("Open");
    total_ = count.ColumnInt64(0);
    return LoadRecentCache();
}

bool KHistoryStore::LoadRecentCache() {
    recent_.clear();
    SqliteStatement stmt;
    if (!PrepareSelect(stmt, false, false) || !stmt.BindInt64(2, 0) ||
        !stmt.BindInt64(3, static_cast<int64_t>(kPageSize) + 1))
        return Report("Open");
    StepResult step;
    // Only the recent cache: rows already in the file are not news for a search.
    while ((step = stmt.Step()) == StepResult::Row) {
        recent_.push_back(ReadRow(stmt));
        recentNew_ = std::min(recentNew_ + 1, static_cast<int>(recent_.size()));
    }
    return step != StepResult::Error || Report("Open");
}

void KHistoryStore::LoadLastMessageTimes() {
    if (!watches_) return;
    SqliteStatement stmt;
    if (!stmt.Prepare(db_, kLastMessageTimes)) {
        Report("Open");
        return;
    }
    StepResult step;
    while ((step = stmt.Step()) == StepResult::Row)
        watches_->SetLastMessageTime(ReadSourceId(stmt, 0), ParseLocalTime(stmt.ColumnText(1)));
    if (step == StepResult::Error) Report("Open");
}

bool KHistoryStore::PrepareSelect(SqliteStatement& stmt, bool older, bool filtered) {
    std::string sql(kColumns);
    bool withFilter = filtered && !filter_.empty();
    if (older) {
        sql += "WHERE id<?2";
        if (withFilter) sql += " AND (" + filter_ + ")";
        sql += kOlderTail;
    } else {
        if (withFilter) sql += "WHERE (" + filter_ + ")";
        sql += kPageTail;
    }
    return stmt.Prepare(db_, sql);
}

void KHistoryStore::BindFilter(SqliteStatement& stmt) const {
    if (!filter_.empty()) stmt.BindText(1, searchPattern_);
}

bool KHistoryStore::Matches(const HistoryRecord& record) const {
    // The watches named like the text count as in the file's filter; without them a page
    // built from the cache and the file would repeat some records and skip others.
    if (searchWatchIds_.count(record.sourceId) != 0) return true;
    if (Contains(text::Lower(record.title), searchLower_)) return true;
    if (record.link && Contains(text::Lower(*record.link), searchLower_)) return true;
    return record.content && Contains(text::Lower(*record.content), searchLower_);
}

void KHistoryStore::AddToCaches(HistoryRecord record, bool front) {
    auto add = [front](std::deque<HistoryRecord>& cache, int& newCount, HistoryRecord&& r) {
        if (front)
            cache.push_front(std::move(r));
        else
            cache.push_back(std::move(r));
        while (cache.size() > kCacheLimit) {
            if (front)
                cache.pop_back();
            else
                cache.pop_front();
        }
        newCount = std::min(newCount + 1, static_cast<int>(cache.size()));
    };
    if (!searchText_.empty() && Matches(record)) add(searchCache_, searchNew_, HistoryRecord(record));
    add(recent_, recentNew_, std::move(record));
}

int KHistoryStore::Insert(std::string_view link, std::string_view date, std::string_view title,
                          std::string_view content, uint64_t sourceId) {
    if (!opened_ || !db_.IsOpen()) return NotOpened("Insert");
    SqliteStatement& stmt = stmts_->insert;
    if (!stmt.IsPrepared() && !stmt.Prepare(db_, kInsert)) return Failed("Insert");
    bool inTransaction = !db_.InAutocommit();
    bool bound = stmt.BindText(1, title) && (link.empty() ? stmt.BindNull(2) : stmt.BindText(2, link)) &&
                 (content.empty() ? stmt.BindNull(3) : stmt.BindText(3, content)) && stmt.BindText(4, date) &&
                 stmt.BindInt64(5, static_cast<int64_t>(sourceId));
    bool done = bound && stmt.Step() == StepResult::Done;
    stmt.Reset();
    if (!done) {
        Report("Insert");
        // A full disk or an I/O error can roll back the caller's whole transaction, taking
        // the rows already cached with it.
        if (inTransaction && db_.InAutocommit()) CheckCachesAgainstFile();
        return kHistoryFailed;
    }
    HistoryRecord record;
    record.id = db_.LastInsertRowId();
    record.date = FromUtf8(date);
    record.title = FromUtf8(title);
    if (!link.empty()) record.link = FromUtf8(link);
    if (!content.empty()) record.content = FromUtf8(content);
    record.sourceId = sourceId;
    ++total_;
    AddToCaches(std::move(record), true);
    return kHistoryOk;
}

int KHistoryStore::GetPage(int page, int& flags, const HistoryRecordSink& sink, int force) {
    flags = 0;
    if (!opened_) return kHistoryNotOpened;
    if (page < 0) page = 0;
    bool search = !searchText_.empty();
    const std::deque<HistoryRecord>& cache = search ? searchCache_ : recent_;
    int fresh = search ? searchNew_ : recentNew_;
    int result = kHistoryOk;

    if (currentPage_ == 0 && page == 0 && !(force & 1) && fresh < kPageSize) {
        // Live update: the list still shows page 0; put the new records on top of it.
        for (int i = fresh - 1; i >= 0; --i) sink(cache[static_cast<size_t>(i)], kInsertTop);
        // Without a search the total says whether anything lies beyond the page; a search
        // only knows what its last full load found and what the new records pushed out.
        bool noOlder = search ? (firstPageNoOlder_ && firstPageShown_ + fresh <= kPageSize) : total_ <= kPageSize;
        firstPageShown_ = std::min(kPageSize, firstPageShown_ + fresh);
        firstPageNoOlder_ = noOlder;
        flags = (noOlder ? kNoOlder : 0) | kFirstPage;
    } else {
        bool older = false;
        int shown = 0;
        result = FillFromScratch(static_cast<int64_t>(page) * kPageSize, cache, sink, older, shown);
        if (!older) flags |= kNoOlder;
        if (page == 0) {
            flags |= kFirstPage;
            firstPageShown_ = shown;
            firstPageNoOlder_ = !older;
        }
    }
    currentPage_ = page;
    recentNew_ = 0;
    searchNew_ = 0;
    return result;
}

int KHistoryStore::FillFromScratch(int64_t offset, const std::deque<HistoryRecord>& cache,
                                   const HistoryRecordSink& sink, bool& older, int& shown) {
    const int64_t size = static_cast<int64_t>(cache.size());
    const int64_t available = size - 1 - offset;
    int64_t queryOffset = offset;
    int taken = 0;
    if (available >= kPageSize) {
        for (int64_t i = offset; i < offset + kPageSize; ++i) sink(cache[static_cast<size_t>(i)], kAppend);
        older = true;
        shown = kPageSize;
        return kHistoryOk;
    }
    if (available > 0) {
        for (int64_t i = offset; i < offset + available; ++i) sink(cache[static_cast<size_t>(i)], kAppend);
        taken = static_cast<int>(available);
        queryOffset = size - 1;
    }
    shown = taken;
    SqliteStatement& stmt = stmts_->page;
    if (!stmt.IsPrepared() && !PrepareSelect(stmt, false, true)) return Failed("GetPage");
    ResetGuard reset(stmt);
    BindFilter(stmt);
    stmt.BindInt64(2, queryOffset);
    stmt.BindInt64(3, kPageSize + 1 - taken);
    int running = taken;
    StepResult step;
    while ((step = stmt.Step()) == StepResult::Row) {
        if (++running > kPageSize) {
            older = true;
            break;
        }
        sink(ReadRow(stmt), kAppend);
    }
    shown = std::min(running, kPageSize);
    if (step == StepResult::Error) return Failed("GetPage");
    return kHistoryOk;
}

int KHistoryStore::SetSearchText(std::u16string_view text) {
    searchCache_.clear();
    searchNew_ = 0;
    searchWatchIds_.clear();
    // The page statements carry the filter in their text.
    stmts_->page.Finalize();
    stmts_->older.Finalize();
    if (text.empty()) {
        filter_.clear();
        searchText_.clear();
        searchLower_.clear();
        searchPattern_.clear();
        return kHistoryOk;
    }
    searchText_ = std::u16string(text);
    searchLower_ = text::Lower(text);
    searchPattern_ = LikePattern(text::Utf16ToUtf8(text));
    filter_ = std::string(kSearchFilter);
    // Messages of the watches named like the text match too; the ids go in as numbers.
    std::string ids;
    if (watches_) {
        watches_->ForEachWatch([&](uint64_t id, std::u16string_view name) {
            if (!Contains(text::Lower(name), searchLower_)) return;
            searchWatchIds_.insert(id);
            if (!ids.empty()) ids += ',';
            ids += std::to_string(static_cast<int64_t>(id));
        });
    }
    if (!ids.empty()) filter_ += " OR idFrom IN (" + ids + ")";
    return kHistoryOk;
}

int KHistoryStore::DeleteItems(std::span<const int64_t> ids, int64_t anchor, int& flags,
                               const HistoryRecordSink& sink) {
    flags = kNoOlder;
    if (!opened_ || !db_.IsOpen()) return NotOpened("DeleteItems");
    // All or nothing: a failure half way must not leave the caches out of step with the file.
    if (!db_.Exec("SAVEPOINT history_delete;")) return Failed("DeleteItems");
    int64_t deleted = 0;
    bool ok = true;
    for (size_t start = 0; ok && start < ids.size(); start += kDeleteChunk) {
        size_t count = std::min(kDeleteChunk, ids.size() - start);
        std::string sql = "DELETE FROM history WHERE id IN (?";
        for (size_t i = 1; i < count; ++i) sql += ",?";
        sql += ");";
        SqliteStatement stmt;
        ok = stmt.Prepare(db_, sql);
        for (size_t i = 0; ok && i < count; ++i) ok = stmt.BindInt64(static_cast<int>(i) + 1, ids[start + i]);
        ok = ok && stmt.Step() == StepResult::Done;
        if (ok) deleted += db_.Changes();
    }
    if (ok) ok = db_.Exec("RELEASE history_delete;");
    if (!ok) {
        Report("DeleteItems");
        SqliteError error = db_.LastError();
        db_.Exec("ROLLBACK TO history_delete; RELEASE history_delete;");
        db_.Fail(error.code, error.message);
        return kHistoryFailed;
    }

    std::unordered_set<int64_t> gone(ids.begin(), ids.end());
    auto drop = [&gone](std::deque<HistoryRecord>& cache, int& newCount) {
        std::erase_if(cache, [&gone](const HistoryRecord& r) { return gone.count(r.id) != 0; });
        newCount = std::min(newCount, static_cast<int>(cache.size()));
    };
    drop(recent_, recentNew_);
    // The search cache loses them too, or a deleted message would come back on a search page.
    drop(searchCache_, searchNew_);
    total_ = std::max<int64_t>(0, total_ - deleted);

    const int64_t n = static_cast<int64_t>(ids.size());
    SqliteStatement& stmt = stmts_->older;
    if (!stmt.IsPrepared() && !PrepareSelect(stmt, true, true)) return Failed("DeleteItems");
    ResetGuard reset(stmt);
    BindFilter(stmt);
    stmt.BindInt64(2, anchor);
    stmt.BindInt64(3, n + 1);
    int64_t appended = 0;
    StepResult step;
    while ((step = stmt.Step()) == StepResult::Row) {
        if (appended == n) {
            flags &= ~kNoOlder;
            break;
        }
        sink(ReadRow(stmt), kAppend);
        ++appended;
    }
    if (currentPage_ == 0) {
        firstPageShown_ = static_cast<int>(std::min<int64_t>(
            kPageSize, std::max<int64_t>(0, firstPageShown_ - n) + appended));
        firstPageNoOlder_ = (flags & kNoOlder) != 0;
    }
    if (step == StepResult::Error) return Failed("DeleteItems");
    return kHistoryOk;
}

int KHistoryStore::DeleteAll() {
    if (!opened_ || !db_.IsOpen()) return NotOpened("DeleteAll");
    if (!db_.Exec(kDeleteAll)) return Failed("DeleteAll");
    recent_.clear();
    searchCache_.clear();
    recentNew_ = searchNew_ = 0;
    total_ = 0;
    firstPageShown_ = 0;
    firstPageNoOlder_ = true;
    return kHistoryOk;
}

int64_t KHistoryStore::Execute(std::string_view sql) {
    if (!db_.IsOpen()) {
        NotOpened("Execute");
        return -1;
    }
    // Counted over the whole text, so a statement that changes nothing (a commit) gives 0.
    int64_t before = db_.TotalChanges();
    bool ok = db_.Exec(sql);
    int64_t changed = ok ? db_.TotalChanges() - before : -1;
    if (!ok) Report("Execute");
    // A commit, a rollback or a statement of the caller's own may leave the file with rows
    // the caches do not know, or without rows they hold.
    if (db_.InAutocommit()) CheckCachesAgainstFile();
    return changed;
}

int KHistoryStore::SaveLastId(uint64_t id) {
    if (!opened_ || !db_.IsOpen()) return NotOpened("SaveLastId");
    if (!db_.Exec(kCreateReceived)) return Failed("SaveLastId");
    SqliteStatement stmt;
    if (!stmt.Prepare(db_, kSaveLastId) || !stmt.BindText(1, std::to_string(id)) ||
        stmt.Step() != StepResult::Done)
        return Failed("SaveLastId");
    return kHistoryOk;
}

int KHistoryStore::SavedLastId(std::optional<uint64_t>* id) {
    *id = std::nullopt;
    if (!opened_ || !db_.IsOpen()) return NotOpened("SavedLastId");
    // A file that has never stored a push has no such table yet.
    if (!db_.Exec(kCreateReceived)) return Failed("SavedLastId");
    SqliteStatement stmt;
    if (!stmt.Prepare(db_, kReadLastId)) return Failed("SavedLastId");
    StepResult step = stmt.Step();
    if (step == StepResult::Error) return Failed("SavedLastId");
    if (step == StepResult::Row)
        if (auto value = stmt.ColumnText(0)) *id = text::ParseUint64(*value);
    return kHistoryOk;
}

std::optional<uint64_t> KHistoryStore::ReadLastId(const std::string& path) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(raw);
        return std::nullopt;
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    sqlite3_busy_timeout(db.get(), kDefaultBusyTimeoutMs);
    sqlite3_stmt* rawStmt = nullptr;
    // A file without the table (an earlier version's, or one that never stored a push) fails
    // here: no id, then.
    if (sqlite3_prepare_v2(db.get(), kReadLastId.data(), static_cast<int>(kReadLastId.size()), &rawStmt,
                           nullptr) != SQLITE_OK)
        return std::nullopt;
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(rawStmt, sqlite3_finalize);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW) return std::nullopt;
    const unsigned char* value = sqlite3_column_text(stmt.get(), 0);
    return value ? text::ParseUint64(reinterpret_cast<const char*>(value)) : std::nullopt;
}

int KHistoryStore::MarkRead(int64_t id) {
    if (!opened_ || !db_.IsOpen()) return NotOpened("MarkRead");
    SqliteStatement& stmt = stmts_->markRead;
    if (!stmt.IsPrepared() && !stmt.Prepare(db_, kMarkRead)) return Failed("MarkRead");
    ResetGuard reset(stmt);
    if (!stmt.BindInt64(1, id) || stmt.Step() != StepResult::Done) return Failed("MarkRead");
    for (auto* cache : {&recent_, &searchCache_})
        for (HistoryRecord& record : *cache)
            if (record.id == id) record.hasRead = 1;
    return kHistoryOk;
}

void KHistoryStore::CheckCachesAgainstFile() {
    if (!opened_) return;
    // The recent cache is always the newest rows of the file, so its first id is the file's
    // largest one; anything else means the file changed behind the caches.
    SqliteStatement& stmt = stmts_->newestId;
    if (!stmt.IsPrepared() && !stmt.Prepare(db_, "SELECT max(id) FROM history;")) return;
    std::optional<int64_t> newest;
    {
        ResetGuard reset(stmt);
        if (stmt.Step() != StepResult::Row) return;
        if (stmt.ColumnType(0) != SQLITE_NULL) newest = stmt.ColumnInt64(0);
    }
    std::optional<int64_t> cached;
    if (!recent_.empty()) cached = recent_.front().id;
    if (newest != cached) ResyncCaches();
}

void KHistoryStore::ResyncCaches() {
    SqliteStatement count;
    if (count.Prepare(db_, kCount) && count.Step() == StepResult::Row) total_ = count.ColumnInt64(0);
    int fresh = recentNew_;
    LoadRecentCache();
    recentNew_ = std::min(fresh, static_cast<int>(recent_.size()));
    // Rolled-back rows are the newest ones; whatever the search cached beyond the file's
    // newest row is gone from the file.
    int64_t newest = recent_.empty() ? 0 : recent_.front().id;
    std::erase_if(searchCache_, [newest](const HistoryRecord& r) { return r.id > newest; });
    searchNew_ = std::min(searchNew_, static_cast<int>(searchCache_.size()));
}

}  // namespace lintara::watches
