/*
 * Holds the single-instance lock as an exclusive, non-blocking flock on an open descriptor. The
 * lock lasts as long as the descriptor stays open, and Release or the destructor drops it.
 */
#include "client/shell/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lintara::shell {

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::filesystem::path& file, std::string* error) {
    Release();
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = "cannot open " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    // With LOCK_NB, a second client fails at once with EWOULDBLOCK instead of waiting. Closing the
    // descriptor leaves a failed attempt holding nothing.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (error) *error = errno == EWOULDBLOCK ? "another client is running" : std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceLock::Release() {
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace lintara::shell
