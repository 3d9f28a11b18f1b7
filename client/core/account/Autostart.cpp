/*
 * Keeps the registry Run value and an XDG autostart desktop entry in step: SetAutostart writes or
 * deletes both, AutostartPresent checks only the Run value, and AutostartEntry builds the entry
 * text with the "M" argument.
 */
#include "client/core/account/Autostart.h"

#include "client/core/account/DesktopEntry.h"
#include "client/core/account/XdgUserDirs.h"

#include <system_error>

namespace lintara::account {
namespace fs = std::filesystem;

fs::path XdgAutostartDir() { return XdgConfigHome() / "autostart"; }

bool AutostartPresent(const registry::Registry& reg) {
    return reg.GetString(registry::Root::kLocalMachine, kRunKey, kRunValue).has_value();
}

std::string AutostartEntry(const fs::path& program) {
    // "M": the client starts hidden in the tray.
    DesktopEntry entry;
    entry.name = "Lintara";
    entry.program = program;
    entry.args = {"M"};
    entry.autostart = true;
    return DesktopEntryText(entry);
}

bool SetAutostart(registry::Registry& reg, bool on, const fs::path& program, const fs::path& autostartDir) {
    const fs::path entry = autostartDir / kAutostartFileName;
    std::error_code ec;
    if (!on) {
        // Turning off counts as done when DeleteValue succeeds or the value can no longer be read,
        // so an already absent value still reports success.
        const bool valueGone = reg.DeleteValue(registry::Root::kLocalMachine, kRunKey, kRunValue) ||
                               !AutostartPresent(reg);
        // The entry is removed even when the registry step failed, and a missing file leaves ec
        // clear.
        fs::remove(entry, ec);
        return valueGone && !ec;
    }
    // The registry is written first; when that fails, no desktop entry is written.
    if (!reg.SetString(registry::Root::kLocalMachine, kRunKey, kRunValue, program.string() + " M")) return false;
    return WriteDesktopEntry(entry, AutostartEntry(program));
}

}  // namespace lintara::account
