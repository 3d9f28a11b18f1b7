/*
 * Feeds KWatchIntake bodies built as the extension writes them and checks what reaches the fake
 * session, the fake host and the message boxes. WatchBody packs the watch's fields with
 * KStrPacker, and FakeHost hands the intake whichever FakeSession was set, or none. A new watch is
 * added to the session's list and posted as a runner packet re-encoded for the service. A known
 * path hash or a missing session is refused with a box, except once a stop flag is set, when no
 * box appears. A quit field ends the client through the host whatever else the body holds.
 */
#include <gtest/gtest.h>

#include <thread>

#include "client/core/shell/PipeTexts.h"
#include "common/packets/KStrPacker.h"
#include "common/packets/KStrPackerParser.h"
#include "common/packets/PathHash.h"
#include "common/text/Utf.h"
#include "tests/support/IntakeDoubles.h"

using namespace lintara;
using namespace lintara::shell;
using namespace lintara::shell::testing;
using namespace std::chrono_literals;

namespace {

// The path packet's bytes as they arrive: enciphered, so any byte may appear.
const std::string kPathBytes("\x12\x00;:\xff(9)abc", 10);

// A body as the extension writes it.
std::string WatchBody(std::u16string name, std::string pathBytes = kPathBytes) {
    // Each field goes to the packer as raw bytes: the name as UTF-16LE with a two-byte zero
    // terminator, the display link as 32 bytes plus a zero byte, eight bytes of addition and the
    // path bytes unchanged.
    KStrPacker p;
    std::string nameBytes = text::Utf16ToLeBytes(name) + std::string(2, '\0');
    p.AddSameField("Name", nameBytes.data(), static_cast<int>(nameBytes.size()));
    // The display link contains ';', '?' and '=', which the packed field must carry intact; 32 is
    // its exact length.
    std::string display("http://news.example/list?a=1;b=2", 32);
    display.push_back('\0');
    p.AddSameField("DisplayURL", display.data(), static_cast<int>(display.size()));
    p.AddSameField("ShortCut", "", 0);
    p.AddSameField("addition", "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    p.AddField("PathCount", "1", 0, 1);
    p.AddSameField("path", pathBytes.data(), static_cast<int>(pathBytes.size()));
    p.AddSameField("IndexURL", "http://news.example/frame", 0);
    return p.TakeText();
}

class WatchIntakeTest : public IntakeFixture {
protected:
    // Options for tests that need no long wait for a session; the waiting tests raise the first
    // value to 100 or 100000 and keep 10 ms.
    KWatchIntake::Options Fast() { return {5, 10ms}; }
    FakeHost host_;
    std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>();
};

}  // namespace

TEST_F(WatchIntakeTest, NewWatchIsListedAndQueuedWithTheFieldsInNameOrder) {
    host_.SetSession(session_);
    KWatchIntake intake(host_, Fast());
    EXPECT_EQ(intake.Handle(WatchBody(u"财经新闻")), kIntakeOk);

    ASSERT_EQ(session_->Added().size(), 1u);
    // The record keeps the name and the display link as UTF-16 without their terminators, and the
    // path as a hash of its raw bytes.
    const PipeWatchRecord r = session_->Added()[0].record;
    EXPECT_EQ(r.name, u"财经新闻");
    EXPECT_EQ(r.displayUrl, u"http://news.example/list?a=1;b=2");
    EXPECT_EQ(r.shortCut, "");
    EXPECT_EQ(r.indexUrl, "http://news.example/frame");
    EXPECT_EQ(r.pathHash, PathHash(kPathBytes));
    // A watch added from the pipe starts with state 0 and watch id 0.
    EXPECT_EQ(session_->Added()[0].item.state, 0);
    EXPECT_EQ(session_->Added()[0].item.watchId, 0u);
    EXPECT_TRUE(Logged("从管道添加到列表"));
    EXPECT_TRUE(boxes_->Boxes().empty());

    ASSERT_EQ(session_->PostedRunners().size(), 1u);
    const std::string packet = session_->PostedRunners()[0].packet;
    EXPECT_EQ(session_->PostedRunners()[0].record.pathHash, r.pathHash);
    KStrPackerParser forwarded;
    ASSERT_EQ(forwarded.Load(packet), 0);
    std::vector<std::string> names;
    // The names are expected in byte order, so the capitalised names precede addition0 and path0.
    for (const auto& [name, value] : forwarded.Fields()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"DisplayURL0", "IndexURL0", "Name0", "PathCount",
                                               "ShortCut0", "addition0", "path0"}));
    EXPECT_EQ(forwarded.FieldOr("Name0"), "财经新闻");  // re-encoded as UTF-8 for the service
    EXPECT_EQ(forwarded.FieldOr("path0"), kPathBytes);
    // Name0's declared length 12 is the UTF-8 byte count of its four characters at three bytes
    // each, and this must be the first Name0 in the packet.
    EXPECT_EQ(packet.find("Name0(12):财经新闻;"), packet.find("Name0"));
}

TEST_F(WatchIntakeTest, RefusalsShowTheirBoxAndLogTheOutcome) {
    struct Case {
        const char* what;
        bool withSession;
        bool known;
        int outcome;
        std::u16string text, caption;
        unsigned style;
    };
    // A session that already knows the path hash refuses with an information box; no session at
    // all refuses with an error box.
    const Case cases[] = {
        {"known path hash", true, true, kIntakeWatchExists, u"关注信息已经存在!", u"提示",
         ui::kMbOk | ui::kMbIconInformation},
        {"no session", false, false, kIntakeNoSession, u"还未登录!", u"错误",
         ui::kMbOk | ui::kMbIconError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes_->Clear();
        auto session = std::make_shared<FakeSession>();
        if (c.known) session->Know(PathHash(kPathBytes));
        // In the no-session case the host hands the intake nothing, and the session made for the
        // case only shows that nothing was added; the log carries the outcome after ReadProc
        // ret2:.
        host_.SetSession(c.withSession ? session : nullptr);
        KWatchIntake intake(host_, Fast());
        EXPECT_EQ(intake.Handle(WatchBody(u"x")), c.outcome);
        ASSERT_EQ(boxes_->Boxes().size(), 1u);
        EXPECT_EQ(boxes_->Boxes()[0].text, c.text);
        EXPECT_EQ(boxes_->Boxes()[0].caption, c.caption);
        EXPECT_EQ(boxes_->Boxes()[0].style, c.style);
        EXPECT_TRUE(Logged("ReadProc ret2:" + std::to_string(c.outcome)));
        EXPECT_TRUE(session->Added().empty());
        EXPECT_TRUE(session->PostedRunners().empty());
    }
}

TEST_F(WatchIntakeTest, SameWatchTwiceIsRefusedTheSecondTime) {
    host_.SetSession(session_);
    KWatchIntake intake(host_, Fast());
    EXPECT_EQ(intake.Handle(WatchBody(u"one")), kIntakeOk);
    // Only the path decides: a second body with the same path bytes is refused whatever its name,
    // while new path bytes are accepted.
    EXPECT_EQ(intake.Handle(WatchBody(u"other name, same path")), kIntakeWatchExists);
    EXPECT_EQ(intake.Handle(WatchBody(u"other path", "zzz")), kIntakeOk);
    EXPECT_EQ(session_->Added().size(), 2u);
}

TEST_F(WatchIntakeTest, SessionThatAppearsWhileWaitingTakesTheWatch) {
    // The larger first option keeps the intake waiting past the 100 ms after which the session
    // appears, so the watch is taken without a box.
    KWatchIntake intake(host_, {100, 10ms});
    std::thread login([&] {
        std::this_thread::sleep_for(100ms);
        host_.SetSession(session_);
    });
    EXPECT_EQ(intake.Handle(WatchBody(u"late")), kIntakeOk);
    login.join();
    EXPECT_EQ(session_->Added().size(), 1u);
    EXPECT_TRUE(boxes_->Boxes().empty());
}

// Once the pipe thread is asked to stop (the client exits and has stopped its sessions), a
// watch still in hand ends the wait for a session and is refused without any box.
TEST_F(WatchIntakeTest, StoppedIntakeRefusesWithoutABox) {
    struct Case {
        const char* what;
        bool stopBefore;  // else the stop comes while the intake waits for a session
        bool sessionKnowsTheWatch;
        int outcome;
    };
    const Case cases[] = {
        {"stopped before the watch arrived", true, false, kIntakeNoSession},
        {"stopped while waiting for a session", false, false, kIntakeNoSession},
        {"stopped, the watch is known", true, true, kIntakeWatchExists},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes_->Clear();
        auto session = std::make_shared<FakeSession>();
        // The session always knows the path hash, but the host has it only in the third case,
        // where the refusal comes from the known watch.
        session->Know(PathHash(kPathBytes));
        host_.SetSession(c.sessionKnowsTheWatch ? session : nullptr);
        KWatchIntake intake(host_, {100000, 10ms});  // without the stop the wait outlasts the test
        std::atomic<bool> stop{c.stopBefore};
        intake.SetStopFlag(&stop);
        // The stop flag is raised 50 ms in; in the cases that start stopped it is already set, and
        // neither refusal shows a box.
        std::thread exit([&] {
            std::this_thread::sleep_for(50ms);
            stop = true;
        });
        EXPECT_EQ(intake.Handle(WatchBody(u"x")), c.outcome);
        exit.join();
        EXPECT_TRUE(boxes_->Boxes().empty());
        EXPECT_TRUE(Logged("ReadProc ret2:" + std::to_string(c.outcome)));
    }
}

TEST_F(WatchIntakeTest, QuitEndsTheClientWhateverElseTheMessageHolds) {
    host_.SetSession(session_);  // logged in
    KWatchIntake intake(host_, Fast());
    // With a main window, the quit field starts the exit sequence rather than ending the process.
    EXPECT_EQ(intake.Handle("quit:1;"), kIntakeOk);
    EXPECT_EQ(host_.exitSequences, 1);
    EXPECT_EQ(host_.processEnds, 0);
    // Without a main window, the quit field ends the process directly, even with an empty value
    // and a watch body in front, and the watch is not added.
    host_.mainWindow = false;
    EXPECT_EQ(intake.Handle(WatchBody(u"x") + "quit:;"), kIntakeOk);
    EXPECT_EQ(host_.exitSequences, 1);
    EXPECT_EQ(host_.processEnds, 1);
    EXPECT_TRUE(session_->Added().empty());
}

TEST_F(WatchIntakeTest, BodyThatDoesNotParseIsDropped) {
    host_.SetSession(session_);
    KWatchIntake intake(host_, Fast());
    // A field with no name, and a field whose declared length 99 exceeds its value, both fail to
    // parse, with no box and nothing added.
    for (std::string body : {std::string(":nameless;"), std::string("Name0(99):short;")}) {
        EXPECT_EQ(intake.Handle(body), kIntakeParseError) << body;
    }
    EXPECT_TRUE(Logged("ReadProc ret2:6"));
    EXPECT_TRUE(session_->Added().empty());
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(WatchIntakeTest, HostThatShowsItsOwnBoxesGetsThem) {
    // A host that overrides ShowBox receives the box itself, caption and text joined, and the
    // shared box recorder stays empty.
    struct PostingHost : FakeHost {
        void ShowBox(const std::u16string& text, const std::u16string& caption, unsigned) override {
            shown.push_back(caption + u":" + text);
        }
        std::vector<std::u16string> shown;
    } host;
    KWatchIntake intake(host, Fast());
    EXPECT_EQ(intake.Handle(WatchBody(u"x")), kIntakeNoSession);
    EXPECT_EQ(host.shown, std::vector<std::u16string>{u"错误:还未登录!"});
    EXPECT_TRUE(boxes_->Boxes().empty());
}
