#pragma once
// The history database's fixed statements, limits and the texts the store reports with.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lintara::watches::history {

// Files written by earlier versions hold exactly this table and these indexes, so the
// statements stay byte for byte as they are: opening an existing file relies on their
// "already exists" failure.
inline constexpr std::string_view kCreateTable =
    "CREATE TABLE history(id INTEGER PRIMARY KEY AUTOINCREMENT,title TEXT,link TEXT,content TEXT,"
    "hasread BOOLEAN,date DATE,hash UNSIGNED BIG INT,idFrom UNSIGNED BIG INT);";
inline constexpr std::string_view kCreateIndexes =
    "CREATE INDEX dateIndex on history(date);CREATE INDEX idFromIndex on history(idFrom);";
inline constexpr std::string_view kAlreadyExists = "already exists";

inline constexpr std::string_view kCount = "select count(*) from history;";
inline constexpr std::string_view kLastMessageTimes =
    "select idFrom,max(date) from history group by idFrom order by date desc;";
inline constexpr std::string_view kInsert =
    "insert into history (title,link,content,hasread,date,idfrom ) values (?1,?2,?3,'0',?4,?5);";
inline constexpr std::string_view kDeleteAll = "DELETE FROM history";
inline constexpr std::string_view kMarkRead = "UPDATE history SET hasread='1' WHERE id=?1;";

// The newest pushed-message id whose messages the file holds, written in the transaction that
// stores them, so a client that ends between that commit and saving its settings still knows
// what it has. Its own table: files of earlier versions are left as they are until then.
inline constexpr std::string_view kCreateReceived =
    "CREATE TABLE IF NOT EXISTS received(name TEXT PRIMARY KEY,value TEXT);";
// Only upwards. The values are decimal digits without leading zeros, so the longer one is the
// larger, and of two as long the one that sorts later.
inline constexpr std::string_view kSaveLastId =
    "INSERT INTO received(name,value) VALUES('lastId',?1) ON CONFLICT(name) DO UPDATE SET value=excluded.value"
    " WHERE length(excluded.value)>length(value) OR (length(excluded.value)=length(value) AND excluded.value>value);";
inline constexpr std::string_view kReadLastId = "SELECT value FROM received WHERE name='lastId';";

// Page queries: ?2 is the offset (or the anchor id), ?3 the row count; ?1 is the search
// pattern inside the filter.
inline constexpr std::string_view kColumns = "SELECT id,title,link,content,hasread,date,hash,idFrom FROM history ";
inline constexpr std::string_view kPageTail = " ORDER BY id DESC limit ?2,?3;";
inline constexpr std::string_view kOlderTail = " ORDER BY id DESC limit 0,?3;";
// The search matches the text literally: '\' escapes the LIKE wildcards it may hold.
inline constexpr std::string_view kSearchFilter = "title LIKE ?1 ESCAPE '\\' OR link LIKE ?1 ESCAPE '\\'";

// Column order of every page query.
enum Column { kId = 0, kTitle, kLink, kContent, kHasRead, kDate, kHash, kIdFrom };

inline constexpr std::string_view kDatabaseFolder = "data/users";
inline constexpr std::string_view kDatabaseFile = "history.dat";
inline constexpr int kDefaultBusyTimeoutMs = 60000;
inline constexpr std::string_view kDateScan = "%4d-%2d-%2d %2d:%2d:%2d";

inline constexpr size_t kCacheLimit = 201;
inline constexpr int kPageSize = 50;
// Ids per DELETE statement, well below SQLite's limit on bound parameters.
inline constexpr size_t kDeleteChunk = 500;

// Log line for a failed statement: the store's operation, SQLite's code and message.
inline constexpr std::string_view kErrorLog = "历史记录数据库出错(%s): %d %s";

}  // namespace lintara::watches::history
