/*
 * Checks the local IPC pieces: a named lock held by one holder at a time, a named auto-reset
 * event, and a Unix-domain socket server that serves one writer at a time. Every name resolves
 * inside the per-user runtime folder. Messages travel as a 16-byte header holding a magic and a
 * body length, followed by the body. The server waits for a writer, reads exact byte counts under
 * an idle limit, and disconnects before taking the next. Several tests fork a child to act as a
 * second process.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <thread>

#include "platform/home/ProgramHome.h"
#include "platform/ipc/NamedEvent.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/PipeClient.h"
#include "platform/ipc/PipeFrame.h"
#include "platform/ipc/PipeServer.h"

using namespace lintara::ipc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each test gets its own runtime folder.
class IpcTest : public ::testing::Test {
protected:
    // The folder name includes the process id, and anything left from an earlier run is removed
    // before use.
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("ipc-test-" + std::to_string(::getpid()));
        fs::remove_all(base_);
        fs::create_directories(base_);
        ::setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(base_); }
    // The lintara subfolder under XDG_RUNTIME_DIR, where every named object in these tests lives.
    fs::path Runtime() const { return base_ / "lintara"; }
    fs::path base_;
};

}  // namespace

TEST(PipeFrame, HeaderRoundTripAndMagicCheck) {
    PipeHeader h = EncodePipeHeader(0x01020304);
    // Bytes 0 to 3 hold the magic and bytes 8 to 11 the body length, least significant byte first
    // (0x01020304 gives 4, 3, 2, 1); the rest is zero.
    const PipeHeader expected = {0x52, 0x41, 0x57, 0x4B, 0, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0};
    EXPECT_EQ(h, expected);
    ParsedPipeHeader p = ParsePipeHeader(h);
    EXPECT_TRUE(p.magicOk);
    EXPECT_EQ(p.bodyLength, 0x01020304u);
    // Byte 3 belongs to the magic, so this change alone makes the check fail.
    h[3] = 0x4C;
    h[4] = 0xFF;  // the reserved words are not looked at
    EXPECT_FALSE(ParsePipeHeader(h).magicOk);
}

TEST_F(IpcTest, MutexIsHeldOnlyWhileItsHolderLives) {
    EXPECT_FALSE(NamedMutex::IsHeld("KWardex"));
    EXPECT_FALSE(fs::exists(Runtime() / "KWardex.lock"));  // testing creates nothing
    std::unique_ptr<NamedMutex> first, second;
    ASSERT_EQ(NamedMutex::Acquire("KWardex", &first), NamedMutex::Result::kAcquired);
    EXPECT_TRUE(NamedMutex::IsHeld("KWardex"));
    // A second Acquire fails while the first holder lives, even from the same process, and it
    // leaves the output null.
    EXPECT_EQ(NamedMutex::Acquire("KWardex", &second), NamedMutex::Result::kHeldElsewhere);
    EXPECT_EQ(second, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(Runtime().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Another process sees the lock, and a holder that dies frees it.
    pid_t child = ::fork();
    // The child reports through its exit code, where 0 means it saw the lock held.
    if (child == 0) _exit(NamedMutex::IsHeld("KWardex") ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Destroying the holder releases the lock at once.
    first.reset();
    EXPECT_FALSE(NamedMutex::IsHeld("KWardex"));

    std::unique_ptr<NamedMutex> bad;
    // A name that would lead out of the runtime folder is refused, and IsHeld reports it as free.
    EXPECT_EQ(NamedMutex::Acquire("../escape", &bad), NamedMutex::Result::kFailed);
    EXPECT_FALSE(NamedMutex::IsHeld("../escape"));
}

TEST_F(IpcTest, EventIsAutoResetAndKeepsASetMadeBeforeTheWaiterOpened) {
    auto setter = NamedEvent::CreateOrOpen("KWardexPipe");
    ASSERT_NE(setter, nullptr);
    EXPECT_EQ(setter->Wait(0ms), NamedEvent::WaitResult::kTimedOut);  // created non-signalled
    ASSERT_TRUE(setter->Set());
    ASSERT_TRUE(setter->Set());  // setting a set event leaves it set once
    auto waiter = NamedEvent::CreateOrOpen("KWardexPipe");
    ASSERT_NE(waiter, nullptr);
    // The set made before the waiter opened is still pending, and Wait consumes it, so the next
    // Wait times out.
    EXPECT_EQ(waiter->Wait(1s), NamedEvent::WaitResult::kSignalled);
    EXPECT_EQ(waiter->Wait(50ms), NamedEvent::WaitResult::kTimedOut);

    // A set from another thread wakes a waiter that is already blocked; the 4 s bound shows that
    // Wait returned on the set and not on its 5 s timeout.
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        setter->Set();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(waiter->Wait(5s), NamedEvent::WaitResult::kSignalled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    later.join();

    // A name taken by a plain file is refused.
    std::ofstream(Runtime() / "Planted") << "x";
    EXPECT_EQ(NamedEvent::CreateOrOpen("Planted"), nullptr);
}

TEST_F(IpcTest, OneWriterAtATimeAndEachMessageArrivesWhole) {
    auto server = PipeServer::Create("KWardex");
    ASSERT_NE(server, nullptr);
    struct stat st {};
    ASSERT_EQ(::lstat((Runtime() / "KWardex").c_str(), &st), 0);
    // The socket file is private to its owner.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(PipeServer::Create("KWardex"), nullptr);  // a live server is not replaced
    // The refusal is reported as EADDRINUSE in errno.
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_TRUE(WaitForPipe("KWardex", 0ms));

    std::string big(100000, 'b');  // larger than the socket buffers: the writer must wait
    std::thread writers([&] {
        // Each body goes over its own connection, written as the header and then the body.
        for (std::string body : {std::string("first"), big}) {
            auto c = PipeConnection::Open("KWardex");
            ASSERT_NE(c, nullptr);
            PipeHeader h = EncodePipeHeader(static_cast<uint32_t>(body.size()));
            ASSERT_TRUE(c->WriteAll(std::span<const unsigned char>(h), 5s));
            ASSERT_TRUE(c->WriteAll(body, 5s));
        }
    });
    for (size_t expected : {size_t(5), big.size()}) {
        // The server takes one writer at a time. It accepts, reads the 16-byte header, reads
        // exactly the body length the header names, then disconnects before it waits for the next
        // writer.
        ASSERT_EQ(server->WaitForWriter(), PipeServer::WaitResult::kConnected);
        PipeHeader h{};
        ASSERT_EQ(server->ReadExact(h.data(), h.size(), 5s), PipeServer::ReadResult::kOk);
        ParsedPipeHeader p = ParsePipeHeader(h);
        ASSERT_TRUE(p.magicOk);
        ASSERT_EQ(p.bodyLength, expected);
        std::string body(p.bodyLength, '\0');
        ASSERT_EQ(server->ReadExact(body.data(), body.size(), 5s), PipeServer::ReadResult::kOk);
        EXPECT_EQ(body, expected == 5 ? "first" : big);
        server->Disconnect();
    }
    writers.join();
}

TEST_F(IpcTest, AWriterLearnsWhetherItsBytesWereReadOrDroppedUnread) {
    const std::string body = "a watch";
    {
        // Read whole: taken.
        auto server = PipeServer::Create("KWardex");
        ASSERT_NE(server, nullptr);
        auto c = PipeConnection::Open("KWardex");
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(c->WriteAll(body, 5s));
        ASSERT_EQ(server->WaitForWriter(), PipeServer::WaitResult::kConnected);
        std::string got(body.size(), '\0');
        ASSERT_EQ(server->ReadExact(got.data(), got.size(), 5s), PipeServer::ReadResult::kOk);
        // WaitUntilRead reports kTaken once the server has read every byte written.
        EXPECT_EQ(c->WaitUntilRead(2s), PipeConnection::Delivery::kTaken);
    }
    {
        // Not read yet, and the server is still there: undecided within the limit.
        auto server = PipeServer::Create("KWardex");
        auto c = PipeConnection::Open("KWardex");
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(c->WriteAll(body, 5s));
        // kUnknown means the bytes were neither read nor dropped when the time limit ran out.
        EXPECT_EQ(c->WaitUntilRead(100ms), PipeConnection::Delivery::kUnknown);
        // The server ends without taking this writer from its queue: dropped.
        server.reset();
        EXPECT_EQ(c->WaitUntilRead(2s), PipeConnection::Delivery::kDropped);
        // A pending connection the server never accepted is reset when the server closes, and
        // errno says so.
        EXPECT_EQ(errno, ECONNRESET);
    }
    {
        // Accepted, part read, then the reader goes: dropped as well.
        auto server = PipeServer::Create("KWardex");
        auto c = PipeConnection::Open("KWardex");
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(c->WriteAll(body, 5s));
        ASSERT_EQ(server->WaitForWriter(), PipeServer::WaitResult::kConnected);
        char first[2];
        ASSERT_EQ(server->ReadExact(first, sizeof first, 5s), PipeServer::ReadResult::kOk);
        server.reset();
        // The server read only 2 of the 7 bytes, so the unread rest counts as dropped.
        EXPECT_EQ(c->WaitUntilRead(2s), PipeConnection::Delivery::kDropped);
    }
}

TEST_F(IpcTest, ReadsEndOnIdleHangUpAndWake) {
    auto server = PipeServer::Create("KWardex");
    ASSERT_NE(server, nullptr);
    char buf[16];

    auto stalled = PipeConnection::Open("KWardex");
    ASSERT_TRUE(stalled->WriteAll("abc", 1s));
    ASSERT_EQ(server->WaitForWriter(), PipeServer::WaitResult::kConnected);
    auto start = std::chrono::steady_clock::now();
    // ReadExact wants 16 bytes but only 3 come, and the writer stays open; with no new bytes for
    // 300 ms, the read ends as idle.
    EXPECT_EQ(server->ReadExact(buf, sizeof buf, 300ms), PipeServer::ReadResult::kIdle);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

    auto quitter = PipeConnection::Open("KWardex");
    quitter.reset();
    // A writer that connects and closes without sending is still accepted, and its read ends as
    // closed rather than waiting out the limit.
    ASSERT_EQ(server->WaitForWriter(), PipeServer::WaitResult::kConnected);
    EXPECT_EQ(server->ReadExact(buf, sizeof buf, 5s), PipeServer::ReadResult::kClosed);

    // Wake from another thread makes a blocked WaitForWriter return kWoken, and Woken keeps
    // reporting it afterwards.
    std::thread waker([&] {
        std::this_thread::sleep_for(100ms);
        server->Wake();
    });
    EXPECT_EQ(server->WaitForWriter(), PipeServer::WaitResult::kWoken);
    waker.join();
    EXPECT_TRUE(server->Woken());
}

TEST_F(IpcTest, StaleSocketIsReplacedAndNoServerMeansNoConnection) {
    EXPECT_EQ(PipeConnection::Open("KWardex"), nullptr);
    // With no socket file, WaitForPipe gives up after its 150 ms limit.
    EXPECT_FALSE(WaitForPipe("KWardex", 150ms));
    {
        // A socket file left by a server that died.
        fs::create_directories(Runtime());
        // Binding and then closing leaves a socket file that no one listens on.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string p = (Runtime() / "KWardex").string();
        std::strcpy(addr.sun_path, p.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    // Connecting to the leftover file fails, and Create then takes its place instead of refusing
    // as it does for a live server.
    EXPECT_EQ(PipeConnection::Open("KWardex"), nullptr);
    auto server = PipeServer::Create("KWardex");
    ASSERT_NE(server, nullptr);
    EXPECT_NE(PipeConnection::Open("KWardex"), nullptr);
    server.reset();
    // Destroying the server removes its socket file.
    EXPECT_FALSE(fs::exists(Runtime() / "KWardex"));
}

TEST_F(IpcTest, WriterOfAnotherUserIsRefusedByItsCredentials) {
    // Only root can switch the forked child to another user id.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto server = PipeServer::Create("KWardex");
    ASSERT_NE(server, nullptr);
    // Open the file modes so that only the credential check stands in the way.
    fs::permissions(base_, fs::perms::all);
    fs::permissions(Runtime(), fs::perms::all);
    fs::permissions(Runtime() / "KWardex", fs::perms::all);
    pid_t child = ::fork();
    if (child == 0) {
        // The child's exit code tells where it stopped: 2 if it could not switch user, 3 if
        // connect failed, and 0 after the server hung up.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string p = (Runtime() / "KWardex").string();
        std::strcpy(addr.sun_path, p.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
        PipeHeader h = EncodePipeHeader(0);
        (void)!::write(fd, h.data(), h.size());
        char c;
        (void)!::read(fd, &c, 1);  // returns once the server hangs up
        _exit(0);
    }
    // The server checks the connecting process's user, refuses it, and keeps that uid for
    // RefusedUid.
    EXPECT_EQ(server->WaitForWriter(), PipeServer::WaitResult::kRefusedPeer);
    EXPECT_EQ(server->RefusedUid(), 65534u);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
