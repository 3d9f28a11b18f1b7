#pragma once
// How the settings reach the main login session's account document. The login session
// implements this; the settings code never sees sessions or the session lock directly.

#include <functional>

#include "client/core/account/KIniFile.h"

namespace lintara::account {

class MainSessionSettingsTarget {
public:
    virtual ~MainSessionSettingsTarget() = default;

    // Runs `apply` on the main session's user.cfg document while holding the session lock in
    // its shared mode, and returns true. Returns false without calling `apply` when there is
    // no main session. The settings store never holds its own lock while calling this, so
    // an implementation may call back into the store.
    virtual bool WithMainSessionAccount(const std::function<void(KIniFile&)>& apply) = 0;
};

}  // namespace lintara::account
