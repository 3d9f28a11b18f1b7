#pragma once
// Where new messages are shown: the sliding pop-up, which places itself in the screen corner by
// the panel, or the desktop's notification service. The setting ("NotifyStyle") may name one;
// its automatic choice takes the service where a window cannot place itself, a Wayland session.
// Qt-free: the caller says what the platform and the session are.

#include <string_view>

namespace lintara::watches {

enum class NotifyWay { kSlidingPopup, kDesktopService };

// style: the setting's kNotify value. qtPlatform: Qt's platform name ("xcb", "wayland",
// "offscreen", ...), which decides when it names a windowing system; else the session does
// (XDG_SESSION_TYPE, or a WAYLAND_DISPLAY in the environment).
NotifyWay PickNotifyWay(int style, std::string_view qtPlatform, std::string_view sessionType, bool waylandDisplay);

}  // namespace lintara::watches
