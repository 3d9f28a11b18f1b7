#pragma once
// Control ids, timer ids, sizes, colours and texts of the message windows: the notification
// pop-up, the history dialog and the chat window. Qt-free, so the pop-up's wording can be
// composed (and tested) without a display.

#include <cstdint>

namespace lintara::watches {

// --- the notification pop-up (dialog 153, page 105) ---
inline constexpr int kPopupDialogId = 153;
inline constexpr int kPopupPageId = 105;
// 249 x 195 dialog units in the dialog font.
inline constexpr int kPopupWidth = 374;
inline constexpr int kPopupHeight = 317;
inline constexpr int kPopupBrowserLeft = 2;
inline constexpr int kPopupBrowserTop = 32;
inline constexpr int kPopupBrowserWidth = 370;
inline constexpr int kPopupBrowserHeight = 284;
inline constexpr int kPopupStep = 40;
inline constexpr int kPopupExtraStayPerLive = 2000;
inline constexpr int kPopupHoverStay = 30000;
inline constexpr int kTimerSlideIn = 1;
inline constexpr int kTimerStay = 2;
inline constexpr int kTimerSlideOut = 3;
inline constexpr uint64_t kNoSourceWatch = ~uint64_t{0};
// Element ids of the page and of the texts below.
inline constexpr char kLinkOpenLink[] = "open_link";
inline constexpr char kLinkMore[] = "more";
inline constexpr char kLinkWeibo[] = "weibo";
inline constexpr char kLinkRaiseLimit[] = "xu_li";
// The pop-up's texts (UTF-8, composed by PopupTexts.h): the caption names the packet's kind;
// the head of new links names the watch through the element kLinkOpenLink.
inline constexpr char kPopupCaption[] = "Lintara%s提示";
inline constexpr char kPopupHead[] = "收到来自<a id=\"%s\" href=\"#\">%s</a>的%s%d条";
inline constexpr char kPopupHeadUnknown[] = "收到%s%d条";
inline constexpr char kPopupLine[] = "<a href=%s target=\"blank\">%s</a><br>";
inline constexpr char kSummaryHead[] = "收到来自%d个订阅项的%s%d条";
inline constexpr char kSummaryLine[] = "从<a href=\"%s\" target=\"blank\">%s</a>收到%d条<br>";
// The same message through the desktop's notification service: its actions (key, label); the
// keys are the page's element ids, so both run the same command. "default" is a click on the
// notification itself.
inline constexpr char16_t kActionOpen[] = u"打开";
inline constexpr char16_t kActionMore[] = u"更多…";
inline constexpr char kActionDefault[] = "default";
inline constexpr char kNotifyAppName[] = "Lintara";
inline constexpr char kNotifyIcon[] = "lintara";           // the icon the install puts in the theme
inline constexpr char kNotifyDesktopEntry[] = "Lintara";  // Lintara.desktop
// A pop-up lists at most this many links.
inline constexpr int kMaxPopupLines = 300;
// The scheme the page's element links carry, so that a click names its element.
inline constexpr char kElementScheme[] = "element";

// --- the history dialog (dialog 132) ---
inline constexpr int kHistoryDialogId = 132;
inline constexpr int kIdHistoryList = 1008;
inline constexpr int kIdDeleteChecked = 1009;
inline constexpr int kIdDeleteAll = 1012;
inline constexpr int kIdPreviousPage = 1010;
inline constexpr int kIdNextPage = 1011;
inline constexpr int kIdGoToPage = 1032;
inline constexpr int kIdPageEdit = 1045;
inline constexpr int kIdPageCount = 1069;
inline constexpr int kIdSearchEdit = 1005;
inline constexpr int kIdSearch = 1033;
inline constexpr int kIdHistoryHint = -1;
inline constexpr int kIdClose = 1;
inline constexpr int kIdHiddenCancel = 2;
inline constexpr int kHistoryPageRows = 50;
inline constexpr int kRepeatClickMs = 1500;
inline constexpr int kHistoryToolTipShowMs = 10000;
inline constexpr int kHistoryWidth = 720;
inline constexpr int kHistoryHeight = 520;

inline constexpr char16_t kHistoryTitle[] = u"消息记录";
inline constexpr char16_t kTextDeleteChecked[] = u"删除选中项";
inline constexpr char16_t kTextDeleteAll[] = u"删除所有";
inline constexpr char16_t kTextPreviousPage[] = u"前一页";
inline constexpr char16_t kTextNextPage[] = u"后一页";
inline constexpr char16_t kTextGoTo[] = u"转到";
inline constexpr char16_t kTextPage[] = u"页";
inline constexpr char16_t kPageCountFormat[] = u"/%1页";
inline constexpr char16_t kTextSearch[] = u"查找";
inline constexpr char16_t kHistoryHint[] = u"用鼠标在消息上方停一会可打开链接";
inline constexpr char16_t kTextClose[] = u"关闭";
inline constexpr char16_t kTextCancel[] = u"Cancel";
inline constexpr char16_t kAskDeleteAll[] = u"您确定删除所有项吗？";
inline constexpr char16_t kColCheck[] = u" ";
inline constexpr char16_t kColTime[] = u"时间";
inline constexpr char16_t kColLink[] = u"网址";
inline constexpr char16_t kColSource[] = u"来源";
inline constexpr double kShareCheck = 0.05;
inline constexpr double kShareTime = 0.18;
inline constexpr double kShareLink = 0.52;
// Tooltip texts over the list.
inline constexpr char16_t kTipHeaderFormat[] = u"<b>%1</b> - column %2";
inline constexpr char16_t kTipNoRecord[] = u"无法获取信息";
inline constexpr char16_t kTipFirstPage[] = u" <a msg=open_first_page>打开首页</a>";
inline constexpr char16_t kTipRecordFormat[] =
    u"%1<br><a msg=open_link>打开链接</a>%2 <a msg=copy_link>复制链接</a> <a msg=copy_title>复制标题</a> "
    u"<a msg=weibo>转发到微博</a>";
inline constexpr char kTipOpenFirstPage[] = "open_first_page";
inline constexpr char kTipOpenLink[] = "open_link";
inline constexpr char kTipWeibo[] = "weibo";
inline constexpr char kTipRaiseLimit[] = "xu_li";
inline constexpr char kTipCopyLink[] = "copy_link";
inline constexpr char kTipCopyTitle[] = "copy_title";

// --- the chat window (dialog 146) ---
inline constexpr int kChatDialogId = 146;
inline constexpr int kIdConversation = 1065;
inline constexpr int kIdChatInput = 1067;
inline constexpr int kIdNickName = 1068;
inline constexpr int kIdNickLabel = -1;
inline constexpr int kIdDisableChat = 1058;
inline constexpr int kIdSend = 1;
inline constexpr int kIdChatClose = 2;
// Posted to a chat window when the settings changed: its box shows "DisableChat" again.
inline constexpr unsigned kMsgChatSettingsChanged = 0x0400 + 331;
inline constexpr int kChatMaxLine = 300;
inline constexpr int kChatMaxNick = 20;
// What is read of the edits: enough to tell a too long text.
inline constexpr int kChatReadLine = 305;
inline constexpr int kChatReadNick = 25;
inline constexpr int kChatFontPixels = 15;
inline constexpr int kChatWidth = 460;
inline constexpr int kChatHeight = 420;
inline constexpr uint32_t kConversationBackground = 0xF4FBFD;  // 0xRRGGBB
inline constexpr uint32_t kInputBackground = 0xFCFCFC;
inline constexpr uint32_t kNickNumberLimit = 1000000;

inline constexpr char16_t kChatTitle[] = u"开会";
inline constexpr char16_t kChatCaptionFormat[] = u"<font size=12>%1 开会</font>";
inline constexpr char16_t kNickLabel[] = u"我的大名";
inline constexpr char16_t kNickFormat[] = u"Lintara友%1";
inline constexpr char16_t kDisableChatText[] = u"不提示开会消息";
inline constexpr char16_t kTextSend[] = u"发送";
inline constexpr char16_t kSelfName[] = u"我";
inline constexpr char16_t kLineTooLong[] = u"发送消息过长";
inline constexpr char16_t kNickTooLong[] = u"昵称过长";
inline constexpr char16_t kNotLoggedIn[] = u"还未登陆";
inline constexpr char16_t kSendFailed[] = u"发送消息失败";

}  // namespace lintara::watches
