// The nubo program as scripts use it: output, standard error and exit codes.

#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/RunNubo.h"

namespace {

using Result = lintara::testing::NuboRun;

// Fixtures are addressed by absolute path in the source tree, so the runs do not depend on the
// working directory.
std::string Fixture(const std::string& name) { return std::string(LINTARA_SOURCE_DIR) + "/tests/fixtures/" + name; }

// A missing file yields an empty string, which the following parse then rejects.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the built program with stderr sent to a per-process temp file and returns what it wrote.
// The file is removed after each run, so successive runs in one process reuse the same name.
Result Nubo(const std::vector<std::string>& args) {
    const std::filesystem::path errFile =
        std::filesystem::temp_directory_path() / ("nubo-err-" + std::to_string(getpid()));
    Result r = lintara::testing::RunNubo(args, errFile);
    std::filesystem::remove(errFile);
    return r;
}

// A final line without a trailing newline is not counted.
int CountLines(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

struct ExitCase {
    std::vector<std::string> args;
    int code;
    const char* errorPart;  // part of the one error line; empty: no error line
};

// In this table, exit code 2 marks a usage error and 3 a page that could not be loaded. Code 1
// marks a page that loaded but where the request cannot be met, and 0 marks success.
TEST(Nubo, ExitCodesAndOneLineErrors) {
    const std::string count3 = Fixture("count3.html");
    const ExitCase cases[] = {
        {{}, 2, "usage"},
        {{"dance"}, 2, "unknown command"},
        {{"groups"}, 2, "no page given"},
        {{"groups", count3, "--bogus"}, 2, "unknown option"},
        {{"groups", "/nonexistent/page.html", "--offline"}, 3, "not found"},
        {{"groups", "http://example.com/", "--offline"}, 3, "offline"},
        {{"groups", Fixture("nolinks.html"), "--offline"}, 1, "no link"},
        {{"groups", count3, "--offline"}, 0, ""},
        {{"group", count3, "--offline"}, 2, "--link"},
        {{"group", count3, "--link", "1", "--href", "x", "--offline"}, 2, "exactly one"},
        // Usage errors come before the page is loaded.
        {{"group", "/nonexistent/page.html", "--link", "1", "--href", "x", "--offline"}, 2, "exactly one"},
        {{"watch", "/nonexistent/page.html", "--offline"}, 2, "exactly one"},
        {{"group", count3, "--link", "x", "--offline"}, 2, "--link wants"},
        {{"group", count3, "--link", "1", "--method", "2", "--offline"}, 2, "--method wants"},
        {{"group", count3, "--link", "3", "--offline"}, 1, "no link number 3"},
        {{"group", count3, "--href", "http://nowhere/", "--offline"}, 1, "no link on the page"},
        {{"group", Fixture("count2.html"), "--link", "0", "--offline"}, 1, "no group"},
        {{"group", count3, "--link", "1", "--offline"}, 0, ""},
        {{"eval", count3, "--offline"}, 2, "--path"},
        {{"eval", count3, "--path", "nonsense", "--offline"}, 2, "not a PathContent"},
        {{"eval", count3, "--path", "HTML///0/0/0/0,BODY///0/0/0/0,", "--offline"}, 1, "leads to no node"},
        {{"snapshot", count3, "--offline"}, 2, "-o FILE"},
        {{"snapshot", count3, "-o", "/nonexistent/dir/s.json", "--offline"}, 1, "cannot write"},
        {{"groups", count3, "--timeout", "0"}, 2, "--timeout"},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        const Result r = Nubo(c.args);
        EXPECT_EQ(r.code, c.code) << shown << "\n" << r.err;
        // A non-empty errorPart must appear in stderr.
        if (*c.errorPart) {
            EXPECT_NE(r.err.find(c.errorPart), std::string::npos) << shown << "\n" << r.err;
            // Other failures must give exactly one line on stderr. Usage errors (code 2) are only
            // checked for containing the fragment, so they may print more, such as a usage text.
            if (c.code != 2) {
                EXPECT_EQ(CountLines(r.err), 1) << shown << "\n" << r.err;
            }
        } else {
            // A successful run writes nothing at all to stderr.
            EXPECT_TRUE(r.err.empty()) << shown << "\n" << r.err;
        }
    }
}

TEST(Nubo, GroupsListsEveryGroupedLink) {
    // With --json, each grouped link comes with its index "n" from 0 and its text, next to the
    // page's url.
    const Result r = Nubo({"groups", Fixture("emptytext.html"), "--offline", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(r.out, v));
    ASSERT_EQ(v["links"].size(), 7u);
    EXPECT_EQ(v["links"][0]["n"].asInt(), 0);
    EXPECT_EQ(v["links"][0]["text"].asString(), "Alpha");
    EXPECT_TRUE(v["url"].asString().ends_with("/tests/fixtures/emptytext.html"));
    // Without --json, each link is one line of href, a tab and the text, so count3.html gives 3
    // lines.
    const Result lines = Nubo({"groups", Fixture("count3.html"), "--offline"});
    EXPECT_EQ(CountLines(lines.out), 3);
    EXPECT_NE(lines.out.find("/tests/fixtures/news/2.html\tSecond story\n"), std::string::npos) << lines.out;
}

TEST(Nubo, GroupDescriptionEvaluatesBackToTheSameLinks) {
    const std::string page = Fixture("count4.html");
    const Result g = Nubo({"group", page, "--href", "file://" + Fixture("n3.html"), "--json", "--offline"});
    ASSERT_EQ(g.code, 0) << g.err;
    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(g.out, v)) << g.out;
    EXPECT_TRUE(v["found"].asBool());
    EXPECT_EQ(v["method"].asInt(), 1);
    EXPECT_EQ(v["level"].asInt(), 2);
    EXPECT_EQ(v["container"].asString(), "OL");
    ASSERT_EQ(v["links"].size(), 4u);
    const Json::Value& d = v["description"];
    EXPECT_EQ(d["iMethod"].asString(), "1");
    EXPECT_EQ(d["cp"].asString(), "2");
    EXPECT_EQ(d["cc"].asString(), "4");
    EXPECT_EQ(d["Title1"].asString(), "Gamma");
    // Optional keys are left out of the description when they are not asked for.
    EXPECT_FALSE(d.isMember("noTitleDup"));
    EXPECT_FALSE(d.isMember("li"));

    // Feeding PathContent back into eval must find the same four links, the first being Alpha.
    const Result e = Nubo({"eval", page, "--path", d["PathContent"].asString(), "--offline"});
    ASSERT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(CountLines(e.out), 4);
    // The text after the first tab on the first line is "Alpha\n", which is 6 characters.
    EXPECT_EQ(e.out.substr(e.out.find('\t') + 1, 6), "Alpha\n");

    // The same path evaluated with method 3 finds nothing: the output is empty but the run still
    // exits 0.
    const Result m3 = Nubo({"eval", page, "--path", d["PathContent"].asString(), "--method", "3", "--offline"});
    EXPECT_EQ(m3.code, 0) << m3.err;
    EXPECT_TRUE(m3.out.empty());
}

TEST(Nubo, SnapshotWritesTheTree) {
    // A per-process file name, so parallel runs do not overwrite each other's snapshots.
    const std::string file = std::filesystem::temp_directory_path() / ("nubo-snap-" + std::to_string(getpid()) + ".json");
    const Result r = Nubo({"snapshot", Fixture("count3.html"), "-o", file, "--offline"});
    ASSERT_EQ(r.code, 0) << r.err;
    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(ReadFile(file), v));
    std::filesystem::remove(file);
    EXPECT_EQ(v["format"].asString(), "lintara-snapshot");
    EXPECT_EQ(v["title"].asString(), "Three entries");
    EXPECT_EQ(v["root"]["n"].asString(), "#document");
}

TEST(Nubo, GivesUpOnAPageThatNeverLoads) {
    // A loopback listener that never answers.
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(s, 4), 0);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    const Result r = Nubo({"groups", "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", "--offline",
                           "--timeout", "1"});
    // The socket is closed only after nubo has returned, so the listener exists for the whole run.
    close(s);
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("did not finish loading"), std::string::npos) << r.err;
}

}  // namespace
