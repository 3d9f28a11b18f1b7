#pragma once
// Texts of the pipe server and the watch intake, as the user and the log see them, and the
// numbers that identify their failures.

namespace lintara::shell {

// Log lines (printf-style forms).
inline constexpr char kLogPipeCreated[] = "创建命名管道";
inline constexpr char kLogPipeCreateFailed[] = "无法创建命名管道[%x]%s";
inline constexpr char kLogPipeError[] = "KNamedPipeThreadFun err:%d";
inline constexpr char kLogAddedFromPipe[] = "从管道添加到列表";
inline constexpr char kLogIntakeOutcome[] = "ReadProc ret2:%d";

// Diagnostics on standard output.
inline constexpr char kDiagReadBytes[] = "Read pending bytes:%d\n";
inline constexpr char kDiagConnectFailed[] = "ConnectNamedPipe failed with %d.\n";

// Message boxes.
inline constexpr char16_t kBoxNotLoggedIn[] = u"还未登录!";
inline constexpr char16_t kBoxNotLoggedInCaption[] = u"错误";
inline constexpr char16_t kBoxWatchExists[] = u"关注信息已经存在!";
inline constexpr char16_t kBoxWatchExistsCaption[] = u"提示";

// Pipe thread errors.
enum PipeError {
    kPipeErrWait = 2,        // unexpected wait result
    kPipeErrConnect = 3,     // a writer's connection did not complete (or was refused)
    kPipeErrPending = 4,     // pending read failed or returned nothing
    kPipeErrState = 5,       // unexpected state
    kPipeErrHeader = 6,      // header not read within the idle time
    kPipeErrMagic = 7,       // wrong magic: the body is not read
    kPipeErrAlloc = 8,       // body too large to take
    kPipeErrBody = 9,        // body not read within the idle time
};

// Intake outcomes.
enum IntakeOutcome {
    kIntakeOk = 0,
    kIntakeParseError = 6,
    kIntakeWatchExists = 7,
    kIntakeNoSession = 61,
};

}  // namespace lintara::shell
