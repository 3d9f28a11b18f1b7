#include "client/core/account/DesktopEntry.h"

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

// The desktop file's own escapes for a string value: a backslash is written twice, and a line
// break cannot end the value early.
std::string EscapeValue(const std::string& value) {
    std::string escaped;
    for (char c : value) {
        if (c == '\\') escaped += "\\\\";
        else if (c == '\n') escaped += "\\n";
        else if (c == '\r') escaped += "\\r";
        else escaped += c;
    }
    return escaped;
}

}  // namespace

std::string DesktopEntryText(const DesktopEntry& entry) {
    std::string exec = QuoteExecArgument(entry.program.string());
    for (const std::string& arg : entry.args) exec += " " + arg;
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=" + EscapeValue(entry.name) + "\n"
                       "Comment=" + EscapeValue(entry.name) + "\n"
                       "Exec=" + EscapeValue(exec) + "\n";
    if (entry.workingFolder) text += "Path=" + EscapeValue(entry.workingFolder->string()) + "\n";
    if (!entry.icon.empty()) text += "Icon=" + EscapeValue(entry.icon) + "\n";
    text += "Terminal=false\n";
    if (entry.autostart) text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool WriteDesktopEntry(const fs::path& file, const std::string& text, bool executable) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const fs::path temp = file.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            fs::remove(temp, ec);
            return false;
        }
    }
    // Set before the rename, so the entry never shows without its mode.
    const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read |
                           (executable ? fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec
                                       : fs::perms::none);
    fs::permissions(temp, mode, fs::perm_options::replace, ec);
    fs::rename(temp, file, ec);
    if (ec) fs::remove(temp, ec);
    return !ec;
}

}  // namespace lintara::account
