/*
 * Reads the extension's state from the registry and the installation's host manifests, and repairs
 * it through the installer. Each registry lookup uses the extension's class id as text.
 * RepairExtension takes the state from CheckExtension to know whether the settings key must be
 * removed.
 */
#include "client/core/watches/ExtensionCheck.h"

#include <string>

#include "common/nubo/NuboIds.h"

namespace lintara::watches {

using registry::Root;

std::string ExtensionSettingsKey() { return kExtensionSettingsPrefix + com::GuidText(browser::CLSID_NuboGetter); }

ExtensionState CheckExtension(const registry::Registry& reg, const account::InstallPaths& paths) {
    ExtensionState state;
    state.installed = reg.KeyExists(Root::kClassesRoot, kClassKeyPrefix + com::GuidText(browser::CLSID_NuboGetter));
    state.disabled = registry::ExtensionDisabled(reg, com::GuidText(browser::CLSID_NuboGetter));
    state.hostManifests = account::HostManifestsInPlace(paths.hostManifests, paths.nativeHost);
    return state;
}

bool RepairExtension(registry::Registry& reg, account::KInstaller& installer, const ExtensionState& state) {
    const bool registered = installer.RegisterExtensionsForBrowser();
    // The key is deleted even when registration failed, and the returned result is only the
    // installer's.
    if (state.disabled) reg.DeleteKey(Root::kCurrentUser, ExtensionSettingsKey());
    return registered;
}

}  // namespace lintara::watches
