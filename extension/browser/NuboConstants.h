#pragma once
// Identifiers, resource numbers, command ids, result codes and texts of the extension: its
// object, dialogs, registration and the watch hand-off to the client.

#include <cstdint>

#include "common/nubo/NuboIds.h"
#include "common/nubo/NuboInterfaces.h"

namespace lintara::browser {

// Resources.
inline constexpr int kIconToolbarButton = 201;
inline constexpr int kMenuToolbar = 203;
inline constexpr int kDialogList = 207;
inline constexpr int kDialogPrompt = 216;

// Commands.
inline constexpr int kCmdOpenMainProgram = 32770;
inline constexpr int kCmdWatchLinks = 32773;
inline constexpr int kCmdCannotWatch = 32780;
inline constexpr int kCmdShowAvailables = 32781;
inline constexpr unsigned kToolbarButtonCommand = 0;

// Control ids of the list dialog (207) and the prompt (216).
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kCtlLinkList = 203;
inline constexpr int kCtlWatchName = 204;
inline constexpr int kCtlTransform = 205;
inline constexpr int kCtlAllLinks = 207;
inline constexpr int kCtlPromptText = 208;
inline constexpr int kCtlNoTitleDup = 209;

// Texts of the page interaction.
inline constexpr char16_t kTextWatchLinks[] = u"关注这些链接";
inline constexpr char16_t kTextShowAvailables[] = u"提示可关注链接";
inline constexpr char16_t kTextOpenMainProgram[] = u"打开主程序";
inline constexpr char16_t kTextCannotWatch[] = u"关注不了？";
inline constexpr char16_t kCaptionNubo[] = u"Lintara提示";
inline constexpr char16_t kTextScanQuestion[] =
    u"如果页面链接过多，分析所有可关注链接的过程可能消耗几十秒钟，请耐心等待";
inline constexpr char16_t kTextNothingFound[] = u"没有任何可关注项";
// The page did not answer the scan in time (a script of its own keeps it busy): no verdict on
// its links, so not "nothing found".
inline constexpr char16_t kTextPageNotAnswering[] = u"页面没有响应，暂时无法分析可关注链接，请稍后再试";
inline constexpr char16_t kTextNextStep[] =
    u"下一步：右键点击任一带红框的链接，然后在右键菜单中选择“关注这些链接”。注意：并不是现在整个页面所有带红框的链接都将被关注，您只需右键点击您想关注的其中一个链接即可";
inline constexpr char16_t kTextToolbarTip[] = u"添加关注:请右键点击一组并排链接中的其中一个，否则不会出现关注菜单。";
inline constexpr char16_t kCaptionToolbarTip[] = u"温馨提示";
inline constexpr char16_t kTextDefaultName[] = u"我关注的网站";
inline constexpr char kOutlineBorder[] = "1px solid red";

// Texts of the dialogs.
inline constexpr char16_t kCaptionListDialog[] = u"Lintara";
inline constexpr char16_t kCaptionPrompt[] = u"Lintara消息提示";
inline constexpr char16_t kTextListQuestion[] = u"您需要关注这些链接吗？点击确认实时关注";
inline constexpr char16_t kTextNameLabel[] = u"关注名称:";
inline constexpr char16_t kTextAllLinks[] = u"表中所有链接";
inline constexpr char16_t kTextNoTitleDup[] = u"标题不重复";
inline constexpr char16_t kTextOk[] = u"确定";
inline constexpr char16_t kTextCancel[] = u"取消";
inline constexpr char16_t kTextTransform[] = u"变换";
inline constexpr char16_t kColumnIndex[] = u"序号";
inline constexpr char16_t kColumnTitle[] = u"标题";
inline constexpr char16_t kColumnLink[] = u"链接";

// Registration texts.
inline constexpr char kModuleName[] = "Nubo";
inline constexpr char kTypeLibraryHelp[] = "Nubo 1.0 Type Library";
inline constexpr char kButtonText[] = "Lintara页";

// --- The run mode of the automation interface (its contract: common/nubo/NuboInterfaces.h) ---
// Starting the next page.
enum NextPageResult { kNextPageStarted = 0, kNoQueue = 1, kQueueDone = 2 };
// _FindNewLinks.
enum FindNewLinksResult { kLinksReported = 0, kPathSetFailed = 1, kNotAnAnchor = 2 };

// --- The watch hand-off ---
// Error boxes: "%s %s no:%d %x" from the text, the system's text for the last error, the code
// and the last error in hexadecimal, captioned "系统错误".
inline constexpr char kErrStartProgram[] = "启动主程序错误";
inline constexpr char kErrCommunication[] = "通讯错误";
inline constexpr char kErrPipe[] = "管道错误";
inline constexpr char kErrorBoxFormat[] = "%s %s no:%d %x";
inline constexpr char16_t kErrorBoxCaption[] = u"系统错误";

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
