/*
 * Runs request runners on one background thread: Queue posts each runner as a message payload, and
 * Loop takes them out one at a time, runs them and posts the result to the owner window.
 * QueueRunner reaches that thread through a process-wide pointer that is set and cleared under a
 * mutex.
 */
#include "client/core/service/KRunner.h"

#include <atomic>
#include <mutex>

#include "platform/messages/MessageIds.h"

namespace lintara::client {
namespace {
// QueueRunner also holds this while it posts, so SetProcessRunnerThread cannot clear the pointer
// while a post through it is under way.
std::mutex g_mutex;
RunnerThread* g_thread = nullptr;
}  // namespace

RunnerThread::~RunnerThread() {
    // Quit comes before Join because the loop leaves only once the queue is closed; joining first
    // would wait forever.
    Quit();
    Join();
}

void RunnerThread::Start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { Loop(); });
}

bool RunnerThread::Queue(std::unique_ptr<KRunner> runner) {
    return queue_.Post(ui::kMsgRunRunner, 0, 0, std::make_unique<RunnerPayload>(std::move(runner)));
}

void RunnerThread::Quit() { queue_.Close(); }

void RunnerThread::Join() {
    // A std::thread cannot join itself, so the join is skipped when this runs on the runner
    // thread.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool RunnerThread::Ended() const { return !thread_.joinable() || ended_; }

void RunnerThread::Loop() {
    for (;;) {
        // The one-second timeout lets the loop see a closed queue even when no message comes. It
        // leaves only on an empty wait after Close.
        std::optional<ui::PostedMessage> m = queue_.Wait(std::chrono::milliseconds(1000));
        if (!m) {
            if (queue_.IsClosed()) break;
            continue;
        }
        if (m->id != ui::kMsgRunRunner) continue;
        auto* payload = m->PayloadAs<RunnerPayload>();
        if (!payload || !payload->value) continue;
        std::unique_ptr<KRunner> runner = std::move(payload->value);
        // The runner is deleted at the end of this pass, after its result has been posted.
        int result = runner->Run();
        // A window closed meanwhile is simply not told; the handle knows.
        runner->OwnerWindow().Post(ui::kMsgOperationDone, runner->Operation(), result);
    }
    ended_ = true;
}

void SetProcessRunnerThread(RunnerThread* thread) {
    std::lock_guard lock(g_mutex);
    g_thread = thread;
}

bool QueueRunner(std::unique_ptr<KRunner> runner) {
    std::lock_guard lock(g_mutex);
    if (!g_thread) return false;
    return g_thread->Queue(std::move(runner));
}

}  // namespace lintara::client
