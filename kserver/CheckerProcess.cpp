/*
 * Runs a checker program as a child process and exchanges framed jobs and results with it over a
 * socket pair bound to its standard input and output, giving it a filtered environment. Run starts
 * the child when none is running and writes the whole job frame. It then loops: it takes a
 * complete frame from buffer_ if one is there, otherwise it checks the stop flag and the deadline,
 * polls the socket for at most a short slice, and reads more. Every failure goes through Reap,
 * which kills the child's process group, waits for it and clears the channel and the buffer, so
 * the next Run starts a fresh process. pid_ is -1 whenever no child is running.
 */
#include "kserver/CheckerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "common/text/TextUtil.h"

namespace lintara::kserver {
namespace {

// The longest single wait in Run's loop, and so the most by which a raised stop flag or a passed
// deadline can be noticed late.
constexpr int kPollSliceMs = 200;

// Only the exact names listed here pass, plus any name that begins with "LC_"; every other
// variable of the service is withheld.
bool PassedToChecker(std::string_view name) {
    static constexpr std::string_view kNames[] = {
        "PATH", "HOME", "LANG", "LANGUAGE", "TZ", "TMPDIR", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM",
        "QTWEBENGINE_DISABLE_SANDBOX", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LLVM_PROFILE_FILE",
    };
    for (std::string_view n : kNames)
        if (name == n) return true;
    return name.rfind("LC_", 0) == 0;
}

}  // namespace

// Entries without '=' are dropped, and a null array gives an empty list. The result owns copies of
// the strings.
std::vector<std::string> CheckerEnvironment(const char* const* environment) {
    std::vector<std::string> out;
    for (const char* const* e = environment; e && *e; ++e) {
        const std::string_view entry(*e);
        const size_t equals = entry.find('=');
        if (equals != std::string_view::npos && PassedToChecker(entry.substr(0, equals))) out.emplace_back(entry);
    }
    return out;
}

CheckerProcess::CheckerProcess(std::vector<std::string> argv, bool quiet) : argv_(std::move(argv)), quiet_(quiet) {}

CheckerProcess::~CheckerProcess() { Kill(); }

// Both ends are close-on-exec. The child's end reaches the checker only through the dup2 onto
// descriptors 0 and 1, whose copies do not carry that flag.
bool CheckerProcess::Start(std::string* error) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        *error = std::string("cannot make the checker's channel: ") + std::strerror(errno);
        return false;
    }
    // Both owners close their descriptors when Start returns. The parent keeps only its end, moved
    // into channel_, and the child's copy lives on in the child alone.
    posix::UniqueFd mine(ends[0]), theirs(ends[1]);
    // When /dev/null cannot be opened, quiet mode just leaves standard error as inherited.
    posix::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    // Everything the child needs is made before fork: only async-signal-safe calls follow.
    std::vector<char*> args;
    // The pointers point into argv_, which this object keeps, so they stay valid up to execve.
    for (std::string& a : argv_) args.push_back(a.data());
    args.push_back(nullptr);
    // This local vector outlives the fork, so envp's pointers are valid in the child.
    std::vector<std::string> environment = CheckerEnvironment(environ);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Taken before fork so the child can tell whether the parent died before the death signal was
    // set up.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        *error = std::string("cannot start the checker: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Its own process group, so a kill takes the engine's helper processes along.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that exited before prctl would never deliver the death signal, since the child
        // has already been reparented, so the child quits at once instead.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(theirs.Get(), STDIN_FILENO);
        ::dup2(theirs.Get(), STDOUT_FILENO);
        if (quiet_ && null.Valid()) ::dup2(null.Get(), STDERR_FILENO);
        // The service's listening sockets and database must not live on in the checker.
        ::close_range(3, ~0U, 0);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    // The parent sets the process group too, just above, so the group exists before any kill of
    // -pid, whichever process runs first.
    pid_ = pid;
    channel_ = std::move(mine);
    // Bytes left over from an earlier process would otherwise be read as the start of this
    // process's answer.
    buffer_.clear();
    // Counts every successful start, restarts included.
    ++starts_;
    return true;
}

// The exchange makes pid_ read -1 at once. A second Reap then finds no pid and returns "not
// running" without signalling anything.
std::string CheckerProcess::Reap() {
    const pid_t pid = pid_.exchange(-1);
    channel_.Reset();
    buffer_.clear();
    if (pid <= 0) return "not running";
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    // Blocks until the child is collected and retries when a signal interrupts the wait, so the
    // ended child is not left unreaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return text::Format("ended by signal %d", WTERMSIG(status));
    if (WIFEXITED(status)) return text::Format("exited with %d", WEXITSTATUS(status));
    return "ended";
}

// Does nothing when no child runs, so the destructor can call it unconditionally.
void CheckerProcess::Kill() {
    if (pid_.load() > 0) Reap();
}

std::optional<CheckResult> CheckerProcess::Run(const CheckJob& job, std::chrono::milliseconds limit,
                                               const std::atomic<bool>& stop, std::string* error) {
    // The process starts lazily, on the first job or the first job after a Reap; a failed start
    // leaves Start's message in *error.
    if (pid_.load() <= 0 && !Start(error)) return std::nullopt;
    const std::string frame = Frame(EncodeJob(job));
    for (size_t done = 0; done < frame.size();) {
        // MSG_NOSIGNAL makes a dead child show up as a send error instead of a SIGPIPE in the
        // service; the loop carries on through short writes.
        ssize_t n = ::send(channel_.Get(), frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = "the checker took no job: " + Reap();
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    // The limit counts from the moment the job is fully sent, so time spent writing is not charged
    // to the checker.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char chunk[65536];
    for (;;) {
        bool broken = false;
        // A frame already in the buffer is taken before any wait.
        if (auto payload = TakeFrame(buffer_, &broken)) {
            auto result = DecodeResult(*payload);
            // A result with another id means the process is out of step with its jobs, so it is
            // killed rather than fed again.
            if (!result || result->id != job.id) {
                *error = "the checker answered something else: " + Reap();
                return std::nullopt;
            }
            return result;
        }
        if (broken) {
            *error = "the checker's answer is not a frame: " + Reap();
            return std::nullopt;
        }
        if (stop.load()) {
            Reap();
            *error = "stopped";
            return std::nullopt;
        }
        const auto now = std::chrono::steady_clock::now();
        // The message rounds the limit down to whole seconds: a limit of 1500 ms reads "1 s".
        if (now >= deadline) {
            *error = text::Format("the checker did not answer within %lld s and was killed",
                                  static_cast<long long>(limit.count() / 1000));
            Reap();
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd p{channel_.Get(), POLLIN, 0};
        // Waits for the shorter of the slice and the time left: with 150 ms left it waits 150 ms,
        // with 5 s left it waits 200 ms.
        int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kPollSliceMs)));
        if (ready < 0 && errno != EINTR) {
            *error = "cannot wait for the checker: " + Reap();
            return std::nullopt;
        }
        // A timeout or an interrupted poll goes back to check the stop flag and the deadline
        // again.
        if (ready <= 0) continue;
        ssize_t n = ::recv(channel_.Get(), chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        // n == 0 is the end of the stream: the child closed its end or exited.
        if (n <= 0) {
            *error = "the checker died during the load (" + Reap() + ")";
            return std::nullopt;
        }
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace lintara::kserver
