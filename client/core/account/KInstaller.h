#pragma once
// Installing and removing the client (command-line letters I, U and C): the App Paths key that
// tells the extension where the client is, shortcuts, the extension's registration in both
// builds, the browser switch that enables extensions, the autostart question, and access to the
// program home. Qt-free: boxes go through the message-box presenter, so an install from a
// terminal without a display takes each box's default answer and prints it.
//
// On this platform the extension's builds are shared libraries: the in-process one (libNubo.so)
// is loaded here and its DllRegisterServer called; the other (Nubo-x64.so) is registered by the
// separate `regsvr` tool, started without waiting. Shortcuts are desktop entries on the desktop
// (the folder the user's user-dirs.dirs names) and in the applications menu: executable, marked
// trusted through `gio` where the desktop has it, and naming the program's icon, which the
// install copies into the user's hicolor icon theme in every size the skin's script draws.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "client/core/account/HostManifests.h"
#include "common/nubo/NuboIds.h"
#include "platform/registry/Registry.h"

namespace lintara::account {

using browser::kAppPathsKey;  // the extension hand-off reads the program from there
inline constexpr char kAppPathsVersion[] = "100";
inline constexpr char kBrowserMainKey[] = "Software\\Microsoft\\Internet Explorer\\Main\\";
inline constexpr char kEnableExtensions[] = "Enable Browser Extensions";
inline constexpr char kShortcutName[] = "Lintara";
// The icon's name in the icon theme (a PNG of that name in each size folder).
inline constexpr char kIconName[] = "lintara";
inline constexpr char kExtensionFile[] = "libNubo.so";
inline constexpr char kExtension64File[] = "Nubo-x64.so";
inline constexpr char kRegsvrFile[] = "regsvr";

// Where the installer reads and writes.
struct InstallPaths {
    std::filesystem::path program;          // the client's program file
    std::filesystem::path extension;        // registered in this process
    std::filesystem::path extension64;      // registered through regsvr
    std::filesystem::path regsvr;
    std::filesystem::path desktopDir;       // the desktop shortcut's folder
    std::filesystem::path applicationsDir;  // the applications menu (the quick-launch place)
    std::filesystem::path autostartDir;
    std::filesystem::path programHome;
    // The browsers' native messaging host (nubo) and the folders its manifests go to.
    std::filesystem::path nativeHost;
    std::vector<HostManifestFolder> hostManifests;
    std::filesystem::path iconSource;       // the program's hicolor tree: <size>/apps/lintara.png
    std::filesystem::path iconTheme;        // the user's hicolor theme folder
    std::filesystem::path gio;              // marks desktop entries trusted; empty: no such tool
};

// The running program's own paths: the extension files next to the program or in the lib
// folder beside its folder (the build tree's layout), its icons in the share folder beside its
// folder, the user's desktop, menu and icon folders, and `gio` from the PATH.
InstallPaths DefaultInstallPaths();

class KInstaller {
public:
    KInstaller(registry::Registry& reg, InstallPaths paths) : reg_(reg), paths_(std::move(paths)) {}

    // True unless the App Paths key could not be made or the in-process registration failed.
    bool Install();
    void Uninstall();
    // See the source: the program home stays the user's own.
    bool GrantPermissions();

    // The steps, each as the install uses it.
    bool RegisterExtension(const std::filesystem::path& library, bool separateProcess);
    // Both builds registered (the in-process one decides the result), browser extensions
    // switched on and the WebExtension's host manifests written: what the install does for the
    // extension, and what a repair does again.
    bool RegisterExtensionsForBrowser();
    bool UnregisterExtension(const std::filesystem::path& library, bool separateProcess);
    bool CreateShortcut(bool desktop);
    bool DeleteShortcut(bool desktop);
    // The icon in every size the program has, into the user's icon theme; and out again.
    void InstallIcons();
    void RemoveIcons();
    std::filesystem::path ShortcutFile(bool desktop) const;
    const InstallPaths& Paths() const { return paths_; }

    // Starts a program without waiting (tests record instead).
    std::function<bool(const std::filesystem::path&, const std::vector<std::string>&)> start;

private:
    registry::Registry& reg_;
    InstallPaths paths_;
};

}  // namespace lintara::account
