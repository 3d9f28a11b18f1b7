/*
 * Serves one writer at a time over a Unix stream socket. Create claims the name through a lock
 * file, replaces a stale socket file, then binds and listens. WaitForWriter accepts a connection
 * and checks the peer's uid, and ReadExact fills a buffer from that connection. Every blocking
 * wait also polls an eventfd that is never read back. Once Wake writes to it, the current wait and
 * every later one return.
 */
#include "platform/ipc/PipeServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "platform/ipc/RuntimePath.h"

namespace lintara::ipc {
namespace {

using Clock = std::chrono::steady_clock;

// The interval at which waits look at the wake flag even without an event.
constexpr int kPollSliceMs = 200;

}  // namespace

std::unique_ptr<PipeServer> PipeServer::Create(std::string_view name) {
    std::filesystem::path path;
    if (!RuntimePath(name, "", &path)) return nullptr;
    // The object exists from here on, so every early null return closes its descriptors and
    // releases the lock. dev_ and ino_ are set only on success, so the destructor of a failed
    // server leaves the file alone.
    std::unique_ptr<PipeServer> server(new PipeServer());
    server->path_ = path.string();
    sockaddr_un addr;
    if (!SocketAddress(path, &addr)) return nullptr;

    // The socket file belongs to whoever holds its lock; without a holder it is left over
    // from a server that is gone. (Probing it by connecting would occupy a live server.)
    std::string lockPath = server->path_ + ".sock.lock";
    server->owner_.Reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!server->owner_.Valid()) return nullptr;
    if (::flock(server->owner_.Get(), LOCK_EX | LOCK_NB) != 0) {
        // A held lock means a live server owns the socket file, and this is reported as
        // EADDRINUSE.
        if (errno == EWOULDBLOCK) errno = EADDRINUSE;
        return nullptr;
    }
    struct stat st {};
    // With the lock held, any socket file found here is stale and is removed. A file of any other
    // type is refused with EEXIST and left in place.
    if (::lstat(server->path_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            return nullptr;
        }
        ::unlink(server->path_.c_str());
    }

    server->listen_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The counter is never read, so after the first Wake it stays readable. That is what makes the
    // wake sticky.
    server->wake_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!server->listen_.Valid() || !server->wake_.Valid()) return nullptr;
    if (::bind(server->listen_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return nullptr;
    // Mode 0600 is set after bind. lstat records the identity of the file just made, and the
    // backlog of 8 lets writers queue while one is served. On failure the new file is removed,
    // with errno kept across unlink.
    if (::chmod(server->path_.c_str(), 0600) != 0 || ::lstat(server->path_.c_str(), &st) != 0 ||
        ::listen(server->listen_.Get(), 8) != 0) {
        int saved = errno;
        ::unlink(server->path_.c_str());
        errno = saved;
        return nullptr;
    }
    server->dev_ = st.st_dev;
    server->ino_ = st.st_ino;
    return server;
}

PipeServer::~PipeServer() {
    struct stat st {};
    // A later server may have replaced the file; only our own socket is removed.
    if (listen_.Valid() && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ &&
        st.st_ino == ino_)
        ::unlink(path_.c_str());
}

void PipeServer::Wake() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

bool PipeServer::Woken() const {
    pollfd p{wake_.Get(), POLLIN, 0};
    // A zero time-out makes this a check that never blocks: true once Wake has ever been called.
    return ::poll(&p, 1, 0) > 0;
}

PipeServer::WaitResult PipeServer::WaitForWriter() {
    // Any earlier writer is dropped first, so at most one connection is open.
    conn_.Reset();
    for (;;) {
        pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {listen_.Get(), POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            return WaitResult::kFailed;
        }
        // The wake is checked before the listen socket, so a queued writer is not accepted once
        // the server has been woken.
        if (fds[0].revents) return WaitResult::kWoken;
        if (fds[1].revents & (POLLERR | POLLNVAL)) {
            errno = EIO;
            return WaitResult::kFailed;
        }
        posix::UniqueFd conn(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!conn.Valid()) {
            // The listen socket is non-blocking: a writer that left between poll and accept gives
            // EAGAIN or ECONNABORTED, and the loop polls again.
            if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
            return WaitResult::kFailed;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(conn.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
            return WaitResult::kFailed;
        // A refused connection closes when conn goes out of scope, and its uid is kept for
        // RefusedUid.
        if (cred.uid != ::geteuid()) {
            refusedUid_ = cred.uid;
            errno = EPERM;
            return WaitResult::kRefusedPeer;
        }
        conn_ = std::move(conn);
        return WaitResult::kConnected;
    }
}

PipeServer::ReadResult PipeServer::ReadExact(void* buffer, size_t size,
                                             std::chrono::milliseconds idleLimit,
                                             void (*onProgress)(size_t)) {
    auto* out = static_cast<unsigned char*>(buffer);
    // The buffer is zeroed first, so after an early return the unread tail is zero.
    std::memset(out, 0, size);
    size_t have = 0;
    auto lastProgress = Clock::now();
    while (have < size) {
        pollfd fds[2] = {{wake_.Get(), POLLIN, 0}, {conn_.Get(), POLLIN, 0}};
        // The 200 ms slice lets the idle check run even when nothing arrives.
        int r = ::poll(fds, 2, kPollSliceMs);
        if (r < 0 && errno != EINTR) return ReadResult::kFailed;
        // A wake wins over data that is ready at the same moment.
        if (r > 0 && fds[0].revents) return ReadResult::kWoken;
        if (r > 0 && fds[1].revents) {
            // For example, with size 16 and a first recv of 10, the next call asks only for the
            // remaining 6.
            ssize_t n = ::recv(conn_.Get(), out + have, size - have, 0);
            if (n > 0) {
                have += static_cast<size_t>(n);
                lastProgress = Clock::now();
                if (onProgress) onProgress(static_cast<size_t>(n));
                continue;
            }
            // A zero return means the writer closed before all size bytes came.
            if (n == 0) {
                errno = ECONNRESET;
                return ReadResult::kClosed;
            }
            if (errno != EAGAIN && errno != EINTR) return ReadResult::kFailed;
        }
        // Idle time counts from the last byte, not from the start. One byte every 100 ms never
        // times out with a 1 s limit.
        if (Clock::now() - lastProgress > idleLimit) {
            errno = ETIMEDOUT;
            return ReadResult::kIdle;
        }
    }
    return ReadResult::kOk;
}

void PipeServer::Disconnect() { conn_.Reset(); }

}  // namespace lintara::ipc
