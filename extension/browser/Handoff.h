#pragma once
// The hand-off of a composed watch message to the client: make sure the client runs (starting
// it from its App Paths entry and waiting for its pipe), then write the framed message. It runs
// on a thread of its own per watch because it may wait for about a minute in all.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "common/packets/KStrPacker.h"

namespace lintara::browser {

struct HandoffTimings {
    std::chrono::milliseconds startWait{20000};   // for the client's pipe event
    std::chrono::milliseconds afterStart{300};
    std::chrono::milliseconds pipeWait{25000};    // for the pipe to appear
    int attempts = 400;
    std::chrono::milliseconds attemptGap{100};
    std::chrono::milliseconds writeIdle{5000};    // a reader that takes nothing this long
};

// 0 when the client runs (or was started and reported its pipe); 1 no App Paths entry; 2 no
// program path or the start failed; 3 the client did not report its pipe in time. A failure
// is also reported with ReportError("启动主程序错误", result).
int EnsureMainProgram(const HandoffTimings& timings = {});

// 0 written; 2 the pipe did not open; 3 the header write failed; 4 the body write failed.
// A failure is reported with ReportError("管道错误", result).
int WritePipeMessage(std::string_view body, const HandoffTimings& timings = {});

// Shows the error box: "%s %s no:%d %x" with the text, the system's text for lastError, the
// code and lastError in hexadecimal, captioned "系统错误".
void ReportError(std::string_view text, int code, int lastError);

// The hand-off thread's work: 0 when the message was written, else the reported code (1, 4, 5).
int RunHandoff(std::unique_ptr<KStrPacker> message, const HandoffTimings& timings = {});

// Asks a running client to end with the packet that holds the field quit. 0 when it was
// written, kClientNotRunning when no client runs (nothing is started for it), otherwise
// WritePipeMessage's result.
inline constexpr int kClientNotRunning = -1;
int SendQuit(const HandoffTimings& timings = {});

// Starts RunHandoff on a detached thread that owns the message.
void StartHandoffThread(std::unique_ptr<KStrPacker> message, const HandoffTimings& timings = {});
// Starts EnsureMainProgram on a detached thread: the browser's window is not held up while
// the client starts (up to 20 s).
void StartMainProgramThread(const HandoffTimings& timings = {});
// Hand-off threads still running: the library must stay loaded while any is.
int ActiveHandoffs();

}  // namespace lintara::browser
