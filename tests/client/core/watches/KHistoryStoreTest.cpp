/*
 * Exercises KHistoryStore on a real SQLite file in a per-test temporary folder: opening,
 * inserting, paging, searching, deleting, read marks and the saved last id. FakeList stands for
 * the history window and takes records through the sink that GetPage and DeleteItems call.
 * FakeWatches supplies watch names and receives each watch's newest message time on open. Many
 * tests compare the store that wrote the rows with one reopened on the same file, so pages served
 * from the in-memory caches and from queries must agree. Raw reads the file through a separate
 * connection to check what was actually stored.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <vector>

#include "client/core/watches/HistoryConstants.h"
#include "client/core/watches/KHistoryStore.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"

namespace fs = std::filesystem;
using namespace lintara::watches;
using lintara::text::Format;
using lintara::text::Utf8ToUtf16;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The largest unsigned 64-bit value, used as a source id at the top of the range.
constexpr uint64_t kAllOnes = ~0ull;

// The history window's list as the store drives it: rows inserted at the top or appended,
// never more than 50, the surplus cut at the far end.
struct FakeList {
    std::deque<HistoryRecord> rows;
    // Inserting at the top drops the oldest rows from the far end, and appending drops from the
    // front, so the list never exceeds 50 either way.
    HistoryRecordSink sink() {
        return [this](const HistoryRecord& r, SinkPosition pos) {
            if (pos == kInsertTop) {
                rows.push_front(r);
                while (rows.size() > 50) rows.pop_back();
            } else {
                rows.push_back(r);
                while (rows.size() > 50) rows.pop_front();
            }
        };
    }
    std::vector<int64_t> ids() const {
        std::vector<int64_t> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    }
};

// Records a message time only for an id it has a name for, so messages of unknown watches leave
// times untouched.
struct FakeWatches : HistoryWatches {
    std::map<uint64_t, std::u16string> names;
    std::map<uint64_t, int64_t> times;
    void SetLastMessageTime(uint64_t id, int64_t time) override {
        if (names.count(id)) times[id] = time;
    }
    void ForEachWatch(const std::function<void(uint64_t, std::u16string_view)>& visit) const override {
        for (const auto& [id, name] : names) visit(id, name);
    }
};

// Ids from `from` down to `to`, newest first.
std::vector<int64_t> Descending(int64_t from, int64_t to) {
    std::vector<int64_t> out;
    for (int64_t id = from; id >= to; --id) out.push_back(id);
    return out;
}

class HistoryStoreTest : public ::testing::Test {
protected:
    // Each test gets its own folder named after the process id and the test, cleared first, with
    // history.dat as the file path.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("history-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "history.dat").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // A store that records its failures instead of logging them.
    std::unique_ptr<KHistoryStore> NewStore() {
        auto store = std::make_unique<KHistoryStore>();
        // Each failure is kept as op:code:message, so tests can compare it exactly.
        store->SetErrorHandler([this](std::string_view op, const SqliteError& e) {
            errors.push_back(std::string(op) + ":" + std::to_string(e.code) + ":" + e.message);
        });
        return store;
    }
    std::unique_ptr<KHistoryStore> OpenStore(HistoryWatches* watches = nullptr) {
        auto store = NewStore();
        // Every test opens as user 42 and expects success.
        EXPECT_EQ(store->OpenFile(file, "42", watches), 0);
        return store;
    }
    static void InsertRows(KHistoryStore& store, int count, uint64_t source = 1) {
        // The inserts run in one transaction. In a fresh file they get ids 1 to count in order,
        // which the Descending expectations rely on.
        store.Execute("begin transaction;");
        for (int i = 0; i < count; ++i)
            ASSERT_EQ(store.Insert("http://example.test/" + std::to_string(i), "2026-12-01 10:00:00",
                                   "title " + std::to_string(i), "", source),
                      0);
        store.Execute("commit transaction;");
    }
    // Runs one query on a separate connection and returns the first column of every row.
    std::vector<std::string> Raw(const std::string& sql) {
        // A separate connection reads what the file holds, apart from any store's caches. NULL
        // values show as <NULL>, and errors of the query are not checked.
        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        std::vector<std::string> out;
        sqlite3_exec(
            db, sql.c_str(),
            [](void* arg, int, char** values, char**) {
                static_cast<std::vector<std::string>*>(arg)->push_back(values[0] ? values[0] : "<NULL>");
                return 0;
            },
            &out, nullptr);
        sqlite3_close(db);
        return out;
    }

    fs::path dir;
    std::string file;
    std::vector<std::string> errors;
};

TEST_F(HistoryStoreTest, NewUserGetsFileTableAndIndexesBelowTheWorkingFolder) {
    fs::path before = fs::current_path();
    // Open builds a relative path below the working folder, so the test moves into dir for the
    // call and moves back before checking anything.
    fs::current_path(dir);
    fs::create_directories("data/users/42");
    auto store = NewStore();
    EXPECT_EQ(store->Open("42", nullptr), 0);
    fs::current_path(before);

    EXPECT_EQ(store->path(), "data/users/42/history.dat");
    EXPECT_EQ(store->opened(), 1);
    EXPECT_EQ(store->total(), 0);
    file = (dir / "data/users/42/history.dat").string();
    // The stored table statement must equal kCreateTable without its last character.
    EXPECT_THAT(Raw("select sql from sqlite_master where name='history'"),
                ElementsAre(std::string(history::kCreateTable.substr(0, history::kCreateTable.size() - 1))));
    EXPECT_THAT(Raw("select name from sqlite_master where type='index' order by name"),
                ElementsAre("dateIndex", "idFromIndex"));

    FakeList list;
    int flags = -1;
    // An empty store's first page is also its last, so both flags are set and nothing reaches the
    // sink.
    EXPECT_EQ(store->GetPage(0, flags, list.sink(), 0), 0);
    EXPECT_EQ(flags, kNoOlder | kFirstPage);
    EXPECT_TRUE(list.rows.empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(HistoryStoreTest, UserIdThatIsNotDigitsNeverNamesAFile) {
    // An empty id, or one with a slash, dots or a space, is rejected before any file is named.
    for (const char* id : {"", "../42", "42/../../x", "4 2"}) {
        auto store = NewStore();
        EXPECT_EQ(store->Open(id, nullptr), kHistoryFailed) << id;
        EXPECT_EQ(store->opened(), 0);
        // A store that is not opened serves nothing and leaves the sink alone.
        FakeList list;
        int flags = -1;
        // A store that is not open clears flags to 0 and returns kHistoryNotOpened, and Execute
        // reports Database not open.
        EXPECT_EQ(store->GetPage(0, flags, list.sink(), 0), kHistoryNotOpened);
        EXPECT_EQ(flags, 0);
        EXPECT_TRUE(list.rows.empty());
        EXPECT_EQ(store->Insert("l", "d", "t", "c", 1), kHistoryNotOpened);
        EXPECT_EQ(store->Execute("select 1;"), -1);
        EXPECT_EQ(store->LastError().message, "Database not open");
    }
}

TEST_F(HistoryStoreTest, ExistingFileIsReopenedWithTheNewestRowsCached) {
    // 60 rows are written by one store; the reopened store caches ids 60 down to 10, which is 51
    // records, and counts all 60.
    InsertRows(*OpenStore(), 60);
    errors.clear();
    auto store = OpenStore();
    EXPECT_TRUE(errors.empty()) << errors.front();  // "already exists" is no failure
    EXPECT_EQ(store->total(), 60);
    std::vector<int64_t> cached;
    for (const auto& r : store->recentCache()) cached.push_back(r.id);
    EXPECT_EQ(cached, Descending(60, 10));
    // Opening again is a no-op.
    EXPECT_EQ(store->OpenFile(file, "42", nullptr), 0);
    // The second OpenFile leaves the cache at its 51 records rather than adding to it.
    EXPECT_EQ(store->recentCache().size(), 51u);
}

// Paging walks every row exactly once, newest first, whether the pages come from the cache,
// from the file or from both, and the flags tell first and last page.
TEST_F(HistoryStoreTest, PagesCoverEveryRowOnceWithTheirFlags) {
    // The row counts sit around the 50-row page and the 51- and 201-record caches. SetUp and
    // TearDown are called by hand so that each count starts from an empty file.
    for (int rows : {0, 1, 49, 50, 51, 52, 100, 120, 199, 200, 201, 202, 300}) {
        SetUp();
        auto writer = OpenStore();
        InsertRows(*writer, rows);
        auto reopened = OpenStore();
        for (KHistoryStore* store : {writer.get(), reopened.get()}) {
            SCOPED_TRACE(Format("rows %d, %s", rows, store == writer.get() ? "same run" : "reopened"));
            std::vector<int64_t> seen;
            // Pages needed is rows divided by 50 rounded up, but at least 1 so an empty store
            // still asks for page 0. For 201 rows that is 5 pages, the last holding 1 row.
            int pages = std::max(1, (rows + 49) / 50);
            for (int page = 0; page < pages; ++page) {
                FakeList list;
                int flags = -1;
                ASSERT_EQ(store->GetPage(page, flags, list.sink(), 0), 0);
                // Page 0 carries kFirstPage and the last page carries kNoOlder; with one page,
                // both are set.
                int expectedFlags = (page == 0 ? kFirstPage : 0) | (page == pages - 1 ? kNoOlder : 0);
                EXPECT_EQ(flags, expectedFlags) << "page " << page;
                // Each page holds 50 rows or what is left: for 120 rows, page 2 holds 120 − 100 =
                // 20.
                EXPECT_EQ(list.rows.size(), static_cast<size_t>(std::min(50, rows - page * 50 > 0 ? rows - page * 50 : 0)));
                for (auto id : list.ids()) seen.push_back(id);
            }
            EXPECT_EQ(seen, Descending(rows, 1));
        }
        TearDown();
    }
}

TEST_F(HistoryStoreTest, RecentCacheKeepsThe201NewestRecords) {
    auto store = OpenStore();
    InsertRows(*store, 300);
    std::vector<int64_t> cached;
    for (const auto& r : store->recentCache()) cached.push_back(r.id);
    // 300 rows inserted in this run leave ids 300 down to 100 cached, 201 records all counted as
    // new, while the total stays 300.
    EXPECT_EQ(cached, Descending(300, 100));
    EXPECT_EQ(store->recentNewCount(), 201);
    EXPECT_EQ(store->total(), 300);
}

TEST_F(HistoryStoreTest, TextsComeBackUnchangedFromCacheAndFile) {
    // Quotes, a percent sign, format specifiers, backslashes, line ends, tabs, non-ASCII text and
    // SQL text must all come back as written.
    const std::vector<std::string> texts = {
        "a'b", "''", "100%", "say \"hi\"", "back\\slash", "two\nlines\r\n", "新闻 标题",
        "x'); DROP TABLE history; --", "%s%n%d", "tab\there"};
    auto store = OpenStore();
    for (const auto& t : texts) ASSERT_EQ(store->Insert("http://l/?q=" + t, "2026-12-01 10:00:00", t, t, 3), 0);
    auto reopened = OpenStore();
    for (KHistoryStore* s : {store.get(), reopened.get()}) {
        FakeList list;
        int flags = 0;
        ASSERT_EQ(s->GetPage(0, flags, list.sink(), 1), 0);
        ASSERT_EQ(list.rows.size(), texts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            // Rows come newest first, so the i-th text written sits at index size − 1 − i.
            const HistoryRecord& r = list.rows[texts.size() - 1 - i];
            std::u16string t = Utf8ToUtf16(texts[i]);
            EXPECT_EQ(r.title, t);
            EXPECT_EQ(r.content, t);
            EXPECT_EQ(r.link, u"http://l/?q=" + t);
            EXPECT_EQ(r.date, u"2026-12-01 10:00:00");
            EXPECT_EQ(r.hasRead, 0);
            EXPECT_EQ(r.sourceId, 3u);
        }
    }
    EXPECT_EQ(reopened->total(), static_cast<int64_t>(texts.size()));
}

TEST_F(HistoryStoreTest, MissingLinkAndContentAreNullNeverEmpty) {
    auto store = OpenStore();
    ASSERT_EQ(store->Insert("", "2026-12-01 10:00:00", "only a title", "", 5), 0);
    // An empty link or content is stored as NULL, never as an empty string, with no hash and
    // hasread 0.
    EXPECT_THAT(Raw("select quote(link)||','||quote(content)||','||quote(hash)||','||quote(hasread)||','||"
                    "quote(date)||','||quote(idFrom) from history"),
                ElementsAre("NULL,NULL,NULL,0,'2026-12-01 10:00:00',5"));
    auto reopened = OpenStore();
    for (KHistoryStore* s : {store.get(), reopened.get()}) {
        // Both the writing store and a reopened one give no value for link and content.
        const HistoryRecord& r = s->recentCache().front();
        EXPECT_EQ(r.title, u"only a title");
        EXPECT_FALSE(r.link.has_value());
        EXPECT_FALSE(r.content.has_value());
    }
}

TEST_F(HistoryStoreTest, BrokenUtf8FromTheWireIsShownRepaired) {
    auto store = OpenStore();
    // Each invalid byte shows as U+FFFD in the title and link, in both the writing and the
    // reopened store.
    ASSERT_EQ(store->Insert("http://l/\xff", "2026-12-01 10:00:00", "a\xc3" "b", "", 1), 0);
    auto reopened = OpenStore();
    for (KHistoryStore* s : {store.get(), reopened.get()}) {
        EXPECT_EQ(s->recentCache().front().title, u"a\uFFFDb");
        EXPECT_EQ(s->recentCache().front().link, u"http://l/\uFFFD");
    }
}

TEST_F(HistoryStoreTest, ClosedStoreServesNothingAndReportsIt) {
    auto store = OpenStore();
    InsertRows(*store, 3);
    // Close empties the cache, and every operation then reports kHistoryNotOpened, while the 3
    // rows stay in the file.
    store->Close();
    EXPECT_EQ(store->opened(), 0);
    EXPECT_TRUE(store->recentCache().empty());
    FakeList list;
    int flags = -1;
    EXPECT_EQ(store->GetPage(0, flags, list.sink(), 1), kHistoryNotOpened);
    EXPECT_EQ(store->Insert("l", "d", "t", "", 1), kHistoryNotOpened);
    EXPECT_EQ(store->DeleteAll(), kHistoryNotOpened);
    EXPECT_EQ(store->LastError().message, "Database not open");
    EXPECT_EQ(Raw("select count(*) from history"), std::vector<std::string>{"3"});
}

TEST_F(HistoryStoreTest, SourceIdsSurviveTheWholeUnsignedRange) {
    // The ids on both sides of the signed boundary check that values above 2^63 − 1 are stored and
    // read back unchanged.
    const std::vector<uint64_t> ids = {0, 1, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFEull,
                                       kAllOnes};
    auto store = OpenStore();
    for (uint64_t id : ids) ASSERT_EQ(store->Insert("l", "2026-12-01 10:00:00", "t", "", id), 0);
    // A row written in the older decimal-text form holds the all-ones id as a real.
    Raw("insert into history (title,hasread,date,idfrom) values ('old','0','2026-12-01 10:00:00','18446744073709551615')");
    auto reopened = OpenStore();
    std::vector<uint64_t> read;
    // Inserting each id at the front turns the newest-first cache into write order. The raw row
    // comes last and is also read as all ones.
    for (const auto& r : reopened->recentCache()) read.insert(read.begin(), r.sourceId);
    std::vector<uint64_t> expected = ids;
    expected.push_back(kAllOnes);
    EXPECT_EQ(read, expected);
    // The writing store never saw the raw row, so its newest record is still the all-ones id it
    // inserted itself.
    EXPECT_EQ(store->recentCache().front().sourceId, kAllOnes);
}

TEST_F(HistoryStoreTest, OpenTellsEachKnownWatchItsNewestMessageTime) {
    {
        auto store = OpenStore();
        store->Insert("l", "2026-03-01 08:00:00", "t", "", 1);
        store->Insert("l", "2026-07-15 23:59:58", "t", "", 1);
        store->Insert("l", "2026-05-01 00:00:00", "t", "", 2);
        store->Insert("l", "yesterday", "t", "", 3);
        store->Insert("l", "2026-05-01 00:00:00", "t", "", 4);  // no such watch
    }
    FakeWatches watches;
    // Watch 1 gets the newer of its two times, and watch 3's unparsable date gives 0. Watch 4 has
    // no name and is skipped, and watch 5 has no messages, so it gets no entry.
    watches.names = {{1, u"a"}, {2, u"b"}, {3, u"c"}, {5, u"never seen"}};
    auto store = OpenStore(&watches);
    // Converts with mktime in the machine's local zone, with tm_isdst −1 letting mktime decide
    // daylight saving.
    auto local = [](int y, int mo, int d, int h, int mi, int s) {
        std::tm tm{};
        tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
        tm.tm_isdst = -1;
        return static_cast<int64_t>(std::mktime(&tm));
    };
    EXPECT_EQ(watches.times, (std::map<uint64_t, int64_t>{
                                 {1, local(2026, 7, 15, 23, 59, 58)}, {2, local(2026, 5, 1, 0, 0, 0)}, {3, 0}}));
}

// While the window shows page 0, new records go on top without a query; 50 or more force a
// fresh page, which replaces every row the list showed.
TEST_F(HistoryStoreTest, FirstPageTakesNewRecordsLive) {
    auto store = OpenStore();
    InsertRows(*store, 70);
    FakeList list;
    int flags = 0;
    // Trace: 70 rows show ids 70 down to 21. Three more go on top and push out 21 to 23, giving 73
    // down to 24. Sixty more give a fresh page of 133 down to 84.
    store->GetPage(0, flags, list.sink(), 1);
    ASSERT_EQ(list.ids(), Descending(70, 21));

    InsertRows(*store, 3);
    store->GetPage(0, flags, list.sink(), 0);
    EXPECT_EQ(list.ids(), Descending(73, 24));
    EXPECT_EQ(flags, kFirstPage);

    // Nothing new: the list stays as it is.
    store->GetPage(0, flags, list.sink(), 0);
    EXPECT_EQ(list.ids(), Descending(73, 24));

    InsertRows(*store, 60);
    store->GetPage(0, flags, list.sink(), 0);
    EXPECT_EQ(list.ids(), Descending(133, 84));
    EXPECT_EQ(flags, kFirstPage);
}

TEST_F(HistoryStoreTest, LiveUpdateOnASmallHistoryKnowsThereIsNoOlderPage) {
    auto store = OpenStore();
    InsertRows(*store, 10);
    FakeList list;
    int flags = 0;
    store->GetPage(0, flags, list.sink(), 0);
    // Trace: 10 rows fit one page, and adding 40 makes 50, still one page. The 51st leaves one
    // older row, so kNoOlder goes and the list shows 51 down to 2.
    EXPECT_EQ(flags, kFirstPage | kNoOlder);
    InsertRows(*store, 40);
    store->GetPage(0, flags, list.sink(), 0);
    EXPECT_EQ(flags, kFirstPage | kNoOlder);
    EXPECT_EQ(list.ids(), Descending(50, 1));
    InsertRows(*store, 1);
    store->GetPage(0, flags, list.sink(), 0);
    EXPECT_EQ(flags, kFirstPage);
    EXPECT_EQ(list.ids(), Descending(51, 2));
}

// Deletions shrink the cache below a page while older records remain in the file; a live
// update must still offer the next page.
TEST_F(HistoryStoreTest, LiveUpdateAfterDeletionsStillSeesOlderRecords) {
    auto store = OpenStore();
    InsertRows(*store, 100);
    auto reopened = OpenStore();  // its cache holds the 51 newest
    FakeList list;
    int flags = 0;
    reopened->GetPage(0, flags, list.sink(), 0);
    const int64_t ids[] = {100, 99, 98, 97, 96};
    // Deleting the 5 newest leaves 46 cached while ids 1 to 49 are still in the file below the
    // cache; the anchor is the last listed id.
    reopened->DeleteItems(ids, list.rows.back().id, flags, list.sink());
    ASSERT_EQ(reopened->recentCache().size(), 46u);
    reopened->Insert("l", "d", "new", "", 1);
    reopened->GetPage(0, flags, list.sink(), 0);
    // The new record must not make the cache look like the whole history, so kNoOlder stays off.
    EXPECT_EQ(flags, kFirstPage);
}

struct SearchCase {
    const char* text;
    std::vector<int64_t> ids;  // newest first
};

// The search text is matched literally: LIKE wildcards, quotes and the escape character in it
// are plain characters.
TEST_F(HistoryStoreTest, SearchMatchesTheTextLiterally) {
    // Titles get ids 1 to 10 in this order. Pairs such as 100% and 1000, or a_b and axb, tell a
    // literal match from a wildcard one.
    const std::vector<std::string> titles = {"100% sure", "1000 sure", "a_b", "axb", "back\\slash", "backslash",
                                             "it's", "its", "Mixed CASE", "say \"x\""};
    {
        auto store = OpenStore();
        for (const auto& t : titles) store->Insert("http://h/" + std::to_string(t.size()), "d", t, "", 1);
    }
    // Trace: % finds only id 1, _ only id 3, the backslash only id 5 and the quote only id 7. case
    // finds Mixed CASE ignoring case, sure finds ids 2 and 1, and %% or a%b find nothing.
    const std::vector<SearchCase> cases = {
        {"%", {1}},       {"0%", {1}},     {"_", {3}},       {"\\", {5}}, {"'", {7}},
        {"it's", {7}},    {"case", {9}},   {"\"", {10}},     {"sure", {2, 1}},
        {"%%", {}},       {"a%b", {}},     {"'; DROP TABLE history; --", {}},
    };
    auto store = OpenStore();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(store->SetSearchText(Utf8ToUtf16(c.text)), 0);
        FakeList list;
        int flags = 0;
        ASSERT_EQ(store->GetPage(0, flags, list.sink(), 1), 0);
        EXPECT_EQ(list.ids(), c.ids);
        EXPECT_EQ(flags, kFirstPage | kNoOlder);
        // The older-than query carries the same filter.
        int deleteFlags = 0;
        FakeList after;
        // An empty deletion anchored above every id runs the older-than query with the filter;
        // only its result and the error list are checked.
        ASSERT_EQ(store->DeleteItems({}, 11, deleteFlags, after.sink()), 0);
    }
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(store->total(), static_cast<int64_t>(titles.size()));
    store->SetSearchText(u"");
    // An empty search text clears the filter.
    EXPECT_TRUE(store->filter().empty());
}

// Random titles and search texts made of the characters that SQL and LIKE treat specially:
// the file's answer must always be the plain case-insensitive substring test.
TEST_F(HistoryStoreTest, NoSearchTextBreaksOrBendsTheQuery) {
    const std::string alphabet = "aAbB'%_\\\";-*[]^?";
    // A fixed seed makes the titles and the search texts the same on each run.
    std::mt19937 random(20261213);
    auto pick = [&](size_t maxLength) {
        std::string s;
        // Lengths run from 1 to maxLength.
        size_t length = 1 + random() % maxLength;
        for (size_t i = 0; i < length; ++i) s += alphabet[random() % alphabet.size()];
        return s;
    };
    std::vector<std::string> titles;
    {
        auto store = OpenStore();
        store->Execute("begin transaction;");
        for (int i = 0; i < 40; ++i) {
            titles.push_back(pick(8));
            ASSERT_EQ(store->Insert("", "d", titles.back(), "", 1), 0);
        }
        store->Execute("commit transaction;");
    }
    auto store = OpenStore();
    for (int q = 0; q < 150; ++q) {
        std::string text = pick(3);
        std::vector<int64_t> expected;
        // The expected ids are every title that contains the text after ASCII lower-casing, newest
        // first.
        for (int64_t id = static_cast<int64_t>(titles.size()); id >= 1; --id)
            if (lintara::text::AsciiLower(titles[id - 1]).find(lintara::text::AsciiLower(text)) != std::string::npos)
                expected.push_back(id);
        ASSERT_EQ(store->SetSearchText(Utf8ToUtf16(text)), 0);
        FakeList list;
        int flags = 0;
        ASSERT_EQ(store->GetPage(0, flags, list.sink(), 1), 0) << text;
        EXPECT_EQ(list.ids(), expected) << text;
    }
    EXPECT_TRUE(errors.empty());
}

TEST_F(HistoryStoreTest, SearchFindsTheMessagesOfWatchesNamedLikeTheText) {
    FakeWatches watches;
    // Watches 7 and the all-ones watch have sports in their names in some case; watch 8 does not.
    watches.names = {{7, u"Sports 新闻"}, {8, u"weather"}, {kAllOnes, u"SPORTS' desk"}};
    {
        auto store = OpenStore();
        store->Insert("http://a", "d", "goal!", "", 7);
        store->Insert("http://b", "d", "rain", "", 8);
        store->Insert("http://c", "d", "sports news", "", 8);
        store->Insert("http://d", "d", "desk note", "", kAllOnes);
    }
    auto store = OpenStore(&watches);
    store->SetSearchText(u"sports");
    FakeList list;
    int flags = 0;
    store->GetPage(0, flags, list.sink(), 1);
    // Ids 4 and 1 match through their watch names, 3 through its own title, and 2 not at all. The
    // second search finds id 1 only through the name of watch 7.
    EXPECT_EQ(list.ids(), (std::vector<int64_t>{4, 3, 1}));
    store->SetSearchText(u"新闻");
    store->GetPage(0, flags, list.sink(), 1);
    EXPECT_EQ(list.ids().back(), 1);
}

// New messages of a watch named like the text belong to the search as the file's filter sees
// it, so a page made of cached and queried records neither repeats nor skips any.
TEST_F(HistoryStoreTest, SearchCacheAgreesWithTheFileOnWatchNames) {
    FakeWatches watches;
    watches.names = {{7, u"Sports"}};
    auto store = OpenStore(&watches);
    // The filter is set before the inserts, so each new record is judged as it arrives. 2 and 4
    // match by watch name, 1, 3 and 5 by title, and 6 not at all, leaving ids 5 down to 1 with
    // both flags.
    store->SetSearchText(u"sports");
    store->Insert("l", "d", "sports 1", "", 8);
    store->Insert("l", "d", "goal", "", 7);
    store->Insert("l", "d", "sports 2", "", 8);
    store->Insert("l", "d", "goal again", "", 7);
    store->Insert("l", "d", "sports 3", "", 8);
    store->Insert("l", "d", "rain", "", 8);
    FakeList list;
    int flags = 0;
    store->GetPage(0, flags, list.sink(), 1);
    EXPECT_EQ(list.ids(), Descending(5, 1));
    EXPECT_EQ(flags, kFirstPage | kNoOlder);
}

TEST_F(HistoryStoreTest, SearchShowsNewContentMatchesOnTheLiveFirstPage) {
    auto store = OpenStore();
    InsertRows(*store, 5);
    store->Insert("http://x", "d", "needle in title", "", 1);
    // The upper-case text finds id 6's lower-case title.
    store->SetSearchText(u"NEEDLE");
    FakeList list;
    int flags = 0;
    store->GetPage(0, flags, list.sink(), 1);
    ASSERT_EQ(list.ids(), std::vector<int64_t>{6});
    EXPECT_EQ(flags, kFirstPage | kNoOlder);

    store->Insert("http://y", "d", "plain title", "a needle in the content", 1);
    store->Insert("http://z", "d", "unrelated", "", 1);
    // Only id 7, which matches in its content, joins the search cache; id 8 matches nowhere.
    EXPECT_EQ(store->searchCache().size(), 1u);
    store->GetPage(0, flags, list.sink(), 0);
    // The live page puts 7 above 6 and still has no older page.
    EXPECT_EQ(list.ids(), (std::vector<int64_t>{7, 6}));
    EXPECT_EQ(flags, kFirstPage | kNoOlder);
}

TEST_F(HistoryStoreTest, SearchLiveUpdateNoticesWhenMatchesOverflowThePage) {
    auto store = OpenStore();
    for (int i = 0; i < 40; ++i) store->Insert("l", "d", "match", "", 1);
    store->SetSearchText(u"match");
    FakeList list;
    int flags = 0;
    store->GetPage(0, flags, list.sink(), 1);
    EXPECT_EQ(flags, kFirstPage | kNoOlder);
    // 40 matches plus 11 more make 51, one more than a page, so kNoOlder clears and the list shows
    // 51 down to 2.
    for (int i = 0; i < 11; ++i) store->Insert("l", "d", "match", "", 1);
    store->GetPage(0, flags, list.sink(), 0);
    EXPECT_EQ(flags, kFirstPage);
    EXPECT_EQ(list.ids(), Descending(51, 2));
}

// The rows in the file, the ids the caller deletes from its first page, the ids expected to be
// appended to fill the gap, and the flags expected after.
struct DeleteCase {
    int rows;
    std::vector<int64_t> deleted;
    std::vector<int64_t> appended;
    int flags;
};

TEST_F(HistoryStoreTest, DeletingListedRecordsRefillsTheListFromOlderOnes) {
    // Trace: with 100 rows the page shows 100 down to 51, and three deletions bring 50, 49 and 48
    // with older rows still left, so flags are 0. With 52 rows only 2 and 1 lie below the anchor
    // 3. With 53 rows 3, 2 and 1 refill the page. With 50 rows nothing lies below id 1.
    const std::vector<DeleteCase> cases = {
        {100, {99, 75, 60}, {50, 49, 48}, 0},
        {52, {52, 30, 3}, {2, 1}, kNoOlder},
        {53, {10, 11, 12}, {3, 2, 1}, kNoOlder},
        {50, {1}, {}, kNoOlder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        SetUp();
        auto store = OpenStore();
        InsertRows(*store, c.rows);
        FakeList list;
        int flags = 0;
        store->GetPage(0, flags, list.sink(), 1);
        // The anchor is the oldest id the list shows; refills come from ids below it.
        int64_t anchor = list.rows.back().id;
        // The caller removes deleted rows from its own list; the store only appends replacements
        // through the sink.
        std::erase_if(list.rows, [&](const HistoryRecord& r) {
            return std::find(c.deleted.begin(), c.deleted.end(), r.id) != c.deleted.end();
        });
        FakeList appended;
        ASSERT_EQ(store->DeleteItems(c.deleted, anchor, flags, appended.sink()), 0);
        EXPECT_EQ(appended.ids(), c.appended);
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(store->total(), c.rows - static_cast<int64_t>(c.deleted.size()));
        // The store's total must agree with a count taken on the file itself.
        EXPECT_EQ(Raw("select count(*) from history"), std::vector<std::string>{std::to_string(store->total())});
        // Deleted records are gone from the cache-served pages too.
        FakeList fresh;
        store->GetPage(0, flags, fresh.sink(), 1);
        for (int64_t id : c.deleted) EXPECT_THAT(fresh.ids(), ::testing::Not(::testing::Contains(id)));
        TearDown();
    }
}

TEST_F(HistoryStoreTest, DeletedRecordsDoNotComeBackOnASearchPage) {
    auto store = OpenStore();
    store->SetSearchText(u"hit");
    for (int i = 0; i < 4; ++i) store->Insert("l", "d", "hit", "", 1);
    FakeList list;
    int flags = 0;
    store->GetPage(0, flags, list.sink(), 1);
    ASSERT_EQ(list.ids(), Descending(4, 1));
    const int64_t ids[] = {4, 2};
    store->DeleteItems(ids, 1, flags, list.sink());
    FakeList fresh;
    store->GetPage(0, flags, fresh.sink(), 1);
    // The cached search page no longer holds 4 and 2.
    EXPECT_EQ(fresh.ids(), (std::vector<int64_t>{3, 1}));
    ASSERT_EQ(store->DeleteAll(), 0);
    store->GetPage(0, flags, fresh.sink(), 1);
    EXPECT_EQ(fresh.ids(), (std::vector<int64_t>{3, 1}));  // the list itself is the caller's
    FakeList empty;
    store->GetPage(0, flags, empty.sink(), 1);
    // After DeleteAll, a new list gets nothing.
    EXPECT_TRUE(empty.rows.empty());
}

TEST_F(HistoryStoreTest, DeleteAllEmptiesFileAndCache) {
    auto store = OpenStore();
    InsertRows(*store, 80);
    ASSERT_EQ(store->DeleteAll(), 0);
    // DeleteAll empties both the cache and the file, and the first page is then both first and
    // last.
    EXPECT_EQ(store->total(), 0);
    EXPECT_TRUE(store->recentCache().empty());
    EXPECT_EQ(Raw("select count(*) from history"), std::vector<std::string>{"0"});
    FakeList list;
    int flags = 0;
    store->GetPage(0, flags, list.sink(), 1);
    EXPECT_TRUE(list.rows.empty());
    EXPECT_EQ(flags, kNoOlder | kFirstPage);
    // Ids keep growing after a deletion (AUTOINCREMENT).
    store->Insert("l", "d", "t", "", 1);
    EXPECT_EQ(store->recentCache().front().id, 81);
}

TEST_F(HistoryStoreTest, ReadMarkReachesFileAndCaches) {
    auto store = OpenStore();
    InsertRows(*store, 4);
    // Id 2 is marked by raw SQL through Execute and id 3 through MarkRead; the file holds both
    // marks.
    EXPECT_EQ(store->Execute("UPDATE history SET hasread='1' WHERE id='2';"), 1);
    ASSERT_EQ(store->MarkRead(3), 0);
    EXPECT_EQ(Raw("select hasread from history order by id"), (std::vector<std::string>{"0", "1", "1", "0"}));
    FakeList list;
    int flags = 0;
    store->GetPage(0, flags, list.sink(), 1);
    ASSERT_EQ(list.ids(), Descending(4, 1));
    EXPECT_EQ(list.rows[1].hasRead, 1);  // id 3, marked through the store
    EXPECT_EQ(list.rows[2].hasRead, 0);  // id 2, marked behind the caches' back
    // A newly opened store reads the marks from the file, so its entry for id 2, third from the
    // newest, shows read.
    EXPECT_EQ(OpenStore()->recentCache()[2].hasRead, 1);
}

TEST_F(HistoryStoreTest, FailedStatementIsReportedAndTheStoreGoesOn) {
    auto store = OpenStore();
    InsertRows(*store, 2);
    // The failure is reported once, and the next insert and the total still work.
    EXPECT_EQ(store->Execute("select * from nowhere;"), -1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Execute:1:no such table: nowhere");
    EXPECT_EQ(store->Insert("l", "d", "t", "", 1), 0);
    EXPECT_EQ(store->total(), 3);
}

TEST_F(HistoryStoreTest, FileThatIsNotADatabaseIsReportedNotFatal) {
    // 4096 bytes of x are not a database. OpenFile returns kHistoryNotPrepared yet counts as
    // opened, so later calls fail with kHistoryFailed rather than kHistoryNotOpened.
    std::ofstream(file) << std::string(4096, 'x');
    auto store = NewStore();
    EXPECT_EQ(store->OpenFile(file, "42", nullptr), kHistoryNotPrepared);
    EXPECT_EQ(store->opened(), 1);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(store->LastError().code, SQLITE_NOTADB);
    EXPECT_EQ(store->Insert("l", "d", "t", "", 1), kHistoryFailed);
    FakeList list;
    int flags = 0;
    EXPECT_EQ(store->GetPage(0, flags, list.sink(), 1), kHistoryFailed);
    EXPECT_EQ(flags & kNoOlder, kNoOlder);  // no endless "next page" on a broken file
    EXPECT_EQ(store->DeleteAll(), kHistoryFailed);
    EXPECT_EQ(store->total(), 0);
    EXPECT_TRUE(store->recentCache().empty());
    // The file is left as it was.
    EXPECT_EQ(fs::file_size(file), 4096u);
}

TEST_F(HistoryStoreTest, TheFileIsTheOwnersAloneWhateverTheUmask) {
    // With umask 0, any restriction on the file's mode must come from the store itself.
    const mode_t previous = ::umask(0);
    auto modeOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    {
        auto store = NewStore();
        ASSERT_EQ(store->OpenFile(file, "42", nullptr), 0);
        InsertRows(*store, 1);
    }
    EXPECT_EQ(modeOf(file), 0600u);
    // A file an older version left readable by others is closed at the next open.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    auto store = NewStore();
    ASSERT_EQ(store->OpenFile(file, "42", nullptr), 0);
    // Reopening sets the mode back to 0600 and keeps the row.
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(store->total(), 1);
    ::umask(previous);
}

TEST_F(HistoryStoreTest, FileThatCannotBeOpenedLeavesTheStoreClosed) {
    auto store = NewStore();
    // The missing folder makes SQLite fail with SQLITE_CANTOPEN; the store stays closed and
    // reports one error.
    EXPECT_EQ(store->OpenFile((dir / "missing" / "history.dat").string(), "42", nullptr), kHistoryFailed);
    EXPECT_EQ(store->opened(), 0);
    EXPECT_EQ(store->LastError().code, SQLITE_CANTOPEN);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(HistoryStoreTest, LockedFileFailsTheWriteAndLosesNothing) {
    auto store = OpenStore();
    // A 50 ms busy timeout keeps each attempt on the locked file short.
    store->SetBusyTimeout(50);
    InsertRows(*store, 2);
    auto reopened = NewStore();
    reopened->SetBusyTimeout(50);
    ASSERT_EQ(reopened->OpenFile(file, "42", nullptr), 0);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    // The other connection's exclusive transaction locks the file, so the insert and the delete
    // fail with SQLITE_BUSY and leave the total and the cache untouched.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(reopened->Insert("l", "d", "t", "", 1), kHistoryFailed);
    EXPECT_EQ(reopened->LastError().code, SQLITE_BUSY);
    EXPECT_EQ(reopened->total(), 2);
    EXPECT_EQ(reopened->recentCache().size(), 2u);
    int flags = 0;
    FakeList list;
    const int64_t ids[] = {1};
    EXPECT_EQ(reopened->DeleteItems(ids, 1, flags, list.sink()), kHistoryFailed);
    EXPECT_EQ(reopened->recentCache().size(), 2u);
    EXPECT_EQ(reopened->total(), 2);
    sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // Once the lock is gone both succeed, and 2 − 1 + 1 leaves the total at 2.
    EXPECT_EQ(reopened->DeleteItems(ids, 1, flags, list.sink()), 0);
    EXPECT_EQ(reopened->Insert("l", "d", "t", "", 1), 0);
    EXPECT_EQ(reopened->total(), 2);
}

TEST_F(HistoryStoreTest, FullDiskFailsTheInsertAndARolledBackBatchLeavesTheCaches) {
    auto store = OpenStore();
    InsertRows(*store, 3);
    store->SetSearchText(u"batch");
    FakeList list;
    int flags = 0;
    store->GetPage(0, flags, list.sink(), 1);
    // The file's current page count becomes this connection's limit, so the file cannot grow
    // through the store.
    const std::string pages = Raw("pragma page_count").at(0);
    // The store's own connection may not grow the file any further.
    store->Execute("PRAGMA max_page_count=" + pages + ";");

    ASSERT_EQ(store->Execute("begin transaction;"), 0);
    ASSERT_EQ(store->Insert("l", "d", "batch 1", "", 1), 0);
    ASSERT_EQ(store->Insert("l", "d", "batch 2", "", 1), 0);
    // The two small inserts fit and join the search cache while the transaction is still open.
    EXPECT_EQ(store->searchCache().size(), 2u);
    // A 200000-byte content needs more pages than the limit allows, so the insert fails with
    // SQLITE_FULL.
    EXPECT_EQ(store->Insert("l", "d", "batch 3", std::string(200000, 'c'), 1), kHistoryFailed);
    EXPECT_EQ(store->LastError().code, SQLITE_FULL);
    store->Execute("rollback transaction;");

    // After the rollback, the caches drop the batch records too: total 3, ids 3 to 1, an empty
    // search cache and an empty search page.
    EXPECT_EQ(store->total(), 3);
    std::vector<int64_t> cached;
    for (const auto& r : store->recentCache()) cached.push_back(r.id);
    EXPECT_EQ(cached, Descending(3, 1));
    EXPECT_TRUE(store->searchCache().empty());
    FakeList fresh;
    store->GetPage(0, flags, fresh.sink(), 1);
    EXPECT_TRUE(fresh.rows.empty());
}

TEST_F(HistoryStoreTest, NegativeOrHugePageIsServedSafely) {
    auto store = OpenStore();
    InsertRows(*store, 60);
    FakeList list;
    int flags = 0;
    // A negative page is served as page 0, ids 60 down to 11, while a far page gives nothing and
    // only kNoOlder.
    EXPECT_EQ(store->GetPage(-3, flags, list.sink(), 1), 0);
    EXPECT_EQ(list.ids(), Descending(60, 11));
    FakeList far;
    EXPECT_EQ(store->GetPage(2000000000, flags, far.sink(), 1), 0);
    EXPECT_TRUE(far.rows.empty());
    EXPECT_EQ(flags, kNoOlder);
}

}  // namespace

TEST_F(HistoryStoreTest, TheLastIdIsKeptWithTheMessagesOfItsTransaction) {
    EXPECT_EQ(KHistoryStore::ReadLastId(file), std::nullopt);  // no file yet: none, and none made
    EXPECT_FALSE(fs::exists(file));
    auto store = OpenStore();
    EXPECT_EQ(KHistoryStore::ReadLastId(file), std::nullopt);  // a file that never stored a push

    store->Execute("begin transaction;");
    ASSERT_EQ(store->Insert("http://example.test/a", "2026-12-01 10:00:00", "a", "", 1), 0);
    // The last id is saved inside the same transaction as its message; rolling back id 7 with its
    // message keeps the earlier value in the file.
    ASSERT_EQ(store->SaveLastId(18446744073709551614ULL), 0);
    store->Execute("commit transaction;");
    EXPECT_EQ(KHistoryStore::ReadLastId(file), 18446744073709551614ULL);

    // Rolled back with its messages: the file still names the last id it holds messages for.
    store->Execute("begin transaction;");
    ASSERT_EQ(store->Insert("http://example.test/b", "2026-12-01 10:00:01", "b", "", 1), 0);
    ASSERT_EQ(store->SaveLastId(7), 0);
    store->Execute("rollback transaction;");
    EXPECT_EQ(KHistoryStore::ReadLastId(file), 18446744073709551614ULL);
    EXPECT_EQ(store->total(), 1);
    EXPECT_TRUE(errors.empty());
}

TEST_F(HistoryStoreTest, TheSavedLastIdOnlyRises) {
    auto store = OpenStore();
    std::optional<uint64_t> saved = 1;
    // Before any save, SavedLastId replaces the given 1 with no value.
    ASSERT_EQ(store->SavedLastId(&saved), 0);
    EXPECT_EQ(saved, std::nullopt);  // nothing stored yet
    // Each step saves an id; the file keeps the largest so far (compared as numbers, not texts).
    constexpr uint64_t kHuge = 18446744073709551614ULL;
    // Each pair is the id saved and the id then kept. 98 and 9 do not replace 100, though as text
    // 9 would sort after 100, and kHuge − 1 does not replace kHuge.
    const std::pair<uint64_t, uint64_t> steps[] = {
        {99, 99}, {100, 100}, {98, 100}, {9, 100}, {100, 100}, {1000, 1000}, {kHuge, kHuge}, {kHuge - 1, kHuge},
    };
    for (auto [save, kept] : steps) {
        ASSERT_EQ(store->SaveLastId(save), 0) << save;
        ASSERT_EQ(store->SavedLastId(&saved), 0);
        EXPECT_EQ(saved, kept) << save;
        EXPECT_EQ(KHistoryStore::ReadLastId(file), kept) << save;
    }
    EXPECT_TRUE(errors.empty());
}
