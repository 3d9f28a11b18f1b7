#include "platform/ui/QtMessageTarget.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace lintara::ui {
namespace {

const QEvent::Type kPostedMessageEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedMessageEvent : public QEvent {
public:
    explicit PostedMessageEvent(PostedMessage m) : QEvent(kPostedMessageEvent), message(std::move(m)) {}
    PostedMessage message;
};

class Receiver : public QObject {
public:
    explicit Receiver(QtMessageTarget::Handler handler) : handler_(std::move(handler)) {}

    bool event(QEvent* e) override {
        if (e->type() != kPostedMessageEvent) return QObject::event(e);
        auto* posted = static_cast<PostedMessageEvent*>(e);
        if (handler_) handler_(posted->message);
        return true;
    }

private:
    QtMessageTarget::Handler handler_;
};

}  // namespace

QtMessageTarget::QtMessageTarget(Handler handler)
    : receiver_(std::make_unique<Receiver>(std::move(handler))) {
    QObject* receiver = receiver_.get();
    // The mailbox calls this under its lock, and closes before the receiver dies, so the
    // receiver is alive whenever an event is posted to it.
    target_ = std::make_unique<MessageTarget>([receiver](PostedMessage m) {
        // Qt takes ownership of the event (and so of the payload inside it).
        QCoreApplication::postEvent(receiver, std::make_unique<PostedMessageEvent>(std::move(m)).release());
    });
}

QtMessageTarget::~QtMessageTarget() {
    target_.reset();    // refuse new mail first
    receiver_.reset();  // then drop what is still queued
}

TargetHandle QtMessageTarget::Handle() const { return target_->Handle(); }

}  // namespace lintara::ui
