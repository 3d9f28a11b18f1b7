#pragma once
// The history store's names for the one SQLite layer that the client and kserver share
// (common/sqlite/Sqlite.h): connection and statement owners whose failures leave SQLite's code
// and message in the connection's last error.

#include "common/sqlite/Sqlite.h"

namespace lintara::watches {

using sqlite::SqliteDatabase;
using sqlite::SqliteError;
using sqlite::SqliteStatement;
using sqlite::SqliteTransaction;

}  // namespace lintara::watches
