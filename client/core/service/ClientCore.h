#pragma once
// The client without windows: the session registry, the request runner thread and a stand-in
// for the user-interface thread that receives 1054, 1149 and 1225 and runs the dispatch. The
// tests and the stand-in service's demo run the client through it; the windowed client wires
// the same parts to its main window instead.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "client/core/service/KLoginRegistry.h"
#include "client/core/service/KPushDispatch.h"
#include "client/core/service/KRunner.h"
#include "platform/messages/ThreadMessageQueue.h"

namespace lintara::client {

class ClientCore {
public:
    explicit ClientCore(SessionEnvironment environment = {});
    ~ClientCore();
    ClientCore(const ClientCore&) = delete;
    ClientCore& operator=(const ClientCore&) = delete;

    // Registers as the main window and the process's registry and runner thread, starts the
    // message loop, the main session and the runner thread.
    void Start();
    // The exit sequence: saves the user settings, stops every session and the runner, and
    // waits until their threads have ended.
    void Stop();

    KLoginRegistry& Registry() { return registry_; }
    RunnerThread& Runner() { return runner_; }
    // Logged in as the last 1225 said (0: in; 1, 3, 6: out).
    bool LoggedIn() const { return loggedIn_; }
    // The status line as the last 1149 set it (HTML).
    std::u16string StatusText() const;
    // Runs fn on the message-loop thread and waits for it.
    void RunOnLoop(const std::function<void()>& fn);

private:
    void Loop();

    KLoginRegistry registry_;
    KPushDispatch dispatch_;
    RunnerThread runner_;
    ui::ThreadMessageQueue queue_;
    std::thread loop_;
    std::atomic<bool> loggedIn_{false};
    mutable std::mutex statusMutex_;
    std::u16string status_;
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace lintara::client
