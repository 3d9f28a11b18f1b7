#pragma once
// The tray layer over QSystemTrayIcon. A left click reports 513, as message 1055 to the owner;
// the second press of a double click is no new click (the first one was reported). The menu
// is the icon's own, so every kind of panel shows it; a right click reports the context menu
// event 123 only while the icon has no menu. Because a panel can go away and come back (a
// restarted desktop), availability is watched and the owner told when the tray returns.

#include <QIcon>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

#include "platform/messages/Tray.h"

namespace lintara::ui {

class QtTrayIcon : public TrayIcon {
public:
    using IconLoader = std::function<QIcon(int resource)>;
    explicit QtTrayIcon(IconLoader loader);
    ~QtTrayIcon() override;

    void SetOwner(TargetHandle owner, int iconId) override;
    bool Add(int iconResource, const std::u16string& tip) override;
    void SetIcon(int iconResource) override;
    void Remove() override;
    void SetContextMenu(QMenu* menu) override;

    QSystemTrayIcon& Native() { return icon_; }

private:
    void WatchAvailability();

    IconLoader loader_;
    QSystemTrayIcon icon_;
    QTimer watch_;
    bool wasAvailable_ = false;
    TargetHandle owner_;
    int iconId_ = 0;
};

}  // namespace lintara::ui
