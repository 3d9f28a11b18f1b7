// The native host: its frames and commands as a table over an in-memory stream, the commands
// on a real snapshot of a news page (made once by `nubo snapshot`), and the built program
// started the ways the browsers start it.

#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/cipher/PipeCipher.h"
#include "common/packets/KStrPackerParser.h"
#include "extension/tool/NativeHost.h"
#include "tests/support/RunNubo.h"

namespace lintara::nubo {
namespace {

namespace fs = std::filesystem;

// Builds one request as the browser sends it: the body's length as a 4-byte unsigned number in
// native byte order, then the body. For example, the 2-byte body "{}" on a little-endian machine
// becomes the bytes 02 00 00 00 followed by "{}".
std::string Frame(std::string_view body) {
    const uint32_t n = static_cast<uint32_t>(body.size());
    std::string out(sizeof n, '\0');
    std::memcpy(out.data(), &n, sizeof n);
    return out.append(body);
}

// Only a length prefix with no body, so a case can announce a size that differs from what actually
// follows, such as a body that is cut short or a length over the limit.
std::string Header(uint32_t announced) {
    std::string out(sizeof announced, '\0');
    std::memcpy(out.data(), &announced, sizeof announced);
    return out;
}

// A text that fails to parse is recorded as a non-fatal failure that shows the text, and the value
// is still returned, so the caller's later checks still run.
Json::Value Parse(const std::string& text) {
    Json::Value v;
    std::istringstream in(text);
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &v, nullptr)) << text;
    return v;
}

// An empty indentation makes the writer put the whole value on one line, so framed requests and
// failure messages hold no line breaks.
std::string ToJson(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// Serves `input` and splits what the host wrote into answers.
struct Served {
    int code = -1;
    std::vector<Json::Value> answers;
    // Set to false when a length prefix runs past the written bytes or above kMaxAnswerBytes, or
    // when bytes are left over that make no whole frame.
    bool wellFramed = true;
};
// Runs ServeNativeHost over the in-memory input, with every write appended to one output string,
// and then cuts that output into framed answers. The reader returns 0 once the input is used up,
// which the host sees as the end of the stream. The writer reports success for every write.
Served Serve(const std::string& input, const NativeHostServices& services = {}) {
    size_t at = 0;
    std::string output;
    ByteReader read = [&](void* buffer, size_t size) -> ssize_t {
        // A stream hands out little at a time, as a pipe may.
        const size_t n = std::min({size, input.size() - at, size_t{7}});
        std::memcpy(buffer, input.data() + at, n);
        at += n;
        return static_cast<ssize_t>(n);
    };
    ByteWriter write = [&](const void* data, size_t size) {
        output.append(static_cast<const char*>(data), size);
        return true;
    };
    Served s;
    s.code = ServeNativeHost(read, write, services);
    size_t pos = 0;
    // Each answer is a 4-byte native-order length followed by that much JSON. The loop stops when
    // fewer than 4 bytes remain, and the check after it flags any leftover bytes.
    while (pos + 4 <= output.size()) {
        uint32_t n = 0;
        std::memcpy(&n, output.data() + pos, 4);
        // A length that overruns the output, or that exceeds what the browser accepts, makes the
        // output badly framed, and no later answer is parsed.
        if (pos + 4 + n > output.size() || n > kMaxAnswerBytes) {
            s.wellFramed = false;
            break;
        }
        s.answers.push_back(Parse(output.substr(pos + 4, n)));
        pos += 4 + n;
    }
    // Also catches 1 to 3 stray bytes after the last whole frame, which the loop condition skips.
    if (pos != output.size()) s.wellFramed = false;
    return s;
}

// name labels the case in failure output through SCOPED_TRACE, input is the raw byte stream, and
// code is the exit code the host must return.
struct FrameCase {
    const char* name;
    std::string input;
    int code;
    // Each answer: ok, and a piece of its error ("" when ok).
    std::vector<std::pair<bool, std::string>> answers;
};

// Each case is served on its own stream. The test checks the exit code, the framing, the number of
// answers, and for each answer its ok flag and a fragment of its error. Error text must be a
// single line.
TEST(NativeHost, FramesAndBadRequestsAsTheBrowserSendsThem) {
    // The id 7 is checked at the end to be echoed back.
    const std::string hello = Frame(R"({"cmd":"hello","id":7})");
    // A bad request is answered with an error and reading goes on. Only a broken stream (a header
    // cut short, a body cut short, or a length over kMaxRequestBytes) ends with kExitStreamBroken.
    // An over-limit length is answered once, and the hello after it is never served. A length of
    // exactly kMaxRequestBytes is accepted, so the host waits for a body that never comes, and it
    // gives no answer.
    const FrameCase cases[] = {
        {"nothing: the port closed at once", "", kExitDone, {}},
        {"hello", hello, kExitDone, {{true, ""}}},
        {"two requests in a row", hello + hello, kExitDone, {{true, ""}, {true, ""}}},
        {"malformed JSON, then served on", Frame("{\"cmd\":") + hello, kExitDone,
         {{false, "not a JSON object"}, {true, ""}}},
        {"an array", Frame("[1,2]"), kExitDone, {{false, "not a JSON object"}}},
        {"an empty frame", Frame(""), kExitDone, {{false, "not a JSON object"}}},
        {"trailing garbage", Frame(R"({"cmd":"hello"} x)"), kExitDone, {{false, "not a JSON object"}}},
        {"duplicate keys", Frame(R"({"cmd":"hello","cmd":"start"})"), kExitDone, {{false, "not a JSON object"}}},
        {"no command", Frame(R"({"id":1})"), kExitDone, {{false, "names no command"}}},
        {"a command that is no text", Frame(R"({"cmd":3})"), kExitDone, {{false, "names no command"}}},
        {"unknown command, then served on", Frame(R"({"cmd":"format-disk"})") + hello, kExitDone,
         {{false, "unknown command: format-disk"}, {true, ""}}},
        {"header cut short", hello + std::string("\x05\x00", 2), kExitStreamBroken, {{true, ""}}},
        {"body cut short", hello + Header(40) + "{\"cmd\"", kExitStreamBroken, {{true, ""}}},
        {"over the limit: answered, then the end", Header(kMaxRequestBytes + 1) + hello, kExitStreamBroken,
         {{false, "more than the 67108864"}}},
        {"at the limit the header is taken (the body then is missing)", Header(kMaxRequestBytes), kExitStreamBroken, {}},
        {"group without a snapshot", Frame(R"({"cmd":"group","link":3})"), kExitDone, {{false, "\"snapshot\" wants a string"}}},
        {"group with a broken snapshot", Frame(R"({"cmd":"group","link":3,"snapshot":"{\"root\":"})"), kExitDone,
         {{false, "the snapshot cannot be read"}}},
        {"group without a link number", Frame(R"({"cmd":"group","snapshot":"{}","link":"a"})"), kExitDone,
         {{false, "\"link\" wants the element's unique number"}}},
        {"groups with a snapshot that is not one", Frame(R"({"cmd":"groups","snapshot":"[]"})"), kExitDone,
         {{false, "the snapshot cannot be read"}}},
        {"watch with a method that does not exist", Frame(R"({"cmd":"watch","snapshot":"{}","link":1,"method":2})"),
         kExitDone, {{false, "\"method\" wants 1 or 3"}}},
        {"start without a way to start the client", Frame(R"({"cmd":"start"})"), kExitDone, {{false, "could not be started"}}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Served s = Serve(c.input);
        EXPECT_EQ(s.code, c.code);
        EXPECT_TRUE(s.wellFramed);
        // ASSERT returns from the whole test body, so a wrong answer count ends all remaining
        // cases before answers[i] can be indexed out of range.
        ASSERT_EQ(s.answers.size(), c.answers.size());
        for (size_t i = 0; i < c.answers.size(); ++i) {
            EXPECT_EQ(s.answers[i]["ok"].asBool(), c.answers[i].first) << ToJson(s.answers[i]);
            // For an ok answer only the flag is compared. Its fragment is empty, and find("")
            // would match any error.
            if (c.answers[i].first) continue;
            EXPECT_NE(s.answers[i]["error"].asString().find(c.answers[i].second), std::string::npos)
                << ToJson(s.answers[i]);
            EXPECT_EQ(s.answers[i]["error"].asString().find('\n'), std::string::npos);
        }
    }
    // The id comes back with the answer, and hello tells the version.
    const Served s = Serve(hello);
    // at(0) throws if there is no answer, and gtest reports the exception as a failure rather than
    // reading out of range.
    EXPECT_EQ(s.answers.at(0)["id"].asInt(), 7);
    EXPECT_FALSE(s.answers.at(0)["version"].asString().empty());
}

// The request carries a string id of kMaxAnswerBytes 'x' characters. The host can still read this
// request, but echoing the id makes the answer too large. The host must send a short error in its
// place and keep serving, so the following hello (id 2) still gets an ok answer.
TEST(NativeHost, AnAnswerOverOneMebibyteBecomesAnErrorTheBrowserCanTake) {
    // The id is echoed: one this large makes the answer too large for the browser.
    Json::Value request;
    request["cmd"] = "hello";
    request["id"] = std::string(kMaxAnswerBytes, 'x');
    const Served s = Serve(Frame(ToJson(request)) + Frame(R"({"cmd":"hello","id":2})"));
    EXPECT_EQ(s.code, kExitDone);
    EXPECT_TRUE(s.wellFramed);
    ASSERT_EQ(s.answers.size(), 2u);
    EXPECT_FALSE(s.answers[0]["ok"].asBool());
    EXPECT_NE(s.answers[0]["error"].asString().find("more than the browser takes"), std::string::npos);
    EXPECT_TRUE(s.answers[1]["ok"].asBool());
}

// The news page as the browser's content script records it (the engine's own serializer).
class NativeHostPage : public ::testing::Test {
protected:
    // Runs the built nubo once per suite to snapshot news.html offline into a per-process temp
    // directory. It keeps the file's text in localSnapshot_ for every test in the suite, then
    // removes the directory. If the run fails, the run's stderr is shown and localSnapshot_ stays
    // null.
    static void SetUpTestSuite() {
        const fs::path dir = fs::temp_directory_path() / ("lintara-native-host-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const fs::path out = dir / "news.json";
        const auto run = testing::RunNubo(
            {"snapshot", LINTARA_SOURCE_DIR "/tests/extension/webext/news.html", "-o", out.string(), "--offline"},
            dir / "err.txt");
        ASSERT_EQ(run.code, 0) << run.err;
        std::ifstream in(out, std::ios::binary);
        // The snapshot is read in binary mode into a heap string, which TearDownTestSuite deletes.
        localSnapshot_ = new std::string(std::istreambuf_iterator<char>(in), {});
        fs::remove_all(dir);
    }
    static void TearDownTestSuite() { delete localSnapshot_; }

    // The same page as a web page: its address is what the menu's choice looks at.
    static std::string WebSnapshot() {
        // The snapshot is parsed again on every call, so localSnapshot_ keeps its own address and
        // stays the local-file variant.
        Json::Value v = Parse(*localSnapshot_);
        v["url"] = kPageUrl;
        return ToJson(v);
    }
    // The unique number of the element with this id.
    static int Number(const std::string& id) {
        std::function<int(const Json::Value&)> find = [&](const Json::Value& n) {
            if (n["i"].asString() == id) return n["u"].asInt();
            for (const Json::Value& c : n["ch"])
                if (int u = find(c)) return u;
            return 0;
        };
        return find(Parse(*localSnapshot_)["root"]);
    }
    // Sends one framed request and expects exactly one answer. If there is none, it returns a null
    // Value, so the caller's field reads yield false or empty values instead of throwing.
    static Json::Value Ask(Json::Value request, const NativeHostServices& services = {}) {
        const Served s = Serve(Frame(ToJson(request)), services);
        EXPECT_EQ(s.answers.size(), 1u);
        return s.answers.empty() ? Json::Value() : s.answers[0];
    }
    // pageUrl is always kPageUrl, even with the local snapshot. The menu entry still differs
    // between the two ("watch" against "scan"), so the host decides it from the snapshot's own
    // url.
    static Json::Value Request(const char* cmd, const std::string& snapshot, const std::string& id) {
        Json::Value r;
        r["cmd"] = cmd;
        r["snapshot"] = snapshot;
        r["link"] = Number(id);
        r["pageUrl"] = kPageUrl;
        return r;
    }

    static constexpr char kPageUrl[] = "http://127.0.0.1:8123/news.html";
    static std::string* localSnapshot_;
};
std::string* NativeHostPage::localSnapshot_ = nullptr;

// A "group" answer lists links as objects with "u", while a "groups" answer lists bare numbers.
// Both come out as a plain list of numbers that can be compared directly.
std::vector<int> Numbers(const Json::Value& links) {
    std::vector<int> out;
    for (const Json::Value& l : links) out.push_back(l.isObject() ? l["u"].asInt() : l.asInt());
    return out;
}

TEST_F(NativeHostPage, GroupTellsTheEntryTheLinksAndTheDescription) {
    // The six list items in page order. The group answer must list its links in the same order.
    const std::vector<int> list = {Number("n0"), Number("n1"), Number("n2"), Number("n3"), Number("n4"), Number("n5")};
    ASSERT_NE(list[0], 0);

    // n2 is the third item. Asking with any member of the list must return the whole group.
    Json::Value group = Ask(Request("group", WebSnapshot(), "n2"));
    ASSERT_TRUE(group["ok"].asBool()) << ToJson(group);
    EXPECT_TRUE(group["found"].asBool());
    EXPECT_EQ(group["entry"].asString(), "watch");
    EXPECT_EQ(group["name"].asString(), "本地新闻");
    EXPECT_TRUE(group["sendable"].asBool());
    EXPECT_EQ(Numbers(group["links"]), list);
    EXPECT_EQ(group["links"][2]["text"].asString(), "地铁三号线延长段通车");
    EXPECT_EQ(group["links"][2]["href"].asString(), "file:///news/1003.html");
    // Description values are strings, so method 1 is compared as the text "1".
    EXPECT_EQ(group["description"]["iMethod"].asString(), "1");
    EXPECT_EQ(group["description"]["Title0"].asString(), "港口节吸引创纪录人潮");
    EXPECT_FALSE(group["description"]["PathContent"].asString().empty());

    // The same group on the local file: local pages only offer the scan.
    EXPECT_EQ(Ask(Request("group", *localSnapshot_, "n2"))["entry"].asString(), "scan");
    // A lone link, and an element that is no link, belong to no group.
    for (const char* id : {"contact", "list"}) {
        SCOPED_TRACE(id);
        Json::Value lone = Ask(Request("group", WebSnapshot(), id));
        ASSERT_TRUE(lone["ok"].asBool());
        EXPECT_FALSE(lone["found"].asBool());
        EXPECT_EQ(lone["entry"].asString(), "scan");
        EXPECT_FALSE(lone.isMember("description"));
        EXPECT_EQ(lone["links"].size(), 0u);
    }
    // A number the page does not have.
    Json::Value gone = Request("group", WebSnapshot(), "n2");
    // A number the page does not have still gets an answer, with found set to false.
    gone["link"] = 99999;
    EXPECT_FALSE(Ask(gone)["found"].asBool());

    // The scan: every link in some group, by unique number.
    Json::Value scan;
    scan["cmd"] = "groups";
    scan["snapshot"] = WebSnapshot();
    Json::Value all = Ask(scan);
    ASSERT_TRUE(all["ok"].asBool()) << ToJson(all);
    // "groups" returns exactly these six numbers, so the page has no other grouped link.
    EXPECT_EQ(Numbers(all["numbers"]), list);
}

// handOff records the packed message text and returns outcome, which the test changes between
// calls. The first Ask expects ok while outcome is still default-constructed.
TEST_F(NativeHostPage, WatchHandsTheMessageToTheClientOrSaysWhyNot) {
    std::vector<std::string> handed;
    NativeHostServices services;
    NativeHostServices::Result outcome;
    services.handOff = [&](std::unique_ptr<KStrPacker> message) {
        handed.emplace_back(message->GetText());
        return outcome;
    };

    Json::Value watch = Request("watch", WebSnapshot(), "n2");
    // The name given in the request replaces the group's own name, so the message must carry this
    // one.
    watch["name"] = "本地要闻";
    watch["noTitleDup"] = true;
    watch["id"] = "w1";
    Json::Value answer = Ask(watch, services);
    ASSERT_TRUE(answer["ok"].asBool()) << ToJson(answer);
    // "links" in a watch answer is the number of links handed over, here the six list items.
    EXPECT_EQ(answer["links"].asInt(), 6);
    EXPECT_EQ(answer["id"].asString(), "w1");
    ASSERT_EQ(handed.size(), 1u);
    KStrPackerParser message;
    // Load returns 0 when the packed text parses.
    ASSERT_EQ(message.Load(handed[0]), 0);
    std::string name;
    // Builds the UTF-16LE bytes of the name, low byte first for each code unit. For example, 本
    // (U+672C) gives the bytes 2C 67.
    for (char16_t c : std::u16string(u"本地要闻")) name += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    // Name0 ends in a two-byte zero, a UTF-16 terminator. DisplayURL0 below ends in a single zero
    // byte.
    EXPECT_EQ(message.FieldOr("Name0"), name + std::string(2, '\0'));
    const std::string display = message.FieldOr("DisplayURL0");
    EXPECT_EQ(display, std::string(kPageUrl) + '\0');
    // path0 is enciphered, so it is deciphered with a fresh cipher state. If deciphering fails,
    // value_or("") makes both find checks fail instead of throwing.
    const std::string path = cipher::DecipherPacket(cipher::MakeCipherState(), message.FieldOr("path0")).value_or("");
    EXPECT_NE(path.find("iMethod:1;"), std::string::npos) << path;
    EXPECT_NE(path.find("noTitleDup:1;"), std::string::npos) << path;

    // The hand-off failed: its error boxes become the answer's error.
    outcome = {1, "启动主程序错误 No such file or directory no:1 2; 通讯错误 No such file or directory no:1 2"};
    // The same request again. The failed hand-off's code and error text must come back unchanged
    // in the answer.
    answer = Ask(watch, services);
    EXPECT_FALSE(answer["ok"].asBool());
    EXPECT_EQ(answer["error"].asString(), outcome.error);
    EXPECT_EQ(answer["handoff"].asInt(), 1);

    // Refused before anything is sent: no address (3), no group (4).
    handed.clear();
    Json::Value noAddress = watch;
    noAddress["pageUrl"] = "";
    answer = Ask(noAddress, services);
    EXPECT_EQ(answer["result"].asInt(), 3);
    // "contact" is a lone link, so there is no group to watch.
    Json::Value lone = Request("watch", WebSnapshot(), "contact");
    answer = Ask(lone, services);
    EXPECT_EQ(answer["result"].asInt(), 4);
    EXPECT_NE(answer["error"].asString().find("no group"), std::string::npos);
    EXPECT_TRUE(handed.empty());

    // 打开主程序.
    Json::Value start;
    start["cmd"] = "start";
    // The answer of "start" follows ensureClient: ok when it succeeds, and otherwise the error
    // text passed through verbatim.
    services.ensureClient = [] { return NativeHostServices::Result{0, ""}; };
    EXPECT_TRUE(Ask(start, services)["ok"].asBool());
    services.ensureClient = [] { return NativeHostServices::Result{1, "启动主程序错误 No such file or directory no:1 2"}; };
    EXPECT_EQ(Ask(start, services)["error"].asString(), "启动主程序错误 No such file or directory no:1 2");
}

// The program as the browsers start it: Chromium names the extension's origin, Firefox the
// manifest and the extension's id. The frames come on standard input.
TEST(NativeHostProgram, StartsAsEitherBrowserStartsItAndEndsAsTheStreamDoes) {
    // A per-process directory holds the input and stderr files, so parallel runs do not share
    // them.
    const fs::path dir = fs::temp_directory_path() / ("lintara-native-host-run-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct RunCase {
        std::vector<std::string> args;
        std::string input;
        int code;
        size_t answers;
    };
    const std::string hello = Frame(R"({"cmd":"hello"})");
    // The hello after the over-limit header in the third case is never reached. The header's own
    // error is the second answer, and then the stream is broken.
    const RunCase cases[] = {
        {{"chrome-extension://pinhbcnebdaemplhjnkcmblfcpgpajap/"}, hello + hello, kExitDone, 2},
        {{"/home/u/.mozilla/native-messaging-hosts/com.lintara.nubo.json", "nubo@lintara"}, hello, kExitDone, 1},
        {{"native-host"}, hello + Header(kMaxRequestBytes + 1), kExitStreamBroken, 2},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        // The shell redirects this file to standard input and sends stderr to a file, so popen
        // reads nothing but the framed answers.
        std::ofstream(dir / "in", std::ios::binary) << c.input;
        std::string cmd = testing::ShellQuote(LINTARA_BINARY_DIR "/bin/nubo");
        for (const std::string& a : c.args) cmd += " " + testing::ShellQuote(a);
        cmd += " <" + testing::ShellQuote((dir / "in").string()) + " 2>" + testing::ShellQuote((dir / "err").string());
        testing::NuboRun run;
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) run.out.append(buf, n);
        const int status = ::pclose(p);
        // A run ended by a signal yields -1, which matches no expected exit code.
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code);
        size_t count = 0;
        // Counts the frames on stdout the same way Serve does. Each counted frame must parse to a
        // JSON object.
        for (size_t pos = 0; pos + 4 <= run.out.size(); ++count) {
            uint32_t n = 0;
            std::memcpy(&n, run.out.data() + pos, 4);
            EXPECT_TRUE(Parse(run.out.substr(pos + 4, n)).isObject());
            pos += 4 + n;
        }
        EXPECT_EQ(count, c.answers);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lintara::nubo
