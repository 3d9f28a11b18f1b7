#include "extension/browser/Handoff.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <thread>

#include "common/posix/DetachedProcess.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"
#include "extension/browser/NuboConstants.h"
#include "platform/ipc/IpcNames.h"
#include "platform/ipc/NamedEvent.h"
#include "platform/ipc/NamedMutex.h"
#include "platform/ipc/PipeClient.h"
#include "platform/ipc/PipeFrame.h"
#include "platform/messages/MessageBox.h"
#include "platform/registry/Registry.h"

namespace lintara::browser {
namespace {

std::atomic<int> g_activeHandoffs{0};

// Hand-offs that find the client down at the same time (two watches sent quickly, from one
// browser or several) must not each start it: the second client ends at once, and the event
// its pipe sets wakes one waiter only, so the other would wait out its time and fail. One
// writer starts the client while holding the start lock; the others wait for that lock and
// then find the client running. The wait ends once the client holds its own mutex.
bool WaitForOtherStarter(const HandoffTimings& timings, std::unique_ptr<ipc::NamedMutex>* starting) {
    const auto deadline = std::chrono::steady_clock::now() + timings.startWait + timings.afterStart;
    for (;;) {
        if (ipc::NamedMutex::IsHeld(ipc::kMutexName)) return true;
        if (ipc::NamedMutex::Acquire(ipc::kStartMutexName, starting) != ipc::NamedMutex::Result::kHeldElsewhere)
            return ipc::NamedMutex::IsHeld(ipc::kMutexName);  // this writer starts it (or starts unguarded)
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int EnsureMainProgramUnreported(const HandoffTimings& timings, int* lastError) {
    if (ipc::NamedMutex::IsHeld(ipc::kMutexName)) return kProgramRuns;
    std::unique_ptr<ipc::NamedMutex> starting;  // held until the client reported its pipe
    if (WaitForOtherStarter(timings, &starting)) return kProgramRuns;

    registry::Registry reg = registry::Registry::Default();
    if (!reg.KeyExists(registry::Root::kLocalMachine, kAppPathsKey)) {
        *lastError = ENOENT;
        return kNoAppPath;
    }
    std::optional<std::string> path = reg.GetString(registry::Root::kLocalMachine, kAppPathsKey, "");
    if (!path || path->empty() || path->size() > 520) {
        *lastError = ENOENT;
        return kStartFailed;
    }
    // Open the event before the start so that a client quicker than us is not missed.
    std::unique_ptr<ipc::NamedEvent> ready = ipc::NamedEvent::CreateOrOpen(ipc::kPipeEventName);
    if (!posix::StartDetached(*path, {})) {
        *lastError = errno;
        return kStartFailed;
    }
    if (!ready) {
        *lastError = errno;
        return kPipeNotReported;
    }
    if (ready->Wait(timings.startWait) != ipc::NamedEvent::WaitResult::kSignalled) {
        *lastError = ETIMEDOUT;
        return kPipeNotReported;
    }
    std::this_thread::sleep_for(timings.afterStart);
    return kProgramRuns;
}

}  // namespace

void ReportError(std::string_view text, int code, int lastError) {
    std::string message = text::Format(kErrorBoxFormat, std::string(text).c_str(),
                                       std::strerror(lastError), code,
                                       static_cast<unsigned>(lastError));
    ui::ShowMessageBox(text::Utf8ToUtf16(message), kErrorBoxCaption, ui::kMbOk | ui::kMbIconError);
}

int EnsureMainProgram(const HandoffTimings& timings) {
    int lastError = 0;
    int result = EnsureMainProgramUnreported(timings, &lastError);
    if (result != kProgramRuns) ReportError(kErrStartProgram, result, lastError);
    errno = lastError;
    return result;
}

int WritePipeMessage(std::string_view body, const HandoffTimings& timings) {
    // The outcome does not matter: the attempts below decide.
    ipc::WaitForPipe(ipc::kPipeName, timings.pipeWait);

    // The attempts together take no longer than their count times their gap. One attempt can
    // block for seconds (a client whose queue of writers stays full makes the connect wait),
    // so the count alone would let a stuck client hold the hand-off for half an hour.
    const auto deadline = std::chrono::steady_clock::now() + timings.attempts * timings.attemptGap;
    int result = kPipeNotOpened;
    int lastError = 0;
    ipc::PipeHeader header = ipc::EncodePipeHeader(static_cast<uint32_t>(body.size()));
    for (int attempt = 0; attempt < timings.attempts; ++attempt) {
        if (attempt > 0) {
            if (std::chrono::steady_clock::now() + timings.attemptGap > deadline) break;
            std::this_thread::sleep_for(timings.attemptGap);
        }
        // A connect that has to wait for the client may take only what is left of the time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) break;
        std::unique_ptr<ipc::PipeConnection> pipe = ipc::PipeConnection::Open(ipc::kPipeName, left);
        if (!pipe) {
            lastError = errno;
            result = kPipeNotOpened;
            continue;
        }
        if (!pipe->WriteAll(std::span<const unsigned char>(header), timings.writeIdle)) {
            lastError = errno;
            result = kHeaderWriteFailed;
            continue;
        }
        if (!pipe->WriteAll(body, timings.writeIdle)) {
            lastError = errno;
            result = kBodyWriteFailed;
            break;
        }
        // Written is not yet taken: a client that ends while this writer waits in its queue
        // drops the message unread. That is no success; a client started again may take it.
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (pipe->WaitUntilRead(std::max(rest, timings.writeIdle)) == ipc::PipeConnection::Delivery::kDropped) {
            lastError = errno;
            result = kBodyWriteFailed;
            continue;
        }
        result = kWritten;
        break;
    }
    if (result != kWritten) ReportError(kErrPipe, result, lastError);
    errno = lastError;
    return result;
}

int RunHandoff(std::unique_ptr<KStrPacker> message, const HandoffTimings& timings) {
    if (!message) {
        ReportError(kErrCommunication, kHandoffNoPacket, EINVAL);
        return kHandoffNoPacket;
    }
    if (EnsureMainProgram(timings) != kProgramRuns) {
        ReportError(kErrCommunication, kHandoffStartFailed, errno);
        return kHandoffStartFailed;
    }
    if (WritePipeMessage(message->GetText(), timings) != kWritten) {
        ReportError(kErrCommunication, kHandoffWriteFailed, errno);
        return kHandoffWriteFailed;
    }
    return 0;
}

int SendQuit(const HandoffTimings& timings) {
    if (!ipc::NamedMutex::IsHeld(ipc::kMutexName)) return kClientNotRunning;
    KStrPacker packet;
    packet.AddField("quit", "1", 0, 1);
    return WritePipeMessage(packet.GetText(), timings);
}

void StartHandoffThread(std::unique_ptr<KStrPacker> message, const HandoffTimings& timings) {
    ++g_activeHandoffs;
    std::thread([message = std::move(message), timings]() mutable {
        RunHandoff(std::move(message), timings);
        --g_activeHandoffs;
    }).detach();
}

void StartMainProgramThread(const HandoffTimings& timings) {
    ++g_activeHandoffs;
    std::thread([timings] {
        EnsureMainProgram(timings);
        --g_activeHandoffs;
    }).detach();
}

int ActiveHandoffs() { return g_activeHandoffs.load(); }

}  // namespace lintara::browser
