#pragma once
// The page engine's way out follows the proxy choice of the settings, as the service requests
// do: a fixed proxy becomes the application's proxy, "use the system's" hands the engine to its
// own reading of the same desktop settings (GNOME and KDE, a PAC file, the *_proxy variables),
// which answers for every address and every sub-request, and direct means no proxy.
//
// Why not libproxy's answer here too: the engine takes only one application proxy at a time and
// applies a change later, on its own schedule, so switching it per page would send the first
// requests of a page the old way. Process-wide; UI thread.

#include "client/core/account/ProxySetting.h"

namespace lintara::account {

void ApplyProxyChoiceToEngine(const ProxyChoice& choice);

}  // namespace lintara::account
