#pragma once
// The folders and files below the program home (the working folder): data/, data/Wardex.cfg
// and one folder per account under data/users. An account id comes from the service, so
// only an id made of decimal digits names a folder: anything else could climb out of
// data/users.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lintara::account {

// Creates data and data/users when missing, then an empty data/Wardex.cfg when missing.
// Failures are printed to standard output only; the caller goes on with the defaults.
void EnsureDataFolders();

// data/users/<id>; none when the id is not all digits.
std::optional<std::filesystem::path> AccountFolder(std::string_view id);

// Creates data/users/<id> (and the folders above it) readable by its owner only (0700),
// whatever the umask; a folder that exists is set to 0700. None when the id is not all
// digits or the folder cannot be made so.
std::optional<std::filesystem::path> MakeAccountFolder(std::string_view id);

// data/users/<id>/user.cfg. Creates the folders on the way and an empty file readable by its
// owner only (0600) when the file does not exist. None when the id is not all digits or the
// file could not be created.
std::optional<std::filesystem::path> AccountFile(std::string_view id);

// Deletes an account folder with everything in it (a session that ends with the remember
// flag off leaves nothing behind). Symbolic links inside are removed, never followed. False
// when the id is not all digits or something could not be deleted.
bool RemoveAccountFolder(std::string_view id);

// The locally known accounts: the all-digit sub-folder names of data/users, sorted.
std::vector<std::string> KnownAccountIds();

}  // namespace lintara::account
