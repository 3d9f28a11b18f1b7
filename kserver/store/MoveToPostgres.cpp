/*
 * Copies every table of the SQLite store into PostgreSQL inside one pool transaction, driven by
 * kTables: each entry's SELECT is stepped row by row, each column is bound as a parameter by the
 * letter at its position in kinds, and the entry's INSERT runs with those parameters. Before any
 * row is written, the target's accounts, watches and packets must hold no rows. After each table,
 * its sequence, when named, is set to the largest copied id, and the table's row count is added to
 * the report.
 */
#include "kserver/store/MoveToPostgres.h"

#include "kserver/store/PgStore.h"
#include "kserver/store/SqliteStore.h"

namespace lintara::kserver {
namespace {

// One table: the SQLite columns read, the PostgreSQL statement that writes them, and each
// column's kind: 'i' number, 'd' decimal, 'b' bytes, 'n' bytes or NULL.
struct Table {
    const char* name;
    const char* select;
    const char* insert;
    // Read up to its terminating NUL; letter c binds column c as parameter $c+1, so its length
    // must equal the SELECT's column count. Any letter other than 'i', 'd' or 'n' is bound as
    // bytes.
    const char* kinds;
    const char* sequence;  // moved past the largest id; nullptr: none
};

// Copied in this order. Where an INSERT reuses a placeholder, as checked_paths does with $1 for
// both path_key and path_plain, PostgreSQL computes the key from the copied text instead of
// reading it from SQLite.
constexpr Table kTables[] = {
    {"accounts",
     "SELECT id, name, email, phone, balance_cents, li, lii_start, lii_days, lii_count, lip, smsp, lio, check_token,"
     " login_addr, login_gen, push_from, push_acked, pass_salt, pass_hash, pass_argon, created FROM accounts ORDER BY id",
     "INSERT INTO accounts (id, name, email, phone, balance_cents, li, lii_start, lii_days, lii_count, lip, smsp, lio,"
     " check_token, login_addr, login_gen, push_from, push_acked, pass_salt, pass_hash, pass_argon, created) VALUES"
     " ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21)",
     "inbbiiiiiddibbiiibbbi", "accounts_id_seq"},
    {"watches",
     "SELECT id, user_id, name, display_url, index_url, shortcut, path_cipher, path_plain, addition_plain, path_hash,"
     " state, recommended, created, over_quota FROM watches ORDER BY id",
     "INSERT INTO watches (id, user_id, name, display_url, index_url, shortcut, path_cipher, path_plain,"
     " addition_plain, path_hash, state, recommended, created, over_quota) VALUES ($1, $2, $3, $4, $5, $6, $7, $8,"
     " $9, $10, $11, $12, $13, $14)",
     "iibbbbbbbiiiii", "watches_id_seq"},
    {"packets", "SELECT id, user_id, type, body, created FROM packets ORDER BY id",
     "INSERT INTO packets (id, user_id, type, body, created) VALUES ($1, $2, $3, $4, $5)", "iiibi", "packets_id_seq"},
    {"sms_codes", "SELECT user_id, phone, code, expires, attempts FROM sms_codes ORDER BY user_id",
     "INSERT INTO sms_codes (user_id, phone, code, expires, attempts) VALUES ($1, $2, $3, $4, $5)", "ibbii", nullptr},
    {"crash_reports", "SELECT id, user_id, body, created FROM crash_reports ORDER BY id",
     "INSERT INTO crash_reports (id, user_id, body, created) VALUES ($1, $2, $3, $4)", "iibi", "crash_reports_id_seq"},
    {"login_failures", "SELECT key, failures, last_failure FROM login_failures ORDER BY key",
     "INSERT INTO login_failures (key, failures, last_failure) VALUES ($1, $2, $3)", "bii", nullptr},
    {"feed_tokens", "SELECT user_id, token, token_key, created FROM feed_tokens ORDER BY user_id",
     "INSERT INTO feed_tokens (user_id, token, token_key, created) VALUES ($1, $2, $3, $4)", "ibbi", nullptr},
    {"feedback", "SELECT id, body, created FROM feedback ORDER BY id",
     "INSERT INTO feedback (id, body, created) VALUES ($1, $2, $3)", "ibi", "feedback_id_seq"},
    {"checked_paths", "SELECT path_plain, recorded, failing_since, switched_off, checks FROM checked_paths",
     "INSERT INTO checked_paths (path_key, path_plain, recorded, failing_since, switched_off, checks)"
     " VALUES (sha256($1::bytea), $1::bytea, $2, $3, $4, $5)",
     "biiii", nullptr},
    {"path_links", "SELECT id, path_plain, href, title, seen, last_check FROM path_links ORDER BY id",
     "INSERT INTO path_links (id, path_key, href, title, seen, href_key, title_key, last_check) VALUES ($1,"
     " sha256($2::bytea), $3::bytea, $4::bytea, $5, sha256($3::bytea), sha256($4::bytea), $6)",
     "ibbbii", "path_links_id_seq"},
    // Each page keeps its due time and its failures (the back-off); leases are those of the
    // kserver that owned the file, which is stopped, so none moves.
    {"check_queue", "SELECT page, host_key, due, failures FROM check_queue ORDER BY page",
     "INSERT INTO check_queue (page_key, page, host_key, due, failures) VALUES (sha256($1::bytea), $1::bytea,"
     " $2::bytea, $3, $4)",
     "bbii", nullptr},
};

}  // namespace

// The copy runs in the lambda given to Transact; failure and counts live outside it so that the
// reason and the report outlast the call.
bool MoveToPostgres(SqliteStore& from, PgStore& to, std::string* report, std::string* error) {
    sqlite::SqliteDatabase& db = from.Database();
    std::string failure, counts;
    bool ok = to.Pool().Transact([&](pg::Session& s) {
        // Transact may run the body again after a retryable failure, so text from an earlier
        // attempt is dropped first.
        failure.clear();
        counts.clear();
        // Result::Bytes returns a non-bytea value's text as it stands, so a true EXISTS reads as
        // "t".
        for (const char* table : {"accounts", "watches", "packets"}) {
            pg::Result r = s.Run(std::string("SELECT EXISTS (SELECT 1 FROM ") + table + ")");
            if (r.Rows() == 1 && r.Bytes(0, 0) == "t") {
                failure = std::string("the target database is not empty (table ") + table + " has rows)";
                return false;
            }
        }
        for (const Table& t : kTables) {
            sqlite::SqliteStatement st(db, t.select);
            long long rows = 0;
            while (st.NextRow()) {
                pg::Params p;
                // For packets, kinds "iiibi" binds id, user_id and type as Int, body as Bytes and
                // created as Int.
                for (int c = 0; t.kinds[c]; ++c) {
                    switch (t.kinds[c]) {
                        case 'i': p.Int(st.ColumnInt64(c)); break;
                        case 'd': p.Double(st.ColumnDouble(c)); break;
                        case 'n':
                            if (st.ColumnIsNull(c)) {
                                p.Null();
                                break;
                            }
                            [[fallthrough]];
                        default: p.Bytes(st.ColumnBytes(c)); break;
                    }
                }
                s.Run(t.insert, p);
                // Once the session has failed, Run does nothing more, so each row is checked at
                // once to name the table in the reason.
                if (s.Failed()) {
                    failure = std::string("a row of ") + t.name + " was refused: " + s.Error();
                    return false;
                }
                ++rows;
            }
            // NextRow ends the loop both at the last row and on an error; Failed tells the two
            // apart.
            if (st.Failed()) {
                failure = std::string("reading ") + t.name + " failed: " + db.LastError().message;
                return false;
            }
            if (t.sequence) {
                // The next id follows the largest copied one; an empty table keeps the
                // sequence's own start.
                pg::Result max = s.Run(std::string("SELECT COALESCE(MAX(id), 0) FROM ") + t.name);
                // setval gets the largest id itself: with ids up to 57 copied, the next id drawn
                // is 58.
                if (max.Rows() == 1 && max.Int(0, 0) > 0)
                    s.Run("SELECT setval($1::text::regclass, $2)", pg::Params().Bytes(t.sequence).Int(max.Int(0, 0)));
            }
            // Every table adds an entry, zero rows included, e.g. "3 accounts, 5 watches, 0
            // packets".
            counts += (counts.empty() ? "" : ", ") + std::to_string(rows) + " " + t.name;
        }
        // The MAX and setval queries are not checked one by one; a failure in either still makes
        // the body report false here.
        return !s.Failed();
    });
    if (!ok) {
        // An empty failure means the session failed without the body naming a reason (a setval, or
        // the COMMIT run by Transact); Transact has stored that text in the pool.
        if (error) *error = failure.empty() ? to.Pool().LastError() : failure;
        return false;
    }
    if (report) *report = counts;
    return true;
}

}  // namespace lintara::kserver
