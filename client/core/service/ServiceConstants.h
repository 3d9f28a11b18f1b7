#pragma once
// Command numbers, result codes and the user-visible texts of the service communication.
// Texts are UTF-8 here and converted where a window needs UTF-16. The protocol's numbers are
// defined once, in common/protocol/Protocol.h; the names here refer to them.

#include <cstdint>

#include "common/protocol/Protocol.h"

namespace lintara::client {

// Plugin commands (form part iCmd).
inline constexpr int kPluginId = protocol::kPluginNumber;
inline constexpr int kCmdRegisterWatches = protocol::cmd::kRegisterWatches;
inline constexpr int kCmdRegisterAccount = protocol::cmd::kRegisterAccount;
inline constexpr int kCmdLogIn = protocol::cmd::kLogin;
inline constexpr int kCmdAccountDetails = protocol::cmd::kAccountDetails;
inline constexpr int kCmdChangePassword = protocol::cmd::kChangePassword;
inline constexpr int kCmdLogOut = protocol::cmd::kLogout;
inline constexpr int kCmdDeleteWatch = protocol::cmd::kDeleteWatch;
inline constexpr int kCmdSmsSubscribe = protocol::cmd::kSmsSubscription;
inline constexpr int kCmdQueryBalance = protocol::cmd::kBalance;
inline constexpr int kCmdForgotPassword = protocol::cmd::kForgotPassword;
inline constexpr int kCmdChatLine = protocol::cmd::kChat;
inline constexpr int kCmdCrashReport = protocol::cmd::kCrashReport;
inline constexpr int kCmdDeleteChosenWatches = protocol::cmd::kDeleteChosenWatches;
inline constexpr int kCmdRaiseLimit = protocol::cmd::kRaiseLimit;
inline constexpr int kCmdRecommendWatch = protocol::cmd::kRecommend;

// The push server listens on this port of the service's host.
inline constexpr int kPushPort = protocol::kPushPort;

// Session kinds.
enum SessionKind : int { kKindMain = 0, kKindByHand = 1, kKindDetails = 2, kKindLogOff = 3 };
// Session states.
enum SessionState : int { kStateIdle = 0, kStateLoggingIn = 1, kStateLoggedIn = 2, kStateJoined = 3 };

// Per-watch codes of the register-watches answer.
inline constexpr int kWatchRegistered = protocol::result::kOk;
inline constexpr int kWatchExists = protocol::result::kWatchExists;
inline constexpr int kWatchLimitReached = protocol::result::kWatchLimit;

// Watch flags (bits of KWatchRecord::flags).
inline constexpr uint32_t kWatchSwitchedOff = protocol::watchstate::kSwitchedOff;
inline constexpr uint32_t kWatchRemoved = protocol::watchstate::kRemoved;

// Pushed packet types.
enum PushType : int {
    kPushLoginOffline = protocol::pushed::kLoginOffline,
    kPushOffline = protocol::pushed::kOffline,
    kPushNew = protocol::pushed::kNewLinks,
    kPushSystem = protocol::pushed::kSystem,
    kPushNewAlt = protocol::pushed::kNewLinksAlt,
    kPushWatchRemoved = protocol::pushed::kWatchRemoved,
    kPushChat = protocol::pushed::kChat,
    kPushWatchFigures = protocol::pushed::kWatchFigures,
    kPushWatchesSwitched = protocol::pushed::kWatchesSwitched,
    kPushWatchesRemoved = protocol::pushed::kWatchesRemoved,
    kPushQuota = protocol::pushed::kQuota,
};

// Item flags of the receiver.
inline constexpr int kItemNoUrl = 1;
inline constexpr int kItemDateNow = 2;
inline constexpr int kItemStartInfo = 4;
inline constexpr int kItemWatchFromPath = 8;
inline constexpr int kItemContent = 16;
inline constexpr int kItemsOffline = 4;
inline constexpr int kItemsNew = 42;
inline constexpr int kItemsSystem = 19;

// Pending notification kinds of the tray.
inline constexpr int kPendingLinks = 0;
inline constexpr int kPendingChat = 1;

namespace texts {
// Session.
inline constexpr char kLocalUser[] = "本地注册表用户名:%s:%s";
inline constexpr char kRegistering[] = "正在注册用户...";
inline constexpr char kRegistered[] = "注册成功%s:%s.";
inline constexpr char kRegisterFailed[] = "注册失败";
inline constexpr char kLoggingIn[] = "正在登录...";
inline constexpr char kLoggedInElsewhere[] =
    "该用户已经在其他地方登陆，点击确定重新登录，点击取消退出程序";
inline constexpr char kLoginFailed[] = "登录到KServer失败:%d";
inline constexpr char kAutoLoginRefused[] =
    "自动登录时用户名或密码错误(原因可能是免费用户30天未登陆被系统删除，或者异地修改密码)，"
    "点击[用户]标签页进行登录";
inline constexpr char kAutoLoginCaption[] = "Lintara";
inline constexpr char kSessionError[] = "KLogin::LongConnectionThreadReal err:%d";
inline constexpr char kBayeux[] = "bayeux server:%s";
inline constexpr char kSetLastId[] = "设置lastid:%u";
// Subscription.
inline constexpr char kSubscribeStart[] = "启动订阅线程";
inline constexpr char kConnectFailed[] = "连接channel失败";
inline constexpr char kConnected[] = "连接%s成功";
inline constexpr char kNoSessId[] = "sessid为空";
inline constexpr char kJoinFailed[] = "加入channel失败";
inline constexpr char kJoined[] = "加入%s成功";
inline constexpr char kWaitFailed[] = "SelectTimeout出错，重新连接";
inline constexpr char kApeError[] = "收到APE返回的错误:%s，重新连接";
inline constexpr char kNothingReceived[] = "什么都没收到，可能网络中断，重连";
inline constexpr char kDataReceived[] = "收到数据";
inline constexpr char kPushedNotPacket[] = "收到的数据无法解析(%d字节)，已丢弃";
inline constexpr char kPushedWithoutType[] = "收到的数据没有type(%d字节)，已丢弃";
// Dispatch.
inline constexpr char kReceived[] = "收到";
inline constexpr char kReceiveDone[] = "接收完毕";
inline constexpr char kKindOffline[] = "离线消息";
inline constexpr char kKindNew[] = "新消息";
inline constexpr char kKindSystem[] = "系统消息";
inline constexpr char kSummaryHead[] = "收到来自%d个订阅项的%s%d条";
inline constexpr char kSummaryLine[] = "从<a href=\"%s\" target=\"blank\">%s</a>收到%d条<br>";
inline constexpr char kPopupCaption[] = "Lintara%s提示";
inline constexpr char kPopupHead[] = "收到来自<a id=\"open_link\" href=\"#\">%s</a>的%s%d条";
inline constexpr char kPopupHeadUnknown[] = "收到%s%d条";
inline constexpr char kPopupLine[] = "<a href=%s target=\"blank\">%s</a><br>";
inline constexpr char kUnknownWatch[] = "_GetLinksStr无法从id %llu找到名称";
inline constexpr char kAdvertPrefix[] = "[广告]";
inline constexpr char kItemsNotStored[] = "%s未能存入历史记录，下次登录时重新接收";
// Watch registration.
inline constexpr char kSendingPath[] = "已经登录，发送数据到服务器，bFromQueue:%d\n";
inline constexpr char kPathSendFailedText[] = "发送到服务器失败";
inline constexpr char kPathSent[] = "发送到服务器成功";
inline constexpr char kWatchExistsAs[] = "关注项[%s]已经存在，为[%s]";
inline constexpr char kWatchExistsText[] = "关注项[%s]已经存在";
inline constexpr char kWatchLimitText[] = "已经达到最大关注数!";
inline constexpr char kDelayedFlush[] = "延迟的订阅请求";
inline constexpr char kRemovePathItem[] = "PostNewPathToPubServer DelPathItemBySign";
// Crash report.
inline constexpr char kCrashQuestion[] =
    "非常遗憾，程序出了点问题即将关闭。\r\n点击【确定】把出错信息(%s)发送给Lintara解决，点击【取消】关闭。";
}  // namespace texts

}  // namespace lintara::client
