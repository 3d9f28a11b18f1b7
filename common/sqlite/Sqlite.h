#pragma once
// The one small RAII layer over SQLite that the client's history store and kserver's store
// share: one owner for the connection, one for each prepared statement, and a transaction
// guard that rolls back unless committed. Failures never throw; they return false and leave
// SQLite's code and message in the connection's last error, so each store decides what a
// failure means (the history store reports it with the code, kserver answers with an error
// and keeps serving). A connection and its statements are used by one thread at a time.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace lintara::sqlite {

struct SqliteError {
    int code = SQLITE_OK;
    std::string message;
};

class SqliteDatabase {
public:
    // The error of any call made while there is no connection.
    static constexpr std::string_view kNotOpen = "Database not open";

    SqliteDatabase() = default;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // Opens read-write, creating the file when missing. On failure the connection stays
    // closed and the error tells why.
    bool Open(const std::string& path, int busyTimeoutMs);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    // Runs every statement of the text, as sqlite3_exec does.
    bool Exec(std::string_view sql);

    int64_t Changes() const;
    // Rows changed by every statement since the connection opened.
    int64_t TotalChanges() const;
    int64_t LastInsertRowId() const;
    // False while an explicit transaction is open on this connection.
    bool InAutocommit() const;

    const SqliteError& LastError() const { return m_error; }
    // Records a failure of the last call on this connection (or `message` when given).
    bool Fail(int code, std::string_view message = {});
    void ClearError() { m_error = {}; }

    sqlite3* Handle() const { return m_db.get(); }

private:
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    std::unique_ptr<sqlite3, Closer> m_db;
    SqliteError m_error;
};

// Bytes bound as a BLOB (a text bind would not compare equal to a stored blob).
struct Blob {
    std::string_view bytes;
};

class SqliteStatement {
public:
    enum class StepResult { Row, Done, Error };

    SqliteStatement() = default;
    // Prepares at once; a failure shows in Failed() and the connection's error.
    SqliteStatement(SqliteDatabase& db, std::string_view sql) { Prepare(db, sql); }

    // Compiles the first statement of `sql`; false (and the connection's error) on failure.
    bool Prepare(SqliteDatabase& db, std::string_view sql);
    bool IsPrepared() const { return m_stmt != nullptr; }
    void Finalize() { m_stmt.reset(); m_db = nullptr; }

    // Parameters are numbered from 1, as in SQL ("?1").
    bool BindText(int index, std::string_view text);
    bool BindBlob(int index, std::string_view bytes);
    bool BindInt64(int index, int64_t value);
    bool BindDouble(int index, double value);
    bool BindNull(int index);
    // Binds the values to the parameters 1, 2, ... in order: integers, texts, Blob, double.
    template <class... Values>
    bool BindAll(const Values&... values) {
        int index = 0;
        return (BindOne(++index, values) && ...);
    }

    StepResult Step();
    // One step of a statement that returns no rows: true when it ran to its end.
    bool Run() { return Step() == StepResult::Done; }
    // One step that should give a row: true when it did.
    bool NextRow() { return Step() == StepResult::Row; }
    // A prepare, a bind or a step of this statement failed.
    bool Failed() const { return m_failed; }
    // Ready to run again with fresh parameters.
    void Reset();

    int ColumnType(int column) const { return sqlite3_column_type(m_stmt.get(), column); }
    bool ColumnIsNull(int column) const { return ColumnType(column) == SQLITE_NULL; }
    int64_t ColumnInt64(int column) const { return sqlite3_column_int64(m_stmt.get(), column); }
    double ColumnDouble(int column) const { return sqlite3_column_double(m_stmt.get(), column); }
    // The column's text, or nothing when it is NULL.
    std::optional<std::string_view> ColumnText(int column) const;
    // The column's bytes (text or blob) as a string; empty for NULL.
    std::string ColumnBytes(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    bool Check(int rc);
    template <class T>
    bool BindOne(int index, const T& value) {
        if constexpr (std::is_same_v<T, Blob>) return BindBlob(index, value.bytes);
        else if constexpr (std::is_same_v<T, double>) return BindDouble(index, value);
        else if constexpr (std::is_integral_v<T>) return BindInt64(index, static_cast<int64_t>(value));
        else return BindText(index, std::string_view(value));
    }

    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
    SqliteDatabase* m_db = nullptr;
    bool m_failed = false;      // anything failed since the last Prepare or Reset
    bool m_bindFailed = false;  // a bind failed since then
};

// Statements compiled once per connection and used again: a statement run at every request
// then costs its compile only the first time. Used only by the connection's user (one thread
// at a time), and destroyed before the connection.
class StatementCache {
public:
    explicit StatementCache(SqliteDatabase& db) : m_db(db) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

private:
    friend class CachedStatement;
    SqliteDatabase& m_db;
    std::unordered_map<std::string, SqliteStatement> m_idle;
};

// A statement of the cache, ready for binding, for one use: it is taken out while in use (the
// same text used again meanwhile, by a helper say, compiles a statement of its own) and goes
// back reset, its bindings cleared, so it never holds a read open past its use.
class CachedStatement : public SqliteStatement {
public:
    CachedStatement(StatementCache& cache, std::string_view sql);
    ~CachedStatement();
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;

private:
    StatementCache& m_cache;
    std::string m_sql;
};

// An immediate transaction that rolls back unless Commit succeeds.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteDatabase& db) : m_db(db), m_open(db.Exec("BEGIN IMMEDIATE")) {}
    ~SqliteTransaction() {
        if (m_open) m_db.Exec("ROLLBACK");
    }
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    bool Open() const { return m_open; }
    bool Commit() {
        if (!m_open) return false;
        m_open = false;
        return m_db.Exec("COMMIT");
    }

private:
    SqliteDatabase& m_db;
    bool m_open;
};

}  // namespace lintara::sqlite
