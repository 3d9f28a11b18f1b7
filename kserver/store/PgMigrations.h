#pragma once
// The PostgreSQL engine's schema, one step per entry: a database at version N (table
// kserver_schema) is brought forward by the entries after N, each in its own transaction
// under an advisory lock, so front ends that start together migrate once. Never change an
// entry that has shipped; add one.
//
// Byte strings that come from clients or pages (names, addresses, paths, titles, bodies)
// are bytea: PostgreSQL's text refuses bytes that are not UTF-8 and NUL, which SQLite keeps,
// so nothing a client may send is refused by one engine and kept by the other. Paths, hrefs
// and titles can be longer than a b-tree key may be; they are found through their SHA-256.

namespace lintara::kserver {

inline constexpr const char* kPgMigrations[] = {
    // 1: the schema of SQLite's version 5.
    "CREATE SEQUENCE accounts_id_seq START 100001;"
    "CREATE TABLE accounts ("
    " id BIGINT PRIMARY KEY DEFAULT nextval('accounts_id_seq'), name BYTEA UNIQUE, email BYTEA NOT NULL DEFAULT '',"
    " phone TEXT NOT NULL DEFAULT '', balance_cents BIGINT NOT NULL DEFAULT 0,"
    " li INTEGER NOT NULL, lii_start BIGINT NOT NULL, lii_days INTEGER NOT NULL DEFAULT 0,"
    " lii_count INTEGER NOT NULL DEFAULT 0, lip DOUBLE PRECISION NOT NULL, smsp DOUBLE PRECISION NOT NULL,"
    " lio INTEGER NOT NULL, check_token TEXT NOT NULL DEFAULT '', login_addr TEXT NOT NULL DEFAULT '',"
    " login_gen BIGINT NOT NULL DEFAULT 0, push_from BIGINT NOT NULL DEFAULT 0, push_acked BIGINT NOT NULL DEFAULT 0,"
    " pass_salt BYTEA NOT NULL, pass_hash BYTEA NOT NULL, created BIGINT NOT NULL);"
    "ALTER SEQUENCE accounts_id_seq OWNED BY accounts.id;"
    "CREATE TABLE watches ("
    " id BIGSERIAL PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES accounts(id),"
    " name BYTEA NOT NULL, display_url BYTEA NOT NULL, index_url BYTEA NOT NULL, shortcut BYTEA NOT NULL,"
    " path_cipher BYTEA NOT NULL, path_plain BYTEA NOT NULL, addition_plain BYTEA NOT NULL,"
    " path_hash BIGINT NOT NULL, state INTEGER NOT NULL DEFAULT 0, recommended INTEGER NOT NULL DEFAULT 0,"
    " created BIGINT NOT NULL, over_quota INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX watches_user ON watches(user_id);"
    "CREATE INDEX watches_path ON watches USING hash (path_plain);"
    "CREATE TABLE packets ("
    " id BIGSERIAL PRIMARY KEY, user_id BIGINT NOT NULL, type INTEGER NOT NULL, body BYTEA NOT NULL,"
    " created BIGINT NOT NULL);"
    "CREATE INDEX packets_user ON packets(user_id, id);"
    "CREATE TABLE sms_codes ("
    " user_id BIGINT PRIMARY KEY, phone TEXT NOT NULL, code TEXT NOT NULL, expires BIGINT NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE crash_reports ("
    " id BIGSERIAL PRIMARY KEY, user_id BIGINT NOT NULL, body BYTEA NOT NULL, created BIGINT NOT NULL);"
    "CREATE TABLE feedback (id BIGSERIAL PRIMARY KEY, body BYTEA NOT NULL, created BIGINT NOT NULL);"
    "CREATE TABLE checked_paths ("
    " path_key BYTEA PRIMARY KEY, path_plain BYTEA NOT NULL, recorded INTEGER NOT NULL DEFAULT 0,"
    " failing_since BIGINT NOT NULL DEFAULT 0, switched_off INTEGER NOT NULL DEFAULT 0,"
    " checks BIGINT NOT NULL DEFAULT 0);"
    "CREATE TABLE path_links ("
    " id BIGSERIAL PRIMARY KEY, path_key BYTEA NOT NULL, href BYTEA NOT NULL, title BYTEA NOT NULL,"
    " seen BIGINT NOT NULL, href_key BYTEA NOT NULL, title_key BYTEA NOT NULL,"
    " last_check BIGINT NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX path_links_href ON path_links(path_key, href_key);"
    "CREATE INDEX path_links_title ON path_links(path_key, title_key);"
    "CREATE INDEX path_links_check ON path_links(path_key, last_check);",
    // 2: each account's feed token, found by its SHA-256.
    "CREATE TABLE feed_tokens ("
    " user_id BIGINT PRIMARY KEY, token BYTEA NOT NULL, token_key BYTEA NOT NULL UNIQUE, created BIGINT NOT NULL);",
    // 3: passwords as Argon2id strings (older rows keep salt and SHA-256 until their next
    // login), and the failed logins counted per account and per address.
    "ALTER TABLE accounts ADD COLUMN pass_argon TEXT NOT NULL DEFAULT '';"
    "CREATE TABLE login_failures ("
    " key TEXT PRIMARY KEY, failures INTEGER NOT NULL, last_failure BIGINT NOT NULL);",
    // 4: the due-check queue: each watched page's next due time and the worker leasing it.
    "CREATE TABLE check_queue ("
    " page_key BYTEA PRIMARY KEY, page BYTEA NOT NULL, host_key BYTEA NOT NULL, due BIGINT NOT NULL,"
    " lease_owner BYTEA NOT NULL DEFAULT '', lease_until BIGINT NOT NULL DEFAULT 0,"
    " failures INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX check_queue_due ON check_queue(due);",
};

}  // namespace lintara::kserver
