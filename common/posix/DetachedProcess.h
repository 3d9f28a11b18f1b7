#pragma once
// Starting a program that lives on by itself: the caller does not wait for it, it never
// becomes the caller's zombie (a grandchild runs it, in a session of its own, with standard
// input and output on /dev/null), and the caller still learns whether the program could be
// executed at all. It gets the user's environment: what the caller set for its own use
// (UserEnvironment.h), such as an offscreen platform, stays with the caller.

#include <fcntl.h>
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/posix/UserEnvironment.h"

namespace lintara::posix {

// False, with errno set, when the program could not be started (fork or exec failed).
inline bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    // Everything the child needs is made before the fork: after it only async-signal-safe
    // calls run, as the caller may have other threads.
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    std::vector<std::string> env = UserEnvironment();
    std::vector<char*> rawEnv;
    for (std::string& e : env) rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        const int saved = errno;
        ::close(report[0]);
        ::close(report[1]);
        errno = saved;
        return false;
    }
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                if (null > 2) ::close(null);
            }
            ::execve(raw[0], raw.data(), rawEnv.data());
            const int err = errno;
            [[maybe_unused]] ssize_t n = ::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        if (grandchild < 0) {
            const int err = errno;
            [[maybe_unused]] ssize_t n = ::write(report[1], &err, sizeof err);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // A clean exec closes the pipe unwritten; a failure writes its errno.
    if (n == static_cast<ssize_t>(sizeof err)) {
        errno = err;
        return false;
    }
    return true;
}

}  // namespace lintara::posix
