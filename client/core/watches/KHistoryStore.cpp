#include "client/core/watches/KHistoryStore.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>
#include <unordered_set>

#include <utf8.h>

#include "client/core/watches/HistoryConstants.h"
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
    explicit ResetGuard(SqliteStatement& stmt) : m_stmt(stmt) {}
    ~ResetGuard() { m_stmt.Reset(); }
    ResetGuard(const ResetGuard&) = delete;
    ResetGuard& operator=(const ResetGuard&) = delete;

private:
    SqliteStatement& m_stmt;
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

KHistoryStore::KHistoryStore() : m_stmts(std::make_unique<Statements>()), m_busyTimeoutMs(kDefaultBusyTimeoutMs) {
    m_onError = [](std::string_view operation, const SqliteError& error) {
        ui::Log(text::Format(kErrorLog.data(), std::string(operation).c_str(), error.code, error.message.c_str()));
    };
}

KHistoryStore::~KHistoryStore() = default;

bool KHistoryStore::Report(std::string_view operation) {
    if (m_onError) m_onError(operation, m_db.LastError());
    return false;
}

int KHistoryStore::Failed(std::string_view operation) {
    Report(operation);
    return kHistoryFailed;
}

int KHistoryStore::NotOpened(std::string_view operation) {
    m_db.Fail(SQLITE_MISUSE, SqliteDatabase::kNotOpen);
    Report(operation);
    return kHistoryNotOpened;
}

int KHistoryStore::Open(std::string_view userId, HistoryWatches* watches) {
    if (m_opened) return kHistoryOk;
    // The id becomes a folder name: digits only, so it can never climb out of data/users.
    if (!text::IsAllDigits(userId)) {
        m_db.Fail(SQLITE_CANTOPEN, "invalid user id");
        Report("Open");
        return kHistoryFailed;
    }
    std::string path = text::Format("%s/%s/%s", kDatabaseFolder.data(), std::string(userId).c_str(),
                                    kDatabaseFile.data());
    return OpenFile(path, userId, watches);
}

int KHistoryStore::OpenFile(const std::string& path, std::string_view userId, HistoryWatches* watches) {
    if (m_opened) return kHistoryOk;
    m_userId = std::string(userId);
    m_path = path;
    m_watches = watches;
    if (!m_db.Open(path, m_busyTimeoutMs)) {
        Report("Open");
        return kHistoryFailed;
    }
    int result = Prepare() ? kHistoryOk : kHistoryNotPrepared;
    m_opened = 1;
    LoadLastMessageTimes();
    return result;
}

void KHistoryStore::Close() {
    m_stmts = std::make_unique<Statements>();
    m_db.Close();
    m_opened = 0;
    m_total = 0;
    m_recent.clear();
    m_searchCache.clear();
    m_recentNew = m_searchNew = 0;
    m_currentPage = -1;
}

bool KHistoryStore::RunCreate(std::string_view sql) {
    if (m_db.Exec(sql)) return true;
    // An existing file already has them; SQLite sometimes gives no text at all.
    const std::string& message = m_db.LastError().message;
    if (message.empty() || message.find(kAlreadyExists) != std::string::npos) return true;
    return Report("Open");
}

bool KHistoryStore::Prepare() {
    if (!RunCreate(kCreateTable) || !RunCreate(kCreateIndexes)) return false;
    SqliteStatement count;
    if (!count.Prepare(m_db, kCount) || count.Step() != StepResult::Row) return Report("Open");
    m_total = count.ColumnInt64(0);
    return LoadRecentCache();
}

bool KHistoryStore::LoadRecentCache() {
    m_recent.clear();
    SqliteStatement stmt;
    if (!PrepareSelect(stmt, false, false) || !stmt.BindInt64(2, 0) ||
        !stmt.BindInt64(3, static_cast<int64_t>(kPageSize) + 1))
        return Report("Open");
    StepResult step;
    // Only the recent cache: rows already in the file are not news for a search.
    while ((step = stmt.Step()) == StepResult::Row) {
        m_recent.push_back(ReadRow(stmt));
        m_recentNew = std::min(m_recentNew + 1, static_cast<int>(m_recent.size()));
    }
    return step != StepResult::Error || Report("Open");
}

void KHistoryStore::LoadLastMessageTimes() {
    if (!m_watches) return;
    SqliteStatement stmt;
    if (!stmt.Prepare(m_db, kLastMessageTimes)) {
        Report("Open");
        return;
    }
    StepResult step;
    while ((step = stmt.Step()) == StepResult::Row)
        m_watches->SetLastMessageTime(ReadSourceId(stmt, 0), ParseLocalTime(stmt.ColumnText(1)));
    if (step == StepResult::Error) Report("Open");
}

bool KHistoryStore::PrepareSelect(SqliteStatement& stmt, bool older, bool filtered) {
    std::string sql(kColumns);
    bool withFilter = filtered && !m_filter.empty();
    if (older) {
        sql += "WHERE id<?2";
        if (withFilter) sql += " AND (" + m_filter + ")";
        sql += kOlderTail;
    } else {
        if (withFilter) sql += "WHERE (" + m_filter + ")";
        sql += kPageTail;
    }
    return stmt.Prepare(m_db, sql);
}

void KHistoryStore::BindFilter(SqliteStatement& stmt) const {
    if (!m_filter.empty()) stmt.BindText(1, m_searchPattern);
}

bool KHistoryStore::Matches(const HistoryRecord& record) const {
    // The watches named like the text count as in the file's filter; without them a page
    // built from the cache and the file would repeat some records and skip others.
    if (m_searchWatchIds.count(record.sourceId) != 0) return true;
    if (Contains(text::Lower(record.title), m_searchLower)) return true;
    if (record.link && Contains(text::Lower(*record.link), m_searchLower)) return true;
    return record.content && Contains(text::Lower(*record.content), m_searchLower);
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
    if (!m_searchText.empty() && Matches(record)) add(m_searchCache, m_searchNew, HistoryRecord(record));
    add(m_recent, m_recentNew, std::move(record));
}

int KHistoryStore::Insert(std::string_view link, std::string_view date, std::string_view title,
                          std::string_view content, uint64_t sourceId) {
    if (!m_opened || !m_db.IsOpen()) return NotOpened("Insert");
    SqliteStatement& stmt = m_stmts->insert;
    if (!stmt.IsPrepared() && !stmt.Prepare(m_db, kInsert)) return Failed("Insert");
    bool inTransaction = !m_db.InAutocommit();
    bool bound = stmt.BindText(1, title) && (link.empty() ? stmt.BindNull(2) : stmt.BindText(2, link)) &&
                 (content.empty() ? stmt.BindNull(3) : stmt.BindText(3, content)) && stmt.BindText(4, date) &&
                 stmt.BindInt64(5, static_cast<int64_t>(sourceId));
    bool done = bound && stmt.Step() == StepResult::Done;
    stmt.Reset();
    if (!done) {
        Report("Insert");
        // A full disk or an I/O error can roll back the caller's whole transaction, taking
        // the rows already cached with it.
        if (inTransaction && m_db.InAutocommit()) CheckCachesAgainstFile();
        return kHistoryFailed;
    }
    HistoryRecord record;
    record.id = m_db.LastInsertRowId();
    record.date = FromUtf8(date);
    record.title = FromUtf8(title);
    if (!link.empty()) record.link = FromUtf8(link);
    if (!content.empty()) record.content = FromUtf8(content);
    record.sourceId = sourceId;
    ++m_total;
    AddToCaches(std::move(record), true);
    return kHistoryOk;
}

int KHistoryStore::GetPage(int page, int& flags, const HistoryRecordSink& sink, int force) {
    flags = 0;
    if (!m_opened) return kHistoryNotOpened;
    if (page < 0) page = 0;
    bool search = !m_searchText.empty();
    const std::deque<HistoryRecord>& cache = search ? m_searchCache : m_recent;
    int fresh = search ? m_searchNew : m_recentNew;
    int result = kHistoryOk;

    if (m_currentPage == 0 && page == 0 && !(force & 1) && fresh < kPageSize) {
        // Live update: the list still shows page 0; put the new records on top of it.
        for (int i = fresh - 1; i >= 0; --i) sink(cache[static_cast<size_t>(i)], kInsertTop);
        // Without a search the total says whether anything lies beyond the page; a search
        // only knows what its last full load found and what the new records pushed out.
        bool noOlder = search ? (m_firstPageNoOlder && m_firstPageShown + fresh <= kPageSize) : m_total <= kPageSize;
        m_firstPageShown = std::min(kPageSize, m_firstPageShown + fresh);
        m_firstPageNoOlder = noOlder;
        flags = (noOlder ? kNoOlder : 0) | kFirstPage;
    } else {
        bool older = false;
        int shown = 0;
        result = FillFromScratch(static_cast<int64_t>(page) * kPageSize, cache, sink, older, shown);
        if (!older) flags |= kNoOlder;
        if (page == 0) {
            flags |= kFirstPage;
            m_firstPageShown = shown;
            m_firstPageNoOlder = !older;
        }
    }
    m_currentPage = page;
    m_recentNew = 0;
    m_searchNew = 0;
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
    SqliteStatement& stmt = m_stmts->page;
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
    m_searchCache.clear();
    m_searchNew = 0;
    m_searchWatchIds.clear();
    // The page statements carry the filter in their text.
    m_stmts->page.Finalize();
    m_stmts->older.Finalize();
    if (text.empty()) {
        m_filter.clear();
        m_searchText.clear();
        m_searchLower.clear();
        m_searchPattern.clear();
        return kHistoryOk;
    }
    m_searchText = std::u16string(text);
    m_searchLower = text::Lower(text);
    m_searchPattern = LikePattern(text::Utf16ToUtf8(text));
    m_filter = std::string(kSearchFilter);
    // Messages of the watches named like the text match too; the ids go in as numbers.
    std::string ids;
    if (m_watches) {
        m_watches->ForEachWatch([&](uint64_t id, std::u16string_view name) {
            if (!Contains(text::Lower(name), m_searchLower)) return;
            m_searchWatchIds.insert(id);
            if (!ids.empty()) ids += ',';
            ids += std::to_string(static_cast<int64_t>(id));
        });
    }
    if (!ids.empty()) m_filter += " OR idFrom IN (" + ids + ")";
    return kHistoryOk;
}

int KHistoryStore::DeleteItems(std::span<const int64_t> ids, int64_t anchor, int& flags,
                               const HistoryRecordSink& sink) {
    flags = kNoOlder;
    if (!m_opened || !m_db.IsOpen()) return NotOpened("DeleteItems");
    // All or nothing: a failure half way must not leave the caches out of step with the file.
    if (!m_db.Exec("SAVEPOINT history_delete;")) return Failed("DeleteItems");
    int64_t deleted = 0;
    bool ok = true;
    for (size_t start = 0; ok && start < ids.size(); start += kDeleteChunk) {
        size_t count = std::min(kDeleteChunk, ids.size() - start);
        std::string sql = "DELETE FROM history WHERE id IN (?";
        for (size_t i = 1; i < count; ++i) sql += ",?";
        sql += ");";
        SqliteStatement stmt;
        ok = stmt.Prepare(m_db, sql);
        for (size_t i = 0; ok && i < count; ++i) ok = stmt.BindInt64(static_cast<int>(i) + 1, ids[start + i]);
        ok = ok && stmt.Step() == StepResult::Done;
        if (ok) deleted += m_db.Changes();
    }
    if (ok) ok = m_db.Exec("RELEASE history_delete;");
    if (!ok) {
        Report("DeleteItems");
        SqliteError error = m_db.LastError();
        m_db.Exec("ROLLBACK TO history_delete; RELEASE history_delete;");
        m_db.Fail(error.code, error.message);
        return kHistoryFailed;
    }

    std::unordered_set<int64_t> gone(ids.begin(), ids.end());
    auto drop = [&gone](std::deque<HistoryRecord>& cache, int& newCount) {
        std::erase_if(cache, [&gone](const HistoryRecord& r) { return gone.count(r.id) != 0; });
        newCount = std::min(newCount, static_cast<int>(cache.size()));
    };
    drop(m_recent, m_recentNew);
    // The search cache loses them too, or a deleted message would come back on a search page.
    drop(m_searchCache, m_searchNew);
    m_total = std::max<int64_t>(0, m_total - deleted);

    const int64_t n = static_cast<int64_t>(ids.size());
    SqliteStatement& stmt = m_stmts->older;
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
    if (m_currentPage == 0) {
        m_firstPageShown = static_cast<int>(std::min<int64_t>(
            kPageSize, std::max<int64_t>(0, m_firstPageShown - n) + appended));
        m_firstPageNoOlder = (flags & kNoOlder) != 0;
    }
    if (step == StepResult::Error) return Failed("DeleteItems");
    return kHistoryOk;
}

int KHistoryStore::DeleteAll() {
    if (!m_opened || !m_db.IsOpen()) return NotOpened("DeleteAll");
    if (!m_db.Exec(kDeleteAll)) return Failed("DeleteAll");
    m_recent.clear();
    m_searchCache.clear();
    m_recentNew = m_searchNew = 0;
    m_total = 0;
    m_firstPageShown = 0;
    m_firstPageNoOlder = true;
    return kHistoryOk;
}

int64_t KHistoryStore::Execute(std::string_view sql) {
    if (!m_db.IsOpen()) {
        NotOpened("Execute");
        return -1;
    }
    // Counted over the whole text, so a statement that changes nothing (a commit) gives 0.
    int64_t before = m_db.TotalChanges();
    bool ok = m_db.Exec(sql);
    int64_t changed = ok ? m_db.TotalChanges() - before : -1;
    if (!ok) Report("Execute");
    // A commit, a rollback or a statement of the caller's own may leave the file with rows
    // the caches do not know, or without rows they hold.
    if (m_db.InAutocommit()) CheckCachesAgainstFile();
    return changed;
}

int KHistoryStore::SaveLastId(uint64_t id) {
    if (!m_opened || !m_db.IsOpen()) return NotOpened("SaveLastId");
    if (!m_db.Exec(kCreateReceived)) return Failed("SaveLastId");
    SqliteStatement stmt;
    if (!stmt.Prepare(m_db, kSaveLastId) || !stmt.BindText(1, std::to_string(id)) ||
        stmt.Step() != StepResult::Done)
        return Failed("SaveLastId");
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
    if (!m_opened || !m_db.IsOpen()) return NotOpened("MarkRead");
    SqliteStatement& stmt = m_stmts->markRead;
    if (!stmt.IsPrepared() && !stmt.Prepare(m_db, kMarkRead)) return Failed("MarkRead");
    ResetGuard reset(stmt);
    if (!stmt.BindInt64(1, id) || stmt.Step() != StepResult::Done) return Failed("MarkRead");
    for (auto* cache : {&m_recent, &m_searchCache})
        for (HistoryRecord& record : *cache)
            if (record.id == id) record.hasRead = 1;
    return kHistoryOk;
}

void KHistoryStore::CheckCachesAgainstFile() {
    if (!m_opened) return;
    // The recent cache is always the newest rows of the file, so its first id is the file's
    // largest one; anything else means the file changed behind the caches.
    SqliteStatement& stmt = m_stmts->newestId;
    if (!stmt.IsPrepared() && !stmt.Prepare(m_db, "SELECT max(id) FROM history;")) return;
    std::optional<int64_t> newest;
    {
        ResetGuard reset(stmt);
        if (stmt.Step() != StepResult::Row) return;
        if (stmt.ColumnType(0) != SQLITE_NULL) newest = stmt.ColumnInt64(0);
    }
    std::optional<int64_t> cached;
    if (!m_recent.empty()) cached = m_recent.front().id;
    if (newest != cached) ResyncCaches();
}

void KHistoryStore::ResyncCaches() {
    SqliteStatement count;
    if (count.Prepare(m_db, kCount) && count.Step() == StepResult::Row) m_total = count.ColumnInt64(0);
    int fresh = m_recentNew;
    LoadRecentCache();
    m_recentNew = std::min(fresh, static_cast<int>(m_recent.size()));
    // Rolled-back rows are the newest ones; whatever the search cached beyond the file's
    // newest row is gone from the file.
    int64_t newest = m_recent.empty() ? 0 : m_recent.front().id;
    std::erase_if(m_searchCache, [newest](const HistoryRecord& r) { return r.id > newest; });
    m_searchNew = std::min(m_searchNew, static_cast<int>(m_searchCache.size()));
}

}  // namespace lintara::watches
