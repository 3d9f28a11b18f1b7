/*
 * Resolves a Linux user's folders. The home comes from HOME, and the configuration and data homes
 * come from their XDG variables when these are absolute. A named user folder comes from
 * user-dirs.dirs, then from the environment, then from a fallback under the home.
 */
#include "client/core/account/XdgUserDirs.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace lintara::account {
namespace fs = std::filesystem;

fs::path UserHome() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset.
    return fs::path(home && *home ? home : ".");
}

namespace {

fs::path AbsoluteVariableOr(const char* name, const fs::path& fallback) {
    // A relative or empty value is ignored in favour of the fallback.
    if (const char* value = std::getenv(name); value && *value == '/') return value;
    return fallback;
}

// The value of a user-dirs.dirs line: in double quotes, with the shell's backslash escapes,
// "$HOME" at its start standing for the home folder. Anything else is no path the file may hold.
std::optional<fs::path> UserDirsValue(std::string_view value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    std::string path;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash keeps the next character; one at the very end is kept itself.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        path += value[i];
    }
    constexpr std::string_view kHome = "$HOME";
    // The '/' check stops a prefix such as $HOMEDIR from matching; $HOME alone or $HOME/ gives the
    // home itself.
    if (path.starts_with(kHome) && (path.size() == kHome.size() || path[kHome.size()] == '/')) {
        const fs::path below = fs::path(path.substr(kHome.size())).relative_path();
        return below.empty() ? UserHome() : UserHome() / below;
    }
    if (!path.empty() && path.front() == '/') return fs::path(path);
    return std::nullopt;
}

std::optional<fs::path> FromUserDirsFile(const std::string& variable) {
    // A missing file leaves the stream failed, so the loop does not run and none is returned.
    std::ifstream in(XdgConfigHome() / "user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
        // The first matching line decides, even if its value is rejected.
        if (!line.starts_with(variable + "=")) continue;
        std::string_view value(line);
        value.remove_prefix(variable.size() + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
        return UserDirsValue(value);
    }
    return std::nullopt;
}

}  // namespace

fs::path XdgConfigHome() { return AbsoluteVariableOr("XDG_CONFIG_HOME", UserHome() / ".config"); }

fs::path XdgDataHome() { return AbsoluteVariableOr("XDG_DATA_HOME", UserHome() / ".local" / "share"); }

fs::path XdgUserDir(std::string_view key, std::string_view fallback) {
    const std::string variable = "XDG_" + std::string(key) + "_DIR";
    if (std::optional<fs::path> dir = FromUserDirsFile(variable)) return *dir;
    return AbsoluteVariableOr(variable.c_str(), UserHome() / fs::path(fallback));
}

}  // namespace lintara::account
