#pragma once
// Process-wide state the shell owns and other threads read: the client version text, the
// logged-in flag (icon 128 over 147) and the exit-requested flag the pipe thread polls.

#include <string>

namespace lintara::shell {

// "%d.%d" of the product version's major and minor numbers; sent as WXR, shown in the caption.
const std::string& ClientVersionText();

bool IsLoggedIn();
void SetLoggedIn(bool on);

bool ExitRequested();
void SetExitRequested();

}  // namespace lintara::shell
