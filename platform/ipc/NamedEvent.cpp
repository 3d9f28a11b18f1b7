#include "platform/ipc/NamedEvent.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/ipc/RuntimePath.h"

namespace lintara::ipc {

std::unique_ptr<NamedEvent> NamedEvent::CreateOrOpen(std::string_view name) {
    std::filesystem::path path;
    if (!RuntimePath(name, "", &path)) return nullptr;
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return nullptr;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return nullptr;
    if (!S_ISFIFO(st.st_mode) || st.st_uid != ::geteuid()) {
        errno = EEXIST;
        return nullptr;
    }
    // Read-write so that neither side blocks on open and Set never meets a FIFO without reader.
    posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.Valid()) return nullptr;
    return std::unique_ptr<NamedEvent>(new NamedEvent(std::move(fd)));
}

bool NamedEvent::Set() {
    const char byte = 1;
    ssize_t n = ::write(fd_.Get(), &byte, 1);
    // A full FIFO is an event that is already set.
    return n == 1 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

NamedEvent::WaitResult NamedEvent::Wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        pollfd p{fd_.Get(), POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0) {
            if (errno == EINTR) continue;
            return WaitResult::kFailed;
        }
        if (r > 0) {
            char buf[64];
            ssize_t total = 0, n;
            while ((n = ::read(fd_.Get(), buf, sizeof buf)) > 0) total += n;
            if (total > 0) return WaitResult::kSignalled;
            // Another waiter took the bytes first: keep waiting for the rest of the time.
        }
        if (std::chrono::steady_clock::now() >= deadline) return WaitResult::kTimedOut;
    }
}

}  // namespace lintara::ipc
