#pragma once
// Where an installation in a test reads and writes: everything below one temporary folder, the
// in-process extension build being the stand-in library that records its registration calls.

#include <filesystem>
#include <fstream>

#include "client/core/account/KInstaller.h"

namespace lintara::account::testing {

inline InstallPaths TestInstallPaths(const std::filesystem::path& root) {
    InstallPaths paths;
    paths.program = root / "bin" / "kwardex";
    paths.extension = LINTARA_FAKE_EXTENSION;
    paths.extension64 = root / "bin" / "Nubo-x64.so";
    paths.regsvr = root / "bin" / "regsvr";
    paths.desktopDir = root / "user" / "Desktop";
    paths.applicationsDir = root / "user" / "applications";
    paths.autostartDir = root / "user" / "autostart";
    paths.programHome = root / "home";
    paths.nativeHost = root / "bin" / "nubo";
    paths.hostManifests = {{root / "user" / "chromium" / "NativeMessagingHosts", false},
                           {root / "user" / ".mozilla" / "native-messaging-hosts", true}};
    paths.iconSource = std::filesystem::path(LINTARA_SOURCE_DIR) / "client" / "resources" / "hicolor";
    paths.iconTheme = root / "user" / "icons" / "hicolor";
    paths.gio = root / "bin" / "gio";
    std::filesystem::create_directories(paths.programHome);
    std::filesystem::create_directories(paths.program.parent_path());
    std::ofstream(paths.extension64) << "x";
    return paths;
}

}  // namespace lintara::account::testing
