/*
 * Holds only constants: control ids, message and timer numbers, byte limits and the texts the
 * account dialogs show, grouped by the dialog resource they belong to. The dialogs create their
 * controls under these ids and find them again by the same number. An id therefore needs to be
 * unique only inside one window, and several ids repeat across windows. Texts of type char16_t are
 * shown as they are. The few of type char are printf-style formats, filled with text::Format and
 * then widened to UTF-16. The stay-time limits come from ConfigKeys.h, so the settings dialog
 * checks the same range as the stored configuration.
 */
#pragma once
// Control ids, message numbers and texts of the account's windows: the login form, the
// registration and password dialogs, the account page with its paid operations, the SMS
// subscription dialog and the settings dialog.

#include "client/core/account/ConfigKeys.h"

namespace lintara::account {

// --- Login form (resource 137) ---
inline constexpr int kIdLoginKeyKind = 1029;   // drop-down: user name or account id
inline constexpr int kIdLoginKey = 1093;       // editable combo box with the known account ids
inline constexpr int kIdLoginPassword = 1025;
inline constexpr int kIdLoginNoKeep = 1057;
inline constexpr int kIdLoginButton = 1016;
inline constexpr int kIdForgotButton = 1018;
// Positions in the key-kind drop-down: 0 for the user name, 1 for the account id.
inline constexpr int kKeyKindName = 0;
inline constexpr int kKeyKindId = 1;

// --- Registration (136) and password (138) dialogs ---
inline constexpr int kIdRegisterUserId = 1026;
inline constexpr int kIdRegisterName = 1021;
inline constexpr int kIdRegisterPassword = 1022;
inline constexpr int kIdRegisterConfirm = 1023;
inline constexpr int kIdRegisterEmail = 1055;
inline constexpr int kIdRegisterButton = 1017;
// Same numbers as the registration name, password and confirm fields (1021 to 1023); the two
// dialogs are separate windows, so the ids do not collide.
inline constexpr int kIdOldPassword = 1021;
inline constexpr int kIdNewPassword = 1022;
inline constexpr int kIdNewPasswordAgain = 1023;
inline constexpr int kIdChangeButton = 1042;

// Every text field of these forms is read into a 30-byte buffer: 29 bytes at most.
inline constexpr int kFormTextBytes = 29;
// Names run from 5 to 20 characters and passwords need at least 5; kNameLength and kPasswordShort
// print these numbers literally, so changing them here means changing those texts too.
inline constexpr int kMinUserName = 5;
inline constexpr int kMaxUserName = 20;
inline constexpr int kMinPassword = 5;

// --- Account page (133) ---
inline constexpr int kIdInfoHeading = 1081;
inline constexpr int kIdInfoName = 1028;
inline constexpr int kIdInfoId = 1026;
inline constexpr int kIdInfoPassword = 1027;
inline constexpr int kIdInfoBalance = 1029;
inline constexpr int kIdInfoPhone = 1033;
inline constexpr int kIdInfoQuota = 1091;
inline constexpr int kIdRegister = 1017;
inline constexpr int kIdLogOff = 1030;
inline constexpr int kIdChangePassword = 1032;
inline constexpr int kIdRecharge = 1034;
inline constexpr int kIdUnbindPhone = 1035;
inline constexpr int kIdRaiseLimit = 1083;
inline constexpr int kIdLoginHeading = 1036;
inline constexpr int kIdLoginFrame = 1031;
inline constexpr int kPageOpUnbind = 3;
// Our own: the feed addresses.
inline constexpr int kIdCopyAllFeeds = 1095;
inline constexpr int kIdResetFeed = 1096;
inline constexpr int kIdFeedHeading = 1097;

// --- Recharge (142 amount form, 144 waiting form) ---
inline constexpr int kIdRechargeAmount = 1016;
// Ids of the confirm and close/cancel buttons; the SMS and settings dialogs create their buttons
// under them.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kRechargeAmountBytes = 38;
inline constexpr char kPaymentPath[] = "/alipay/index.html";
inline constexpr char kPaymentBrowser[] = "iexplore.exe";

// --- Raise limit (151) ---
inline constexpr int kIdLimitCurrent = 1085;
inline constexpr int kIdLimitPrice = 1090;
inline constexpr int kIdLimitCount = 1082;
inline constexpr int kIdLimitDays = 1084;
inline constexpr int kIdLimitResult = 1086;
// Posted by the two number edits after every character.
inline constexpr unsigned kMsgRecomputeCost = 0x0400 + 301;  // 1325

// --- SMS subscription (143) ---
inline constexpr int kIdSmsPhone = 1053;
inline constexpr int kIdSmsCode = 1054;
inline constexpr int kIdSmsSend = 1032;
// Limits both SMS edits twice: setMaxLength counts characters, and ReadField counts UTF-8 bytes.
inline constexpr int kSmsTextBytes = 18;
// Seconds the phone's send button stays disabled after a submission; the SMS dialog counts this
// down once per second and shows kWaitSeconds with the remainder.
inline constexpr int kSmsCountdownSeconds = 200;
// Id of the SMS dialog's only timer; its timer callback ignores any other id.
inline constexpr int kTimerCountdown = 1;

// --- Settings (134) ---
inline constexpr int kIdProxyHeading = 1048;
inline constexpr int kIdProxyDirect = 1018;
inline constexpr int kIdProxySystem = 1019;
inline constexpr int kIdProxyCustom = 1020;
inline constexpr int kIdProxyHost = 1015;
inline constexpr int kIdProxyPort = 1016;
inline constexpr int kIdFilterHeading = 1050;
inline constexpr int kIdFilterText = 1017;
inline constexpr int kIdMiscHeading = 1049;
inline constexpr int kIdAutoUpgrade = 1046;
inline constexpr int kIdDisablePopup = 1047;
inline constexpr int kIdDisableChat = 1051;
inline constexpr int kIdDisableIconBlink = 1059;
inline constexpr int kIdNoAutostart = 1056;
inline constexpr int kIdDisableSound = 1052;
inline constexpr int kIdPopupWait = 1092;
// Where new messages show (our addition): the items in the order of the kNotify values.
inline constexpr int kIdNotifyStyle = 1094;
// Byte cap applied by ReadField to the proxy host in the settings dialog.
inline constexpr int kProxyHostBytes = 399;
// The popup stay range the settings dialog checks and prints through kStayRange.
inline constexpr int kMinStaySeconds = kMinPopupWait;
inline constexpr int kMaxStaySeconds = kMaxPopupWait;

namespace texts {
inline constexpr char16_t kCaptionHint[] = u"提示";
inline constexpr char16_t kCaptionError[] = u"错误";
inline constexpr char16_t kCaptionLoginError[] = u"登录错误";

// Login form.
inline constexpr char16_t kKindUserName[] = u"用户名";
inline constexpr char16_t kKindUserId[] = u"用户ID";
inline constexpr char16_t kPasswordLabel[] = u"密码：";
inline constexpr char16_t kNoKeep[] = u"不保存个人信息";
inline constexpr char16_t kLogin[] = u"登录";
inline constexpr char16_t kForgot[] = u"忘记密码";
inline constexpr char16_t kLoginKindLabel[] = u"登录方式：";
inline constexpr char16_t kLoginKeyLabel[] = u"账号：";
inline constexpr char16_t kNameEmpty[] = u"用户名不能为空";
inline constexpr char16_t kIdEmpty[] = u"用户ID不能为空";
inline constexpr char16_t kAlreadyLoggedIn[] = u"用户已经登陆";
inline constexpr char16_t kPasswordEmpty[] = u"密码不能为空";
inline constexpr char16_t kLoginError[] = u"登录错误";
inline constexpr char16_t kWrongPassword[] = u"用户名或密码错误";
inline constexpr char16_t kPasswordMailed[] = u"已经把密码发送到保密邮箱！";
inline constexpr char16_t kNoSuchUser[] = u"用户名或ID不存在";

// Registration.
inline constexpr char16_t kRegisterTitle[] = u"注册";
inline constexpr char16_t kRegisterIdLabel[] = u"用户ID：";
inline constexpr char16_t kRegisterNameLabel[] = u"*用户名：";
inline constexpr char16_t kRegisterPasswordLabel[] = u"*密码：";
inline constexpr char16_t kRegisterConfirmLabel[] = u"*确认密码：";
inline constexpr char16_t kRegisterEmailLabel[] = u"保密邮箱：\n(忘记密码时有用)";
inline constexpr char16_t kRegister[] = u"注册";
inline constexpr char16_t kEnterName[] = u"请输入用户名";
inline constexpr char16_t kNameLength[] = u"用户名长度只能在5和20之间";
// A char format: %c prints a single char argument, so only a one-byte character can be named in
// it.
inline constexpr char kNameIllegalChar[] = "用户名含有非法字符%c";
inline constexpr char16_t kPasswordWrong[] = u"密码输入不正确";
inline constexpr char16_t kPasswordsDiffer[] = u"两次密码输入不一致";
inline constexpr char16_t kPasswordShort[] = u"密码长度不能少于5";
inline constexpr char16_t kRegistered[] = u"注册成功";
inline constexpr char16_t kRegisterError[] = u"注册错误";

// Password change.
inline constexpr char16_t kChangeTitle[] = u"修改密码";
inline constexpr char16_t kOldPasswordLabel[] = u"旧密码：";
inline constexpr char16_t kNewPasswordLabel[] = u"新密码：";
inline constexpr char16_t kNewPasswordAgainLabel[] = u"再输入一遍新密码：";
inline constexpr char16_t kChange[] = u"修改";
inline constexpr char16_t kOldPasswordMissing[] = u"必须输入旧密码";
inline constexpr char16_t kNewPasswordWrong[] = u"新密码输入不正确";
inline constexpr char16_t kNewPasswordsDiffer[] = u"两次新密码输入不一致";
inline constexpr char16_t kChanged[] = u"修改成功";
inline constexpr char16_t kChangeFailed[] = u"修改失败";

// Account page.
inline constexpr char16_t kInfoHeading[] = u"用户信息";
inline constexpr char16_t kLoginHeading[] = u"用户登录";
inline constexpr char16_t kNameLabel[] = u"用户名：";
inline constexpr char16_t kIdLabel[] = u"用户ID：";
inline constexpr char16_t kInfoPasswordLabel[] = u"密码：";
inline constexpr char16_t kBalanceLabel[] = u"余额：";
inline constexpr char16_t kPhoneLabel[] = u"绑定手机：";
inline constexpr char16_t kQuotaLabel[] = u"关注上限：";
// Placeholders the account page shows in its value fields.
inline constexpr char16_t kUnregistered[] = u"<未注册>";
inline constexpr char16_t kNoId[] = u"<错误>";
inline constexpr char16_t kSecret[] = u"<保密>";
inline constexpr char16_t kNoBalance[] = u"0元";
inline constexpr char16_t kUnbound[] = u"<未绑定>";
inline constexpr char16_t kLogOff[] = u"注销";
inline constexpr char16_t kChangePassword[] = u"修改密码";
inline constexpr char16_t kRecharge[] = u"充值";
inline constexpr char16_t kUnbindPhone[] = u"删除手机号";
inline constexpr char16_t kRaiseLimit[] = u"提升上限";
inline constexpr char16_t kLogOffError[] = u"错误";
inline constexpr char16_t kUnbindQuestion[] = u"您确实要解除绑定吗?";
inline constexpr char16_t kUnbound2[] = u"解除绑定成功!";
inline constexpr char16_t kOperationFailed[] = u"操作失败!";
inline constexpr char16_t kOperationDone[] = u"操作成功!";

// Feed addresses (our own; the watch list page copies one watch's with the same texts).
inline constexpr char16_t kFeedHeading[] = u"订阅源";
inline constexpr char16_t kCopyAllFeeds[] = u"复制全部订阅源地址";
inline constexpr char16_t kResetFeed[] = u"重置订阅源地址";
inline constexpr char16_t kFeedCopied[] = u"此关注的订阅源地址已复制到剪贴板，可粘贴到任何订阅源阅读器中。";
inline constexpr char16_t kFeedAllCopied[] = u"全部关注的订阅源地址已复制到剪贴板，可粘贴到任何订阅源阅读器中。";
inline constexpr char16_t kFeedResetQuestion[] =
    u"重置后，以前复制的订阅源地址将全部失效，需要在阅读器中换成新地址。\n您确定要重置订阅源地址吗？";
inline constexpr char16_t kFeedResetDone[] = u"订阅源地址已重置，新的全部订阅源地址已复制到剪贴板。";
inline constexpr char16_t kFeedFailed[] = u"获取订阅源地址失败，请稍后重试。";
inline constexpr char16_t kFeedResetFailed[] = u"重置订阅源地址失败，原来的地址仍然有效，请稍后重试。";
inline constexpr char16_t kFeedNoClipboard[] = u"无法使用剪贴板，订阅源地址未能复制。";

// Recharge.
inline constexpr char16_t kRechargeTitle[] = u"充值";
inline constexpr char16_t kAmountLabel[] = u"请输入充值额度：";
inline constexpr char16_t kYuan[] = u"元";
inline constexpr char16_t kClose[] = u"关闭";
inline constexpr char16_t kRechargeDone[] = u"完成充值后请点此按钮";
inline constexpr char16_t kNotLoggedInRetry[] = u"还未登录，请稍后重试";
inline constexpr char16_t kEnterValidAmount[] = u"请输入合法的数值";
inline constexpr char16_t kRechargeNote[] = u"充值页面已在浏览器中打开，请在页面上完成支付。";

// Raise limit.
inline constexpr char16_t kRaiseTitle[] = u"提升关注上限";
// Takes a double, printed with two decimals (the price per added slot per day), then an int (the
// overdue days); the argument types must match these conversions.
inline constexpr char kPriceText[] =
    "每增加1个关注上限1日价格为%.2f元，如果逾期不续费将自动按日期由新到旧禁用多出的项(您可以通过删除多余项解除禁用)，"
    "逾期%d天系统将自动删除多出的项。";
inline constexpr char kCurrentLimit[] = "您当前关注数上限为：%d 截止日期：%s";
// strftime-style pattern giving year, month and day with their Chinese units.
inline constexpr char kDateFormat[] = "%Y年%m月%d日";
// Shown where a date would be when the quota has no end.
inline constexpr char16_t kNoEnd[] = u"无期限";
inline constexpr char16_t kWantMore[] = u"我想增加";
inline constexpr char16_t kLimitFor[] = u"关注数上限，持续";
inline constexpr char16_t kDays[] = u"天";
inline constexpr char kCostText[] = "从今天到%s，所需费用为：%.2f元";
// %lld needs a long long argument; passing an int to it is undefined behaviour.
inline constexpr char kTooLarge[] = "数值过大：增加的关注数与天数的乘积不能超过%lld。";
inline constexpr char16_t kOk[] = u"确定";
inline constexpr char16_t kNotLoggedIn[] = u"您没有登陆";
inline constexpr char16_t kEnterValidNumbers[] = u"请输入有效数值。";
inline constexpr char16_t kTooManyDays[] = u"天数不能大于300。";
// Three ints in order: watches held, the quota, and how many to remove.
inline constexpr char kRemovalPrompt[] = "您目前的关注了%d项，超出了预定的最大上限%d，请选择%d项进行删除";
inline constexpr char16_t kBalanceLow[] = u"余额不足，请充值先。";
inline constexpr char16_t kBalanceLowShort[] = u"余额不足!";

// SMS subscription.
inline constexpr char16_t kSmsTitle[] = u"短信订阅";
inline constexpr char16_t kStepOne[] = u"第一步：";
inline constexpr char16_t kEnterPhone[] = u"请输入手机号：";
inline constexpr char16_t kStepTwo[] = u"第二步：";
inline constexpr char16_t kEnterCode[] = u"请输入收到的验证码：";
inline constexpr char16_t kSubscribe[] = u"订阅";
inline constexpr char16_t kSmsNote[] = u"注意：短信订阅成功后，只有当离线时才能收到短信。当余额不足时无法收到短信。";
inline constexpr char16_t kPhoneWrong[] = u"请输入正确手机号!";
// Filled with kSmsCountdownSeconds minus the counter: at counter 0 it reads 请稍等(200), and at 199
// it reads 请稍等(1).
inline constexpr char kWaitSeconds[] = "请稍等(%d)";
inline constexpr char16_t kResend[] = u"重新发送";
inline constexpr char16_t kSmsError[] = u"发生错误!";
inline constexpr char16_t kSubscribed[] = u"订阅成功!";
inline constexpr char16_t kCodeWrong[] = u"验证码错误!";

// Settings.
inline constexpr char16_t kSettingsTitle[] = u"设置";
inline constexpr char16_t kProxyHeading[] = u"代理设置";
inline constexpr char16_t kProxyDirect[] = u"直接连接网络";
inline constexpr char16_t kProxySystem[] = u"使用系统的代理设置";
inline constexpr char16_t kProxyCustom[] = u"使用自定义的代理设置";
inline constexpr char16_t kProxyHostLabel[] = u"代理服务器：";
inline constexpr char16_t kProxyPortLabel[] = u"端口号：";
inline constexpr char16_t kFilterHeading[] = u"接收消息过滤";
inline constexpr char16_t kFilterLabel[] = u"包含的文本：";
inline constexpr char16_t kFilterNote[] = u"(多个词语用空格隔开,此功能不适用于短信订阅)";
inline constexpr char16_t kMiscHeading[] = u"杂项";
inline constexpr char16_t kAutoUpgrade[] = u"自动升级软件";
inline constexpr char16_t kDisablePopup[] = u"禁止消息提示";
inline constexpr char16_t kDisableChat[] = u"禁止开会消息提示";
inline constexpr char16_t kDisableIconBlink[] = u"不闪烁托盘区图标";
inline constexpr char16_t kNoAutostart[] = u"禁止自动开机启动";
inline constexpr char16_t kDisableSound[] = u"禁止声音提示";
inline constexpr char16_t kStayLabel[] = u"弹框停留时间：";
inline constexpr char16_t kSeconds[] = u"秒";
inline constexpr char16_t kNotifyStyleLabel[] = u"消息提示方式：";
// The settings dialog adds these to its combo box in this order and stores the chosen index
// unchanged as notifyStyle. Item i must therefore stand for kNotify value i, and reordering
// changes what saved values mean.
inline constexpr const char16_t* kNotifyStyles[] = {u"自动（按桌面选择）", u"屏幕角落滑出的弹框", u"桌面的通知服务"};
inline constexpr char16_t kCancel[] = u"取消";
inline constexpr char16_t kBadProxyHost[] = u"请输入正确的代理地址";
inline constexpr char16_t kBadProxyPort[] = u"请输入正确的代理端口";
// Two ints: the lowest and the highest stay time accepted.
inline constexpr char kStayRange[] = "请输入一个介于%d和%d之间的整数。";
}  // namespace texts

}  // namespace lintara::account
