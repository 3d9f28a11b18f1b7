#pragma once
// The desktop's proxy for one address, as libproxy answers it: the GNOME or KDE settings, a PAC
// file (found by the settings or by WPAD), or the *_proxy variables, whichever the desktop uses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/core/account/ProxySetting.h"

namespace lintara::account {

// libproxy's answers for url, in the order they are to be tried ("direct://" among them).
// Empty when libproxy cannot answer. Blocks while a PAC file is fetched the first time.
std::vector<std::string> DesktopProxyAnswers(std::string_view url);

// The first answer a request can use: none for "direct://" (or when no answer is usable, as the
// desktop then has no proxy to offer), else the proxy. Answers libcurl cannot speak are passed.
std::optional<RequestProxy> PickProxyAnswer(const std::vector<std::string>& answers);

// PickProxyAnswer of DesktopProxyAnswers.
std::optional<RequestProxy> DesktopProxyFor(std::string_view url);

}  // namespace lintara::account
