/*
 * Compares and resets the per-account settings and the proxy settings of two KSettings objects.
 * Both comparisons treat an absent host or filter text as equal to an empty one, so only a real
 * change in content counts as a difference.
 */
#include "client/account/KSettings.h"

namespace lintara::account {
namespace {

bool SameHost(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    const bool aEmpty = !a || a->empty();
    const bool bEmpty = !b || b->empty();
    if (aEmpty || bEmpty) return aEmpty == bEmpty;
    return *a == *b;
}

bool SameText(const std::optional<std::u16string>& a, const std::optional<std::u16string>& b) {
    const bool aEmpty = !a || a->empty();
    const bool bEmpty = !b || b->empty();
    if (aEmpty || bEmpty) return aEmpty == bEmpty;
    return *a == *b;
}

}  // namespace

// filterWords is always rebuilt from the same text, so the two stay in step.
void KSettings::SetFilterText(std::u16string_view text) {
    filterText = std::u16string(text);
    filterWords = SplitWords(text);
}

void KSettings::ResetAccountFields() {
    disablePopup = disableIconBlink = disableChat = disableMsgSound = 0;
    filterWords.clear();
    // The text is left absent rather than empty, and SameText treats those two states as equal.
    filterText.reset();
    popupWait = kDefaultPopupWait;
}

bool KSettings::ProxyDiffers(const KSettings& other) const {
    return proxyType != other.proxyType || proxyPort != other.proxyPort ||
           !SameHost(proxyHost, other.proxyHost);
}

bool KSettings::AccountFieldsDiffer(const KSettings& other) const {
    return disablePopup != other.disablePopup || disableIconBlink != other.disableIconBlink ||
           disableChat != other.disableChat || disableMsgSound != other.disableMsgSound ||
           popupWait != other.popupWait || !SameText(filterText, other.filterText);
}

}  // namespace lintara::account
