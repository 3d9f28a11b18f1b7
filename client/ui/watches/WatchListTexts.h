#pragma once
// Control ids, command ids, message numbers, colours and texts of the watch list page and the
// watch removal dialog.

#include <QRgb>

#include "platform/messages/MessageIds.h"

namespace lintara::watches {

// --- the watch list page (dialog 107) ---
inline constexpr int kPageWatchListId = 107;
inline constexpr int kIdWatchList = 1002;
inline constexpr int kIdAddWatch = 1074;
inline constexpr int kIdDeleteWatch = 1003;
inline constexpr int kIdSmsSubscription = 1051;
inline constexpr int kIdShowHistory = 1012;
// The commands of menu 143's first submenu.
inline constexpr int kCmdSubscribeSelected = 32781;
inline constexpr int kCmdSubscribeAll = 32782;
inline constexpr int kCmdUnsubscribeSelected = 32783;
inline constexpr int kCmdUnsubscribeAll = 32784;
// The row menu (our own): what a right click on a watch offers.
inline constexpr int kCmdCopyFeedAddress = 32790;

// Calls of the session, the runners and the intake, carried to the page's thread.
inline constexpr unsigned kMsgWatchListCall = ui::kWmUser + 330;

inline constexpr int kRowHeight = 22;
inline constexpr int kToolTipShowMs = 10000;
inline constexpr QRgb kGreyRowText = 0x646464;
inline constexpr double kLowBalance = 0.1;

inline constexpr char16_t kColName[] = u"关注名";
inline constexpr char16_t kColAddress[] = u"网址";
inline constexpr char16_t kColSms[] = u"短信订阅";
inline constexpr char16_t kColState[] = u"状态";
inline constexpr double kShareName = 0.20;
inline constexpr double kShareAddress = 0.60;
inline constexpr double kShareSms = 0.10;

inline constexpr char16_t kSmsOn[] = u"已订阅";
inline constexpr char16_t kSmsOff[] = u"未订阅";
inline constexpr char16_t kStateDisabled[] = u"禁用";
inline constexpr char16_t kStateDeleted[] = u"已删除";

inline constexpr char16_t kTextAddWatch[] = u"添加关注";
inline constexpr char16_t kTextDelete[] = u"删除";
inline constexpr char16_t kTextSms[] = u"短信订阅";
inline constexpr char16_t kTextShowHistory[] = u"查看历史消息";
inline constexpr char16_t kMenuSubscribeSelected[] = u"订阅选中项";
inline constexpr char16_t kMenuSubscribeAll[] = u"订阅所有项";
inline constexpr char16_t kMenuUnsubscribeSelected[] = u"取消选中项订阅";
inline constexpr char16_t kMenuUnsubscribeAll[] = u"取消所有项订阅";
inline constexpr char16_t kMenuCopyFeedAddress[] = u"复制订阅源地址";

inline constexpr char16_t kBoxNotLoggedInRetry[] = u"还未登录，请稍后重试";
inline constexpr char16_t kBoxLogInFirst[] = u"请先登录!";
inline constexpr char16_t kBoxSelectOne[] = u"请至少选中一项";
inline constexpr char16_t kBoxDeleted[] = u"删除成功";
inline constexpr char16_t kBoxDeleteFailed[] = u"删除失败";
inline constexpr char16_t kBoxResultFormat[] = u"%1%2";  // the action, then the outcome
inline constexpr char16_t kSubscribe[] = u"订阅";
inline constexpr char16_t kUnsubscribe[] = u"取消订阅";
inline constexpr char16_t kSucceeded[] = u"成功!";
inline constexpr char16_t kFailed[] = u"失败!";
inline constexpr char16_t kBoxRecommended[] = u"操作成功!";
inline constexpr char16_t kBoxRecommendFailed[] = u"操作失败";

// Tooltip texts; %1 the header, %2 the column number / the online users.
inline constexpr char16_t kTipHeader[] = u"<b>%1</b> - column %2";
inline constexpr char16_t kTipWatch[] =
    u"<a msg=open_link>打开链接</a><br>共有%1在线用户关注<br><a msg=chat_on_p>跟关注此项的人开会</a><br>"
    u"<a msg=push_to_www>推荐到Lintara首页</a><br><a msg=copy_feed>复制订阅源地址</a>";
// A watch still on its way to the service has no id yet: the same lines, its links greyed.
inline constexpr char16_t kTipWatchPending[] =
    u"<font color=#646464>打开链接</font><br>共有%1在线用户关注<br><font color=#646464>跟关注此项的人开会</font><br>"
    u"<font color=#646464>推荐到Lintara首页</font><br><font color=#646464>复制订阅源地址</font>";
inline constexpr char16_t kTipAge[] = u"<br>最新消息：%1%2前";
inline constexpr char16_t kTipDays[] = u"天";
inline constexpr char16_t kTipHours[] = u"小时";
inline constexpr char16_t kTipMinutes[] = u"分钟";
inline constexpr char16_t kTipNoMessages[] = u"<br>最近没有收到新消息";
inline constexpr char kLinkOpen[] = "open_link";
inline constexpr char kLinkChat[] = "chat_on_p";
inline constexpr char kLinkRecommend[] = "push_to_www";
inline constexpr char kLinkCopyFeed[] = "copy_feed";

// --- the watch removal dialog (dialog 152) ---
inline constexpr int kIdRemovalPrompt = 1089;
inline constexpr int kIdRemovalList = 1088;
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr char16_t kRemovalTitle[] = u"删除关注项";
inline constexpr char16_t kRemovalDefaultPrompt[] = u"您目前的关注数超出了最大上限，请选择几项进行删除";
inline constexpr char16_t kRemovalColCheck[] = u" ";
inline constexpr double kRemovalShareCheck = 0.05;
inline constexpr double kRemovalShareName = 0.31;
inline constexpr char16_t kTextOk[] = u"确定";
inline constexpr char16_t kTextCancel[] = u"取消";
inline constexpr char16_t kBoxChooseOne[] = u"请至少选择一项";
// "您至少应该%s%d项，而您现在只选择了%d项": the verb, the required number, the number checked.
inline constexpr char16_t kBoxTooFew[] = u"您至少应该%1%2项，而您现在只选择了%3项";
inline constexpr char16_t kRemovalVerb[] = u"删除";

}  // namespace lintara::watches
