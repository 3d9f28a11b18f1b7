#pragma once
// The wording of a notification pop-up: the dispatch says what arrived (client::PopupRequest),
// this composes the caption, the subtitle and the block of links the pop-up page shows, with
// the texts and element ids of MessageTexts.h. Qt-free.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "client/core/service/DisplayInterfaces.h"

namespace lintara::watches {

struct PopupPage {
    std::u16string caption;
    std::u16string text;     // HTML: the subtitle (a system message: its title)
    std::u16string details;  // HTML: the links (a system message: its content)
    uint64_t watchId = 0;
    int stayMs = 0;
    // (title, link) of the items shown, in order: the pop-up's share text is made of them.
    std::vector<std::pair<std::u16string, std::u16string>> items;
};

PopupPage ComposePopup(const client::PopupRequest& request);

}  // namespace lintara::watches
