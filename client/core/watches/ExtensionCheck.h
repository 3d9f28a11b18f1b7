#pragma once
// Whether the browser extension can work for this user, and putting it right: it counts as
// installed when its class is registered, as disabled when the browser's per-user settings for
// it carry non-zero flags, and the user's own browsers reach it only when the native host's
// manifests are in place. Repairing registers both builds through the installer, switches
// browser extensions on, writes the host manifests and, for a disabled extension, removes its
// settings key so the browser treats it as new. Qt-free; UI thread in practice (the installer
// may show error boxes).

#include <string>

#include "client/core/account/KInstaller.h"
#include "platform/registry/BrowserSettings.h"
#include "platform/registry/Registry.h"

namespace lintara::watches {

// The extension as the client finds it in the registry
// (its class id is the extension's own, browser::CLSID_NuboGetter)
inline constexpr char kClassKeyPrefix[] = "CLSID\\";
// The browser's per-user settings of an extension live in a key named by its class id.
using registry::kExtensionFlags;
using registry::kExtensionSettingsPrefix;

struct ExtensionState {
    bool installed = false;
    bool disabled = false;
    bool hostManifests = false;  // every browser's manifest names this installation's host
    bool Usable() const { return installed && !disabled && hostManifests; }
};

ExtensionState CheckExtension(const registry::Registry& reg, const account::InstallPaths& paths);
// The browser's settings key of the extension below HKEY_CURRENT_USER.
std::string ExtensionSettingsKey();

// Registers the in-process build (its result) and starts the other build's registration.
bool RepairExtension(registry::Registry& reg, account::KInstaller& installer, const ExtensionState& state);

}  // namespace lintara::watches
