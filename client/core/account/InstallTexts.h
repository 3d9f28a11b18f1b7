#pragma once
// Texts of installing and removing the client (command-line letters I, U and C): the boxes the
// installer shows through the message-box presenter.

namespace lintara::account {

namespace install_texts {
inline constexpr char kNeedAdmin[] = "安装失败，请以管理员登录安装。";
inline constexpr char kNeedAdminVersion[] = "安装失败，请以管理员身份登录安装。";
inline constexpr char kMissingFile[] = "注册%s 文件的时候，发生错误：该文件不存在！\r\n";
inline constexpr char kLoadFailed[] = "加载%s 失败！\r\n";
inline constexpr char kRegisterFailed[] = "注册%s 文件的时候，发生错误：%s\r\n";
inline constexpr char kUnregisterMissing[] = "反注册%s 文件的时候，发生错误：该文件不存在！\r\n";
inline constexpr char kAutostartQuestion[] = "设置主程序为开机自行启动将更好的接收信息，是否设置?";
inline constexpr char16_t kCaptionKindly[] = u"温馨提示";
inline constexpr char16_t kCaptionError[] = u"错误";
}  // namespace install_texts

}  // namespace lintara::account
