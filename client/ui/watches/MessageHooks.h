#pragma once
// What the message windows (pop-up, history dialog, chat) reach outside themselves: the
// session registry (every use under the session lock, shared), the history window's show
// command, the share window and the account page's raise-limit command. The product fills
// them in when it wires the windows; tests fill in recorders.

#include <functional>
#include <string>

namespace lintara::client {
class KLoginRegistry;
}

namespace lintara::watches {

struct MessageHooks {
    client::KLoginRegistry* registry = nullptr;
    // The history window's show command: first page reloaded, shown, brought to the front only
    // when asked.
    std::function<void(bool foreground)> showHistory;
    // Opens the microblog share window with the text.
    std::function<void(const std::u16string& text)> share;
    // The account page's raise-limit command, run at once (the pop-up) ...
    std::function<void()> raiseLimit;
    // ... or posted to the account page (the history list).
    std::function<void()> postRaiseLimit;
};

}  // namespace lintara::watches
