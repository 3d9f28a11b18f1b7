/*
 * Turns the user's filter text into words and decides whether a message's title or URL holds any
 * of them, ignoring case.
 */
#include "client/core/account/MessageFilter.h"

#include "common/text/TextUtil.h"

namespace lintara::account {

// Splits at single spaces; for example, "  ab  c " gives {"ab", "c"}.
FilterWords SplitWords(std::u16string_view text) {
    FilterWords words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == u' ') ++i;
        size_t start = i;
        while (i < text.size() && text[i] != u' ') ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

bool ContainsAnyWord(const FilterWords& words, std::optional<std::u16string_view> title,
                     std::optional<std::u16string_view> url) {
    // With no words, every message passes, even one that has no title or no URL.
    if (words.empty()) return true;
    if (!title || !url) return false;
    const std::u16string lowTitle = text::Lower(*title);
    const std::u16string lowUrl = text::Lower(*url);
    for (const auto& word : words) {
        // An empty word would be found at position 0 of any text and pass every message, so it is
        // skipped.
        if (word.empty()) continue;
        const std::u16string lowWord = text::Lower(word);
        if (lowTitle.find(lowWord) != std::u16string::npos ||
            lowUrl.find(lowWord) != std::u16string::npos)
            return true;
    }
    return false;
}

}  // namespace lintara::account
