/*
 * Sends notifications over the session bus without blocking. A Connection is created on first use.
 * Notifications queue until a single GetCapabilities reply arrives, then go out in arrival order.
 * Each Notify reply yields the service's id, which keys the caller's action handler until the
 * service reports the notification closed. ActionInvoked looks up that handler by id. A missing
 * bus or an error reply calls the failure handler instead.
 */
#include "platform/ui/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <deque>
#include <map>
#include <optional>

namespace lintara::ui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

// The session bus side: the service's answers and signals arrive here (the signals need slots).
class DesktopNotifications::Connection : public QObject {
    Q_OBJECT

public:
    Connection() : bus_(QDBusConnection::sessionBus()) {
        // Without a bus, no signals are subscribed and every later Notify fails at once.
        if (!bus_.isConnected()) return;
        bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                     SLOT(OnActionInvoked(uint, QString)));
        bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                     SLOT(OnClosed(uint, uint)));
    }

    void Notify(DesktopNotification n, ActionHandler onAction, FailureHandler onFailed) {
        if (!bus_.isConnected()) {
            if (onFailed) onFailed();
            return;
        }
        // Queuing preserves order while the capabilities are pending, and askingCapabilities_
        // keeps a second GetCapabilities call from starting.
        waiting_.push_back({std::move(n), std::move(onAction), std::move(onFailed)});
        // What the service can show is asked once, before the first notification goes.
        if (capabilities_) {
            SendWaiting();
        } else if (!askingCapabilities_) {
            askingCapabilities_ = true;
            Call(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities")),
                 [this](const QDBusMessage& reply) {
                     askingCapabilities_ = false;
                     // A failed query still sets an empty list, so it is never asked again and
                     // markup is treated as unsupported.
                     capabilities_ = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                         ? reply.arguments().first().toStringList()
                                         : QStringList();
                     SendWaiting();
                 });
        }
    }

private Q_SLOTS:
    void OnActionInvoked(uint id, const QString& key) {
        auto it = shown_.find(id);
        // A copy: the handler may lead to another notification.
        if (it != shown_.end() && it->second) ActionHandler(it->second)(key);
    }
    // The close reason is ignored. Dropping the entry means a late ActionInvoked for that id finds
    // no handler.
    void OnClosed(uint id, uint) { shown_.erase(id); }

private:
    struct Waiting {
        DesktopNotification notification;
        ActionHandler onAction;
        FailureHandler onFailed;
    };

    void Call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> onReply) {
        // The watcher is parented to the connection, so if the connection is destroyed first, the
        // watcher goes with it and the callback never runs.
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message), this);  // deletes itself below
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                         [onReply = std::move(onReply)](QDBusPendingCallWatcher* w) {
                             onReply(w->reply());
                             w->deleteLater();
                         });
    }

    void SendWaiting() {
        while (!waiting_.empty()) {
            Waiting w = std::move(waiting_.front());
            waiting_.pop_front();
            Send(std::move(w));
        }
    }

    void Send(Waiting w) {
        const DesktopNotification& n = w.notification;
        // capabilities_ is always set here, because SendWaiting runs only after the capabilities
        // reply. The body is escaped only when the service reads markup.
        const bool markup = capabilities_->contains(QStringLiteral("body-markup"));
        QStringList actions;
        // The Notify call takes actions as one flat list that alternates key and label.
        for (const auto& [key, label] : n.actions) actions << key << label;
        QVariantMap hints;
        if (!n.desktopEntry.isEmpty()) hints.insert(QStringLiteral("desktop-entry"), n.desktopEntry);
        if (n.ownSound) hints.insert(QStringLiteral("suppress-sound"), true);
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // The arguments follow Notify's signature. A replaces-id of 0 asks for a new notification
        // rather than replacing one.
        call << n.appName << uint(0) << n.appIcon << n.summary << (markup ? n.body.toHtmlEscaped() : n.body) << actions
             << hints << n.timeoutMs;
        Call(call, [this, onAction = std::move(w.onAction), onFailed = std::move(w.onFailed)](const QDBusMessage& reply) {
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                if (onFailed) onFailed();
                return;
            }
            // An empty handler is stored too; OnActionInvoked checks for it before calling.
            shown_[reply.arguments().first().toUInt()] = onAction;
        });
    }

    QDBusConnection bus_;
    std::optional<QStringList> capabilities_;
    bool askingCapabilities_ = false;
    std::deque<Waiting> waiting_;
    std::map<uint, ActionHandler> shown_;  // the notifications shown, by the service's id
};

DesktopNotifications::DesktopNotifications() = default;
DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::Notify(DesktopNotification notification, ActionHandler onAction, FailureHandler onFailed) {
    // Made on first use: a client that never notifies this way never touches the session bus.
    if (!connection_) connection_ = std::make_unique<Connection>();
    connection_->Notify(std::move(notification), std::move(onAction), std::move(onFailed));
}

}  // namespace lintara::ui

#include "DesktopNotifications.moc"
