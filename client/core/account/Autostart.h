#pragma once
// Automatic start with the desktop session. The Run value `KWardex` under HKLM
// "Software\Microsoft\Windows\CurrentVersion\Run" in our registry layer is the truth ("%s M":
// the program path, a blank, "M", so the client starts hidden); it is mirrored as an XDG
// autostart entry, which is what a Linux desktop actually starts. Both are created and removed
// together. Used by the settings dialog and by the installer.

#include <filesystem>
#include <string>

#include "platform/registry/Registry.h"

namespace lintara::account {

inline constexpr char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kRunValue[] = "KWardex";
inline constexpr char kAutostartFileName[] = "KWardex.desktop";

// $XDG_CONFIG_HOME/autostart, else $HOME/.config/autostart.
std::filesystem::path XdgAutostartDir();

// Present: the Run value can be read.
bool AutostartPresent(const registry::Registry& reg);

// On: writes the Run value and the desktop entry for `program`. Off: deletes both. Failures
// are silent for the user; false tells a caller that wants to know.
bool SetAutostart(registry::Registry& reg, bool on, const std::filesystem::path& program,
                  const std::filesystem::path& autostartDir = XdgAutostartDir());

// The desktop entry's text for the program (Exec quoted as the desktop entry format wants).
std::string AutostartEntry(const std::filesystem::path& program);

}  // namespace lintara::account
