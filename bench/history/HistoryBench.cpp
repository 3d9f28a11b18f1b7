// The history store against raw SQLite on the same one-million-row table, in one run:
// a batch of 10,000 inserts in one transaction, page 0, page 100 and a search page. Each
// store figure is printed as a ratio to its raw baseline at the end.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "client/core/watches/HistoryConstants.h"
#include "client/core/watches/KHistoryStore.h"

namespace fs = std::filesystem;
using namespace lintara::watches;

namespace {

constexpr int kHistoryRows = 1'000'000;
constexpr int kBatch = 10'000;
// The table's row count; the build inserts ids 1 through this number, which is what newestAtStart
// records.
constexpr int kBatchRuns = 6;
// One title in a hundred holds the search word, so a search page reads about 5,000 rows.
constexpr int kSearchEvery = 100;
constexpr const char* kSearchWord = "needle";

// hasread is always written as '0'; ?3 (content) is bound to null by every raw insert here, and ?5
// fills idfrom.
constexpr const char* kRawInsert =
    "insert into history (title,link,content,hasread,date,idfrom ) values (?1,?2,?3,'0',?4,?5);";
// ?1 is the row offset, page times 50; page 100 skips 5,000 rows, then reads 51.
constexpr const char* kRawPage =
    "SELECT id,title,link,content,hasread,date,hash,idFrom FROM history ORDER BY id DESC limit ?1,51;";
// Seeks straight to id ?1 through the primary key instead of stepping past an offset.
constexpr const char* kRawKeyedPage =
    "SELECT id,title,link,content,hasread,date,hash,idFrom FROM history WHERE id<=?1 ORDER BY id DESC limit 51;";
// Both LIKEs share ?1; the pattern "%needle%" holds no backslash, so the ESCAPE clause never
// fires.
constexpr const char* kRawSearchPage =
    "SELECT id,title,link,content,hasread,date,hash,idFrom FROM history WHERE (title LIKE ?1 ESCAPE '\\' OR "
    "link LIKE ?1 ESCAPE '\\') ORDER BY id DESC limit 0,51;";

// Any i divisible by kSearchEvery gets the search word: 200 does, 201 does not, and so does 0,
// where the insert benchmarks start.
std::string Title(int i) {
    std::string title = "新闻标题 第" + std::to_string(i) + "条 关于本地天气与交通的消息";
    if (i % kSearchEvery == 0) title += " needle";
    return title;
}
std::string Link(int i) { return "http://news.example.test/2026/12/" + std::to_string(i) + ".html"; }
constexpr const char* kDate = "2026-12-13 01:02:03";

// Closing a null handle is a no-op in SQLite, so this is harmless after World's destructor has
// already closed and cleared db.
struct Sqlite {
    sqlite3* db = nullptr;
    ~Sqlite() { sqlite3_close_v2(db); }
};
// If prepare fails, stmt stays null and finalize on null does nothing.
struct Stmt {
    sqlite3_stmt* stmt = nullptr;
    Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Stmt() { sqlite3_finalize(stmt); }
};

// The shared table: built once per run, as fast as SQLite allows (one transaction, one
// prepared statement), then opened by the store and by a raw connection.
struct World {
    fs::path dir;
    std::string file;
    std::unique_ptr<KHistoryStore> store;
    Sqlite raw;
    int64_t newestAtStart = 0;

    World() {
        // The process id keeps concurrent runs apart; remove_all clears anything left by an
        // earlier run with the same id.
        dir = fs::temp_directory_path() / ("history-bench-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "history.dat").string();
        {
            // Scoped so the creating store closes before the raw connection opens the file.
            KHistoryStore creator;  // creates the table and indexes exactly as the product does
            creator.OpenFile(file, "1", nullptr);
        }
        sqlite3_open(file.c_str(), &raw.db);
        // Synchronous writes are off for this connection only while the table is built.
        sqlite3_exec(raw.db, "PRAGMA synchronous=OFF; BEGIN;", nullptr, nullptr, nullptr);
        {
            Stmt insert(raw.db, kRawInsert);
            for (int i = 1; i <= kHistoryRows; ++i) {
                std::string title = Title(i), link = Link(i);
                sqlite3_bind_text(insert.stmt, 1, title.data(), static_cast<int>(title.size()), SQLITE_STATIC);
                sqlite3_bind_text(insert.stmt, 2, link.data(), static_cast<int>(link.size()), SQLITE_STATIC);
                sqlite3_bind_null(insert.stmt, 3);
                sqlite3_bind_text(insert.stmt, 4, kDate, -1, SQLITE_STATIC);
                sqlite3_bind_int64(insert.stmt, 5, i % 20);
                sqlite3_step(insert.stmt);
                sqlite3_reset(insert.stmt);
            }
        }
        // FULL is restored so the timed raw commits pay their disk syncs.
        sqlite3_exec(raw.db, "COMMIT; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
        newestAtStart = kHistoryRows;
        // Opened only after the commit, so the store starts with the full table.
        store = std::make_unique<KHistoryStore>();
        store->OpenFile(file, "1", nullptr);
    }
    ~World() {
        // The store is dropped and the raw connection closed before the directory is removed.
        store.reset();
        sqlite3_close_v2(raw.db);
        raw.db = nullptr;
        fs::remove_all(dir);
    }
};

World& TheWorld() {
    // Built on first call; main calls it before timing, and it is destroyed after main returns.
    static World world;
    return world;
}

// Reads every column as a caller would: the texts' bytes, the numbers.
int64_t ReadRows(sqlite3_stmt* stmt) {
    int64_t sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        sum += sqlite3_column_int64(stmt, 0);
        // Columns 1, 2, 3 and 5 are title, link, content and date; a null content returns a null
        // pointer and is skipped, and text[0] forces the bytes to be read.
        for (int c : {1, 2, 3, 5}) {
            const unsigned char* text = sqlite3_column_text(stmt, c);
            if (text) sum += sqlite3_column_bytes(stmt, c) + text[0];
        }
        sum += sqlite3_column_int(stmt, 4) + sqlite3_column_int64(stmt, 7);
    }
    // Reset lets the caller bind and step again; bindings survive a reset.
    sqlite3_reset(stmt);
    return sum;
}

HistoryRecordSink CountingSink(int64_t& sum) {
    // Captures sum by reference, so sum must outlive the sink.
    return [&sum](const HistoryRecord& r, SinkPosition) { sum += r.id + static_cast<int64_t>(r.title.size()); };
}

void BM_StoreInsertBatch(benchmark::State& state) {
    World& w = TheWorld();
    int n = 0;
    for (auto _ : state) {
        w.store->Execute("begin transaction;");
        for (int i = 0; i < kBatch; ++i, ++n) {
            std::string title = Title(n), link = Link(n);
            // Content goes in as an empty string where the raw batch binds null.
            w.store->Insert(link, kDate, title, "", static_cast<uint64_t>(n % 20));
        }
        w.store->Execute("commit transaction;");
    }
    // Items processed make the table show rows per second.
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_RawInsertBatch(benchmark::State& state) {
    World& w = TheWorld();
    Stmt insert(w.raw.db, kRawInsert);
    int n = 0;
    for (auto _ : state) {
        sqlite3_exec(w.raw.db, "begin transaction;", nullptr, nullptr, nullptr);
        for (int i = 0; i < kBatch; ++i, ++n) {
            std::string title = Title(n), link = Link(n);
            sqlite3_bind_text(insert.stmt, 1, title.data(), static_cast<int>(title.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert.stmt, 2, link.data(), static_cast<int>(link.size()), SQLITE_STATIC);
            sqlite3_bind_null(insert.stmt, 3);
            sqlite3_bind_text(insert.stmt, 4, kDate, -1, SQLITE_STATIC);
            sqlite3_bind_int64(insert.stmt, 5, n % 20);
            sqlite3_step(insert.stmt);
            sqlite3_reset(insert.stmt);
        }
        sqlite3_exec(w.raw.db, "commit transaction;", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    // The store learns of rows written behind its back at its next statement.
    w.store->Execute("select 1;");
}

void BM_StorePage(benchmark::State& state) {
    World& w = TheWorld();
    const int page = static_cast<int>(state.range(0));
    const bool search = state.range(1) != 0;
    // Cleared again after the loop, so later runs get no filter.
    w.store->SetSearchText(search ? u"needle" : u"");
    int64_t sum = 0;
    int flags = 0;
    auto sink = CountingSink(sum);
    for (auto _ : state) w.store->GetPage(page, flags, sink, 1);
    benchmark::DoNotOptimize(sum);
    w.store->SetSearchText(u"");
}

void BM_RawPage(benchmark::State& state) {
    World& w = TheWorld();
    const int page = static_cast<int>(state.range(0));
    const bool search = state.range(1) != 0;
    Stmt stmt(w.raw.db, search ? kRawSearchPage : kRawPage);
    std::string pattern = std::string("%") + kSearchWord + "%";
    int64_t sum = 0;
    for (auto _ : state) {
        if (search)
            sqlite3_bind_text(stmt.stmt, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_STATIC);
        else
            sqlite3_bind_int64(stmt.stmt, 1, static_cast<int64_t>(page) * 50);
        sum += ReadRows(stmt.stmt);
    }
    benchmark::DoNotOptimize(sum);
}

// The same rows as page 100 found through the primary key instead of an offset: the
// cheapest read SQLite can do for them.
void BM_RawKeyedPage(benchmark::State& state) {
    World& w = TheWorld();
    const int page = static_cast<int>(state.range(0));
    // The top id is found once, before timing, so the loop measures only the keyed read.
    Stmt first(w.raw.db, "SELECT id FROM history ORDER BY id DESC limit ?1,1;");
    sqlite3_bind_int64(first.stmt, 1, static_cast<int64_t>(page) * 50);
    sqlite3_step(first.stmt);
    int64_t top = sqlite3_column_int64(first.stmt, 0);
    Stmt stmt(w.raw.db, kRawKeyedPage);
    int64_t sum = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(stmt.stmt, 1, top);
        sum += ReadRows(stmt.stmt);
    }
    benchmark::DoNotOptimize(sum);
}

// Registration order is run order: both insert batches run first, so every page read sees the
// table plus 120,000 new rows.
BENCHMARK(BM_RawInsertBatch)->Iterations(kBatchRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreInsertBatch)->Iterations(kBatchRuns)->Unit(benchmark::kMillisecond);
// Args are {page, search}, giving names such as BM_RawPage/100/0 that PrintRatios matches.
BENCHMARK(BM_RawPage)->Args({0, 0})->Args({100, 0})->Args({0, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawKeyedPage)->Args({100, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StorePage)->Args({0, 0})->Args({100, 0})->Args({0, 1})->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                double n = static_cast<double>(run.iterations);
                // Accumulated seconds divided by iterations gives seconds per operation.
                m_times[run.benchmark_name()] = {run.real_accumulated_time / n, run.cpu_accumulated_time / n};
            }
        ConsoleReporter::ReportRuns(runs);
    }
    void PrintRatios() const {
        // Both clocks: wall time counts the disk syncs of a commit, CPU time is steadier on a
        // machine that other work shares.
        std::printf("\nstore / raw SQLite per operation (below 1: the store is faster)\n");
        std::printf("  %-34s %6s %6s   %s\n", "", "wall", "cpu", "store wall, raw wall");
        Ratio("insert 10,000 in one transaction", "BM_StoreInsertBatch/iterations:6", "BM_RawInsertBatch/iterations:6");
        Ratio("page 0", "BM_StorePage/0/0", "BM_RawPage/0/0");
        Ratio("page 100", "BM_StorePage/100/0", "BM_RawPage/100/0");
        // Same store page, but set against the cheapest raw read of those rows rather than the
        // offset query.
        Ratio("page 100 against a keyed select", "BM_StorePage/100/0", "BM_RawKeyedPage/100/0");
        Ratio("search page", "BM_StorePage/0/1", "BM_RawPage/0/1");
    }

private:
    void Ratio(const char* what, const std::string& store, const std::string& raw) const {
        auto s = m_times.find(store), r = m_times.find(raw);
        // A run missing from the results, for example one left out by a filter, or a zero
        // baseline, prints no line.
        if (s == m_times.end() || r == m_times.end() || r->second.wall <= 0 || r->second.cpu <= 0) return;
        // Seconds × 1e6 prints microseconds; a 0.0123 s batch shows as 12300.0 us.
        std::printf("  %-34s %6.2f %6.2f   %.1f us, %.1f us\n", what, s->second.wall / r->second.wall,
                    s->second.cpu / r->second.cpu, s->second.wall * 1e6, r->second.wall * 1e6);
    }
    struct Times {
        double wall = 0;
        double cpu = 0;
    };
    std::map<std::string, Times> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Any flag benchmark does not know ends the run before the long table build.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TheWorld();  // build the table before any timing starts
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
