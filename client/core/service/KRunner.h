#pragma once
// Request runners: small heap objects that each know one service request. Any thread queues a
// runner to the request runner thread, which runs them one at a time in the order queued,
// reports each result to the runner's owner window with 1225 (operation code, result) while
// that window still exists, and deletes the runner.

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/messages/Messages.h"
#include "platform/messages/ThreadMessageQueue.h"

namespace lintara::client {

class KRunner {
public:
    KRunner(void* owner, ui::TargetHandle ownerWindow, int operation)
        : owner_(owner), ownerWindow_(std::move(ownerWindow)), operation_(operation) {}
    virtual ~KRunner() = default;
    KRunner(const KRunner&) = delete;
    KRunner& operator=(const KRunner&) = delete;

    virtual int Run() = 0;

    void* Owner() const { return owner_; }
    const ui::TargetHandle& OwnerWindow() const { return ownerWindow_; }
    int Operation() const { return operation_; }

private:
    void* owner_;
    ui::TargetHandle ownerWindow_;
    int operation_;
};

// The payload of message 1224.
using RunnerPayload = ui::ValuePayload<std::unique_ptr<KRunner>>;

class RunnerThread {
public:
    RunnerThread() = default;
    ~RunnerThread();
    RunnerThread(const RunnerThread&) = delete;
    RunnerThread& operator=(const RunnerThread&) = delete;

    void Start();
    // Posts 1224 with the runner. False (and the runner is deleted unrun) once the thread has
    // been asked to quit.
    bool Queue(std::unique_ptr<KRunner> runner);
    // Ends the message loop: the runner that runs finishes, later ones are dropped.
    void Quit();
    void Join();
    bool Ended() const;

private:
    void Loop();

    ui::ThreadMessageQueue queue_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
};

// The process's runner thread (set by the shell at start, cleared at exit), so that any
// code can queue a runner without knowing the shell.
void SetProcessRunnerThread(RunnerThread* thread);
bool QueueRunner(std::unique_ptr<KRunner> runner);

}  // namespace lintara::client
