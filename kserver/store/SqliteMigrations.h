#pragma once
// The SQLite engine's schema, one step per entry: a database at version N (PRAGMA
// user_version) is brought forward by the entries after N, each in its own transaction.
// Never change an entry that has shipped; add one.

namespace lintara::kserver {

inline constexpr const char* kSqliteMigrations[] = {
    // 1: the first schema.
    "CREATE TABLE accounts ("
    " id INTEGER PRIMARY KEY, name TEXT UNIQUE, email TEXT NOT NULL DEFAULT '',"
    " phone TEXT NOT NULL DEFAULT '', balance_cents INTEGER NOT NULL DEFAULT 0,"
    " li INTEGER NOT NULL, lii_start INTEGER NOT NULL, lii_days INTEGER NOT NULL DEFAULT 0,"
    " lii_count INTEGER NOT NULL DEFAULT 0, lip REAL NOT NULL, smsp REAL NOT NULL, lio INTEGER NOT NULL,"
    " check_token TEXT NOT NULL DEFAULT '', login_addr TEXT NOT NULL DEFAULT '',"
    " login_gen INTEGER NOT NULL DEFAULT 0, push_from INTEGER NOT NULL DEFAULT 0,"
    " pass_salt BLOB NOT NULL, pass_hash BLOB NOT NULL, created INTEGER NOT NULL);"
    "CREATE TABLE watches ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL REFERENCES accounts(id),"
    " name TEXT NOT NULL, display_url TEXT NOT NULL, index_url TEXT NOT NULL, shortcut TEXT NOT NULL,"
    " path_cipher BLOB NOT NULL, path_plain BLOB NOT NULL, addition_plain BLOB NOT NULL,"
    " path_hash INTEGER NOT NULL, state INTEGER NOT NULL DEFAULT 0,"
    " recommended INTEGER NOT NULL DEFAULT 0, created INTEGER NOT NULL);"
    "CREATE INDEX watches_user ON watches(user_id);"
    "CREATE INDEX watches_path ON watches(path_plain);"
    "CREATE TABLE packets ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL, type INTEGER NOT NULL,"
    " body BLOB NOT NULL, created INTEGER NOT NULL);"
    "CREATE INDEX packets_user ON packets(user_id, id);"
    "CREATE TABLE sms_codes ("
    " user_id INTEGER PRIMARY KEY, phone TEXT NOT NULL, code TEXT NOT NULL,"
    " expires INTEGER NOT NULL, attempts INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE crash_reports ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, user_id INTEGER NOT NULL, body BLOB NOT NULL,"
    " created INTEGER NOT NULL);"
    "CREATE TABLE feedback ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL, created INTEGER NOT NULL);",
    // 2: watches switched off because the account holds more than its limit.
    "ALTER TABLE watches ADD COLUMN over_quota INTEGER NOT NULL DEFAULT 0;",
    // 3: the newest lastId a login of the account has reported as stored by its client.
    "ALTER TABLE accounts ADD COLUMN push_acked INTEGER NOT NULL DEFAULT 0;",
    // 4: what the page checker knows of each watched path: whether its first check has
    // recorded the links, since when it fails, whether that switched its watches off, and
    // every link seen there.
    "CREATE TABLE checked_paths ("
    " path_plain BLOB PRIMARY KEY, recorded INTEGER NOT NULL DEFAULT 0,"
    " failing_since INTEGER NOT NULL DEFAULT 0, switched_off INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE path_links ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT, path_plain BLOB NOT NULL, href TEXT NOT NULL,"
    " title TEXT NOT NULL, seen INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX path_links_href ON path_links(path_plain, href);"
    "CREATE INDEX path_links_title ON path_links(path_plain, title);",
    // 5: which check of its path last saw each link, so that a link the page still shows is
    // never forgotten (and never taken for new again) however long the page is.
    "ALTER TABLE checked_paths ADD COLUMN checks INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE path_links ADD COLUMN last_check INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX path_links_check ON path_links(path_plain, last_check);",
    // 6: each account's feed token, found by its SHA-256.
    "CREATE TABLE feed_tokens ("
    " user_id INTEGER PRIMARY KEY, token TEXT NOT NULL, token_key BLOB NOT NULL UNIQUE, created INTEGER NOT NULL);",
    // 7: passwords as Argon2id strings (older rows keep salt and SHA-256 until their next
    // login), and the failed logins counted per account and per address.
    "ALTER TABLE accounts ADD COLUMN pass_argon TEXT NOT NULL DEFAULT '';"
    "CREATE TABLE login_failures ("
    " key TEXT PRIMARY KEY, failures INTEGER NOT NULL, last_failure INTEGER NOT NULL);",
    // 8: the due-check queue: each watched page's next due time and the worker leasing it.
    "CREATE TABLE check_queue ("
    " page BLOB PRIMARY KEY, host_key TEXT NOT NULL, due INTEGER NOT NULL,"
    " lease_owner TEXT NOT NULL DEFAULT '', lease_until INTEGER NOT NULL DEFAULT 0,"
    " failures INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX check_queue_due ON check_queue(due);",
};

}  // namespace lintara::kserver
