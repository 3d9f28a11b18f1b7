#pragma once
// The client's own constants of the service communication (session kinds and states, the
// receiver's item flags, the tray's pending kinds) and its user-visible texts. Texts are UTF-8
// here and converted where a window needs UTF-16. The protocol's numbers (commands, results,
// pushed types, watch bits) are not renamed here: code uses common/protocol/Protocol.h.

#include <cstdint>

#include "common/protocol/Protocol.h"

namespace lintara::client {

// Session kinds.
enum SessionKind : int { kKindMain = 0, kKindByHand = 1, kKindDetails = 2, kKindLogOff = 3 };
// Session states.
enum SessionState : int { kStateIdle = 0, kStateLoggingIn = 1, kStateLoggedIn = 2, kStateJoined = 3 };

// Item flags of the receiver: how the items of a pushed packet are read.
inline constexpr int kItemNoUrl = 1;          // the items carry no URLn
inline constexpr int kItemDateNow = 2;        // each item is dated now, not by its Daten
inline constexpr int kItemStartInfo = 4;      // how many items each watch brought is in StartInfo
inline constexpr int kItemWatchFromPath = 8;  // the items belong to the watch in "path"
inline constexpr int kItemContent = 16;       // each item carries a Contentn
inline constexpr int kItemReserved = 32;      // carried by the new links' flags; read by nothing here
// The flags of each kind of packet that brings links.
inline constexpr int kItemsOffline = kItemStartInfo;                                       // 4
inline constexpr int kItemsNew = kItemDateNow | kItemWatchFromPath | kItemReserved;        // 42
inline constexpr int kItemsSystem = kItemNoUrl | kItemDateNow | kItemContent;              // 19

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
inline constexpr char kBadPushAnswer[] = "推送服务器的应答无法读取(HTTP %ld)，重新连接";
inline constexpr char kPushNotStored[] = "收到的消息未能存入历史记录，重新登录";
inline constexpr char kDataReceived[] = "收到数据";
inline constexpr char kPushedNotPacket[] = "收到的数据无法解析(%d字节)，已丢弃";
inline constexpr char kPushedWithoutType[] = "收到的数据没有type(%d字节)，已丢弃";
// Dispatch.
inline constexpr char kReceived[] = "收到";
inline constexpr char kReceiveDone[] = "接收完毕";
inline constexpr char kKindOffline[] = "离线消息";
inline constexpr char kKindNew[] = "新消息";
inline constexpr char kKindSystem[] = "系统消息";
inline constexpr char kUnknownWatch[] = "_GetLinksStr无法从id %llu找到名称";
inline constexpr char kAdvertPrefix[] = "[广告]";
inline constexpr char kItemsNotStored[] = "%s未能存入历史记录，下次登录时重新接收";
// A history that cannot be opened or written: the log line, and the box (caption "提示").
inline constexpr char kHistoryFailedLog[] = "历史记录无法写入(%s): %s";
inline constexpr char kHistoryFailedBox[] =
    "历史记录文件无法写入，新收到的消息暂时没有保存。\r\n文件：%s\r\n原因：%s\r\n"
    "可以写入后，这些消息会重新接收。";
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
