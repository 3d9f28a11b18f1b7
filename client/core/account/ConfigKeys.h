#pragma once
// Names, defaults and diagnostic texts of the two configuration files. The file forms are
// shared with other code (the login session scans user.cfg as raw text), so they live here
// once.

namespace lintara::account {

// data/Wardex.cfg: one per installation.
inline constexpr const char* kAppConfigPath = "data/Wardex.cfg";
inline constexpr const char* kDataFolder = "data";
inline constexpr const char* kUsersFolder = "data/users";
inline constexpr const char* kAccountFileName = "user.cfg";

inline constexpr const char* kAppSection = "Wardex";
inline constexpr const char* kKeyCurUserId = "CurUserId";
inline constexpr const char* kKeyProxyType = "ProxyType";
inline constexpr const char* kKeyProxy = "Proxy";
inline constexpr const char* kKeyPort = "Port";
inline constexpr const char* kKeyAutoUpdate = "AutoUpdate";
// How new messages are shown on this desktop (one of the kNotify values).
inline constexpr const char* kKeyNotifyStyle = "NotifyStyle";

// user.cfg: one per account that has logged in on this machine.
inline constexpr const char* kAccountSection = "UserInfo";
inline constexpr const char* kKeyId = "id";
inline constexpr const char* kKeyUserName = "UserName";
inline constexpr const char* kKeyPass = "pass";
inline constexpr const char* kKeyEncrypt = "encrypt";
inline constexpr const char* kKeyLastId = "lastId";
inline constexpr const char* kKeyDisablePopup = "DisablePopup";
inline constexpr const char* kKeyDisableIconBlink = "DisableIconBlink";
inline constexpr const char* kKeyDisableChat = "DisableChat";
inline constexpr const char* kKeyDisableMsgSound = "DisableMsgSound";
inline constexpr const char* kKeyPoputWait = "PoputWait";
inline constexpr const char* kKeyContainedText = "ContainedText";

// "NotifyStyle": chosen by the session (a Wayland session, where a window cannot place itself,
// takes the desktop's notification service), the sliding pop-up, or the notification service.
inline constexpr int kNotifyAuto = 0;
inline constexpr int kNotifySlidingPopup = 1;
inline constexpr int kNotifyDesktopService = 2;

// Proxy types as stored in "ProxyType".
inline constexpr int kProxyDirect = 0;
inline constexpr int kProxySystem = 1;
inline constexpr int kProxyCustom = 2;

// A pop-up stays this long unless the account says otherwise; shorter stored values are
// read as this default because a pop-up that vanishes at once cannot be read.
inline constexpr int kDefaultPopupWait = 30;
inline constexpr int kMinPopupWait = 10;
// The longest stay, in seconds: its milliseconds, with the two seconds a pile of pop-ups adds
// each and the half minute a hovering mouse adds, still fit the 32-bit count of a timer (and of
// a desktop notification's time-out). Longer stored values are read as this.
inline constexpr int kMaxPopupWait = 2000000;

// A proxy text without a port means the web's default port.
inline constexpr int kDefaultProxyPort = 80;

// A stored password form is at most this long (a longer "pass" is cut when read).
inline constexpr int kMaxStoredPasswordForm = 32;

// Diagnostics on standard output (a windowed program discards them).
inline constexpr const char* kFolderCreateFailed = "创建目录%s失败!错误代码: %d\n";
inline constexpr const char* kFolderCreated = "已成功创建目录:%s\n";

}  // namespace lintara::account
