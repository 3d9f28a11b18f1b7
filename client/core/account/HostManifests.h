#pragma once
// The browsers' native messaging host manifests: the file by which Chromium, Chrome and
// Firefox find `nubo native-host` for the WebExtension. Each browser reads them from a per-user
// folder of its own; the manifest names the host by absolute path and allows only our
// extension's id. The install writes them, the uninstall removes them, and the add-watch
// guide's repair question looks whether they are in place. Qt-free.

#include <filesystem>
#include <string>
#include <vector>

namespace lintara::account {

struct HostManifestFolder {
    std::filesystem::path folder;
    bool firefox = false;  // Firefox lists allowed extensions by id, the others by origin
};

// ~/.config/chromium/NativeMessagingHosts, ~/.config/google-chrome/NativeMessagingHosts (both
// below $XDG_CONFIG_HOME when set) and ~/.mozilla/native-messaging-hosts.
std::vector<HostManifestFolder> DefaultHostManifestFolders();

// The manifest's text for a host program at `host` (an absolute path).
std::string HostManifestText(const std::filesystem::path& host, bool firefox);
std::filesystem::path HostManifestFile(const HostManifestFolder& folder);

// Writes every manifest (making the folders); false when one could not be written.
bool WriteHostManifests(const std::vector<HostManifestFolder>& folders, const std::filesystem::path& host);
// Removes the manifests (the browsers' folders stay).
void RemoveHostManifests(const std::vector<HostManifestFolder>& folders);
// True when every manifest is there and names this host as it would be written now.
bool HostManifestsInPlace(const std::vector<HostManifestFolder>& folders, const std::filesystem::path& host);

}  // namespace lintara::account
