#pragma once
// Timers by id, as a window keeps them: setting an id again restarts it, killing an unknown
// id does nothing. Each tick calls the window's handler with the id on the UI thread.

#include <QObject>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

namespace lintara::ui {

class TimerSet {
public:
    using Handler = std::function<void(int id)>;
    explicit TimerSet(Handler handler) : handler_(std::move(handler)) {}
    void SetTimer(int id, int milliseconds);
    void KillTimer(int id);
    bool IsActive(int id) const;

private:
    Handler handler_;
    std::map<int, std::unique_ptr<QTimer>> timers_;
};

}  // namespace lintara::ui
