// The road of a watch from the extension's confirmation to the client's intake, over the real
// pipe, with a test session in place of the login session.

#include <gtest/gtest.h>

#include <thread>

#include "client/core/shell/KNamedPipeThread.h"
#include "client/core/shell/WatchIntake.h"
#include "common/cipher/CipherConstants.h"
#include "common/cipher/PipeCipher.h"
#include "common/packets/KStrPackerParser.h"
#include "common/packets/PathHash.h"
#include "extension/browser/Handoff.h"
#include "extension/browser/NuboConstants.h"
#include "extension/browser/SendWatch.h"
#include "platform/ipc/NamedMutex.h"
#include "tests/support/IntakeDoubles.h"

using namespace lintara;
using namespace lintara::browser;
using namespace lintara::shell::testing;
using namespace std::chrono_literals;

namespace {

// Runs a real pipe thread into a real intake. The host holds a fake session, and message boxes are
// captured by the base fixture.
class HandoffEndToEnd : public IntakeFixture {
protected:
    void SetUp() override {
        IntakeFixture::SetUp();
        // Keyed with the same default text as the sender, so the test can decipher what the client
        // forwards.
        cipher::CipherKeySetup(cipher_, cipher::kDefaultKeyText);
        // Holding the named mutex makes this process count as the running client.
        ASSERT_EQ(ipc::NamedMutex::Acquire(ipc::kMutexName, &running_),
                  ipc::NamedMutex::Result::kAcquired);
        host_.SetSession(session_);
        intake_ = std::make_unique<shell::KWatchIntake>(host_, shell::KWatchIntake::Options{20, 10ms});
        // The intake watches the pipe's exit-request flag, so it sees when the pipe is asked to
        // stop.
        intake_->SetStopFlag(&pipe_.ExitRequested());
        pipe_.Start([this](std::string_view body) { return intake_->Handle(body); });
        // Polls for up to about 2 seconds (200 tries of 10 ms) before requiring the pipe to
        // listen.
        for (int i = 0; i < 200 && !pipe_.Listening(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(pipe_.Listening());
    }
    void TearDown() override {
        // The pipe thread stops first, so no intake call runs while the base fixture is torn down.
        pipe_.Stop();
        IntakeFixture::TearDown();
    }

    // Confirms a watch as the dialog's OK does and runs its hand-off to the end.
    int Confirm(std::u16string name, std::string pathPacket) {
        SendWatchRequest r;
        r.pageUrl = "http://bbs.example/forum?id=3";
        r.name = std::move(name);
        r.foundLinks = 12;
        // Stands in for the page analysis and fills the description that SendWatch packs.
        r.describe = [&](DescribedWatch& d) {
            d.documentUrl = "http://bbs.example/list";
            d.pathPacket = pathPacket;
            d.additionPacket = "Title0(1):a;Title1(1):b;Title2(1):c;cc:12;big:0;";
            return 0;
        };
        int handoff = -1;
        // The callback runs the hand-off on this thread, so its result is known when SendWatch
        // returns.
        int rc = SendWatch(r, cipher_, [&](std::unique_ptr<KStrPacker> m) {
            handoff = RunHandoff(std::move(m));
        });
        // A failure code from SendWatch wins, otherwise the hand-off's result is returned. This is
        // -1 if the callback never ran.
        return rc != 0 ? rc : handoff;
    }

    template <class Pred>
    bool Eventually(Pred pred) {
        for (int i = 0; i < 300; ++i) {
            if (pred()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return pred();
    }

    cipher::CipherState cipher_;
    std::unique_ptr<ipc::NamedMutex> running_;
    FakeHost host_;
    std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>();
    std::unique_ptr<shell::KWatchIntake> intake_;
    shell::KNamedPipeThread pipe_;
};

}  // namespace

TEST_F(HandoffEndToEnd, ConfirmedWatchReachesTheSessionAndTheSameWatchIsRefusedLater) {
    const std::string path = "IndexURL:http://bbs.example/list;iMethod:1;PathContent(9):#document;";
    ASSERT_EQ(Confirm(u"论坛新帖", path), 0);
    // Posting happens on the pipe thread, so the test polls instead of checking at once.
    ASSERT_TRUE(Eventually([&] { return session_->PostedRunners().size() == 1; }));

    auto posted = session_->PostedRunners()[0];
    EXPECT_EQ(posted.record.name, u"论坛新帖");
    EXPECT_EQ(posted.record.displayUrl, u"http://bbs.example/forum?id=3");
    EXPECT_EQ(posted.record.indexUrl, "http://bbs.example/list");
    KStrPackerParser forwarded;
    ASSERT_EQ(forwarded.Load(posted.packet), 0);
    EXPECT_EQ(forwarded.FieldOr("Name0"), "论坛新帖");
    // The client hashes the enciphered bytes and forwards them untouched.
    std::string path0 = forwarded.FieldOr("path0");
    // The hash is taken over the enciphered path0 bytes, and deciphering them gives back the
    // original path packet.
    EXPECT_EQ(posted.record.pathHash, PathHash(path0));
    EXPECT_EQ(cipher::DecipherPacket(cipher_, path0), path);
    EXPECT_EQ(forwarded.FieldOr("PathCount"), "1");

    // The same watch under another name: refused as existing.
    ASSERT_EQ(Confirm(u"again", path), 0);
    // The refusal shows as a message box, while Confirm itself still returns 0.
    ASSERT_TRUE(Eventually([&] { return !boxes_->Boxes().empty(); }));
    EXPECT_EQ(boxes_->Boxes()[0].text, u"关注信息已经存在!");
    EXPECT_EQ(session_->PostedRunners().size(), 1u);
}

TEST_F(HandoffEndToEnd, SeveralHandOffThreadsAtOnceAllArrive) {
    for (int i = 0; i < 4; ++i) {
        // Each path differs, so no watch is refused as already existing.
        std::string path = "iMethod:1;PathContent(1):" + std::to_string(i) + ";";
        SendWatchRequest r;
        r.pageUrl = "http://p/";
        r.foundLinks = 3;
        r.describe = [path](DescribedWatch& d) {
            d.pathPacket = path;
            return 0;
        };
        ASSERT_EQ(SendWatch(r, cipher_, [](std::unique_ptr<KStrPacker> m) {
            // Each hand-off gets its own thread, so the four run at once.
            StartHandoffThread(std::move(m));
        }), 0);
    }
    EXPECT_TRUE(Eventually([&] { return session_->PostedRunners().size() == 4; }));
    // ActiveHandoffs returns to 0 only after every hand-off thread has ended.
    EXPECT_TRUE(Eventually([] { return ActiveHandoffs() == 0; }));
    // No box means no watch was refused.
    EXPECT_TRUE(boxes_->Boxes().empty());
}

TEST_F(HandoffEndToEnd, QuitEndsTheRunningClient) {
    EXPECT_EQ(SendQuit(), 0);
    // The intake runs the host's exit sequence exactly once.
    EXPECT_TRUE(Eventually([&] { return host_.exitSequences == 1; }));
    running_.reset();  // the client has gone
    // With the mutex released, SendQuit returns kClientNotRunning.
    EXPECT_EQ(SendQuit(), kClientNotRunning);
}
