#pragma once
// Which entry the page's context menu offers for a clicked link, decided on a page snapshot:
// "关注这些链接" when the link belongs to a group, "提示可关注链接" otherwise and on local
// pages. The extension object and the browsers' native host decide alike. Qt-free.

#include <cstdint>
#include <string_view>

#include "common/dom/Node.h"

namespace lintara::browser {

// A local file (a drive letter or "file:/"), an archived page ("mhtml:") or no address at all:
// such pages only offer the scan.
bool IsLocalDocument(std::u16string_view url);

// The element that carries this unique number, or null.
const dom::Node* ElementByNumber(const dom::Document& document, int32_t number);

// kCmdWatchLinks or kCmdShowAvailables for a right-click on `link` (null: not on a link) in
// a document whose address is `url`.
int ChooseMenuEntry(std::u16string_view url, const dom::Node* link);

}  // namespace lintara::browser
