// Page snapshots from outside (a file given to a tool, a page's own script output) through
// the snapshot loader, then a walk over everything the analysis reads from the tree.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dom/SnapshotDocument.h"

namespace {

// Walks every node in document order with no recursion or stack: step to the first child when
// there is one, otherwise climb parents until one has a next sibling, and stop once the climb runs
// out of parents.
void Visit(const lintara::dom::Document& doc) {
    size_t sum = doc.Url().size() + doc.Title().size();
    const lintara::dom::Node* n = doc.Root();
    while (n) {
        sum += n->NodeName().size() + n->Id().size() + n->ClassName().size() + n->Data().size() + n->Href().size();
        sum += static_cast<size_t>(n->OffsetLeft()) + n->UniqueId().size();
        sum += static_cast<size_t>(lintara::dom::FontSizeValue(n->ComputedFontSize()));
        if (const lintara::dom::Node* p = n->OffsetParent()) sum += p->NodeName().size();
        if (n->InlineVisibility()) ++sum;
        // Traps when a node names another document as its owner, or when ChildNodes disagrees with
        // FirstChild or Parent about the first child.
        if (&n->OwnerDocument() != &doc) __builtin_trap();
        const auto kids = n->ChildNodes();
        if (!kids.empty() && (kids.front()->Parent() != n || n->FirstChild() != kids.front())) __builtin_trap();
        if (const lintara::dom::Node* c = n->FirstChild()) { n = c; continue; }
        while (n && !n->NextSibling()) n = n->Parent();
        if (n) n = n->NextSibling();
    }
    sum += doc.ElementsByTagName(u"A").size();
    // The volatile store keeps the sum, and so every read above, from being dropped by the
    // optimizer.
    volatile size_t sink = sum;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string error;
    auto doc = lintara::dom::ParseSnapshot(std::string_view(reinterpret_cast<const char*>(data), size), &error);
    if (!doc) {
        // A refused snapshot must leave a non-empty error of a single line.
        if (error.empty() || error.find('\n') != std::string::npos) __builtin_trap();
        return 0;
    }
    Visit(*doc);
    return 0;
}
