/*
 * Holds only constants for the add-watch guide and the mini-browser dialog: dialog and control
 * ids, captions, a prompt, a blank-page address and a window size.
 */
#pragma once
// Control ids, texts and the extension's identity for the add-watch guide and the mini browser.

#include <QSize>

namespace lintara::watches {

// --- the add-watch guide (dialog 150) ---
inline constexpr int kDialogAddItem = 150;
inline constexpr char16_t kAddItemTitle[] = u"添加关注项";
inline constexpr char16_t kAddItemGuide[] =
    u"添加关注项前请认真阅读：\n\n1 您需要使用浏览器或者本程序自带的迷你浏览器，打开您想关注的网页，并右键点击您想关注的链接。"
    u"\n\n2 如果因为种种原因在浏览器右键菜单中无法出现“关注这些链接”，请点击“打开迷你浏览器”按钮。";
// Ids 1 and 2 recur in the other dialog (kIdGo is also 1), so an id identifies a control only
// together with its dialog.
inline constexpr int kIdOpenSystemBrowser = 1;
inline constexpr int kIdOpenMiniBrowser = 1077;
inline constexpr int kIdCloseGuide = 2;
inline constexpr char16_t kTextOpenSystemBrowser[] = u"打开浏览器";
inline constexpr char16_t kTextOpenMiniBrowser[] = u"打开迷你浏览器";
inline constexpr char16_t kTextCloseGuide[] = u"关闭";
// The standard empty-page address, useful for opening a browser without loading content.
inline constexpr char kBlankPage[] = "about:blank";
inline constexpr char16_t kRepairQuestion[] = u"您没有正确安装或启用浏览器插件(Nubo.DLL)，点击确定重新安装插件";

// --- the mini browser (dialog 149) ---
inline constexpr int kDialogMiniBrowser = 149;
inline constexpr char16_t kMiniBrowserTitle[] = u"迷你浏览器";
// -1: the address label gets no control id of its own.
inline constexpr int kIdAddressLabel = -1;
inline constexpr int kIdAddress = 1076;
inline constexpr int kIdGo = 1;
inline constexpr int kIdShowAvailables = 1032;
inline constexpr int kIdBack = 1011;
inline constexpr int kIdForward = 1078;
inline constexpr int kIdRefresh = 1079;
inline constexpr int kIdHint = 1080;
inline constexpr int kIdBrowser = 1075;
inline constexpr char16_t kTextAddress[] = u"网址：";
inline constexpr char16_t kTextGo[] = u"打开";
inline constexpr char16_t kTextShowAvailables[] = u"显示所有可关注链接";
inline constexpr char16_t kTextBack[] = u"后退";
inline constexpr char16_t kTextForward[] = u"前进";
inline constexpr char16_t kTextRefresh[] = u"刷新";
inline constexpr char16_t kTextHint[] = u"右键点击并排链接中的一个，在右键菜单中点“关注这些链接”";
// A constexpr QSize, fixed at compile time: width 1000, height 720.
inline constexpr QSize kMiniBrowserSize(1000, 720);

}  // namespace lintara::watches
