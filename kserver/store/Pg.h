#pragma once
// The small RAII layer over libpq that the PostgreSQL engine uses: a connection, a result,
// parameters (numbers as text, byte strings as binary, so any bytes pass and nothing is
// ever spliced into SQL text), a pool of connections, and transactions that are tried again
// when PostgreSQL refuses one for a serialization failure or a deadlock. Nothing throws;
// failures carry PostgreSQL's SQLSTATE and message.

#include <libpq-fe.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lintara::kserver::pg {

struct ConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

// Connects; nothing, with the reason, when it fails.
Conn Connect(const std::string& url, std::string* error);

class Params {
public:
    Params& Int(int64_t v);
    Params& Double(double v);
    Params& Bytes(std::string_view v);  // bytea or text, passed as raw bytes
    Params& Null();
    int Count() const { return static_cast<int>(values_.size()); }
    const char* const* Values() const { return pointers_.data(); }
    const int* Lengths() const { return lengths_.data(); }
    const int* Formats() const { return formats_.data(); }

private:
    void Refresh();
    std::vector<std::string> values_;
    std::vector<bool> null_;
    std::vector<const char*> pointers_;
    std::vector<int> lengths_, formats_;
};

class Result {
public:
    Result() = default;
    explicit Result(PGresult* r) : r_(r, PQclear) {}
    int Rows() const { return r_ ? PQntuples(r_.get()) : 0; }
    bool Null(int row, int col) const { return PQgetisnull(r_.get(), row, col) != 0; }
    int64_t Int(int row, int col) const;
    double Double(int row, int col) const;
    // Text as it is; a bytea column decoded from its hex form.
    std::string Bytes(int row, int col) const;

private:
    std::shared_ptr<PGresult> r_;
};

// The statements a connection has prepared, by their SQL text: the server parses and plans
// each once per connection rather than at every call. Emptied whenever the connection is made
// again, as the server forgets them with it.
using Prepared = std::unordered_map<std::string, std::string>;

// One statement of a pipeline.
struct Statement {
    std::string_view sql;
    const Params& params;
};

// One connection taken from the pool for one operation.
class Session {
public:
    // Without `prepared`, each statement is parsed where it runs.
    explicit Session(PGconn* c, Prepared* prepared = nullptr) : conn_(c), prepared_(prepared) {}
    // Runs one statement; on failure Failed() turns true and later calls do nothing.
    Result Run(std::string_view sql, const Params& params = {});
    // Runs the statements in order, in one round trip: each still sees what the ones before it
    // did (and waits for the locks they wait for), as when run one by one. The first failure
    // ends it; the statements after it do not run and their results are empty.
    std::vector<Result> RunPipelined(const std::vector<Statement>& statements);
    // Runs SQL text of several statements without parameters, in one round trip; the last
    // statement's result.
    Result RunScript(const std::string& sql);
    // Makes the next statements (or script) the first of a transaction: BEGIN, and a reading
    // of the transaction's id, go in the same round trip as they do (no id when the COMMIT
    // goes with them too: a reply lost on the way would take it along).
    void BeginWithFirstStatement() { beginPending_ = true; }
    // Makes the next statements the last of the transaction: its COMMIT goes in the same
    // round trip as they do. Nothing may be asked after them.
    void CommitWithNextStatements() { commitPending_ = true; }
    // Whether the COMMIT has gone out with the statements; it went through unless Failed().
    bool CommitSent() const { return commitSent_; }
    // Whether the BEGIN has gone out, and the transaction's id once it is known.
    bool Begun() const { return begun_; }
    std::optional<int64_t> Xid() const { return xid_; }
    bool Failed() const { return failed_; }
    const std::string& SqlState() const { return sqlState_; }
    const std::string& Error() const { return error_; }
    // A failure that the same transaction may succeed with when tried again.
    bool Retryable() const { return sqlState_ == "40001" || sqlState_ == "40P01"; }
    void ClearFailure() { failed_ = false; }
    PGconn* Raw() { return conn_; }

private:
    Result Finish(PGresult* raw);
    // Sends a pending BEGIN on its own, for a session that prepares nothing.
    void BeginUnprepared();

    PGconn* conn_;
    Prepared* prepared_;
    bool beginPending_ = false, begun_ = false;
    bool commitPending_ = false, commitSent_ = false;
    std::optional<int64_t> xid_;
    bool failed_ = false;
    std::string sqlState_, error_;
};

class Pool {
public:
    // Opens `size` connections; false with the reason when the first cannot be opened.
    bool Open(const std::string& url, int size, std::string* error);
    const std::string& Url() const { return url_; }

    // Runs `body` on one connection outside any transaction (one statement each, each
    // committed by itself); false when a statement failed.
    bool Run(const std::function<bool(Session&)>& body);
    // Runs `body` in one transaction, committed when it returns true (or by the body itself,
    // with its last statements: Session::CommitWithNextStatements, after which its answer no
    // longer counts); tried again from the start (so `body` sets every output afresh) on a
    // serialization failure or deadlock, and
    // once when the connection was lost before its COMMIT. A connection lost while its COMMIT
    // was on the way leaves the outcome to the server: the transaction's id tells whether it
    // committed (true) or not; it is never run again after it may have committed, which would
    // store its packets twice. False, too, when the outcome cannot be learnt (as for a body
    // whose COMMIT went with its first statements: it has no id).
    bool Transact(const std::function<bool(Session&)>& body);
    // The last failure's text, for logs and the start-up error.
    std::string LastError();

private:
    struct Link {
        Conn conn;
        Prepared prepared;
    };
    using LinkPtr = std::unique_ptr<Link>;
    LinkPtr Take();
    void Give(LinkPtr link);
    // Makes the connection again; what it had prepared is gone with the old one.
    static void Reconnect(Link& link);
    // Whether the transaction `xid` committed, asked on the connection made again; nothing
    // when that cannot be learnt.
    static std::optional<bool> Committed(PGconn* c, std::optional<int64_t> xid);

    std::string url_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::vector<LinkPtr> idle_;
    std::string lastError_;
};

}  // namespace lintara::kserver::pg
