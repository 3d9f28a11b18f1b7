/*
 * Wraps SQLite's C calls so that each failure becomes a false return, with its code and message
 * stored in the SqliteDatabase's last error. A statement keeps a pointer to the connection it was
 * prepared on and reports every bind and step failure there through Fail. A failed bind also stops
 * Step from running the statement. CachedStatement moves a compiled statement out of the cache's
 * idle map when it is made and moves it back, reset, when it is destroyed.
 */
#include "common/sqlite/Sqlite.h"

namespace lintara::sqlite {

// Any earlier connection is closed first, so a failed Open leaves the object closed rather than
// still on the old file.
bool SqliteDatabase::Open(const std::string& path, int busyTimeoutMs) {
    Close();
    ClearError();
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // sqlite3_open_v2 hands out a connection even on failure, only to carry the message.
    std::unique_ptr<sqlite3, Closer> db(raw);
    // On this early return the unique_ptr closes the half-made connection; when SQLite gave no
    // handle at all, the message comes from the code alone.
    if (rc != SQLITE_OK) {
        m_error.code = rc;
        m_error.message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return false;
    }
    // Plain result codes are kept, so LastError().code holds values such as SQLITE_BUSY rather
    // than their extended forms.
    sqlite3_extended_result_codes(raw, 0);
    // A locked database makes a call wait up to busyTimeoutMs before it fails with SQLITE_BUSY.
    sqlite3_busy_timeout(raw, busyTimeoutMs);
    m_db = std::move(db);
    return true;
}

void SqliteDatabase::Close() { m_db.reset(); }

bool SqliteDatabase::Exec(std::string_view sql) {
    if (!m_db) return Fail(SQLITE_MISUSE, kNotOpen);
    std::string text(sql);  // sqlite3_exec wants a terminated string
    char* message = nullptr;
    int rc = sqlite3_exec(m_db.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    m_error.code = rc;
    // sqlite3_exec allocates the message, so it is copied and then freed; an error without text
    // leaves the message empty.
    m_error.message = message ? message : "";
    sqlite3_free(message);
    return false;
}

int64_t SqliteDatabase::Changes() const { return m_db ? sqlite3_changes64(m_db.get()) : 0; }

int64_t SqliteDatabase::TotalChanges() const { return m_db ? sqlite3_total_changes64(m_db.get()) : 0; }

int64_t SqliteDatabase::LastInsertRowId() const {
    return m_db ? sqlite3_last_insert_rowid(m_db.get()) : 0;
}

// Without a connection there can be no open transaction, so this reports autocommit.
bool SqliteDatabase::InAutocommit() const { return !m_db || sqlite3_get_autocommit(m_db.get()) != 0; }

// Always returns false, so callers can write `return db.Fail(rc)`. With no message given it reads
// the connection's current SQLite message, which must happen before another call on the connection
// replaces it.
bool SqliteDatabase::Fail(int code, std::string_view message) {
    m_error.code = code;
    if (!message.empty())
        m_error.message = std::string(message);
    else
        m_error.message = m_db ? sqlite3_errmsg(m_db.get()) : std::string(kNotOpen);
    return false;
}

bool SqliteStatement::Prepare(SqliteDatabase& db, std::string_view sql) {
    Finalize();
    // Set before any early return, so a statement whose prepare failed shows Failed(); it is
    // cleared only once the prepare succeeds.
    m_failed = true;
    if (!db.IsOpen()) return db.Fail(SQLITE_MISUSE, SqliteDatabase::kNotOpen);
    sqlite3_stmt* raw = nullptr;
    // Passing the size means the view needs no terminator; text after the first statement is
    // ignored, because no tail pointer is asked for.
    int rc = sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        return db.Fail(rc);
    }
    m_stmt.reset(raw);
    m_db = &db;
    m_failed = m_bindFailed = false;
    return true;
}

// Setting both flags makes later Step calls refuse to run. A statement never prepared has no
// connection, so it returns false without recording anything.
bool SqliteStatement::Check(int rc) {
    if (rc == SQLITE_OK) return true;
    m_failed = m_bindFailed = true;
    return m_db ? m_db->Fail(rc) : false;
}

bool SqliteStatement::BindText(int index, std::string_view text) {
    if (!m_stmt) return Check(SQLITE_MISUSE);
    // An empty view may carry a null pointer, which SQLite would store as NULL.
    const char* data = text.data() ? text.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need not outlive the call.
    return Check(sqlite3_bind_text(m_stmt.get(), index, data, static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

bool SqliteStatement::BindBlob(int index, std::string_view bytes) {
    if (!m_stmt) return Check(SQLITE_MISUSE);
    // A zero-length blob, not NULL, for empty bytes.
    const char* data = bytes.data() ? bytes.data() : "";
    return Check(sqlite3_bind_blob(m_stmt.get(), index, data, static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
}

bool SqliteStatement::BindInt64(int index, int64_t value) {
    if (!m_stmt) return Check(SQLITE_MISUSE);
    return Check(sqlite3_bind_int64(m_stmt.get(), index, value));
}

bool SqliteStatement::BindDouble(int index, double value) {
    if (!m_stmt) return Check(SQLITE_MISUSE);
    return Check(sqlite3_bind_double(m_stmt.get(), index, value));
}

bool SqliteStatement::BindNull(int index) {
    if (!m_stmt) return Check(SQLITE_MISUSE);
    return Check(sqlite3_bind_null(m_stmt.get(), index));
}

SqliteStatement::StepResult SqliteStatement::Step() {
    // A statement whose binding failed does not run on half its values.
    if (!m_stmt || m_bindFailed) return StepResult::Error;
    int rc = sqlite3_step(m_stmt.get());
    if (rc == SQLITE_ROW) return StepResult::Row;
    if (rc == SQLITE_DONE) return StepResult::Done;
    m_failed = true;
    // m_db is set whenever m_stmt is, by Prepare or by the move out of the cache.
    m_db->Fail(rc);
    return StepResult::Error;
}

void SqliteStatement::Reset() {
    // The result of reset repeats the last step's error, which Step already reported.
    sqlite3_reset(m_stmt.get());
    sqlite3_clear_bindings(m_stmt.get());
    // After the reset both flags clear for a prepared statement; for an empty one they stay true.
    m_failed = m_bindFailed = m_stmt == nullptr;
}

// The idle statement is taken out of the map, so another CachedStatement with the same text, made
// while this one lives, finds none and prepares its own.
CachedStatement::CachedStatement(StatementCache& cache, std::string_view sql) : m_cache(cache), m_sql(sql) {
    if (auto node = cache.m_idle.extract(m_sql)) {
        SqliteStatement::operator=(std::move(node.mapped()));
        return;
    }
    // A failed prepare shows in Failed() and the connection's error, and the destructor then puts
    // nothing back.
    Prepare(cache.m_db, sql);
}

CachedStatement::~CachedStatement() {
    if (!IsPrepared()) return;
    Reset();
    // try_emplace moves nothing when a statement of the same text was returned first; this one
    // then stays in the base and is finalized.
    m_cache.m_idle.try_emplace(std::move(m_sql), std::move(static_cast<SqliteStatement&>(*this)));
}

// The view points into SQLite's own buffer and lasts only until the next step, reset or finalize.
// The type is checked first, because reading the text would turn NULL into an empty string.
std::optional<std::string_view> SqliteStatement::ColumnText(int column) const {
    if (sqlite3_column_type(m_stmt.get(), column) == SQLITE_NULL) return std::nullopt;
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), column));
    int size = sqlite3_column_bytes(m_stmt.get(), column);
    return std::string_view(text ? text : "", static_cast<size_t>(size));
}

std::string SqliteStatement::ColumnBytes(int column) const {
    // The blob is fetched before its size, as SQLite requires; a NULL or empty blob gives a null
    // pointer and so an empty string.
    const void* bytes = sqlite3_column_blob(m_stmt.get(), column);
    int size = sqlite3_column_bytes(m_stmt.get(), column);
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(size)) : std::string();
}

}  // namespace lintara::sqlite
