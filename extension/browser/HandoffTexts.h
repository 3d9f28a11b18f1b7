#pragma once
// Texts, names and numbers of the watch hand-off from the extension to the client.

namespace lintara::browser {

// Error boxes: "%s %s no:%d %x" from the text, the system's text for the last error, the code
// and the last error in hexadecimal, captioned "系统错误".
inline constexpr char kErrStartProgram[] = "启动主程序错误";
inline constexpr char kErrCommunication[] = "通讯错误";
inline constexpr char kErrPipe[] = "管道错误";
inline constexpr char kErrorBoxFormat[] = "%s %s no:%d %x";
inline constexpr char16_t kErrorBoxCaption[] = u"系统错误";

// Where the client's installation records its program.
inline constexpr char kAppPathsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KWardex.exe";

// SendWatch results.
enum SendWatchResult { kSendOk = 0, kSendNoPageUrl = 3, kSendNoLinks = 4, kSendEmptyTitle = 5 };

// EnsureMainProgram results.
enum EnsureResult { kProgramRuns = 0, kNoAppPath = 1, kStartFailed = 2, kPipeNotReported = 3 };

// WritePipeMessage results.
enum WriteResult { kWritten = 0, kPipeNotOpened = 2, kHeaderWriteFailed = 3, kBodyWriteFailed = 4 };

// Hand-off thread report codes.
inline constexpr int kHandoffStartFailed = 1;
inline constexpr int kHandoffNoPacket = 4;
inline constexpr int kHandoffWriteFailed = 5;

}  // namespace lintara::browser
