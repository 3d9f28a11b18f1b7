/*
 * Turns autostart on or off in two places together: a string value under a run key in the registry
 * abstraction, and a desktop entry file in the XDG autostart directory. SetAutostart writes the
 * registry value first, then writes the entry to a temporary file and renames it onto the final
 * name, so the final name never holds a half-written file. Turning off removes both.
 * AutostartPresent looks only at the registry value.
 */
#include "client/account/Autostart.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace lintara::account {
namespace fs = std::filesystem;

namespace {

// An Exec argument in double quotes: the characters the format reserves inside quotes get a
// backslash, and "%" is doubled so no field code is taken from a path.
std::string QuoteExecArgument(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

}  // namespace

fs::path XdgAutostartDir() {
    // XDG_CONFIG_HOME counts only when it is an absolute path; otherwise it falls back to
    // HOME/.config, or ./.config when HOME is unset or empty.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return fs::path(config) / "autostart";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".config" / "autostart";
}

bool AutostartPresent(const registry::Registry& reg) {
    return reg.GetString(registry::Root::kLocalMachine, kRunKey, kRunValue).has_value();
}

std::string AutostartEntry(const fs::path& program) {
    // The desktop file's own escapes: a backslash in a string value is written twice.
    std::string exec = QuoteExecArgument(program.string()) + " M";
    std::string escaped;
    for (char c : exec) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Lintara\n"
           "Comment=Lintara\n"
           "Exec=" + escaped + "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool SetAutostart(registry::Registry& reg, bool on, const fs::path& program, const fs::path& autostartDir) {
    const fs::path entry = autostartDir / kAutostartFileName;
    std::error_code ec;
    if (!on) {
        // A failed delete still counts as success when the value is already absent.
        const bool valueGone = reg.DeleteValue(registry::Root::kLocalMachine, kRunKey, kRunValue) ||
                               !AutostartPresent(reg);
        // The file is removed whatever the registry step returned, and a missing file raises no
        // error.
        fs::remove(entry, ec);
        return valueGone && !ec;
    }
    if (!reg.SetString(registry::Root::kLocalMachine, kRunKey, kRunValue, program.string() + " M")) return false;
    fs::create_directories(autostartDir, ec);
    const fs::path temp = autostartDir / (std::string(kAutostartFileName) + ".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << AutostartEntry(program);
        // This also fails when the temporary file could not be opened, for example because the
        // directory could not be created.
        if (!out.flush()) {
            fs::remove(temp, ec);
            return false;
        }
    }
    // The rename replaces any entry that is already there.
    fs::rename(temp, entry, ec);
    return !ec;
}

}  // namespace lintara::account
