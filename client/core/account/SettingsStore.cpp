/*
 * Holds the machine-wide configuration document and two KSettings records, current and last saved,
 * behind one mutex. The document loads lazily on first use. LoadAppSettings and
 * LoadAccountSettings fill both records, UpdateCurrent edits only the current one, and
 * SaveSettings writes the differences between them before copying current into last saved. Account
 * keys reach the main session target only after the mutex is released. Change listeners are copied
 * under the mutex and called outside it.
 */
#include "client/core/account/SettingsStore.h"

#include <climits>
#include <utility>
#include <vector>

#include "common/text/TextUtil.h"
#include "common/text/Utf.h"

namespace lintara::account {
namespace {

// "%d" numbers as the files hold them; text that is no number reads as 0, as atoi does.
int32_t ReadInt(std::string_view text) {
    // Values outside the int32 range are clamped to its ends instead of wrapping.
    long long n = text::AtoiPrefix(text);
    if (n < INT32_MIN) return INT32_MIN;
    if (n > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(n);
}

std::string IntText(int32_t n) { return text::Format("%d", n); }

// The account keys whose values differ between two records, with the values to write.
std::vector<std::pair<const char*, std::string>> ChangedAccountKeys(const KSettings& now,
                                                                    const KSettings& before) {
    std::vector<std::pair<const char*, std::string>> keys;
    // Each differing field is written with the current record's value; equal fields add nothing.
    auto flag = [&](const char* key, int32_t a, int32_t b) {
        if (a != b) keys.emplace_back(key, IntText(a));
    };
    flag(kKeyDisablePopup, now.disablePopup, before.disablePopup);
    flag(kKeyDisableIconBlink, now.disableIconBlink, before.disableIconBlink);
    flag(kKeyDisableChat, now.disableChat, before.disableChat);
    flag(kKeyDisableMsgSound, now.disableMsgSound, before.disableMsgSound);
    flag(kKeyPoputWait, now.popupWait, before.popupWait);
    // An absent filter and an empty one compare equal, so switching between them writes no key.
    const std::u16string nowText = now.filterText.value_or(u"");
    if (nowText != before.filterText.value_or(u""))
        keys.emplace_back(kKeyContainedText, text::Utf16ToUtf8(nowText));
    return keys;
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path appConfigPath)
    : appConfigPath_(std::move(appConfigPath)) {}

// Callers hold mutex_. The flag is set even when loading fails, so the file is read at most once
// per store.
void SettingsStore::EnsureAppLoadedLocked() {
    if (appLoaded_) return;
    app_.Load(appConfigPath_);
    appLoaded_ = true;
}

std::optional<std::string> SettingsStore::GetAppValue(std::string_view key) {
    std::lock_guard lock(mutex_);
    EnsureAppLoadedLocked();
    return app_.GetValue(kAppSection, key);
}

void SettingsStore::SetAppValue(std::string_view key, std::optional<std::string_view> value) {
    std::lock_guard lock(mutex_);
    EnsureAppLoadedLocked();
    app_.SetValue(kAppSection, key, value.value_or(""));
}

bool SettingsStore::SaveAppConfig() {
    std::lock_guard lock(mutex_);
    EnsureAppLoadedLocked();
    return app_.Save();
}

KSettings SettingsStore::Current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

KSettings SettingsStore::LastSaved() const {
    std::lock_guard lock(mutex_);
    return lastSaved_;
}

// change runs while mutex_ is held, so it must not call back into the store; listeners run only
// after the lock is released.
void SettingsStore::UpdateCurrent(const std::function<void(KSettings&)>& change) {
    {
        std::lock_guard lock(mutex_);
        change(current_);
    }
    NotifyChanged();
}

int SettingsStore::AddChangeListener(ChangeListener listener) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and grow by one with each add.
    listeners_.emplace(++nextListener_, std::move(listener));
    return nextListener_;
}

void SettingsStore::RemoveChangeListener(int id) {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
}

// The snapshot lets a listener add or remove listeners, or read the records, without deadlocking;
// a listener removed meanwhile may still run once in this round.
void SettingsStore::NotifyChanged() {
    std::vector<ChangeListener> listeners;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, listener] : listeners_) listeners.push_back(listener);
    }
    for (const ChangeListener& listener : listeners) listener();
}

void SettingsStore::LoadAppSettings() {
    ReadAppSettings();
    NotifyChanged();
}

// Missing numeric keys read as 0, while a missing AutoUpdate keeps the current value. Copying into
// lastSaved_ means an immediate SaveSettings writes none of these keys.
void SettingsStore::ReadAppSettings() {
    std::lock_guard lock(mutex_);
    EnsureAppLoadedLocked();
    auto number = [&](const char* key) {
        auto value = app_.GetSetValue(kAppSection, key);
        return value ? ReadInt(*value) : 0;
    };
    current_.proxyType = number(kKeyProxyType);
    current_.proxyHost = app_.GetSetValue(kAppSection, kKeyProxy);
    current_.proxyPort = number(kKeyPort);
    if (auto autoUpdate = app_.GetSetValue(kAppSection, kKeyAutoUpdate))
        current_.autoUpgrade = ReadInt(*autoUpdate);
    current_.notifyStyle = number(kKeyNotifyStyle);
    lastSaved_ = current_;
}

// The locked step covers the app document and the record comparison; the account keys are gathered
// there and written after the lock is dropped.
void SettingsStore::SaveSettings() {
    std::vector<std::pair<const char*, std::string>> accountKeys;
    std::shared_ptr<MainSessionSettingsTarget> target;
    {
        std::lock_guard lock(mutex_);
        EnsureAppLoadedLocked();
        // The three proxy keys describe one choice, so they are written together.
        if (current_.ProxyDiffers(lastSaved_)) {
            app_.SetValue(kAppSection, kKeyProxyType, IntText(current_.proxyType));
            app_.SetValue(kAppSection, kKeyProxy, current_.proxyHost.value_or(""));
            app_.SetValue(kAppSection, kKeyPort, IntText(current_.proxyPort));
        }
        if (current_.autoUpgrade != lastSaved_.autoUpgrade)
            app_.SetValue(kAppSection, kKeyAutoUpdate, IntText(current_.autoUpgrade));
        if (current_.notifyStyle != lastSaved_.notifyStyle)
            app_.SetValue(kAppSection, kKeyNotifyStyle, IntText(current_.notifyStyle));
        // A failed save loses nothing in memory; the next save writes the values again.
        app_.Save();
        // Keys and target are taken in the same locked step as the comparison; with no target set,
        // nothing below is written.
        if (current_.AccountFieldsDiffer(lastSaved_)) {
            accountKeys = ChangedAccountKeys(current_, lastSaved_);
            target = target_;
        }
        lastSaved_ = current_;
    }
    // Outside our lock: the target takes the session lock, and a session thread holding that
    // lock may be waiting for ours.
    if (target && !accountKeys.empty()) {
        target->WithMainSessionAccount([&](KIniFile& account) {
            for (const auto& [key, value] : accountKeys) SetAccountValue(account, key, value);
        });
    }
}

ProxyChoice SettingsStore::ApplyProxy() {
    // Saving first means the proxy keys in the file match the choice handed over.
    SaveSettings();
    const KSettings settings = Current();
    // Stays default-constructed for any type other than system or custom, and for custom with no
    // host or an empty one.
    ProxyChoice choice;
    switch (settings.proxyType) {
    case kProxySystem:
        // Asked per address: a PAC file or the desktop's exceptions may send each its own way.
        choice = ProxyChoice::Desktop();
        break;
    case kProxyCustom:
        if (settings.proxyHost && !settings.proxyHost->empty())
            choice = ProxyChoice::Fixed({*settings.proxyHost, settings.proxyPort});
        break;
    default:
        break;
    }
    SetProxyChoice(choice);
    return choice;
}

void SettingsStore::LoadAccountSettings(const KIniFile& account) {
    // Starting from a default KSettings means a key missing from the account document resets that
    // field to its default rather than keeping the previous account's value.
    KSettings read;
    for (auto [key, field] : {std::pair{kKeyDisablePopup, &KSettings::disablePopup},
                              std::pair{kKeyDisableIconBlink, &KSettings::disableIconBlink},
                              std::pair{kKeyDisableChat, &KSettings::disableChat},
                              std::pair{kKeyDisableMsgSound, &KSettings::disableMsgSound}}) {
        if (auto value = account.GetSetValue(kAccountSection, key)) read.*field = ReadInt(*value);
    }
    if (auto value = account.GetSetValue(kAccountSection, kKeyPoputWait))
        read.popupWait = BoundPopupWait(text::AtoiPrefix(*value));
    if (auto value = account.GetValue(kAccountSection, kKeyContainedText))
        read.SetFilterText(text::Utf8ToUtf16(*value));

    {
        std::lock_guard lock(mutex_);
        // Writing both records keeps freshly read account values from counting as unsaved changes
        // at the next SaveSettings.
        for (KSettings* record : {&current_, &lastSaved_}) {
            record->disablePopup = read.disablePopup;
            record->disableIconBlink = read.disableIconBlink;
            record->disableChat = read.disableChat;
            record->disableMsgSound = read.disableMsgSound;
            record->popupWait = read.popupWait;
            record->filterText = read.filterText;
            record->filterWords = read.filterWords;
        }
    }
    NotifyChanged();
}

void SettingsStore::SetMainSessionTarget(std::shared_ptr<MainSessionSettingsTarget> target) {
    std::lock_guard lock(mutex_);
    target_ = std::move(target);
}

SettingsStore& AppSettings() {
    // A function-local static, built on the first call with the default path; its initialisation
    // is thread-safe by the language rules.
    static SettingsStore store;
    return store;
}

void LoadAppSettings() { AppSettings().LoadAppSettings(); }
void SaveSettings() { AppSettings().SaveSettings(); }
ProxyChoice ApplyProxy() { return AppSettings().ApplyProxy(); }

void SetAccountValue(KIniFile& account, std::string_view key, std::string_view value) {
    account.SetValue(kAccountSection, key, value);
}

std::optional<uint64_t> StoredLastId(const KIniFile& account) {
    auto value = account.GetSetValue(kAccountSection, kKeyLastId);
    // A stored value that does not parse gives none, so StoreLastId then overwrites it.
    return value ? text::ParseUint64(*value) : std::nullopt;
}

bool StoreLastId(KIniFile& account, uint64_t id) {
    auto stored = StoredLastId(account);
    // An equal id is refused too: with 100 stored, 100 returns false and 101 is stored.
    if (stored && id <= *stored) return false;
    account.SetValue(kAccountSection, kKeyLastId, std::to_string(id));
    return true;
}

}  // namespace lintara::account
