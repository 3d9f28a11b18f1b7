#pragma once
// The settings dialog (resource 134): how the client reaches the service (direct, the
// desktop's proxy, or a proxy of its own), the message filter, the notification switches, the
// pop-up's stay time, where messages show (our addition: the sliding pop-up or the desktop's
// notification service, by default as the session allows) and automatic start. It edits the current settings record, saves it with
// ApplyProxy (the next request, and the page engine, already use a changed proxy) and sets
// autostart.

#include <QCheckBox>
#include <QRadioButton>

#include <filesystem>

#include "client/core/account/SettingsStore.h"
#include "client/ui/account/AccountWindows.h"
#include "platform/registry/Registry.h"

namespace lintara::account {

class CDlgSysConfig : public AccountDialog {
public:
    // program: the program file autostart starts.
    CDlgSysConfig(SettingsStore& store, registry::Registry& reg, std::filesystem::path program,
                  std::filesystem::path autostartDir, QWidget* parent);
    void OnInitDialog() override;
    void OnConfirm();
    bool AutostartAtOpening() const { return autostartAtOpening_; }

private:
    void ApplyProxyFieldRule();
    int ProxyTypeChosen() const;

    SettingsStore& store_;
    registry::Registry& reg_;
    std::filesystem::path program_;
    std::filesystem::path autostartDir_;
    bool autostartAtOpening_ = false;
};

}  // namespace lintara::account
