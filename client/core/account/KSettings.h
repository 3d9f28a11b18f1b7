#pragma once
// The settings record. The client holds two: the current one and the one last loaded or
// saved; SaveSettings writes a value only where the two differ.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/core/account/ConfigKeys.h"
#include "client/core/account/MessageFilter.h"

namespace lintara::account {

// A stored stay time as the client uses it: below the minimum the default, above the maximum
// the maximum.
int32_t BoundPopupWait(int64_t seconds);

struct KSettings {
    // Machine-wide, read once at start from data/Wardex.cfg.
    int32_t proxyType = kProxyDirect;
    std::optional<std::string> proxyHost;  // none: not set
    int32_t proxyPort = 0;
    int32_t autoUpgrade = 0;
    int32_t notifyStyle = kNotifyAuto;

    // Per account, reset and read from user.cfg at every login.
    int32_t disablePopup = 0;
    int32_t disableIconBlink = 0;
    int32_t disableChat = 0;
    int32_t disableMsgSound = 0;
    FilterWords filterWords;                 // empty: no filter
    std::optional<std::u16string> filterText;  // as the user typed it; none: no filter
    int32_t popupWait = kDefaultPopupWait;

    // The pop-up's stay in milliseconds.
    int32_t PopupStayMs() const;

    // Sets the filter text and the word list made from it.
    void SetFilterText(std::u16string_view text);
    // Back to the account defaults (flags 0, no filter, stay time 30).
    void ResetAccountFields();

    bool ProxyDiffers(const KSettings& other) const;
    bool AccountFieldsDiffer(const KSettings& other) const;
};

}  // namespace lintara::account
