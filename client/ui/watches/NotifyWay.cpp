#include "client/ui/watches/NotifyWay.h"

#include "client/core/account/ConfigKeys.h"

namespace lintara::watches {

NotifyWay PickNotifyWay(int style, std::string_view qtPlatform, std::string_view sessionType, bool waylandDisplay) {
    if (style == account::kNotifySlidingPopup) return NotifyWay::kSlidingPopup;
    if (style == account::kNotifyDesktopService) return NotifyWay::kDesktopService;
    // An X11 window places itself, also under XWayland on a Wayland session.
    if (qtPlatform.starts_with("wayland")) return NotifyWay::kDesktopService;
    if (qtPlatform == "xcb") return NotifyWay::kSlidingPopup;
    const bool wayland = sessionType == "wayland" || waylandDisplay;
    return wayland ? NotifyWay::kDesktopService : NotifyWay::kSlidingPopup;
}

}  // namespace lintara::watches
