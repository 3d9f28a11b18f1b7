#include "client/core/account/DataFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "client/core/account/ConfigKeys.h"
#include "common/posix/UniqueFd.h"
#include "common/text/TextUtil.h"

namespace lintara::account {
namespace fs = std::filesystem;
namespace {

// Creates one folder when it is not one yet, and says so on standard output either way.
bool MakeFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return true;
    if (fs::create_directory(folder, ec)) {
        std::printf(kFolderCreated, folder.c_str());
        return true;
    }
    std::printf(kFolderCreateFailed, folder.c_str(), ec ? ec.value() : 0);
    return false;
}

// Creates an empty file when none exists; `mode` applies only to a file made here.
bool MakeEmptyFile(const fs::path& file, mode_t mode) {
    posix::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode));
    return static_cast<bool>(fd);
}

}  // namespace

void EnsureDataFolders() {
    if (MakeFolder(kDataFolder)) MakeFolder(kUsersFolder);
    std::error_code ec;
    if (!fs::exists(kAppConfigPath, ec)) MakeEmptyFile(kAppConfigPath, 0644);
}

std::optional<fs::path> AccountFolder(std::string_view id) {
    if (!text::IsAllDigits(id)) return std::nullopt;
    return fs::path(kUsersFolder) / std::string(id);
}

std::optional<fs::path> MakeAccountFolder(std::string_view id) {
    auto folder = AccountFolder(id);
    if (!folder) return std::nullopt;
    std::error_code ec;
    fs::create_directories(folder->parent_path(), ec);
    // The folder holds the account's password form and history: its owner's alone, whatever
    // the umask, and an older folder made looser is tightened.
    if (::mkdir(folder->c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st {};
    if (::lstat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder->c_str(), 0700) != 0) return std::nullopt;
    return folder;
}

std::optional<fs::path> AccountFile(std::string_view id) {
    auto folder = MakeAccountFolder(id);
    if (!folder) return std::nullopt;
    std::error_code ec;
    fs::path file = *folder / kAccountFileName;
    if (!fs::exists(file, ec) && !MakeEmptyFile(file, 0600)) return std::nullopt;
    return file;
}

bool RemoveAccountFolder(std::string_view id) {
    auto folder = AccountFolder(id);
    if (!folder) return false;
    std::error_code ec;
    // remove_all deletes links themselves and never descends through them.
    fs::remove_all(*folder, ec);
    return !ec;
}

std::vector<std::string> KnownAccountIds() {
    std::vector<std::string> ids;
    std::error_code ec;
    for (fs::directory_iterator it(kUsersFolder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::error_code typeError;
        if (text::IsAllDigits(name) && it->is_directory(typeError)) ids.push_back(name);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace lintara::account
