/*
 * Wraps one SQLite connection in RAII types. SqliteDb opens and owns the handle. Statement
 * compiles SQL on that handle, binds values and steps through rows. Transaction wraps work in
 * BEGIN IMMEDIATE and COMMIT, and rolls back on destruction unless committed. Nothing throws:
 * Statement keeps a sticky failed_ flag, so a chain of binds followed by Step or Run reports any
 * earlier failure at the end. Transaction holds a reference to its SqliteDb, so the connection
 * must outlive it.
 */
#include "service/SqliteDb.h"

namespace lintara::service {

SqliteDb::~SqliteDb() {
    if (db_) sqlite3_close_v2(db_);
}

bool SqliteDb::Open(const std::string& path, std::string* error) {
    // FULLMUTEX opens the connection in serialized mode, so one handle may be shared across
    // threads; CREATE makes the file if it is absent.
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and that handle carries the
        // detailed message; with no handle only the generic text for the code is available.
        if (error) *error = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return false;
    }
    // A locked database is retried for up to 5000 ms before a call reports SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    return true;
}

bool SqliteDb::Exec(std::string_view sql, std::string* error) {
    // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise, so the
    // text is copied first.
    std::string text(sql);
    char* message = nullptr;
    // Every statement in the text runs in turn; the first failure stops the rest and allocates
    // message, which sqlite3_free releases below.
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK && error) *error = message ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return rc == SQLITE_OK;
}

int64_t SqliteDb::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }
int SqliteDb::Changes() const { return sqlite3_changes(db_); }
std::string SqliteDb::ErrorText() const { return db_ ? sqlite3_errmsg(db_) : "no database"; }

Statement::Statement(SqliteDb& db, std::string_view sql) {
    // The explicit length lets an unterminated view be compiled; only its first statement is
    // prepared, since the tail is discarded.
    if (sqlite3_prepare_v2(db.Handle(), sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        failed_ = true;
    }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::Bind(int index, int64_t value) {
    if (stmt_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) failed_ = true;
    return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may be gone before Step
    // runs.
    if (stmt_ && sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT) != SQLITE_OK)
        failed_ = true;
    return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
    if (stmt_ && sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                                   SQLITE_TRANSIENT) != SQLITE_OK)
        failed_ = true;
    return *this;
}

Statement& Statement::BindDouble(int index, double value) {
    if (stmt_ && sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) failed_ = true;
    return *this;
}

Statement& Statement::BindNull(int index) {
    if (stmt_ && sqlite3_bind_null(stmt_, index) != SQLITE_OK) failed_ = true;
    return *this;
}

bool Statement::Step() {
    // Once any bind or step has failed, every later Step returns false without touching SQLite.
    if (!stmt_ || failed_) return false;
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // SQLITE_DONE ends the rows normally and leaves failed_ clear; any other code marks the
    // statement failed.
    if (rc != SQLITE_DONE) failed_ = true;
    return false;
}

bool Statement::Run() {
    // A statement that yields a row still counts as success here, because only failed_ is checked.
    Step();
    return !failed_;
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::Double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::Text(int column) const {
    // The blob accessor returns the raw bytes, so text that contains NULs survives. A NULL column
    // gives an empty string, the same as an empty value; IsNull tells the two apart.
    const void* bytes = sqlite3_column_blob(stmt_, column);
    int n = sqlite3_column_bytes(stmt_, column);
    return bytes ? std::string(static_cast<const char*>(bytes), static_cast<size_t>(n)) : std::string();
}

bool Statement::IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

// IMMEDIATE takes the write lock at BEGIN, so contention shows up here, under the busy timeout,
// rather than at the first write. open_ stays false if BEGIN fails.
Transaction::Transaction(SqliteDb& db) : db_(db) { open_ = db_.Exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    if (open_) db_.Exec("ROLLBACK");
}

bool Transaction::Commit() {
    if (!open_) return false;
    // open_ is cleared before COMMIT runs, so the destructor sends no ROLLBACK after a commit
    // attempt, whatever its result.
    open_ = false;
    return db_.Exec("COMMIT");
}

}  // namespace lintara::service
