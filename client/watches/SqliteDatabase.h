#pragma once
// A small RAII layer over SQLite: one owner for the connection, one for each prepared
// statement. Failures never throw; they return false and leave SQLite's code and message in
// the connection's last error, so the store can decide what a failure means.

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lintara::watches {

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

class SqliteStatement {
public:
    enum class StepResult { Row, Done, Error };

    SqliteStatement() = default;

    // Compiles the first statement of `sql`; false (and the connection's error) on failure.
    bool Prepare(SqliteDatabase& db, std::string_view sql);
    bool IsPrepared() const { return m_stmt != nullptr; }
    void Finalize() { m_stmt.reset(); m_db = nullptr; }

    // Parameters are numbered from 1, as in SQL ("?1").
    bool BindText(int index, std::string_view text);
    bool BindInt64(int index, int64_t value);
    bool BindNull(int index);

    StepResult Step();
    // Ready to run again with fresh parameters.
    void Reset();

    int ColumnType(int column) const { return sqlite3_column_type(m_stmt.get(), column); }
    int64_t ColumnInt64(int column) const { return sqlite3_column_int64(m_stmt.get(), column); }
    double ColumnDouble(int column) const { return sqlite3_column_double(m_stmt.get(), column); }
    // The column's text, or nothing when it is NULL.
    std::optional<std::string_view> ColumnText(int column) const;

private:
    struct Finalizer {
        void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
    };
    bool Check(int rc);

    std::unique_ptr<sqlite3_stmt, Finalizer> m_stmt;
    SqliteDatabase* m_db = nullptr;
};

}  // namespace lintara::watches
