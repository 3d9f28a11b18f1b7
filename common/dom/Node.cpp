/*
 * Parses the leading integer of a computed font size and compares names without regard to ASCII
 * case, reading UTF-16 views in place without building new strings.
 */
#include "common/dom/Node.h"

namespace lintara::dom {

int FontSizeValue(std::u16string_view fontSize) {
    size_t i = 0;
    while (i < fontSize.size() && (fontSize[i] == u' ' || fontSize[i] == u'\t')) ++i;
    long long value = 0;
    bool any = false;
    for (; i < fontSize.size() && fontSize[i] >= u'0' && fontSize[i] <= u'9'; ++i) {
        any = true;
        // Once value reaches 100000000, further digits are read but dropped, so the result fits an
        // int; "1234567890px" gives 123456789.
        if (value < 100000000) value = value * 10 + (fontSize[i] - u'0');
    }
    return any ? static_cast<int>(value) : 0;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        // Only a to z are folded to upper case by subtracting 32; every other character, non-ASCII
        // letters included, must match exactly.
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return false;
    }
    return true;
}

}  // namespace lintara::dom
