/*
 * Helpers behind the settings record: the popup stay time is clamped, the filter text and its word
 * list are kept in step, the per-account fields are reset, and the proxy group and the account
 * group are compared separately, so each group can be checked for changes on its own.
 */
#include "client/core/account/KSettings.h"

namespace lintara::account {
namespace {

// None and empty both mean "not set".
template <typename Text>
bool SameSetText(const std::optional<Text>& a, const std::optional<Text>& b) {
    // An absent value and an empty one compare equal, so clearing a host or filter to empty is not
    // counted as a change.
    return a.value_or(Text()) == b.value_or(Text());
}

}  // namespace

// Takes int64_t so that a stored number too large for int32 still clamps to the maximum instead of
// wrapping; note that a value too small gives the default, not the minimum.
int32_t BoundPopupWait(int64_t seconds) {
    if (seconds < kMinPopupWait) return kDefaultPopupWait;
    if (seconds > kMaxPopupWait) return kMaxPopupWait;
    return static_cast<int32_t>(seconds);
}

// The stored wait is bounded first, so an out-of-range value never reaches the millisecond result.
int32_t KSettings::PopupStayMs() const { return BoundPopupWait(popupWait) * 1000; }

void KSettings::SetFilterText(std::u16string_view text) {
    filterText = std::u16string(text);
    // The text and the words are always set together. A text of blanks alone keeps filterText set
    // but gives no words, which means no filter.
    filterWords = SplitWords(text);
}

void KSettings::ResetAccountFields() {
    disablePopup = disableIconBlink = disableChat = disableMsgSound = 0;
    filterWords.clear();
    filterText.reset();
    // Only per-account fields are reset; the machine-wide proxy, upgrade and notify values stay as
    // they were.
    popupWait = kDefaultPopupWait;
}

bool KSettings::ProxyDiffers(const KSettings& other) const {
    return proxyType != other.proxyType || proxyPort != other.proxyPort ||
           !SameSetText(proxyHost, other.proxyHost);
}

bool KSettings::AccountFieldsDiffer(const KSettings& other) const {
    return disablePopup != other.disablePopup || disableIconBlink != other.disableIconBlink ||
           disableChat != other.disableChat || disableMsgSound != other.disableMsgSound ||
           popupWait != other.popupWait || !SameSetText(filterText, other.filterText);
}

}  // namespace lintara::account
