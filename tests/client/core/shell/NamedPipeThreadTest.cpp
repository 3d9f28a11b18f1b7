/*
 * Drives KNamedPipeThread over real pipe connections, with frames made of a header from Header and
 * a body. The fixture's handler collects each body under a mutex, and Bodies polls for them.
 * StartServer must run before Send, since Send opens the pipe by name and expects a listener. The
 * tests check that good frames reach the handler in order and that bad or stalled frames are
 * logged with an error number and system text while the next writer is still served. They also
 * check that Stop returns quickly with a writer stalled, and that a name already served ends the
 * thread with its reason logged.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "client/core/shell/KNamedPipeThread.h"
#include "platform/ipc/NamedEvent.h"
#include "platform/ipc/PipeClient.h"
#include "platform/ipc/PipeFrame.h"
#include "platform/ipc/PipeServer.h"
#include "tests/support/IntakeDoubles.h"

using namespace lintara;
using namespace lintara::shell;
using namespace lintara::shell::testing;
using namespace std::chrono_literals;

namespace {

// Builds a real header for the body length, then writes magic over its first four bytes, lowest
// byte first. The default magic keeps the header valid; any other value makes a frame the server
// must reject.
std::string Header(uint32_t length, uint32_t magic = ipc::kPipeMagic) {
    ipc::PipeHeader h = ipc::EncodePipeHeader(length);
    for (int i = 0; i < 4; ++i) h[i] = static_cast<unsigned char>(magic >> (8 * i));
    return std::string(h.begin(), h.end());
}

class NamedPipeThreadTest : public IntakeFixture {
protected:
    void StartServer() {
        // The handler runs on the pipe thread while the test reads bodies_, so each body is stored
        // under mutex_. The options give the pipe name, the event name and a 300 ms duration.
        pipe_.Start(
            [this](std::string_view body) {
                std::lock_guard lock(mutex_);
                bodies_.emplace_back(body);
                return 0;
            },
            {ipc::kPipeName, ipc::kPipeEventName, 300ms});
        // Waits at most 200 × 10 ms, about 2 s, for the thread to listen before any writer
        // connects.
        for (int i = 0; i < 200 && !pipe_.Listening(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(pipe_.Listening());
    }
    // Connects, writes the bytes and keeps the connection for the caller.
    std::unique_ptr<ipc::PipeConnection> Send(const std::string& bytes) {
        // Open may fail; the write is then skipped and a null connection returned, leaving the
        // expectation to report it.
        auto c = ipc::PipeConnection::Open(ipc::kPipeName);
        EXPECT_NE(c, nullptr);
        if (c) {
            EXPECT_TRUE(c->WriteAll(bytes, 2s));
        }
        return c;
    }
    // Waits until the handler has seen n bodies.
    std::vector<std::string> Bodies(size_t n) {
        // Polls up to 500 × 10 ms, about 5 s, and returns whatever arrived if fewer than n came,
        // so a missing body fails the comparison instead of hanging the test.
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard lock(mutex_);
                if (bodies_.size() >= n) return bodies_;
            }
            std::this_thread::sleep_for(10ms);
        }
        std::lock_guard lock(mutex_);
        return bodies_;
    }

    KNamedPipeThread pipe_;
    std::mutex mutex_;
    std::vector<std::string> bodies_;
};

}  // namespace

TEST_F(NamedPipeThreadTest, ServesWritersOneAfterAnotherAndSetsTheEvent) {
    // The event is opened before the server starts, so the signal set when the pipe is created can
    // be waited for.
    auto event = ipc::NamedEvent::CreateOrOpen(ipc::kPipeEventName);
    ASSERT_NE(event, nullptr);
    StartServer();
    EXPECT_EQ(event->Wait(2s), ipc::NamedEvent::WaitResult::kSignalled);
    EXPECT_TRUE(Logged("创建命名管道"));
    // Each Send's connection is discarded at once, so every writer hangs up after its frame before
    // the next one connects.
    Send(Header(5) + "first");
    // A zero-length frame still reaches the handler, as an empty body.
    Send(Header(0));
    Send(Header(6) + "third;");
    EXPECT_EQ(Bodies(3), (std::vector<std::string>{"first", "", "third;"}));
    pipe_.Stop();
    EXPECT_TRUE(pipe_.Ended());
}

TEST_F(NamedPipeThreadTest, BadFramesAreLoggedAndTheNextWriterIsServed) {
    struct Case {
        const char* what;
        std::string bytes;
        int error;
        const char* systemText;
    };
    // Each bad frame is paired with the error number and the system text the thread is expected to
    // log for it.
    const Case cases[] = {
        {"wrong magic", Header(4, 0x4B574153) + "body", 7, "Protocol error"},
        {"absurd length", Header(ipc::kMaxPipeBody + 1), 8, "Message too long"},
        {"header cut short", Header(4).substr(0, 10), 6, "Connection timed out"},
        {"body cut short", Header(10) + "12345", 9, "Connection timed out"},
    };
    StartServer();
    size_t served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto stalled = Send(c.bytes);  // stays connected: only the idle limit ends it
        auto start = std::chrono::steady_clock::now();
        // The good writer must be served within 3 s even though the stalled connection is still
        // open.
        Send(Header(4) + "next");
        EXPECT_EQ(Bodies(++served).back(), "next");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        auto log = Log();
        // The error line must be followed directly by its system text.
        auto it = std::find(log.begin(), log.end(), "KNamedPipeThreadFun err:" + std::to_string(c.error));
        ASSERT_NE(it, log.end());
        ASSERT_NE(it + 1, log.end());
        EXPECT_EQ(*(it + 1), c.systemText);
    }
    // Only the good frames reached the handler, one per case.
    EXPECT_EQ(Bodies(served).size(), served);  // no bad frame reached the handler
}

TEST_F(NamedPipeThreadTest, WriterThatHangsUpMidFrameIsDroppedAtOnce) {
    StartServer();
    Send(Header(10) + "12");  // connection closed when the result goes away
    Send(Header(2) + "ok");
    EXPECT_EQ(Bodies(1), std::vector<std::string>{"ok"});
    EXPECT_TRUE(Logged("KNamedPipeThreadFun err:9"));
}

TEST_F(NamedPipeThreadTest, StopEndsTheThreadEvenWhileAWriterStalls) {
    StartServer();
    // A writer that announced 100 bytes and sent 7 stays connected while Stop is called.
    auto stalled = Send(Header(100) + "partial");
    std::this_thread::sleep_for(50ms);
    auto start = std::chrono::steady_clock::now();
    pipe_.Stop();
    // Stop must return within 1 s, and ending this way writes no KNamedPipeThreadFun line to the
    // log.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_TRUE(pipe_.Ended());
    EXPECT_FALSE(std::filesystem::exists(base_ / "lintara" / "KWardex"));
    for (const auto& line : Log()) EXPECT_EQ(line.find("KNamedPipeThreadFun"), std::string::npos);
}

TEST_F(NamedPipeThreadTest, PipeThatCannotBeCreatedEndsTheThreadWithItsReason) {
    auto other = ipc::PipeServer::Create(ipc::kPipeName);  // another client serves the name
    ASSERT_NE(other, nullptr);
    // Start is called without options here; since the name is taken, the thread ends by itself
    // within the 2 s of polling and logs why.
    pipe_.Start([](std::string_view) { return 0; });
    for (int i = 0; i < 200 && !pipe_.Ended(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(pipe_.Ended());
    EXPECT_TRUE(Logged("无法创建命名管道[62]Address already in use"));
}
