#pragma once
// Thin RAII layer over SQLite: one connection, prepared statements with bound values, and a
// transaction guard that rolls back unless committed. Failures are reported by return value;
// the service turns them into an error answer and keeps serving.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lintara::service {

class SqliteDb {
public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    bool Open(const std::string& path, std::string* error);
    bool Exec(std::string_view sql, std::string* error = nullptr);
    int64_t LastInsertId() const;
    int Changes() const;
    std::string ErrorText() const;
    sqlite3* Handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(SqliteDb& db, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return stmt_ != nullptr; }
    // Binds are 1-based as in SQLite; each returns *this so calls chain.
    Statement& Bind(int index, int64_t value);
    Statement& Bind(int index, std::string_view text);
    Statement& BindBlob(int index, std::string_view bytes);
    Statement& BindDouble(int index, double value);
    Statement& BindNull(int index);

    // true while a row is available; false at the end or on failure (see Failed()).
    bool Step();
    // Runs a statement that returns no rows; true on success.
    bool Run();
    bool Failed() const { return failed_; }

    int64_t Int(int column) const;
    double Double(int column) const;
    std::string Text(int column) const;  // text or blob bytes
    bool IsNull(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool failed_ = false;
};

class Transaction {
public:
    explicit Transaction(SqliteDb& db);
    ~Transaction();
    bool Commit();

private:
    SqliteDb& db_;
    bool open_ = false;
};

}  // namespace lintara::service
