#pragma once
// The element tree that page analysis reads: exactly the operations the finder, the path
// description and the text extraction need, so they can run over any tree that offers them
// (a page snapshot here, a live page binding elsewhere).
//
// Nodes are owned by their document. Code that keeps a node beyond the current call holds a
// NodeRef, which keeps the whole document alive (one reference per holder).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lintara::dom {

enum class NodeType { Element, Text, Document, Comment, Other };

class Document;
class Node;
using NodeRef = std::shared_ptr<const Node>;

class Node {
public:
    virtual ~Node() = default;

    virtual NodeType Type() const = 0;
    bool IsElement() const { return Type() == NodeType::Element; }
    bool IsText() const { return Type() == NodeType::Text; }

    // Upper-case tag name for HTML elements, "#document", "#text", "#comment".
    virtual std::u16string_view NodeName() const = 0;

    virtual const Node* Parent() const = 0;
    virtual const Node* FirstChild() const = 0;
    virtual const Node* NextSibling() const = 0;
    virtual const Node* PreviousSibling() const = 0;
    virtual std::span<const Node* const> ChildNodes() const = 0;

    // Element view; non-elements give empty texts, zero offsets and no offset parent.
    virtual std::u16string_view Id() const = 0;
    virtual std::u16string_view ClassName() const = 0;
    virtual int32_t OffsetLeft() const = 0;
    virtual int32_t OffsetTop() const = 0;
    virtual int32_t OffsetWidth() const = 0;
    virtual int32_t OffsetHeight() const = 0;
    virtual const Node* OffsetParent() const = 0;
    // Distinct for every element of a page and stable while the page lives; none for
    // non-elements.
    virtual std::optional<int32_t> UniqueNumber() const = 0;
    // Text form of the unique number; empty for non-elements.
    virtual std::u16string UniqueId() const = 0;
    // Descendants (not the node itself) whose tag name matches without regard to ASCII case,
    // in document order.
    virtual std::vector<const Node*> ElementsByTagName(std::u16string_view tag) const = 0;

    // Computed style. An element without computed style has left its document.
    virtual bool HasComputedStyle() const = 0;
    virtual std::u16string_view ComputedDisplay() const = 0;
    virtual std::u16string_view ComputedVisibility() const = 0;
    virtual std::u16string_view ComputedFontSize() const = 0;
    // Inline style.visibility: none when the element's own style does not set it.
    virtual std::optional<std::u16string_view> InlineVisibility() const = 0;
    // Inline style.border as the page had it (for outlines that are put back later).
    virtual std::u16string_view InlineBorder() const = 0;
    // A form input of type hidden.
    virtual bool IsHiddenInput() const = 0;

    // Character data of text and comment nodes.
    virtual std::u16string_view Data() const = 0;
    // Resolved href of a link element; empty otherwise.
    virtual std::u16string_view Href() const = 0;

    virtual const Document& OwnerDocument() const = 0;
};

class Document {
public:
    virtual ~Document() = default;
    // The "#document" node at the root of the tree.
    virtual const Node* Root() const = 0;
    virtual std::u16string_view Url() const = 0;
    virtual std::u16string_view Title() const = 0;
    virtual std::vector<const Node*> ElementsByTagName(std::u16string_view tag) const = 0;
    // A counted reference to one of this document's nodes; keeps the document alive.
    virtual NodeRef Share(const Node* node) const = 0;
};

// Leading decimal integer of a computed font size such as "12pt"; 0 when there is none.
int FontSizeValue(std::u16string_view fontSize);

// Equality of node names. Trees that keep each name once (the snapshot) share the text of
// equal names, which this notices first; others compare the text.
inline bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    if (a.data() == b.data() || a.empty()) return true;
    return a[0] == b[0] && a == b;
}

// ASCII case-insensitive equality, the way tag names and style keywords compare.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace lintara::dom
