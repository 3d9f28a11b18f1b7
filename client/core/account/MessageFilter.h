#pragma once
// The message filter: a pushed message goes into the notification pop-up only when its
// title or its URL holds one of the user's words. Every message is still stored.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lintara::account {

// The words of a filter text; empty means "no filter".
using FilterWords = std::vector<std::u16string>;

// Splits at U+0020 only (tabs and ideographic spaces belong to words). Runs of blanks give
// no empty words; a text of blanks alone gives no filter.
FilterWords SplitWords(std::u16string_view text);

// True when there is no filter, or when a word occurs in the title or the URL (ignoring
// case). With a filter set, a message without a title or without a URL never passes.
bool ContainsAnyWord(const FilterWords& words, std::optional<std::u16string_view> title,
                     std::optional<std::u16string_view> url);

}  // namespace lintara::account
