#pragma once
// The account a login session acts for: who it is (id, name, password form, the service's
// check token), the newest pushed-message id it holds, and its file data/users/<id>/user.cfg.
//
// The identity is read by other threads under the session lock (shared) and changed by the
// session thread under the exclusive lock, or before the session starts; the last id is a
// single atomic word. The file has its own lock (the session's settings lock), which comes
// after the session lock and the watch tables' mutex in the lock order: the session thread,
// the dispatch, the settings store and a finished details session all write it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "client/core/account/KIniFile.h"
#include "client/core/account/PasswordForm.h"

namespace lintara::client {

class KSessionAccount {
public:
    struct Credentials {
        std::string userId, userName, passForm;
        std::optional<std::string> plainPassword;
        std::string check;
    };

    // loggedIn: whether the session is logged in now; only then is the file saved.
    explicit KSessionAccount(std::function<bool()> loggedIn);
    KSessionAccount(const KSessionAccount&) = delete;
    KSessionAccount& operator=(const KSessionAccount&) = delete;

    // --- identity ---
    // Set by the starters before the session starts.
    void SetByHand(std::string userId, std::string userName, std::string passForm, bool remember);
    void SetDetails(std::string userId, std::string newName, std::string newPassForm,
                    std::string currentPassForm, std::string email);

    // Session lock.
    const std::string& UserId() const { return userId_; }
    const std::string& UserName() const { return userName_; }
    const std::string& PasswordForm() const { return passForm_; }
    const std::optional<std::string>& PlainPassword() const { return plainPassword_; }
    const std::string& Check() const { return check_; }
    // A details session: the password form in use until the change, and the new e-mail.
    const std::string& CurrentPassForm() const { return currentPassForm_; }
    const std::string& Email() const { return email_; }
    bool Remembered() const { return remember_; }
    Credentials CurrentCredentials() const;

    // The session thread's changes, under the exclusive session lock.
    void SetUserId(std::string id) { userId_ = std::move(id); }
    void SetUserName(std::string name) { userName_ = std::move(name); }
    void SetCheck(std::string check) { check_ = std::move(check); }
    // The remembered account of the main session.
    void SetStored(std::string id, const account::AccountPassword& password, std::optional<std::string> name);
    // A new account the service made: its credentials go into its file after the login.
    void SetRegistered(std::string id, std::string plainPassword);
    // A by-hand session's credentials are written into the file after the login.
    void SaveCredentialsAfterLogin() { saveCredentials_ = true; }
    // Forgets everything, the file and the last id included: a new anonymous account follows.
    void Reset();
    // A finished details session of the same user hands over its new credentials (written
    // into the file at once). The caller holds the session lock exclusively.
    void TakeCredentials(const std::string& userName, const std::string& passForm);

    // --- the last pushed-message id ---
    uint64_t LastId() const { return lastId_.load(); }
    // Takes it, logs "设置lastid:%u" and writes it into the file (saved when logged in). It only
    // rises: a smaller id than the one held changes nothing, whatever packet brought it.
    void SetLastId(uint64_t id);
    // The account's last id: the file's, or the history's (storedLastId) when that one is
    // further on.
    using StoredLastId = std::function<std::optional<uint64_t>(const std::string& userId)>;
    void LoadLastId(const std::string& id, const StoredLastId& storedLastId);

    // The service answered a login by name for another account: its file and its last id
    // (none until its files say one) replace the previous account's. The session thread.
    void SwitchAccount(const std::string& id, const StoredLastId& storedLastId);

    // --- the file ---
    // Loads data/users/<id>/user.cfg; false when the id cannot name a folder.
    bool LoadFile(const std::string& id);
    bool FileLoaded() const { return fileLoaded_; }
    // What the file remembers for an automatic login (none without a loaded file).
    std::optional<account::AccountPassword> StoredPassword() const;
    std::optional<std::string> StoredUserName() const;
    // After a successful login: the file of the account the service answered for, with the
    // credentials when they are new, and the account's settings read from it.
    void WriteAfterLogin(const Credentials& credentials);
    // Writes the file when the session is logged in and remembered.
    void SaveUserSettings();
    // Runs fn on the file under the settings lock.
    void WithUserConfig(const std::function<void(account::KIniFile&)>& fn);
    // Removes the account's folder when it holds nothing but ours (an account that is not
    // remembered); true when the folder went.
    bool RemoveFolder() const;

    // The id of the known account whose file names this user, or none.
    static std::optional<std::string> FindIdByUserName(const std::string& name);
    // The name now belongs to another account: the old account's file must not claim it.
    static void ClearUserNameOf(const std::string& oldId);

private:
    std::function<bool()> loggedIn_;
    bool remember_ = true;
    std::string userId_;
    std::string userName_;
    std::string passForm_;
    std::optional<std::string> plainPassword_;
    std::string currentPassForm_;
    std::string email_;
    std::string check_;
    std::atomic<uint64_t> lastId_;
    // The settings lock and what it guards.
    mutable std::recursive_mutex fileMutex_;
    account::KIniFile file_;
    std::atomic<bool> fileLoaded_{false};
    std::string fileUserId_;  // the account whose user.cfg file_ holds
    bool saveCredentials_ = false;
};

}  // namespace lintara::client
