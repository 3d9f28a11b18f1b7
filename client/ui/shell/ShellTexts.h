#pragma once
// Control ids, command ids, timer ids and the texts of the client shell.

namespace lintara::shell {

// Main window (dialog 102), its commands and its tray menu (140).
inline constexpr int kIdExit = 1;             // default button "退出", also Enter
inline constexpr int kIdCancel = 2;           // hidden; the Escape key
inline constexpr int kIdTabs = 1000;
inline constexpr int kIdStatusPlace = 1054;   // placeholder whose rectangle the status line takes
inline constexpr int kIdSettings = 32773;
inline constexpr int kIdShowWindow = 32776;
inline constexpr int kIdTrayExit = 32774;
inline constexpr int kIdFeedback = 32785;
inline constexpr int kIdSysMinimize = 3000;   // system menu item "最小化(&N)"
inline constexpr int kMenuTray = 140;
// Pages.
inline constexpr int kPageWatchList = 107;
inline constexpr int kPageAccount = 133;
inline constexpr int kPageAbout = 100;
inline constexpr int kPageLog = 109;
inline constexpr int kIdAboutText = 1062;
inline constexpr int kIdLogEdit = 1000;
inline constexpr int kIdLogClear = 1007;
inline constexpr int kIdStatusLine = 0x1054;  // the HTML status line itself
// Tray.
inline constexpr int kTrayIconId = 1;
// Timers.
inline constexpr int kTimerExit = 1;
inline constexpr int kTimerBlink = 2;
inline constexpr int kExitPollMs = 300;
inline constexpr int kBlinkMs = 1000;

// Dialog 102 is 402 x 250 dialog units; in pixels at the usual 9-point dialog font.
inline constexpr int kMainWidth = 603;
inline constexpr int kMainHeight = 406;

inline constexpr char16_t kTextExit[] = u"退出";
inline constexpr char16_t kTextSettings[] = u"设置";
inline constexpr char16_t kTextFeedback[] = u"提意见";
inline constexpr char16_t kTabWatches[] = u"我的关注";
inline constexpr char16_t kTabAccount[] = u"用户";
inline constexpr char16_t kTabAbout[] = u"关于";
inline constexpr char16_t kTextClear[] = u"清空";
inline constexpr char16_t kTextSysMinimize[] = u"最小化(&N)";
inline constexpr char16_t kTrayMenuTitle[] = u"显示主界面";
inline constexpr char16_t kTrayShow[] = u"显示界面";
inline constexpr char16_t kTrayTip[] = u"Lintara";
inline constexpr char16_t kCaptionHint[] = u"提示";
inline constexpr char16_t kCaptionKindly[] = u"温馨提示";
inline constexpr char16_t kTextInstallDone[] = u"安装完成，如果正在使用浏览器，请重新启动浏览器。";
inline constexpr char16_t kTextInstallFailed[] = u"安装失败。";
inline constexpr char16_t kTextMenuLoadFailed[] = u"Unabled to Loa menu";
// Shown while the settings dialog is not part of the client yet.
inline constexpr char16_t kTextSettingsMissing[] = u"设置对话框尚未提供";

inline constexpr char kFeedbackPath[] = "/bbs/posting.php?mode=post&f=2";

// The about page: product, version and the maker's contact lines.
inline constexpr char16_t kAboutHtml[] =
    u"<p><font size=16><b>Lintara</b></font></p>"
    u"<p>版本 %VERSION%</p>"
    u"<p>网站：<a href=\"http://www.lintara.cn/\">www.lintara.cn</a><br>"
    u"邮箱：support@lintara.cn<br>"
    u"QQ群：20091208</p>";

}  // namespace lintara::shell
