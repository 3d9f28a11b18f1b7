#include "kserver/store/Pg.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unordered_map>

namespace lintara::kserver::pg {
namespace {

constexpr Oid kByteaOid = 17;
constexpr int kTransactionTries = 8;
// How long the outcome of a transaction whose connection was lost during its COMMIT is waited for.
constexpr int kStatusTries = 40;
constexpr auto kStatusWait = std::chrono::milliseconds(25);

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

}  // namespace

Conn Connect(const std::string& url, std::string* error) {
    Conn c(PQconnectdb(url.c_str()));
    if (!c || PQstatus(c.get()) != CONNECTION_OK) {
        if (error) *error = c ? PQerrorMessage(c.get()) : "out of memory";
        while (error && !error->empty() && (error->back() == '\n' || error->back() == ' ')) error->pop_back();
        return nullptr;
    }
    // Notices (e.g. "relation already exists, skipping") are not the service's log.
    PQsetNoticeProcessor(c.get(), [](void*, const char*) {}, nullptr);
    return c;
}

Params& Params::Null() {
    values_.emplace_back();
    null_.push_back(true);
    formats_.push_back(0);
    Refresh();
    return *this;
}

Params& Params::Int(int64_t v) {
    null_.push_back(false);
    values_.push_back(std::to_string(v));
    formats_.push_back(0);
    Refresh();
    return *this;
}

Params& Params::Double(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    null_.push_back(false);
    values_.emplace_back(buf);
    formats_.push_back(0);
    Refresh();
    return *this;
}

Params& Params::Bytes(std::string_view v) {
    null_.push_back(false);
    values_.emplace_back(v);
    formats_.push_back(1);
    Refresh();
    return *this;
}

void Params::Refresh() {
    pointers_.clear();
    lengths_.clear();
    for (size_t i = 0; i < values_.size(); ++i) {
        pointers_.push_back(null_[i] ? nullptr : values_[i].data());
        lengths_.push_back(static_cast<int>(values_[i].size()));
    }
}

int64_t Result::Int(int row, int col) const {
    return std::strtoll(PQgetvalue(r_.get(), row, col), nullptr, 10);
}

double Result::Double(int row, int col) const { return std::strtod(PQgetvalue(r_.get(), row, col), nullptr); }

std::string Result::Bytes(int row, int col) const {
    const char* v = PQgetvalue(r_.get(), row, col);
    const size_t n = static_cast<size_t>(PQgetlength(r_.get(), row, col));
    if (PQftype(r_.get(), col) != kByteaOid || n < 2 || v[0] != '\\' || v[1] != 'x') return std::string(v, n);
    std::string out;
    out.reserve((n - 2) / 2);
    for (size_t i = 2; i + 1 < n; i += 2) out.push_back(static_cast<char>(HexValue(v[i]) * 16 + HexValue(v[i + 1])));
    return out;
}

Result Session::Run(std::string_view sql, const Params& params) {
    if (failed_) return {};
    if (prepared_) return RunPipelined({{sql, params}}).front();
    BeginUnprepared();
    if (failed_) return {};
    const std::string text(sql);
    return Finish(PQexecParams(conn_, text.c_str(), params.Count(), nullptr, params.Values(), params.Lengths(),
                               params.Formats(), 0));
}

std::vector<Result> Session::RunPipelined(const std::vector<Statement>& statements) {
    std::vector<Result> out(statements.size());
    if (failed_) return out;
    if (!prepared_) {
        for (size_t i = 0; i < statements.size(); ++i) out[i] = Run(statements[i].sql, statements[i].params);
        return out;
    }
    if (!PQenterPipelineMode(conn_)) {
        Finish(nullptr);
        return out;
    }
    // A statement new to this connection is prepared in the same message as its first run:
    // the server parses it once, and no round trip is spent on that.
    enum class Kind { Begin, Xid, Prepare, Query, Commit };
    struct Sent {
        Kind kind;
        size_t statement = 0;
        std::string newText;  // what a Prepare prepares
    };
    std::vector<Sent> sent;
    std::unordered_map<std::string, std::string> fresh;
    bool ok = true;
    // The transaction's BEGIN and its id go with its first statements. The id is not asked
    // when the COMMIT goes with them too: a reply lost on the way would take the id with it.
    if (beginPending_) {
        beginPending_ = false;
        begun_ = true;
        ok = PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
        sent.push_back({Kind::Begin, 0, {}});
        if (ok && !commitPending_) {
            ok = PQsendQueryParams(conn_, "SELECT txid_current()", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
            sent.push_back({Kind::Xid, 0, {}});
        }
    }
    for (size_t i = 0; i < statements.size() && ok; ++i) {
        const Params& p = statements[i].params;
        std::string text(statements[i].sql);
        std::string name;
        if (auto known = prepared_->find(text); known != prepared_->end()) {
            name = known->second;
        } else if (auto pending = fresh.find(text); pending != fresh.end()) {
            name = pending->second;
        } else {
            name = "k" + std::to_string(prepared_->size() + fresh.size() + 1);
            ok = PQsendPrepare(conn_, name.c_str(), text.c_str(), p.Count(), nullptr) == 1;
            sent.push_back({Kind::Prepare, i, text});
            fresh.emplace(std::move(text), name);
        }
        ok = ok && PQsendQueryPrepared(conn_, name.c_str(), p.Count(), p.Values(), p.Lengths(), p.Formats(), 0) == 1;
        if (ok) sent.push_back({Kind::Query, i, {}});
    }
    if (ok && commitPending_) {
        commitPending_ = false;
        commitSent_ = true;
        ok = PQsendQueryParams(conn_, "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
        sent.push_back({Kind::Commit, 0, {}});
    }
    ok = ok && PQpipelineSync(conn_) == 1;
    if (ok) {
        // Each item's result, then the end of its results; after a failure the server skips
        // the rest, each reported as aborted; then the sync point.
        for (Sent& item : sent) {
            while (PGresult* raw = PQgetResult(conn_)) {
                if (failed_) {
                    PQclear(raw);
                    continue;
                }
                Result r = Finish(raw);
                if (failed_) continue;
                // Statements prepared are kept even when their transaction rolls back.
                if (item.kind == Kind::Prepare)
                    prepared_->emplace(item.newText, fresh[item.newText]);
                else if (item.kind == Kind::Query)
                    out[item.statement] = std::move(r);
                else if (item.kind == Kind::Xid && r.Rows() == 1)
                    xid_ = r.Int(0, 0);
            }
        }
        PGresult* sync = PQgetResult(conn_);
        const bool synced = sync && PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
        if (sync) PQclear(sync);
        if (!synced && !failed_) Finish(nullptr);
    } else if (!failed_) {
        Finish(nullptr);
    }
    // A connection left in pipeline mode is made again by the pool before its next use.
    if (!PQexitPipelineMode(conn_) && !failed_) Finish(nullptr);
    return out;
}

Result Session::RunScript(const std::string& sql) {
    if (failed_) return {};
    if (beginPending_ && prepared_) RunPipelined({});
    BeginUnprepared();
    if (failed_) return {};
    return Finish(PQexec(conn_, sql.c_str()));
}

void Session::BeginUnprepared() {
    if (!beginPending_) return;
    beginPending_ = false;
    begun_ = true;
    Result r = Finish(PQexec(conn_, "BEGIN; SELECT txid_current()"));
    if (r.Rows() == 1) xid_ = r.Int(0, 0);
}

Result Session::Finish(PGresult* raw) {
    const ExecStatusType status = raw ? PQresultStatus(raw) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        failed_ = true;
        const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
        sqlState_ = state ? state : "";
        error_ = raw ? PQresultErrorMessage(raw) : PQerrorMessage(conn_);
        while (!error_.empty() && (error_.back() == '\n' || error_.back() == ' ')) error_.pop_back();
        if (raw) PQclear(raw);
        return {};
    }
    return Result(raw);
}

bool Pool::Open(const std::string& url, int size, std::string* error) {
    url_ = url;
    for (int i = 0; i < std::max(1, size); ++i) {
        Conn c = Connect(url, error);
        if (!c) return false;
        idle_.push_back(std::make_unique<Link>(Link{std::move(c), {}}));
    }
    return true;
}

Pool::LinkPtr Pool::Take() {
    std::unique_lock lock(mutex_);
    free_.wait(lock, [&] { return !idle_.empty(); });
    LinkPtr link = std::move(idle_.back());
    idle_.pop_back();
    lock.unlock();
    // A connection the server dropped (a restart, an idle cut), or one a failed pipeline left
    // in pipeline mode, is made again before use.
    if (PQstatus(link->conn.get()) != CONNECTION_OK || PQpipelineStatus(link->conn.get()) != PQ_PIPELINE_OFF)
        Reconnect(*link);
    return link;
}

void Pool::Give(LinkPtr link) {
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(link));
    }
    free_.notify_one();
}

void Pool::Reconnect(Link& link) {
    link.prepared.clear();
    PQreset(link.conn.get());
}

std::string Pool::LastError() {
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool Pool::Run(const std::function<bool(Session&)>& body) {
    LinkPtr link = Take();
    PGconn* c = link->conn.get();
    bool ok = false;
    // A connection the server ended (a restart, an administrator) fails its first statement;
    // it is made again and the operation tried once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Session s(c, &link->prepared);
        ok = body(s) && !s.Failed();
        if (!s.Failed()) break;
        {
            std::lock_guard lock(mutex_);
            lastError_ = s.Error();
        }
        if (PQstatus(c) == CONNECTION_OK) break;
        Reconnect(*link);
    }
    Give(std::move(link));
    return ok;
}

bool Pool::Transact(const std::function<bool(Session&)>& body) {
    LinkPtr link = Take();
    PGconn* c = link->conn.get();
    bool ok = false;
    std::string error;
    for (int attempt = 0; attempt < kTransactionTries; ++attempt) {
        Session s(c, &link->prepared);
        // BEGIN and the transaction's id go with the first statements of the body: the id is
        // what tells, should the connection be lost while the COMMIT is on the way, whether it
        // went through.
        s.BeginWithFirstStatement();
        const bool wanted = body(s);
        const std::optional<int64_t> xid = s.Xid();
        bool committing = s.CommitSent();
        if (committing && !s.Failed()) {
            ok = true;
            break;
        }
        if (!committing && wanted && !s.Failed() && !s.Begun()) {
            ok = true;  // the body had nothing to ask
            break;
        }
        if (!committing && wanted && !s.Failed()) {
            committing = true;
            s.RunScript("COMMIT");
            if (!s.Failed()) {
                ok = true;
                break;
            }
        }
        const bool lost = s.Failed() && PQstatus(c) != CONNECTION_OK;
        bool retry = s.Failed() && (s.Retryable() || (lost && attempt == 0));
        error = s.Error();
        s.ClearFailure();
        if (lost)
            Reconnect(*link);  // the transaction died with the connection, or committed just before
        else
            s.RunScript("ROLLBACK");
        if (lost && committing) {
            const std::optional<bool> committed = Committed(c, xid);
            if (committed.value_or(false)) {
                ok = true;
                break;
            }
            retry = retry && committed.has_value();  // surely rolled back: as if lost before
        }
        if (!retry) break;
    }
    if (!ok && !error.empty()) {
        std::lock_guard lock(mutex_);
        lastError_ = error;
    }
    Give(std::move(link));
    return ok;
}

std::optional<bool> Pool::Committed(PGconn* c, std::optional<int64_t> xid) {
    if (!xid) return std::nullopt;
    // The server ends the lost connection's transaction on its own; until then it is in progress.
    for (int i = 0; i < kStatusTries && PQstatus(c) == CONNECTION_OK; ++i) {
        Session s(c);
        Result r = s.Run("SELECT txid_status($1::bigint)", Params().Int(*xid));
        if (s.Failed() || r.Rows() != 1 || r.Null(0, 0)) return std::nullopt;
        const std::string status = r.Bytes(0, 0);
        if (status == "committed") return true;
        if (status == "aborted") return false;
        std::this_thread::sleep_for(kStatusWait);
    }
    return std::nullopt;
}

}  // namespace lintara::kserver::pg
