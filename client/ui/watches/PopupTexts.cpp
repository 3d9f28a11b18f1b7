#include "client/ui/watches/PopupTexts.h"

#include "client/ui/watches/MessageTexts.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"

namespace lintara::watches {

using client::PopupRequest;
using text::Format;
using text::HtmlEscape;
using text::Utf8ToUtf16;

namespace {

// The titles, links and names come from watched pages: they enter the pop-up's HTML as text,
// so none of them can add an element (an "open_link" of its own) or hide the line.

std::string LinksHead(const PopupRequest& request) {
    const int count = static_cast<int>(request.items.size());
    if (request.watchName)
        return Format(kPopupHead, kLinkOpenLink, HtmlEscape(*request.watchName).c_str(), request.kind.c_str(), count);
    return Format(kPopupHeadUnknown, request.kind.c_str(), count);
}

// A link enters the line's href without quotes (the line's own wording): a space or a control
// character in it would end the value and start an attribute of the page's choosing, so those
// are percent-encoded (the address stays the same) before the text is escaped.
std::string UnquotedHref(std::string_view url) {
    std::string encoded;
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7F)
            encoded += Format("%%%02X", c);
        else
            encoded += static_cast<char>(c);
    }
    return HtmlEscape(encoded);
}

std::string LinkLines(const PopupRequest& request) {
    std::string lines;
    int count = 0;
    for (const PopupRequest::Item& item : request.items) {
        if (count++ == kMaxPopupLines) break;
        lines += Format(kPopupLine, UnquotedHref(item.url).c_str(), HtmlEscape(item.title).c_str());
    }
    return lines;
}

std::string SummaryText(const PopupRequest& request) {
    std::string lines;
    for (const PopupRequest::WatchCount& w : request.watches)
        lines += Format(kSummaryLine, HtmlEscape(w.address).c_str(), HtmlEscape(w.name).c_str(), w.count);
    return Format(kSummaryHead, static_cast<int>(request.watches.size()), request.kind.c_str(), request.total) +
           lines;
}

}  // namespace

PopupPage ComposePopup(const PopupRequest& request) {
    PopupPage page;
    page.caption = Utf8ToUtf16(Format(kPopupCaption, request.kind.c_str()));
    page.watchId = request.watchId;
    page.stayMs = request.stayMs;
    switch (request.form) {
    case PopupRequest::Form::kLinks:
        page.text = Utf8ToUtf16(LinksHead(request));
        page.details = Utf8ToUtf16(LinkLines(request));
        break;
    case PopupRequest::Form::kContent:
        if (!request.items.empty()) {
            page.text = Utf8ToUtf16(request.items.front().title);
            page.details = Utf8ToUtf16(request.items.front().content);
        }
        break;
    case PopupRequest::Form::kSummary:
        page.text = Utf8ToUtf16(SummaryText(request));
        return page;  // a summary offers no share text
    }
    for (const PopupRequest::Item& item : request.items)
        page.items.emplace_back(Utf8ToUtf16(item.title), Utf8ToUtf16(item.url));
    return page;
}

}  // namespace lintara::watches
