// The feeds end to end on loopback: an account and its watches made through the service's
// commands, new links published as a page check stores them, the feeds fetched over HTTP and
// read by Debian's feedparser as any feed reader would, conditional requests, a replaced
// token, a removed watch, and tokens that must find nothing.

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/protocol/Protocol.h"
#include "kserver/KServer.h"
#include "kserver/ServiceCore.h"
#include "kserver/store/Store.h"
#include "kserver/store/StoreRules.h"
#include "kserver/feed/FeedRequest.h"
#include "tests/support/ServiceTestClient.h"

namespace lintara::kserver {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// One expected feed entry: the link's title and href, and the name of its watch, which the reader
// must see as the entry's category.
struct Pushed {
    std::string title, href, watch;
};

// Each test starts its own KServer, works through the service's commands, and leaves files for the
// reader script in a folder named by process id.
class FeedService : public ::testing::Test {
protected:
    // Each test its own address: the push port is fixed, and ctest runs tests side by side.
    void Start(int octet) {
        KServerOptions o = TestOptions(0);
        o.host = "127.0.27." + std::to_string(octet);
        server_ = std::make_unique<KServer>(o);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        // The process id in the name keeps tests run side by side in other processes out of each
        // other's files.
        dir_ = fs::temp_directory_path() / ("lintara-feeds-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        server_.reset();
        fs::remove_all(dir_);
    }
    kserver::Store& Store() { return server_->Core().Store(); }

    // A watch made through the register-watches command; its id and deciphered path.
    Watch AddWatch(const Login& login, const std::string& name, const std::string& path) {
        WatchSpec spec;
        spec.name = name;
        spec.pathContent = path;
        EXPECT_EQ(RegisterWatch(*server_, login, spec)["Result"], "0");
        // Watch names must be unique per account within a test, because the watch is looked up
        // again among the login's stored watches by its name.
        for (const Watch& w : Store().Watches(std::stoull(login.id)))
            if (w.name == name) return w;
        // ADD_FAILURE rather than an assertion because the method returns a value; the empty Watch
        // it returns makes the later steps fail.
        ADD_FAILURE() << "no watch " << name;
        return {};
    }
    // A check of the watch's page that finds these links, stored with its packets as the page
    // checker stores them; the first check of a path only records what is there.
    void Publish(const Watch& w, const std::vector<CheckLink>& links, int64_t when) {
        CheckPackets packets;
        // The packet builder handed to the store, as the page checker hands it: a watch's fresh
        // links become push packets under the watch's id.
        packets.newLinks = [](const Watch& watch, const std::vector<CheckLink>& fresh) {
            return rules::NewLinksPackets(watch.id, fresh);
        };
        // Links from earlier checks of the same path are sent again, so each check lists the whole
        // page and only the given links are new. A second Publish with link 2 sends {2, 1}.
        std::vector<CheckLink> seen = links;
        for (const CheckLink& l : seenBefore_[w.pathPlain]) seen.push_back(l);
        // An empty record comes first, so that the given links arrive with a second check and are
        // published rather than only recorded.
        if (seenBefore_[w.pathPlain].empty()) {
            ASSERT_TRUE(Store().RecordCheckedLinks(w.pathPlain, {}, false, when));
        }
        ASSERT_TRUE(Store().RecordCheckedLinks(w.pathPlain, seen, false, when, packets));
        // Keyed by the deciphered path, so two watches on one path share one page history.
        seenBefore_[w.pathPlain] = seen;
    }
    std::string Token(const Login& login, bool reset = false) {
        Fields f = {{"id", login.id}, {"check", login.check}};
        // The id and check fields authenticate the command; the reset field asks for a replacement
        // token.
        if (reset) f.push_back({protocol::feed::kResetField, "1"});
        auto answer = Command(*server_, protocol::cmd::kFeedToken, f);
        EXPECT_EQ(answer["Result"], "0");
        return answer[protocol::feed::kTokenField];
    }
    HttpReply Fetch(const std::string& path, const std::vector<std::string>& headers = {}) {
        return Get(server_->BaseUrl() + path, headers);
    }
    // Reads the feed with feedparser; empty when it agrees with what was pushed, else why not.
    std::string ReaderSees(const std::string& body, const std::string& title, const std::vector<Pushed>& entries) {
        // What the reader must find: the feed title, and the entries with title, link and
        // category, in feed order.
        Json::Value expected;
        expected["title"] = title;
        expected["entries"] = Json::arrayValue;
        for (const Pushed& p : entries) {
            Json::Value e;
            e["title"] = p.title;
            e["link"] = p.href;
            e["category"] = p.watch;
            expected["entries"].append(e);
        }
        const fs::path feed = dir_ / "feed.xml", want = dir_ / "expected.json", why = dir_ / "why.txt";
        std::ofstream(feed, std::ios::binary) << body;
        std::ofstream(want, std::ios::binary) << Json::writeString(Json::StreamWriterBuilder(), expected);
        // The reader's stderr goes to a file; a nonzero exit returns that text followed by the
        // feed body, for the failure message.
        const std::string command = std::string(LINTARA_DEBIAN_PYTHON) + " " + LINTARA_FEED_CHECK + " " +
                                    feed.string() + " " + want.string() + " 2>" + why.string();
        if (std::system(command.c_str()) == 0) return {};
        std::ifstream in(why);
        return std::string(std::istreambuf_iterator<char>(in), {}) + "\n" + body;
    }
    static std::string Header(const HttpReply& r, const std::string& name) {
        // A missing header reads as an empty string, which lets tests assert on emptiness.
        auto it = r.headers.find(name);
        return it == r.headers.end() ? std::string() : it->second;
    }

    std::unique_ptr<KServer> server_;
    fs::path dir_;
    std::map<std::string, std::vector<CheckLink>> seenBefore_;
};

TEST_F(FeedService, AReaderSeesThePushedLinksNewestFirstWithTheirExactTitles) {
    ASSERT_NO_FATAL_FAILURE(Start(1));
    Login login = RegisterAndLogin(*server_);
    // The watch name holds <, > and &, and the feed must carry it unchanged to the reader's
    // category.
    const Watch news = AddWatch(login, "新闻 <头条> & 更多", "HTML/BODY/DIV/A");
    const Watch bbs = AddWatch(login, "水木论坛", "HTML/BODY/TABLE/A");
    const std::string token = Token(login);
    ASSERT_TRUE(feed::WellFormedFeedToken(token)) << token;
    // The token is made once and then kept: a second request without reset returns it.
    EXPECT_EQ(Token(login), token) << "made once, then the same";

    // An empty feed is still a valid one.
    HttpReply empty = Fetch(feed::FeedPath(token));
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(ReaderSees(empty.body, "Lintara：全部关注", {}), "");

    // Each check follows the previous one by a minute, so the feed's order is decided by these
    // stored times.
    const int64_t t0 = 1'800'000'000;
    Publish(news, {{"http://news.example/1?a=1&b=2", "<b>粗体</b> & \"引号\" 'x' 中文标题"}}, t0);
    Publish(bbs, {{"http://bbs.example/t/7", "论坛：新帖 <script>alert(1)</script>"}}, t0 + 60);
    Publish(news, {{"http://news.example/2", "第二条 ‹›«» 😀"}, {"http://news.example/3", "第三条"}}, t0 + 120);

    HttpReply all = Fetch(feed::FeedPath(token));
    ASSERT_EQ(all.status, 200);
    EXPECT_EQ(Header(all, "Content-Type"), "application/atom+xml; charset=utf-8");
    // Newest first: the third check's two links in their given order, then the forum link, then
    // the first link. Titles carrying markup, quotes and an emoji must come back to the reader
    // byte for byte.
    EXPECT_EQ(ReaderSees(all.body, "Lintara：全部关注",
                         {{"第二条 ‹›«» 😀", "http://news.example/2", news.name},
                          {"第三条", "http://news.example/3", news.name},
                          {"论坛：新帖 <script>alert(1)</script>", "http://bbs.example/t/7", bbs.name},
                          {"<b>粗体</b> & \"引号\" 'x' 中文标题", "http://news.example/1?a=1&b=2", news.name}}),
              "");
    HttpReply one = Fetch(feed::FeedPath(token, news.id));
    ASSERT_EQ(one.status, 200);
    // A single watch's feed keeps the same order, drops the other watch's link, and takes that
    // watch's name in its title.
    EXPECT_EQ(ReaderSees(one.body, "Lintara：" + news.name,
                         {{"第二条 ‹›«» 😀", "http://news.example/2", news.name},
                          {"第三条", "http://news.example/3", news.name},
                          {"<b>粗体</b> & \"引号\" 'x' 中文标题", "http://news.example/1?a=1&b=2", news.name}}),
              "");

    // Another account's watch is no feed of this token.
    Login other = RegisterAndLogin(*server_);
    const Watch theirs = AddWatch(other, "别人的", "HTML/BODY/UL/LI/A");
    // A token only reaches its own account's watches, whichever way round the token and watch id
    // are mixed.
    EXPECT_EQ(Fetch(feed::FeedPath(token, theirs.id)).status, 404);
    EXPECT_EQ(Fetch(feed::FeedPath(Token(other), news.id)).status, 404);
}

TEST_F(FeedService, ARepeatedConditionalRequestIsAnswered304UntilSomethingNewArrives) {
    ASSERT_NO_FATAL_FAILURE(Start(2));
    Login login = RegisterAndLogin(*server_);
    const Watch news = AddWatch(login, "新闻", "HTML/BODY/DIV/A");
    const std::string path = feed::FeedPath(Token(login));
    Publish(news, {{"http://news.example/1", "一"}}, 1'800'000'000);
    HttpReply first = Fetch(path);
    ASSERT_EQ(first.status, 200);
    // Last-Modified is pinned to a fixed string, so it must come from the stored check time and
    // not from the time of the fetch.
    const std::string etag = Header(first, "ETag"), modified = Header(first, "Last-Modified");
    ASSERT_FALSE(etag.empty());
    EXPECT_EQ(modified, "Fri, 15 Jan 2027 08:00:00 GMT");
    EXPECT_EQ(Fetch(path).body, first.body) << "the same feed twice";

    // Either validator alone gives 304, with an empty body and the same ETag.
    for (const std::string& header : {"If-None-Match: " + etag, "If-Modified-Since: " + modified}) {
        HttpReply again = Fetch(path, {header});
        EXPECT_EQ(again.status, 304) << header;
        EXPECT_EQ(again.body, "") << header;
        EXPECT_EQ(Header(again, "ETag"), etag) << header;
    }
    // When both headers are present, an If-None-Match that does not match wins over an
    // If-Modified-Since that does.
    EXPECT_EQ(Fetch(path, {"If-None-Match: \"something else\"", "If-Modified-Since: " + modified}).status, 200);

    // A new check gives a new ETag, and the old date no longer holds the feed back.
    Publish(news, {{"http://news.example/2", "二"}}, 1'800'000'060);
    HttpReply changed = Fetch(path, {"If-None-Match: " + etag});
    ASSERT_EQ(changed.status, 200);
    EXPECT_NE(Header(changed, "ETag"), etag);
    EXPECT_EQ(Fetch(path, {"If-Modified-Since: " + modified}).status, 200);
}

TEST_F(FeedService, AReplacedTokenAndARemovedWatchFindNothing) {
    ASSERT_NO_FATAL_FAILURE(Start(3));
    Login login = RegisterAndLogin(*server_);
    const Watch news = AddWatch(login, "新闻", "HTML/BODY/DIV/A");
    const Watch bbs = AddWatch(login, "论坛", "HTML/BODY/TABLE/A");
    Publish(bbs, {{"http://bbs.example/1", "帖子"}}, 1'800'000'000);
    Publish(news, {{"http://news.example/1", "新闻一"}}, 1'800'000'060);
    const std::string old = Token(login);

    // A replaced token: the old addresses answer 404, the new ones the same feeds.
    const std::string fresh = Token(login, true);
    ASSERT_TRUE(feed::WellFormedFeedToken(fresh));
    EXPECT_NE(fresh, old);
    // After a reset, a plain request returns the new token and not the old one.
    EXPECT_EQ(Token(login), fresh);
    EXPECT_EQ(Fetch(feed::FeedPath(old)).status, 404);
    EXPECT_EQ(Fetch(feed::FeedPath(old, news.id)).status, 404);
    ASSERT_EQ(Fetch(feed::FeedPath(fresh)).status, 200);

    // A removed watch: its feed is gone, and its links leave the account's feed.
    auto removed = Command(*server_, protocol::cmd::kDeleteWatch,
                           {{"id", login.id}, {"check", login.check}, {"Data", "PathId0:" + std::to_string(bbs.id) + ";"}});
    ASSERT_EQ(removed["Result"], "0");
    EXPECT_EQ(Fetch(feed::FeedPath(fresh, bbs.id)).status, 404);
    // After the delete, only the news watch's link remains in the account feed, under its name.
    EXPECT_EQ(ReaderSees(Fetch(feed::FeedPath(fresh)).body, "Lintara：全部关注",
                         {{"新闻一", "http://news.example/1", "新闻"}}),
              "");

    // Refused alike: an unknown token of the right form, one a character off, malformed ones,
    // and a request without the session's check.
    std::string offByOne = fresh;
    // Changes the last character to one it surely differs from: A becomes B, and anything else
    // becomes A.
    offByOne.back() = offByOne.back() == 'A' ? 'B' : 'A';
    // A fresh token nobody holds, the off-by-one token, the token one character short, an extra
    // path segment, the wrong extension, and a bare feed prefix.
    for (const std::string& path : {feed::FeedPath(feed::NewFeedToken()), feed::FeedPath(offByOne),
                                    "/feed/" + fresh.substr(1) + ".atom", "/feed/" + fresh + "/x.atom",
                                    "/feed/" + fresh + "/" + std::to_string(news.id) + ".rss", std::string("/feed/")}) {
        HttpReply r = Fetch(path);
        EXPECT_EQ(r.status, 404) << path;
        // A refusal must not echo the valid token in its body.
        EXPECT_EQ(r.body.find(fresh), std::string::npos);
    }
    auto refused = Command(*server_, protocol::cmd::kFeedToken, {{"id", login.id}, {"check", "wrong"}});
    // A wrong check is refused, and the answer carries no token field.
    EXPECT_NE(refused["Result"], "0");
    EXPECT_EQ(refused.count(protocol::feed::kTokenField), 0u);
}

TEST_F(FeedService, AFeedCarriesTheNewestHundredLinks) {
    ASSERT_NO_FATAL_FAILURE(Start(4));
    Login login = RegisterAndLogin(*server_);
    const Watch news = AddWatch(login, "新闻", "HTML/BODY/DIV/A");
    // 130 links in 13 checks, ten a check.
    std::vector<Pushed> newest;
    for (int check = 0; check < 13; ++check) {
        std::vector<CheckLink> links;
        for (int i = 0; i < 10; ++i) {
            const std::string n = std::to_string(check * 10 + i);
            links.push_back({"http://news.example/" + n, "第" + n + "条"});
        }
        // Each batch is put in front of the earlier ones, so the newest check leads and every
        // batch keeps its given order.
        Publish(news, links, 1'800'000'000 + check * 60);
        std::vector<Pushed> batch;
        for (const CheckLink& l : links) batch.push_back({l.title, l.href, news.name});
        newest.insert(newest.begin(), batch.begin(), batch.end());
    }
    // Of 130 links, the three oldest checks (links 0 to 29) fall outside the hundred the feed
    // carries.
    newest.resize(100);
    EXPECT_EQ(ReaderSees(Fetch(feed::FeedPath(Token(login), news.id)).body, "Lintara：新闻", newest), "");
}

}  // namespace
}  // namespace lintara::kserver
