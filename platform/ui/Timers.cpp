/*
 * Keeps one QTimer per id in a map; each is created by the first SetTimer for that id and reused
 * afterwards. KillTimer only stops it, so IsActive turns false and a later SetTimer restarts the
 * same timer.
 */
#include "platform/ui/Timers.h"

namespace lintara::ui {

void TimerSet::SetTimer(int id, int milliseconds) {
    auto& timer = timers_[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [this, id] {
            if (handler_) handler_(id);
        });
    }
    timer->start(milliseconds);
}

void TimerSet::KillTimer(int id) {
    auto it = timers_.find(id);
    if (it != timers_.end()) it->second->stop();
}

bool TimerSet::IsActive(int id) const {
    auto it = timers_.find(id);
    return it != timers_.end() && it->second->isActive();
}

}  // namespace lintara::ui
