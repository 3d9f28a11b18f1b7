/*
 * Writes, removes and checks the native messaging host manifests in a list of per-browser folders.
 * HostManifestText builds the JSON for one browser kind, and HostManifestFile names the file in a
 * folder. WriteHostManifests writes each one through a temporary file renamed over the target.
 * HostManifestsInPlace compares each file's bytes with the text that would be written now, so any
 * difference, even in layout, counts as not in place.
 */
#include "client/core/account/HostManifests.h"

#include <json/json.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "client/core/account/XdgUserDirs.h"
#include "common/nubo/NativeHostIdentity.h"

namespace lintara::account {
namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file gives an empty string, which never equals a manifest text (that
    // always ends in a line break).
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Written beside the target and renamed over it: a browser never reads half a manifest.
bool WriteAtomically(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    fs::path temp = file;
    // The process id in the temporary name keeps two processes writing the same manifest from
    // sharing one temporary file.
    temp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing before the check lets a failure while flushing on close show in the stream
        // state.
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return false;
    }
    return true;
}

}  // namespace

std::vector<HostManifestFolder> DefaultHostManifestFolders() {
    return {{XdgConfigHome() / "chromium" / "NativeMessagingHosts", false},
            {XdgConfigHome() / "google-chrome" / "NativeMessagingHosts", false},
            {UserHome() / ".mozilla" / "native-messaging-hosts", true}};
}

std::string HostManifestText(const fs::path& host, bool firefox) {
    Json::Value manifest(Json::objectValue);
    manifest["name"] = webext::kNativeHostName;
    manifest["description"] = webext::kNativeHostDescription;
    manifest["path"] = host.string();
    manifest["type"] = "stdio";
    Json::Value allowed(Json::arrayValue);
    if (firefox) {
        allowed.append(webext::kFirefoxExtensionId);
        manifest["allowed_extensions"] = allowed;
    } else {
        allowed.append(std::string("chrome-extension://") + webext::kChromiumExtensionId + "/");
        manifest["allowed_origins"] = allowed;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, manifest) + "\n";
}

fs::path HostManifestFile(const HostManifestFolder& folder) {
    return folder.folder / (std::string(webext::kNativeHostName) + ".json");
}

bool WriteHostManifests(const std::vector<HostManifestFolder>& folders, const fs::path& host) {
    bool ok = true;
    for (const HostManifestFolder& f : folders)
        if (!WriteAtomically(HostManifestFile(f), HostManifestText(host, f.firefox))) ok = false;
    return ok;
}

void RemoveHostManifests(const std::vector<HostManifestFolder>& folders) {
    for (const HostManifestFolder& f : folders) {
        std::error_code ec;
        // A manifest that is already gone is no error, and the function reports nothing, so errors
        // are dropped.
        fs::remove(HostManifestFile(f), ec);
    }
}

bool HostManifestsInPlace(const std::vector<HostManifestFolder>& folders, const fs::path& host) {
    for (const HostManifestFolder& f : folders)
        if (ReadAll(HostManifestFile(f)) != HostManifestText(host, f.firefox)) return false;
    return true;
}

}  // namespace lintara::account
