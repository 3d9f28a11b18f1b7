#pragma once
// Desktop entries: the files through which a Linux desktop lists, starts and autostarts a
// program (our counterpart of shortcut files). Written whole into a temporary file and renamed,
// so a desktop never reads half an entry.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lintara::account {

struct DesktopEntry {
    std::string name;
    std::filesystem::path program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> workingFolder;
    std::string icon;        // an icon name of the icon theme; empty: none
    bool autostart = false;  // marks an entry of the autostart folder
};

// The entry's text; Exec quotes the program and escapes what the format reserves, so no path
// can add arguments or field codes.
std::string DesktopEntryText(const DesktopEntry& entry);

// Writes the text as `file` (its folder is created); false when it could not be written.
// executable: mode 0755, which a desktop wants before it starts an entry from the desktop
// folder (else 0644).
bool WriteDesktopEntry(const std::filesystem::path& file, const std::string& text, bool executable = false);

}  // namespace lintara::account
