/*
 * Extracts the visible text of an element subtree. getText walks the children and decides
 * visibility once per parent through NodeVisible and IsVisible. It collapses white-space runs with
 * NormaliseText unless the text sits directly in a PRE, and joins the pieces with AppendJoined so
 * that a space or CRLF is not doubled where two pieces meet.
 */
#include "common/pagetext/PageText.h"

namespace lintara::pagetext {

bool IsWhiteSpace(char16_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x1680: case 0x2028: case 0x2029: case 0x205F: case 0x3000:
        return true;
    default:
        // The typographic spaces except the figure space, which does not break.
        return c >= 0x2000 && c <= 0x200A && c != 0x2007;
    }
}

std::u16string NormaliseText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    // Starting as if after white space drops leading white space, so "  a  b" becomes "a b".
    bool previousWhite = true;
    char16_t previous = u'a';
    bool lineFeedKept = false;
    for (char16_t c : text) {
        const bool white = IsWhiteSpace(c);
        if (!white || !previousWhite) {
            out.push_back(c);
            lineFeedKept = false;
        } else if (c == u'\n' && previous == u'\r' && !lineFeedKept) {
            out.push_back(c);
            lineFeedKept = true;
        }
        previousWhite = white;
        previous = c;
    }
    return out;
}

void AppendJoined(std::u16string& accumulator, std::u16string_view text) {
    if (!accumulator.empty() && !text.empty()) {
        const bool accEndsCrLf = accumulator.size() >= 2 &&
                                 accumulator[accumulator.size() - 2] == u'\r' && accumulator.back() == u'\n';
        // When both the end of the accumulator and the start of the text are CRLF, the text's CRLF
        // is dropped.
        if (accEndsCrLf && text.size() >= 2 && text[0] == u'\r' && text[1] == u'\n') {
            accumulator.append(text.substr(2));
            return;
        }
        const char16_t last = accumulator.back();
        // A white-space end meeting a white-space start drops one character, so "a " plus " b"
        // gives "a b". The check reads the accumulator's first character, so an accumulator that
        // begins with CR keeps both.
        if (IsWhiteSpace(last) && last != u'\n' && IsWhiteSpace(text[0]) && accumulator[0] != u'\r') {
            accumulator.append(text.substr(1));
            return;
        }
    }
    accumulator.append(text);
}

// Returns 0 for a hidden input, or when the element or any element ancestor has display none. The
// second walk climbs until some element is hidden, has no computed style, or sets visibility
// inline; an inline setting ends the walk as visible.
int IsVisible(const dom::Node& element) {
    if (element.IsHiddenInput()) return 0;
    for (const dom::Node* e = &element; e && e->IsElement(); e = e->Parent())
        if (e->HasComputedStyle() && dom::EqualsNoCase(e->ComputedDisplay(), u"none")) return 0;
    for (const dom::Node* e = &element; e && e->IsElement(); e = e->Parent()) {
        // Without computed style the element has left its document; it is not shown.
        if (!e->HasComputedStyle()) return 0;
        if (dom::EqualsNoCase(e->ComputedVisibility(), u"hidden")) return 0;
        if (e->InlineVisibility()) return 1;
    }
    return 1;
}

int NodeVisible(const dom::Node* node) {
    for (const dom::Node* n = node; n; n = n->Parent())
        if (n->IsElement()) return IsVisible(*n);
    return 0;
}

int getText(std::u16string& accumulator, const dom::Node* node, int preserve) {
    // Separate result codes tell a null node and a text or comment node apart from a walked
    // element; an element without children adds nothing.
    if (!node) return kTextNoChildList;
    if (node->IsText() || node->Type() == dom::NodeType::Comment) return kTextNoChildren;
    const auto children = node->ChildNodes();
    if (children.empty()) return kTextOk;
    // Visibility is decided once for this node and applies to all its direct text children;
    // element children are judged again in their own calls.
    const bool visible = NodeVisible(node) != 0;
    for (const dom::Node* child : children) {
        if (child->IsText() && visible) {
            std::u16string data(child->Data());
            for (char16_t& c : data)
                if (c == 0x00A0) c = u' ';
            if (preserve) AppendJoined(accumulator, data);
            else AppendJoined(accumulator, NormaliseText(data));
        } else {
            // Only an element named exactly "PRE" switches preservation on, and each call decides
            // afresh, so text inside a SPAN within a PRE is normalised again.
            getText(accumulator, child, child->NodeName() == u"PRE" ? 1 : 0);
        }
    }
    return kTextOk;
}

}  // namespace lintara::pagetext
