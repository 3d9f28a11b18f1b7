#include "platform/ipc/PipeClient.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/ipc/RuntimePath.h"

namespace lintara::ipc {

bool WaitForPipe(std::string_view name, std::chrono::milliseconds timeout) {
    std::filesystem::path path;
    if (!RuntimePath(name, "", &path)) return false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::unique_ptr<PipeConnection> PipeConnection::Open(std::string_view name, std::chrono::milliseconds connectLimit) {
    std::filesystem::path path;
    if (!RuntimePath(name, "", &path)) return nullptr;
    sockaddr_un addr;
    if (!SocketAddress(path, &addr)) return nullptr;
    posix::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return nullptr;
    // A server whose queue of waiting writers is full would hold connect() without end; with
    // a send time-out it gives up (EAGAIN) and the caller's attempts decide what follows.
    // At least a millisecond: a zero time-out would mean none at all.
    const long long us = std::max<long long>(1000, std::chrono::duration_cast<std::chrono::microseconds>(connectLimit).count());
    timeval limit{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return nullptr;
    // The watch goes only to a client of this user.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return nullptr;
    if (cred.uid != ::geteuid()) {
        errno = EPERM;
        return nullptr;
    }
    return std::unique_ptr<PipeConnection>(new PipeConnection(std::move(fd)));
}

bool PipeConnection::WriteAll(std::span<const unsigned char> bytes,
                              std::chrono::milliseconds idleLimit) {
    size_t done = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_.Get(), bytes.data() + done, bytes.size() - done,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            lastProgress = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() - lastProgress > idleLimit) {
            errno = ETIMEDOUT;
            return false;
        }
        pollfd p{fd_.Get(), POLLOUT, 0};
        ::poll(&p, 1, 200);
    }
    return true;
}

PipeConnection::Delivery PipeConnection::WaitUntilRead(std::chrono::milliseconds limit) {
    // The bytes stay charged to this end until the reader has read them (SIOCOUTQ), also when
    // they sit in the queue of a connection the server never accepted; a reader that goes
    // without them leaves an error on this end.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error != 0) {
            errno = error;
            return Delivery::kDropped;
        }
        int unread = 0;
        if (::ioctl(fd_.Get(), SIOCOUTQ, &unread) != 0) return Delivery::kUnknown;
        if (unread == 0) return Delivery::kTaken;
        if (std::chrono::steady_clock::now() >= deadline) return Delivery::kUnknown;
        pollfd p{fd_.Get(), POLLRDHUP, 0};
        ::poll(&p, 1, 50);
    }
}

}  // namespace lintara::ipc
