/*
 * Chooses the context-menu command for a right-click. Clicks off a link and local or unaddressed
 * pages get the scan entry. Otherwise a test-mode group search on the link decides between
 * watching the group and the scan. ElementByNumber finds an element by its unique number.
 */
#include "extension/browser/MenuEntry.h"

#include "common/analysis/KLinkFinder.h"
#include "extension/browser/NuboConstants.h"

namespace lintara::browser {
namespace {

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && dom::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool IsLocalDocument(std::u16string_view url) {
    // The size check guards url[1]. For example, "C:/a.htm" matches on its second character ':'.
    return url.empty() || (url.size() > 1 && url[1] == u':') || StartsWithNoCase(url, u"file:/") ||
           StartsWithNoCase(url, u"mhtml:");
}

const dom::Node* ElementByNumber(const dom::Document& document, int32_t number) {
    const dom::Node* n = document.Root();
    // A pre-order walk without recursion: it descends to the first child, otherwise it climbs
    // until a node has a next sibling. Climbing past the root leaves n null and ends the loop.
    while (n) {
        if (n->IsElement() && n->UniqueNumber() == number) return n;
        if (const dom::Node* c = n->FirstChild()) {
            n = c;
            continue;
        }
        while (n && !n->NextSibling()) n = n->Parent();
        if (n) n = n->NextSibling();
    }
    return nullptr;
}

int ChooseMenuEntry(std::u16string_view url, const dom::Node* link) {
    if (!link || IsLocalDocument(url)) return kCmdShowAvailables;
    // A new finder: the test must not disturb the owner's found links.
    analysis::KLinkFinder finder;
    analysis::KFoundLinkList none;
    // A true result from the test means no group was found, so only the scan entry is offered.
    const bool noGroup = finder.FindGroup(link, none, analysis::FindMode::Test, analysis::kItemMethod);
    return noGroup ? kCmdShowAvailables : kCmdWatchLinks;
}

}  // namespace lintara::browser
