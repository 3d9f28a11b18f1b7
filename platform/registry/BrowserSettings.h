#pragma once
// The browser's own settings that decide which extensions it loads: the switch for all of
// them and each one's per-user flags. The installation and the add-watch guide write them;
// the browser stand-in (nubo browse) reads them as the browser does.

#include <string>

#include "platform/registry/Registry.h"

namespace lintara::registry {

inline constexpr char kBrowserMainKey[] = "Software\\Microsoft\\Internet Explorer\\Main\\";
inline constexpr char kEnableExtensions[] = "Enable Browser Extensions";
// Below HKEY_CURRENT_USER, one key per extension named by its class id ("{…}").
inline constexpr char kExtensionSettingsPrefix[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\";
inline constexpr char kExtensionFlags[] = "Flags";

// Extensions load unless the user switched them off ("no"); a missing value means on.
inline bool BrowserExtensionsEnabled(const Registry& reg) {
    const auto value = reg.GetString(Root::kCurrentUser, kBrowserMainKey, kEnableExtensions);
    return !value || *value != "no";
}

// An extension is off for this user while its flags are not zero.
inline bool ExtensionDisabled(const Registry& reg, const std::string& classIdText) {
    return reg.GetDword(Root::kCurrentUser, kExtensionSettingsPrefix + classIdText, kExtensionFlags).value_or(0) != 0;
}

}  // namespace lintara::registry
