#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the session bus): where
// a program shows its messages when its own windows cannot place themselves, as on a Wayland
// session. A notification goes as plain text (escaped where the service reads markup, so a "<"
// in a title stays a "<"); the action the user picks comes back on the UI thread.
//
// UI thread only. Nothing waits for the service: every call to it is asynchronous, so a slow or
// missing service never holds up the window that asked.

#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lintara::ui {

struct DesktopNotification {
    QString appName;
    QString appIcon;       // an icon name of the icon theme
    QString desktopEntry;  // the program's desktop entry, without ".desktop"
    QString summary;
    QString body;          // plain text; lines end with "\n"
    // (key, label) in the order shown; the key "default" is a click on the notification itself.
    std::vector<std::pair<QString, QString>> actions;
    int timeoutMs = -1;    // -1: the service's own
    bool ownSound = true;  // the program plays its own sound: the service stays quiet
};

class DesktopNotifications {
public:
    DesktopNotifications();
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    using ActionHandler = std::function<void(const QString& key)>;
    using FailureHandler = std::function<void()>;
    // Hands the notification to the service. onAction runs for each action the user picks while
    // it is shown; onFailed runs instead when no service answers or it refuses (the caller then
    // shows the message its own way).
    void Notify(DesktopNotification notification, ActionHandler onAction, FailureHandler onFailed);

private:
    class Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace lintara::ui
