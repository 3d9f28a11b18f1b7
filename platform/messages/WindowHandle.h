#pragma once
// A window as code in another module reaches it by its handle: a message sent synchronously
// and timers by id, whose ticks arrive at the window as its own timer events. A hosted
// component (the extension inside the client) gets the handle as a plain number and calls back
// through this table of virtual functions, which the window's side owns, so the two may be
// built apart. The handle is the window object's address; the window must outlive every holder
// of its handle (hosts take the handle back before they go).
//
// Everything runs on the user-interface thread of the window.

#include <cstdint>

namespace lintara::ui {

class IWindow {
public:
    // Handled before the call returns; pointer arguments are valid only during the call.
    virtual int64_t SendMessage(unsigned id, int64_t wParam, int64_t lParam) = 0;
    // Setting an id again restarts it; killing an unknown id does nothing.
    virtual void SetTimer(int id, int milliseconds) = 0;
    virtual void KillTimer(int id) = 0;

protected:
    ~IWindow() = default;
};

inline int64_t HandleOf(IWindow* window) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(window)); }
inline IWindow* WindowFromHandle(int64_t handle) {
    return reinterpret_cast<IWindow*>(static_cast<intptr_t>(handle));
}

}  // namespace lintara::ui
