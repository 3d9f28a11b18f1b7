#pragma once
// `kserver --migrate-to postgresql://…`: moves an embedded SQLite store into an empty
// PostgreSQL database (already brought to this kserver's schema by PgStore::Open). Every
// row is copied with its id in one transaction, so a failure leaves the database empty; the
// sequences are moved past the copied ids, so new accounts, watches and packets continue the
// numbering and every client's lastId stays valid.

#include <string>

namespace lintara::kserver {

class PgStore;
class SqliteStore;

// false with the reason (the target is not empty, a row was refused); on success *report
// says how many rows of each table moved.
bool MoveToPostgres(SqliteStore& from, PgStore& to, std::string* report, std::string* error);

}  // namespace lintara::kserver
