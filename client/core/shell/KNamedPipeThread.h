#pragma once
// The pipe server thread: owns the pipe through which the extension hands over new watches,
// serves one writer at a time, reads one framed message per connection and passes the body
// to the intake handler. Errors are logged and the next writer is served; only Stop() (or a
// pipe that cannot be created) ends the thread.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/ipc/IpcNames.h"

namespace lintara::ipc {
class PipeServer;
}

namespace lintara::shell {

class KNamedPipeThread {
public:
    // Takes the body; its result is only logged by the handler itself.
    using IntakeHandler = std::function<int(std::string_view body)>;

    struct Options {
        std::string pipeName = ipc::kPipeName;
        std::string eventName = ipc::kPipeEventName;
        std::chrono::milliseconds idleLimit{5000};  // a writer may stall this long
    };

    KNamedPipeThread() = default;
    ~KNamedPipeThread() { Stop(); }
    KNamedPipeThread(const KNamedPipeThread&) = delete;
    KNamedPipeThread& operator=(const KNamedPipeThread&) = delete;

    void Start(IntakeHandler handler) { Start(std::move(handler), Options{}); }
    void Start(IntakeHandler handler, Options options);
    // Sets the exit flag and wakes the thread; it ends on its own soon after.
    void RequestStop();
    // True once the thread has ended (or was never started).
    bool Ended() const { return ended_; }
    // RequestStop, then waits for the thread to end.
    void Stop();
    // The exit flag, for waits that run on the pipe thread (the intake's wait for a session).
    const std::atomic<bool>& ExitRequested() const { return exit_; }
    // True once the pipe exists and the event has been set (tests wait for it).
    bool Listening() const { return listening_; }

private:
    struct ReadOutcome {
        int error = 0;
        bool woken = false;
        std::string body;
    };
    void Run();
    ReadOutcome ReadMessage(ipc::PipeServer& server);
    // Logs an error of the serving loop with the system's text for errno.
    void LogError(int error, int savedErrno);

    IntakeHandler handler_;
    Options options_;
    std::atomic<bool> exit_{false};
    std::atomic<bool> listening_{false};
    std::atomic<bool> ended_{true};
    std::mutex mutex_;  // guards server_ between Run and Stop
    std::shared_ptr<ipc::PipeServer> server_;
    std::thread thread_;
};

}  // namespace lintara::shell
