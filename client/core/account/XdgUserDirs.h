#pragma once
// Where a Linux desktop keeps a user's folders, by the XDG base-directory and user-dirs rules:
// the configuration and data homes, and the named user folders such as the desktop, which
// ~/.config/user-dirs.dirs names in the user's language (a Chinese desktop's is ~/桌面).

#include <filesystem>
#include <string_view>

namespace lintara::account {

// $HOME, else the working folder.
std::filesystem::path UserHome();
// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::filesystem::path XdgConfigHome();
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::filesystem::path XdgDataHome();

// The user folder named XDG_<key>_DIR ("DESKTOP" for the desktop): the line of user-dirs.dirs in
// the configuration home ("$HOME/桌面" or an absolute path), else the variable of that name in the
// environment, else $HOME/<fallback>.
std::filesystem::path XdgUserDir(std::string_view key, std::string_view fallback);

}  // namespace lintara::account
