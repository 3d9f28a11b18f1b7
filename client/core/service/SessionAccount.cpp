/*
 * Keeps the logged-in account in memory next to that account's user.cfg, held in file_, and the
 * highest last id seen. The file is loaded for one id by LoadFile, SwitchAccount or
 * WriteAfterLogin, and every use of file_ holds fileMutex_. file_ reaches disk only through
 * SaveUserSettings, and only when the account is logged in, remembered and its file is loaded.
 * saveCredentials_ marks a file that still has to learn the id and password, and WriteAfterLogin
 * writes them once.
 */
#include "client/core/service/SessionAccount.h"

#include <filesystem>
#include <fstream>

#include "client/core/account/ConfigKeys.h"
#include "client/core/account/DataFolders.h"
#include "client/core/account/SettingsStore.h"
#include "client/core/service/ServiceConstants.h"
#include "common/protocol/Protocol.h"
#include "common/text/TextUtil.h"
#include "platform/messages/Reporter.h"

namespace lintara::client {
namespace fs = std::filesystem;

KSessionAccount::KSessionAccount(std::function<bool()> loggedIn)
    : loggedIn_(std::move(loggedIn)), lastId_(protocol::kNoLastId) {
    // Files that file_ creates get mode 0600, read and write for the owner only, because they hold
    // the password.
    file_.SetNewFileMode(0600);
}

void KSessionAccount::SetByHand(std::string userId, std::string userName, std::string passForm, bool remember) {
    userId_ = std::move(userId);
    userName_ = std::move(userName);
    passForm_ = std::move(passForm);
    remember_ = remember;
}

void KSessionAccount::SetDetails(std::string userId, std::string newName, std::string newPassForm,
                                 std::string currentPassForm, std::string email) {
    userId_ = std::move(userId);
    userName_ = std::move(newName);
    passForm_ = std::move(newPassForm);
    currentPassForm_ = std::move(currentPassForm);
    email_ = std::move(email);
}

KSessionAccount::Credentials KSessionAccount::CurrentCredentials() const {
    return {userId_, userName_, passForm_, plainPassword_, check_};
}

void KSessionAccount::SetStored(std::string id, const account::AccountPassword& password,
                                std::optional<std::string> name) {
    userId_ = std::move(id);
    passForm_ = password.form;
    plainPassword_ = password.plain;
    if (name) userName_ = std::move(*name);
}

void KSessionAccount::SetRegistered(std::string id, std::string plainPassword) {
    userId_ = std::move(id);
    // A new registration has no name yet; saveCredentials_ makes the next WriteAfterLogin store
    // the id and password in the account's file.
    userName_.clear();
    passForm_ = account::PasswordForm(plainPassword);
    plainPassword_ = std::move(plainPassword);
    saveCredentials_ = true;
}

void KSessionAccount::Reset() {
    userId_.clear();
    userName_.clear();
    passForm_.clear();
    plainPassword_.reset();
    check_.clear();
    lastId_ = protocol::kNoLastId;
    std::lock_guard file(fileMutex_);
    file_.Reset();
    fileLoaded_ = false;
    saveCredentials_ = false;
}

void KSessionAccount::TakeCredentials(const std::string& userName, const std::string& passForm) {
    userName_ = userName;
    passForm_ = passForm;
    // The new form replaces any plain password, and the file also gets none for it; nothing is
    // written when no file is loaded.
    plainPassword_.reset();
    std::lock_guard file(fileMutex_);
    if (!fileLoaded_) return;
    account::WriteAccountPassword(file_, {passForm_, std::nullopt});
    if (!userName_.empty()) file_.SetValue(account::kAccountSection, account::kKeyUserName, userName_);
    SaveUserSettings();
}

void KSessionAccount::SetLastId(uint64_t id) {
    if (id == protocol::kNoLastId) return;
    bool taken = false;
    // compare_exchange_weak reloads held when it fails, so each pass checks against the newest
    // value: with 5 held, 7 is taken; with 9 held, 7 ends the loop untaken and nothing is logged
    // or stored.
    for (uint64_t held = lastId_.load(); !taken && (held == protocol::kNoLastId || id > held);)
        taken = lastId_.compare_exchange_weak(held, id);
    if (!taken) return;
    ui::Log(text::Format(texts::kSetLastId, static_cast<unsigned>(id & 0xffffffffu)));
    // The file only moves forward (a late or repeated answer never moves it back).
    std::lock_guard file(fileMutex_);
    if (fileLoaded_ && account::StoreLastId(file_, id)) SaveUserSettings();
}

void KSessionAccount::LoadLastId(const std::string& id, const StoredLastId& storedLastId) {
    {
        std::lock_guard file(fileMutex_);
        // The file's value replaces lastId_ outright; after that, the history may only raise it.
        if (auto last = account::StoredLastId(file_)) lastId_ = *last;
    }
    // Without a history callback the file's value stands; with one, file 40 and history 41 give
    // 41, while file 41 and history 40 keep 41.
    if (!storedLastId) return;
    // The history commits its messages and their id together; user.cfg is written just after,
    // so after an abrupt end the history may be one packet further on.
    if (std::optional<uint64_t> stored = storedLastId(id);
        stored && *stored != protocol::kNoLastId && (lastId_ == protocol::kNoLastId || *stored > lastId_))
        lastId_ = *stored;
}

void KSessionAccount::SwitchAccount(const std::string& id, const StoredLastId& storedLastId) {
    {
        std::lock_guard file(fileMutex_);
        file_.Reset();
        fileLoaded_ = false;
        saveCredentials_ = true;  // the new account's file learns the credentials that let it in
        LoadFile(id);
    }
    // Clearing lastId_ first stops the old account's id from surviving when the new file holds
    // none, and from beating the new history in the comparison.
    lastId_ = protocol::kNoLastId;
    LoadLastId(id, storedLastId);
}

bool KSessionAccount::LoadFile(const std::string& id) {
    // The id comes from the service or a file: only digits may name a folder.
    std::optional<fs::path> path = account::AccountFile(id);
    // An id that yields no path leaves the file unloaded, and WriteAfterLogin then writes nothing.
    if (!path) return false;
    std::lock_guard file(fileMutex_);
    file_.Load(*path);
    fileUserId_ = id;
    fileLoaded_ = true;
    return true;
}

std::optional<account::AccountPassword> KSessionAccount::StoredPassword() const {
    std::lock_guard file(fileMutex_);
    if (!fileLoaded_) return std::nullopt;
    return account::ReadAccountPassword(file_);
}

std::optional<std::string> KSessionAccount::StoredUserName() const {
    std::lock_guard file(fileMutex_);
    if (!fileLoaded_) return std::nullopt;
    return file_.GetSetValue(account::kAccountSection, account::kKeyUserName);
}

void KSessionAccount::WriteAfterLogin(const Credentials& c) {
    std::lock_guard file(fileMutex_);
    // The service may have answered for another account (a login by name): its own file, then.
    if (fileLoaded_ && fileUserId_ != c.userId) {
        file_.Reset();
        fileLoaded_ = false;
        saveCredentials_ = true;
    }
    if (!fileLoaded_) LoadFile(c.userId);
    if (!fileLoaded_) return;
    // Credentials are written once per flag, which is set by SetRegistered, SwitchAccount and the
    // account switch above.
    if (saveCredentials_) {
        file_.SetValue(account::kAccountSection, account::kKeyId, c.userId);
        account::WriteAccountPassword(file_, {c.passForm, c.plainPassword});
        saveCredentials_ = false;
    }
    if (!c.userName.empty()) file_.SetValue(account::kAccountSection, account::kKeyUserName, c.userName);
    account::AppSettings().LoadAccountSettings(file_);
}

void KSessionAccount::SaveUserSettings() {
    std::lock_guard file(fileMutex_);
    // A file is written only while the account is logged in, remembered and loaded, so a forgotten
    // account's file does not reach disk from here.
    if (loggedIn_() && Remembered() && fileLoaded_) file_.Save();
}

void KSessionAccount::WithUserConfig(const std::function<void(account::KIniFile&)>& fn) {
    std::lock_guard file(fileMutex_);
    fn(file_);
}

bool KSessionAccount::RemoveFolder() const {
    std::optional<fs::path> folder = account::AccountFolder(userId_);
    if (!folder) return false;
    std::error_code ec;
    // With ec set, the iterator throws nothing: an unreadable folder gives an empty loop, and the
    // removal below returns false.
    for (const auto& entry : fs::directory_iterator(*folder, ec)) {
        std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] == '.') continue;
        fs::remove_all(entry.path(), ec);  // a symbolic link is removed, never followed
    }
    // Only an empty folder goes: entries whose names begin with "." are not ours to delete.
    return fs::remove(*folder, ec);
}

namespace {

// Whether the head of a user.cfg holds the line "UserName=<name>" whole: a prefix would log in
// to another account.
bool NamesUser(const std::string& head, const std::string& name) {
    // Example: for the name "ann", a head holding "UserName=anna\n" matches at 0, but the next
    // character is 'a', not a line end, so the search moves past it and the result is false.
    const std::string wanted = "UserName=" + name;
    for (size_t at = 0; (at = head.find(wanted, at)) != std::string::npos;) {
        const bool lineStart = at == 0 || head[at - 1] == '\n';
        const size_t end = at + wanted.size();
        const bool lineEnd = end == head.size() || head[end] == '\r' || head[end] == '\n';
        if (lineStart && lineEnd) return true;
        at = end;
    }
    return false;
}

// The value of the line "id=..." in the head of a user.cfg.
std::optional<std::string> IdLine(const std::string& head) {
    size_t id = head.find("id=");
    while (id != std::string::npos && id > 0 && head[id - 1] != '\n') id = head.find("id=", id + 1);
    if (id == std::string::npos) return std::nullopt;
    size_t end = head.find_first_of("\r\n", id + 3);
    return head.substr(id + 3, end == std::string::npos ? std::string::npos : end - id - 3);
}

}  // namespace

std::optional<std::string> KSessionAccount::FindIdByUserName(const std::string& name) {
    for (const std::string& folder : account::KnownAccountIds()) {
        std::ifstream in(fs::path(account::kUsersFolder) / folder / account::kAccountFileName, std::ios::binary);
        if (!in) continue;
        char buffer[1000] = {};
        // Only the first 999 bytes are read, so a UserName or id line beyond them is not seen;
        // gcount gives the real length even for a short file.
        in.read(buffer, 999);
        const std::string head(buffer, static_cast<size_t>(in.gcount()));
        if (!NamesUser(head, name)) continue;
        std::optional<std::string> value = IdLine(head);
        // The first folder whose file names the user and holds an all-digit id wins; a non-digit
        // id moves the search on to the next folder.
        if (value && text::IsAllDigits(*value)) return value;
    }
    return std::nullopt;
}

void KSessionAccount::ClearUserNameOf(const std::string& oldId) {
    std::optional<fs::path> folder = account::AccountFolder(oldId);
    std::error_code ec;
    if (!folder || !fs::exists(*folder / account::kAccountFileName, ec)) return;
    account::KIniFile old;
    old.Load(*folder / account::kAccountFileName);
    // Blanking the name stops FindIdByUserName from matching this old account for any non-empty
    // name.
    old.SetValue(account::kAccountSection, account::kKeyUserName, "");
    old.Save();
}

}  // namespace lintara::client
