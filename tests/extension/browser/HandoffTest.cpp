/*
 * Tests the extension's hand-off of a watch to the desktop client. It covers how the watch message
 * is composed, the checks SendWatch makes before sending, the error boxes, starting the program
 * registered under the App Paths key, and writing the framed message to the client's pipe. Each
 * fixture test records every message box in boxes_ and reads them to tell which step failed and
 * with which code. Quick() shortens every wait so that failing starts and pipe attempts end
 * quickly. Tests that start the client use shell scripts that write under XDG_RUNTIME_DIR/lintara,
 * acting as a client that does or does not report its pipe.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>
#include <thread>

#include "common/cipher/CipherConstants.h"
#include "common/cipher/PipeCipher.h"
#include "common/packets/KStrPackerParser.h"
#include "common/posix/UniqueFd.h"
#include "common/text/Utf.h"
#include "extension/browser/Handoff.h"
#include "extension/browser/NuboConstants.h"
#include "extension/browser/SendWatch.h"
#include "extension/browser/WatchMessage.h"
#include "platform/ipc/IpcNames.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/PipeServer.h"
#include "platform/ipc/RuntimePath.h"
#include "platform/registry/Registry.h"
#include "tests/support/IntakeDoubles.h"

using namespace lintara;
using namespace lintara::browser;
using namespace std::chrono_literals;

namespace {

// Each call sets up a new state from the default key text, so every encipher or decipher in these
// tests starts from the same key state.
cipher::CipherState Cipher() {
    cipher::CipherState s;
    cipher::CipherKeySetup(s, cipher::kDefaultKeyText);
    return s;
}

// A load failure is recorded as a test failure, but FieldOr is still asked, so the caller then
// gets whatever the parser yields for a missing field.
std::string Field(const std::string& packet, const char* name) {
    KStrPackerParser p;
    EXPECT_EQ(p.Load(packet), 0);
    return p.FieldOr(name);
}

// These timings are short enough that failing starts and pipe waits end in well under a second.
// Tests copy them and change single fields, as the ones that raise startWait or attempts do.
HandoffTimings Quick() {
    HandoffTimings t;
    t.startWait = 400ms;
    t.afterStart = 10ms;
    t.pipeWait = 50ms;
    t.attempts = 3;
    t.attemptGap = 10ms;
    t.writeIdle = 500ms;
    return t;
}

using HandoffTest = shell::testing::IntakeFixture;

}  // namespace

// Checks the byte form of each field. The name is sent as UTF-16LE plus a two-byte terminator, so
// u"新闻列表" (4 units) gives 2*4+2 = 10 bytes and u"" gives 2. The display URL gets one NUL. The path
// and addition packets are enciphered and must decipher back unchanged.
TEST(WatchMessage, FieldsTravelInOrderWithTheirTerminators) {
    struct Case {
        std::u16string name;
        std::string displayUrl;
    };
    // The cases are an empty name, non-ASCII text with a ';' in the URL that must survive packing,
    // and an empty display URL, which must still become a single NUL.
    const Case cases[] = {{u"", "http://a/"}, {u"新闻列表", "http://例子.cn/?q=1;2"}, {u"x", ""}};
    for (const Case& c : cases) {
        // As the checks below show, the parts map in order to Name0, DisplayURL0, IndexURL0, path0
        // and addition0.
        WatchMessageParts parts{c.name, c.displayUrl, "http://a/frame", "IndexURL:http://a/;", "big:0;"};
        std::string text(ComposeWatchMessage(parts, Cipher())->GetText());
        KStrPackerParser p;
        ASSERT_EQ(p.Load(text), 0);
        std::string name = p.FieldOr("Name0");
        EXPECT_EQ(name.size(), 2 * c.name.size() + 2);
        EXPECT_EQ(name, text::Utf16ToLeBytes(c.name) + std::string(2, '\0'));
        std::string display = p.FieldOr("DisplayURL0");
        EXPECT_EQ(display, c.displayUrl + std::string(1, '\0'));
        EXPECT_EQ(p.FieldOr("IndexURL0"), "http://a/frame");
        EXPECT_EQ(cipher::DecipherPacket(Cipher(), p.FieldOr("addition0")), "big:0;");
        EXPECT_EQ(cipher::DecipherPacket(Cipher(), p.FieldOr("path0")), "IndexURL:http://a/;");

        // Order, the empty short cut and the one field without a length part.
        size_t at = 0;
        for (const char* prefix : {"Name0(", "DisplayURL0(", "ShortCut0:;", "addition0(",
                                   "PathCount:1;", "path0(", "IndexURL0("}) {
            // The search starts at the previous hit, so a field written out of this order is not
            // found and the assertion names its prefix.
            size_t found = text.find(prefix, at);
            ASSERT_NE(found, std::string::npos) << prefix;
            at = found;
        }
    }
}

// Covers the checks SendWatch makes before sending. A missing page URL or zero links stop it with
// their own codes, and a nonzero describe result is returned unchanged. Only kSendOk hands exactly
// one message to the sender. IndexURL0 takes the described document URL, or the page URL when that
// is empty.
TEST(SendWatch, ResultsAndWhatReachesTheHandOff) {
    struct Case {
        const char* what;
        std::string pageUrl;
        size_t links;
        int describeResult;
        std::string documentUrl;
        int expected;
        std::string indexUrl;  // IndexURL0 of the sent message
    };
    const Case cases[] = {
        {"no page URL", "", 5, 0, "", kSendNoPageUrl, ""},
        {"no links", "http://p/", 0, 0, "", kSendNoLinks, ""},
        {"sample without text", "http://p/", 5, kSendEmptyTitle, "", kSendEmptyTitle, ""},
        {"document URL", "http://p/", 5, 0, "http://p/frame", kSendOk, "http://p/frame"},
        {"no document URL", "http://p/", 1, 0, "", kSendOk, "http://p/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SendWatchRequest r;
        r.pageUrl = c.pageUrl;
        r.name = u"name";
        r.foundLinks = c.links;
        // The describe callback fills the DescribedWatch, and its return value decides whether
        // SendWatch goes on. The path packet set here is later read back from path0.
        r.describe = [&](DescribedWatch& d) {
            d.documentUrl = c.documentUrl;
            d.pathPacket = "iMethod:1;";
            d.additionPacket = "big:1;";
            return c.describeResult;
        };
        std::vector<std::string> sent;
        // The sender takes ownership of each message; the test keeps only its text.
        int rc = SendWatch(r, Cipher(), [&](std::unique_ptr<KStrPacker> m) {
            sent.emplace_back(m->GetText());
        });
        EXPECT_EQ(rc, c.expected);
        // Any result other than kSendOk must leave the sender uncalled.
        ASSERT_EQ(sent.size(), c.expected == kSendOk ? 1u : 0u);
        if (!sent.empty()) {
            EXPECT_EQ(Field(sent[0], "IndexURL0"), c.indexUrl);
            EXPECT_EQ(Field(sent[0], "DisplayURL0"), c.pageUrl + std::string(1, '\0'));
            EXPECT_EQ(cipher::DecipherPacket(Cipher(), Field(sent[0], "path0")), "iMethod:1;");
        }
    }
}

// The box text joins the kind's text, the system message for the errno, "no:" with the code, and
// the errno in hex: ENOENT is 2, so it reads "2". The caption and the OK button with the error
// icon are fixed.
TEST_F(HandoffTest, ErrorBoxNamesTheSystemErrorAndTheCode) {
    ReportError(kErrCommunication, 5, ENOENT);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text, u"通讯错误 No such file or directory no:5 2");
    EXPECT_EQ(boxes_->Boxes()[0].caption, u"系统错误");
    EXPECT_EQ(boxes_->Boxes()[0].style, ui::kMbOk | ui::kMbIconError);
}

TEST_F(HandoffTest, EnsureMainProgramStartsTheRegisteredProgramAndWaitsForItsPipe) {
    const std::filesystem::path script = base_ / "kwardex.sh";
    const std::filesystem::path marker = base_ / "started";
    // The script writes to the marker its argument count and the target of its standard output.
    // With reportPipe it also writes a byte to KWardexPipe under XDG_RUNTIME_DIR/lintara, which
    // EnsureMainProgram accepts as the pipe having been reported.
    auto writeScript = [&](bool reportPipe) {
        std::ofstream(script) << "#!/bin/sh\necho \"$# $(readlink /proc/$$/fd/1)\" > '" << marker.string() << "'\n"
                              << (reportPipe ? "printf x > \"$XDG_RUNTIME_DIR/lintara/KWardexPipe\"\n" : "");
        // Without the owner's execute bit the script could not run, and the start would fail
        // instead of reaching the pipe wait.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    };
    registry::Registry reg = registry::Registry::Default();
    // Returns the text of the latest box, or an empty string when none has been shown.
    auto box = [&] { return boxes_->Boxes().empty() ? std::u16string() : boxes_->Boxes().back().text; };

    // No App Paths entry, then one without a path, then a path that does not run.
    EXPECT_EQ(EnsureMainProgram(Quick()), kNoAppPath);
    // Code 1 in the box marks the missing App Paths key.
    EXPECT_EQ(box(), u"启动主程序错误 No such file or directory no:1 2");
    reg.CreateKey(registry::Root::kLocalMachine, kAppPathsKey);
    // A key without a default value also counts as a failed start.
    EXPECT_EQ(EnsureMainProgram(Quick()), kStartFailed);
    reg.SetString(registry::Root::kLocalMachine, kAppPathsKey, "", (base_ / "missing").string());
    EXPECT_EQ(EnsureMainProgram(Quick()), kStartFailed);
    // A path to a file that does not exist gives code 2 with ENOENT.
    EXPECT_EQ(box(), u"启动主程序错误 No such file or directory no:2 2");

    // A program that starts but never reports its pipe.
    reg.SetString(registry::Root::kLocalMachine, kAppPathsKey, "", script.string());
    writeScript(false);
    EXPECT_EQ(EnsureMainProgram(Quick()), kPipeNotReported);
    // Code 3 marks a pipe wait that ran out. ETIMEDOUT is 110 on Linux, which shows in hex as
    // "6e".
    EXPECT_EQ(box(), u"启动主程序错误 Connection timed out no:3 6e");

    // One that does, started with no arguments and without the host's standard streams.
    writeScript(true);
    std::filesystem::remove(marker);
    size_t boxesBefore = boxes_->Boxes().size();
    EXPECT_EQ(EnsureMainProgram(Quick()), kProgramRuns);
    // A successful start shows no box at all.
    EXPECT_EQ(boxes_->Boxes().size(), boxesBefore);
    std::string seen;
    std::getline(std::ifstream(marker), seen);
    // "0 /dev/null" means the program got zero arguments and its standard output was /dev/null,
    // not the host's.
    EXPECT_EQ(seen, "0 /dev/null");

    // With the client running nothing is started and nothing awaited.
    std::filesystem::remove(marker);
    std::unique_ptr<ipc::NamedMutex> running;
    // While this process holds the single-instance mutex, EnsureMainProgram treats the client as
    // running.
    ASSERT_EQ(ipc::NamedMutex::Acquire(ipc::kMutexName, &running), ipc::NamedMutex::Result::kAcquired);
    EXPECT_EQ(EnsureMainProgram(Quick()), kProgramRuns);
    // The pause gives a wrongly started script time to write the marker, so its absence shows that
    // nothing was started.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(HandoffTest, TwoHandOffsThatFindTheClientDownStartItOnce) {
    // A client as the real one behaves: the first instance takes the single-instance lock and
    // reports its pipe once; a second instance ends at once.
    const std::filesystem::path script = base_ / "kwardex.sh";
    const std::filesystem::path starts = base_ / "starts";
    // The script appends a line to starts before it takes the lock, so the line count is the
    // number of launches. flock -n ends a second instance at once. The first instance reports its
    // pipe after 0.2 s and stays alive for 3 s.
    std::ofstream(script) << "#!/bin/sh\necho start >> '" << starts.string() << "'\n"
                          << "exec 9> \"$XDG_RUNTIME_DIR/lintara/KWardex.lock\"\n"
                          << "flock -n 9 || exit 0\n"
                          << "sleep 0.2\nprintf x > \"$XDG_RUNTIME_DIR/lintara/KWardexPipe\"\nsleep 3\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    registry::Registry reg = registry::Registry::Default();
    reg.CreateKey(registry::Root::kLocalMachine, kAppPathsKey);
    reg.SetString(registry::Root::kLocalMachine, kAppPathsKey, "", script.string());

    HandoffTimings timings = Quick();
    // The start wait is raised to 3000 ms so the script's 0.2 s delay plus the start itself fit
    // inside it.
    timings.startWait = 3000ms;
    int results[2] = {-1, -1};
    std::thread first([&] { results[0] = EnsureMainProgram(timings); });
    std::thread second([&] { results[1] = EnsureMainProgram(timings); });
    first.join();
    second.join();
    EXPECT_EQ(results[0], kProgramRuns);
    EXPECT_EQ(results[1], kProgramRuns);
    EXPECT_TRUE(boxes_->Boxes().empty());
    std::ifstream in(starts);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    // One line means the two concurrent calls shared a single launch rather than each starting the
    // program.
    EXPECT_EQ(lines, 1);
}

TEST_F(HandoffTest, FailedHandOffShowsBothBoxes) {
    // The client cannot be started: the start error, then the communication error with code 1.
    auto message = std::make_unique<KStrPacker>();
    // Any non-empty message serves, since this test never reaches the write.
    message->AddField("a", "b", 0, 1);
    // There is no App Paths entry here, so the start box shows code 1 and the communication box
    // repeats code 1.
    EXPECT_EQ(RunHandoff(std::move(message), Quick()), kHandoffStartFailed);
    ASSERT_EQ(boxes_->Boxes().size(), 2u);
    EXPECT_EQ(boxes_->Boxes()[0].text, u"启动主程序错误 No such file or directory no:1 2");
    EXPECT_EQ(boxes_->Boxes()[1].text, u"通讯错误 No such file or directory no:1 2");

    // The client runs but its pipe never opens: the pipe error, then code 5.
    boxes_->Clear();
    std::unique_ptr<ipc::NamedMutex> running;
    // With the mutex held, the client counts as running but no pipe server exists. The pipe box
    // shows code 2, and the communication box shows code 5.
    ASSERT_EQ(ipc::NamedMutex::Acquire(ipc::kMutexName, &running), ipc::NamedMutex::Result::kAcquired);
    message = std::make_unique<KStrPacker>();
    EXPECT_EQ(RunHandoff(std::move(message), Quick()), kHandoffWriteFailed);
    ASSERT_EQ(boxes_->Boxes().size(), 2u);
    EXPECT_EQ(boxes_->Boxes()[0].text, u"管道错误 No such file or directory no:2 2");
    EXPECT_EQ(boxes_->Boxes()[1].text, u"通讯错误 No such file or directory no:5 2");

    boxes_->Clear();
    // A null message is refused before any start or write, with a single communication box.
    EXPECT_EQ(RunHandoff(nullptr, Quick()), kHandoffNoPacket);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text.substr(0, 5), u"通讯错误 ");
}

TEST_F(HandoffTest, AttemptsEndWithinTheirTimeWhenTheClientStopsAccepting) {
    // A client that listens but takes no connection: once its queue is full every connect
    // waits for its own time limit. 400 attempts must still end within 400 gaps, not after
    // 400 such waits (the test would then run into its time-out instead of finishing).
    std::filesystem::path path;
    ASSERT_TRUE(ipc::RuntimePath(ipc::kPipeName, "", &path));
    std::filesystem::create_directories(path.parent_path());
    ::chmod(path.parent_path().c_str(), 0700);
    sockaddr_un addr{};
    ASSERT_TRUE(ipc::SocketAddress(path, &addr));
    posix::UniqueFd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(server.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0 lets the single queued connection below fill the queue, so later connects
    // wait instead of completing.
    ASSERT_EQ(::listen(server.Get(), 0), 0);
    posix::UniqueFd queued(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The socket is non-blocking so this connect cannot hang the test. It succeeds while the queue
    // still has room.
    ASSERT_EQ(::connect(queued.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    HandoffTimings t = Quick();
    // 400 attempts 1 ms apart. This only finishes in time if each blocked connect is cut off
    // within its attempt rather than waiting its own full limit.
    t.attempts = 400;
    t.attemptGap = 1ms;
    EXPECT_EQ(WritePipeMessage("x", t), kPipeNotOpened);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text.substr(0, 5), u"管道错误 ");
}

TEST_F(HandoffTest, AMessageTheClientDropsUnreadWhenItEndsIsNoSuccess) {
    // The client listens but ends before it takes this writer from its queue.
    auto server = ipc::PipeServer::Create(ipc::kPipeName);
    ASSERT_NE(server, nullptr);
    int result = -1;
    std::thread writer([&] { result = WritePipeMessage("a watch", Quick()); });
    // The pause lets the writer connect and write its body into the queue before the server goes.
    std::this_thread::sleep_for(150ms);  // the message sits in the queue, written
    // Destroying the server closes the listening end with the message unread.
    server.reset();
    writer.join();
    // A body that was written into the queue but never read must still count as a failed body
    // write.
    EXPECT_EQ(result, kBodyWriteFailed);
    ASSERT_EQ(boxes_->Boxes().size(), 1u);
    EXPECT_EQ(boxes_->Boxes()[0].text.substr(0, 5), u"管道错误 ");
}
