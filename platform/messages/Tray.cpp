/*
 * TrayRecorder keeps, under one mutex, what the shell asked of the tray. Click and TrayReturned
 * post to the recorded owner the messages a real tray would send.
 */
#include "platform/messages/Tray.h"

#include "platform/messages/MessageIds.h"

namespace lintara::ui {

void TrayRecorder::SetOwner(TargetHandle owner, int iconId) {
    std::lock_guard lock(mutex_);
    owner_ = std::move(owner);
    iconId_ = iconId;
}

bool TrayRecorder::Add(int iconResource, const std::u16string& tip) {
    std::lock_guard lock(mutex_);
    shown_ = true;
    icon_ = iconResource;
    tip_ = tip;
    // Counts each add, including repeated adds after the tray returns.
    ++adds_;
    history_.push_back(iconResource);
    return true;
}

void TrayRecorder::SetIcon(int iconResource) {
    std::lock_guard lock(mutex_);
    icon_ = iconResource;
    history_.push_back(iconResource);
}

void TrayRecorder::Remove() {
    std::lock_guard lock(mutex_);
    // Only hides the icon; the last icon, tip, counts and history stay readable.
    shown_ = false;
}

void TrayRecorder::SetContextMenu(QMenu* menu) {
    std::lock_guard lock(mutex_);
    menu_ = menu;
}

QMenu* TrayRecorder::ContextMenu() const {
    std::lock_guard lock(mutex_);
    return menu_;
}

bool TrayRecorder::Shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

int TrayRecorder::Icon() const {
    std::lock_guard lock(mutex_);
    return icon_;
}

std::u16string TrayRecorder::Tip() const {
    std::lock_guard lock(mutex_);
    return tip_;
}

int TrayRecorder::AddCount() const {
    std::lock_guard lock(mutex_);
    return adds_;
}

std::vector<int> TrayRecorder::IconHistory() const {
    std::lock_guard lock(mutex_);
    return history_;
}

void TrayRecorder::Click(long mouseEvent) const {
    TargetHandle owner;
    int id;
    {
        std::lock_guard lock(mutex_);
        // Copied out so that the post runs unlocked; a delivery that calls back into the recorder
        // then does not deadlock on mutex_.
        owner = owner_;
        id = iconId_;
    }
    // If no owner was ever set, the handle is empty and the post is dropped.
    owner.Post(kMsgTrayCallback, id, mouseEvent);
}

void TrayRecorder::TrayReturned() const {
    TargetHandle owner;
    {
        std::lock_guard lock(mutex_);
        owner = owner_;
    }
    // Posted with wParam and lParam both 0.
    owner.Post(kMsgTaskbarCreated);
}

}  // namespace lintara::ui
