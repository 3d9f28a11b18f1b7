#pragma once
// A file descriptor that closes itself, so none leaks on an early return. Close reports the
// result for writers that must know their data reached the file.

#include <unistd.h>

#include <utility>

namespace lintara::posix {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    explicit operator bool() const { return Valid(); }

    // Closes now and reports whether the close succeeded (a failed close can mean lost data).
    bool Close() { return fd_ < 0 || ::close(std::exchange(fd_, -1)) == 0; }
    // Closes the descriptor held, if any, and takes fd in its place.
    void Reset(int fd = -1) {
        Close();
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace lintara::posix
