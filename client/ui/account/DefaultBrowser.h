#pragma once
// The desktop's default web browser: the application that the freedesktop settings
// (mimeapps.list, as GIO reads them) name for https addresses. The add-watch guide's
// "打开浏览器" starts it, so the user lands in the browser they use every day, where the
// WebExtension lives. UI thread.

#include <string>

namespace lintara::account {

// The default browser's desktop entry ("firefox-esr.desktop"); empty when the desktop names none.
std::string DefaultBrowserId();

// Starts the default browser with `address`. When the desktop names none, or it cannot be
// started, the product's page opener (OpenWebPage) takes the address instead.
void OpenInDefaultBrowser(const std::string& address);

}  // namespace lintara::account
