#pragma once
// The process-wide configuration: the machine-wide store on data/Wardex.cfg and the two
// settings records (current and last saved). One lock serialises every read and write of
// both, because the interface thread and the session threads use them at the same time.
// The lock is never held while the main session's document is written, so a session thread
// that holds the session lock may call in here without a deadlock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "client/core/account/ConfigKeys.h"
#include "client/core/account/KIniFile.h"
#include "client/core/account/KSettings.h"
#include "client/core/account/MainSessionSettings.h"
#include "client/core/account/ProxySetting.h"

namespace lintara::account {

class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path appConfigPath = kAppConfigPath);

    // Machine-wide store, section "Wardex". The file is loaded on the first call of either
    // (a missing or unreadable file gives an empty document).
    std::optional<std::string> GetAppValue(std::string_view key);
    // none is stored as the empty string. Nothing reaches the disk before SaveAppConfig.
    void SetAppValue(std::string_view key, std::optional<std::string_view> value);
    bool SaveAppConfig();

    // Copies of the records.
    KSettings Current() const;
    KSettings LastSaved() const;
    // Changes the current record under the lock (the settings dialog, the chat window's box).
    void UpdateCurrent(const std::function<void(KSettings&)>& change);

    // Reads "ProxyType", "Proxy", "Port", "AutoUpdate" and "NotifyStyle" into the current record
    // and copies it into the last-saved one.
    void LoadAppSettings();
    // Writes what differs between the records (proxy keys as a group), always saves
    // data/Wardex.cfg, hands changed account keys to the main session, then makes the
    // current record the last-saved one.
    void SaveSettings();
    // SaveSettings, then hands the proxy choice to the process-wide proxy setting, and returns
    // what it handed over.
    ProxyChoice ApplyProxy();
    // At every login: resets the account fields of both records and reads them from the
    // account's document.
    void LoadAccountSettings(const KIniFile& account);

    // Called after the current record changed (the settings dialog, the chat window's box, a
    // login reading its account's values), on the thread that changed it and without the store's
    // lock held: windows showing a value post themselves a refresh. Returns the id to remove it.
    using ChangeListener = std::function<void()>;
    int AddChangeListener(ChangeListener listener);
    void RemoveChangeListener(int id);

    // The main session's account document, or none. Shared so a target being replaced while
    // SaveSettings runs stays alive until that call ends.
    void SetMainSessionTarget(std::shared_ptr<MainSessionSettingsTarget> target);

private:
    void EnsureAppLoadedLocked();
    void ReadAppSettings();
    void NotifyChanged();

    mutable std::mutex mutex_;
    KIniFile app_;
    bool appLoaded_ = false;
    std::filesystem::path appConfigPath_;
    KSettings current_;
    KSettings lastSaved_;
    std::shared_ptr<MainSessionSettingsTarget> target_;
    std::map<int, ChangeListener> listeners_;
    int nextListener_ = 0;
};

// The one store of the process (working folder relative: data/Wardex.cfg).
SettingsStore& AppSettings();

// The operations under their usual names, on the process-wide store.
void LoadAppSettings();
void SaveSettings();
ProxyChoice ApplyProxy();

// Sets a key of the account section in a session's document (saved by that session).
void SetAccountValue(KIniFile& account, std::string_view key, std::string_view value);

// "lastId": the newest pushed message already received. None when absent or not a number.
std::optional<uint64_t> StoredLastId(const KIniFile& account);
// Stores id only when it is larger than the stored one or none is stored, so a late or
// repeated answer never moves it back. True when stored (the caller then saves).
bool StoreLastId(KIniFile& account, uint64_t id);

}  // namespace lintara::account
