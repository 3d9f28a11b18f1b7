#pragma once
// Starting a program that lives on by itself: the caller does not wait for it, it never
// becomes the caller's zombie (a grandchild runs it, in a session of its own, with standard
// input and output on /dev/null), and the caller still learns whether the program could be
// executed at all.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lintara::posix {

// False when the program could not be started (fork or exec failed).
inline bool StartDetached(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    pid_t child = ::fork();
    if (child < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (child == 0) {
        // A grandchild runs the program so that it never becomes our zombie.
        ::setsid();
        char failed = 1;  // exec (or the second fork) failed: tell the parent through the pipe
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            (void)!::write(ready[1], &failed, 1);
            ::_exit(127);
        }
        if (grandchild != 0) ::_exit(0);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::execv(raw[0], raw.data());
        (void)!::write(ready[1], &failed, 1);
        ::_exit(127);
    }
    ::close(ready[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    char failed = 0;
    ssize_t n = ::read(ready[0], &failed, 1);  // EOF (0) when exec closed the pipe
    ::close(ready[0]);
    return n == 0;
}

}  // namespace lintara::posix
