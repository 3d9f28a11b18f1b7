/*
 * Adapts QSystemTrayIcon to the TrayIcon interface. Instead of handling clicks, it posts tray
 * callback messages to the owner's target. A two-second poll compares tray availability with the
 * last value seen. Each change from unavailable to available posts the taskbar-created message, so
 * the owner can call Add again.
 */
#include "platform/ui/QtTrayIcon.h"

#include "platform/messages/MessageIds.h"

namespace lintara::ui {
namespace {
constexpr int kAvailabilityPollMs = 2000;
}

QtTrayIcon::QtTrayIcon(IconLoader loader) : loader_(std::move(loader)) {
    QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason why) {
        // A double click arrives as Trigger (its first press) and then DoubleClick.
        if (why == QSystemTrayIcon::Trigger)
            owner_.Post(kMsgTrayCallback, iconId_, kTrayLeftButtonDown);
        else if (why == QSystemTrayIcon::Context && !icon_.contextMenu())
            owner_.Post(kMsgTrayCallback, iconId_, kTrayContextMenu);
    });
    // Seeded with the state at construction, so a tray that already exists then causes no post.
    wasAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    QObject::connect(&watch_, &QTimer::timeout, [this] { WatchAvailability(); });
    watch_.start(kAvailabilityPollMs);
}

QtTrayIcon::~QtTrayIcon() { icon_.hide(); }

void QtTrayIcon::SetOwner(TargetHandle owner, int iconId) {
    owner_ = std::move(owner);
    iconId_ = iconId;
}

bool QtTrayIcon::Add(int iconResource, const std::u16string& tip) {
    icon_.setIcon(loader_(iconResource));
    icon_.setToolTip(QString::fromUtf16(tip.data(), static_cast<qsizetype>(tip.size())));
    // The icon is shown even when no tray exists; the return value only reports whether one exists
    // now.
    icon_.hide();  // adding again after the tray returned must register anew
    icon_.show();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayIcon::SetIcon(int iconResource) { icon_.setIcon(loader_(iconResource)); }

void QtTrayIcon::Remove() { icon_.hide(); }

void QtTrayIcon::SetContextMenu(QMenu* menu) { icon_.setContextMenu(menu); }

void QtTrayIcon::WatchAvailability() {
    bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (available && !wasAvailable_) owner_.Post(kMsgTaskbarCreated);
    wasAvailable_ = available;
}

}  // namespace lintara::ui
