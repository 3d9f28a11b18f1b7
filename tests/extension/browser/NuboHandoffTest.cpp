// nubo watch and nubo quit as a user runs them, against a pipe server with a test session.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/core/shell/KNamedPipeThread.h"
#include "client/core/shell/WatchIntake.h"
#include "common/cipher/CipherConstants.h"
#include "common/cipher/PipeCipher.h"
#include "common/packets/KStrPackerParser.h"
#include "common/text/Utf.h"
#include "platform/ipc/IpcNames.h"
#include "platform/ipc/NamedMutex.h"
#include "tests/support/IntakeDoubles.h"
#include "tests/support/RunNubo.h"

using namespace lintara;
using namespace lintara::shell::testing;
using namespace std::chrono_literals;

namespace {

using lintara::testing::NuboRun;

// Runs the nubo program with the given arguments and hands RunNubo scratch/nubo.err; the setenv
// calls first change this test process's own environment, putting Qt on its offscreen platform and
// turning the web engine's sandbox off.
NuboRun Nubo(const std::vector<std::string>& args, const std::filesystem::path& scratch) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    return lintara::testing::RunNubo(args, scratch / "nubo.err");
}

const std::string kPage = std::string(LINTARA_SOURCE_DIR) + "/tests/fixtures/count4.html";

class NuboHandoff : public IntakeFixture {
protected:
    // Makes the test the running client in a fixed order: take the single-instance mutex, give the
    // host its session, build the intake over the host, then start the pipe. The pipe's handler
    // dereferences intake_, so the intake must exist first. Listening is polled every 10 ms up to
    // 200 times, about 2 s.
    void StartClient() {
        ASSERT_EQ(ipc::NamedMutex::Acquire(ipc::kMutexName, &running_), ipc::NamedMutex::Result::kAcquired);
        host_.SetSession(session_);
        intake_ = std::make_unique<shell::KWatchIntake>(host_);
        pipe_.Start([this](std::string_view body) { return intake_->Handle(body); });
        for (int i = 0; i < 200 && !pipe_.Listening(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(pipe_.Listening());
    }
    // The pipe thread stops before the base teardown, so its handler can't reach intake_ while the
    // rest of the fixture is taken down.
    void TearDown() override {
        pipe_.Stop();
        IntakeFixture::TearDown();
    }

    std::unique_ptr<ipc::NamedMutex> running_;
    FakeHost host_;
    std::shared_ptr<FakeSession> session_ = std::make_shared<FakeSession>();
    std::unique_ptr<shell::KWatchIntake> intake_;
    shell::KNamedPipeThread pipe_;
};

}  // namespace

// Polls pred every 10 ms up to 300 times, about 3 s, then makes one last check, so a condition
// that turns true during the final sleep still passes.
template <class Pred>
bool Eventually(Pred pred) {
    for (int i = 0; i < 300 && !pred(); ++i) std::this_thread::sleep_for(10ms);
    return pred();
}

TEST_F(NuboHandoff, WatchReachesTheRunningClientOnceAndQuitEndsIt) {
    StartClient();
    NuboRun r = Nubo({"watch", kPage, "--link", "0", "--name", "四条", "--no-dup", "--offline"}, base_);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("四条 (4 links)"), std::string::npos) << r.out;
    // nubo can exit before the pipe thread has handed the message to the session, so the post is
    // waited for rather than read at once.
    ASSERT_TRUE(Eventually([&] { return session_->PostedRunners().size() == 1; }));

    FakeSession::Posted posted = session_->PostedRunners()[0];
    EXPECT_EQ(posted.record.name, u"四条");
    EXPECT_EQ(posted.record.displayUrl, text::Utf8ToUtf16("file://" + kPage));
    EXPECT_EQ(posted.record.indexUrl, "file://" + kPage);
    // The forwarded packet carries path0 and addition0, each enciphered with the key set up from
    // KeyText; each is deciphered, then parsed as a packet of its own.
    KStrPackerParser forwarded;
    ASSERT_EQ(forwarded.Load(posted.packet), 0);
    cipher::CipherState cipherState;
    cipher::CipherKeySetup(cipherState, cipher::KeyText());
    auto path = cipher::DecipherPacket(cipherState, forwarded.FieldOr("path0"));
    ASSERT_TRUE(path.has_value());
    KStrPackerParser pathPacket;
    ASSERT_EQ(pathPacket.Load(*path), 0);
    EXPECT_EQ(pathPacket.FieldOr("IndexURL"), "file://" + kPage);
    EXPECT_EQ(pathPacket.FieldOr("iMethod"), "1");
    EXPECT_EQ(pathPacket.FieldOr("noTitleDup"), "1");
    EXPECT_EQ(pathPacket.FieldOr("PathContent").rfind("#document///0/0/0/0,HTML", 0), 0u);
    auto addition = cipher::DecipherPacket(cipherState, forwarded.FieldOr("addition0"));
    ASSERT_TRUE(addition.has_value());
    KStrPackerParser additionPacket;
    ASSERT_EQ(additionPacket.Load(*addition), 0);
    EXPECT_EQ(additionPacket.FieldOr("cc"), "4");

    // The same group again: the client refuses it as existing.
    r = Nubo({"watch", kPage, "--link", "0", "--name", "again", "--no-dup", "--offline"}, base_);
    EXPECT_EQ(r.code, 0) << r.err;
    // The refusal shows up as a message box on the fake rather than as an exit code, and nothing
    // more is posted.
    ASSERT_TRUE(Eventually([&] { return !boxes_->Boxes().empty(); }));
    EXPECT_EQ(boxes_->Boxes()[0].text, u"关注信息已经存在!");
    EXPECT_EQ(session_->PostedRunners().size(), 1u);

    r = Nubo({"quit"}, base_);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Eventually([&] { return host_.exitSequences == 1; }));
}

// There is no StartClient call here, so no mutex is held and no pipe listens; nubo exits with 4
// and reports both failures on stderr.
TEST_F(NuboHandoff, WithoutClientOrItsProgramTheUserIsToldWhy) {
    NuboRun r = Nubo({"watch", kPage, "--link", "0", "--offline"}, base_);
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("启动主程序错误 No such file or directory no:1 2"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("通讯错误 No such file or directory no:1 2"), std::string::npos) << r.err;

    r = Nubo({"watch", kPage, "--link", "999", "--offline"}, base_);
    // A link index the four-link page doesn't have fails with 1 rather than the hand-off's 4.
    EXPECT_EQ(r.code, 1) << r.err;

    // quit with no client still exits 0 and only says so; an extra argument gives exit code 2.
    r = Nubo({"quit"}, base_);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("the client is not running"), std::string::npos) << r.err;
    r = Nubo({"quit", "extra"}, base_);
    EXPECT_EQ(r.code, 2);
}
