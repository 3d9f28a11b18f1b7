/*
 * Turns a link group found by KLinkFinder into the fields of a watch description and packs them.
 * DescribeWatch drives the rest: it finds the group and builds the root-to-element path text with
 * BuildPathContent and StepDescriptor. It then samples three links for their text and, through
 * LinkFlags and TagOrderDescriptor, for features that are kept only when all three agree, and
 * sizes the container with ContainerIsBig. The fields are kept as ordered name-value pairs that
 * PathPacket and AdditionPacket write with KStrPacker, and the lookups at the end map between link
 * elements and their document-order index.
 */
#include "common/analysis/WatchDescription.h"

#include <algorithm>

#include "common/packets/KStrPacker.h"
#include "common/pagetext/PageText.h"
#include "common/text/TextUtil.h"
#include "common/text/Utf.h"

namespace lintara::analysis {
namespace {

using text::Utf16ToUtf8;

// ASCII-only case-insensitive prefix test; false when text is shorter than prefix.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    return text::AsciiLower(text.substr(0, prefix.size())) == text::AsciiLower(prefix);
}

// "name/id/class/" of a node; non-elements have neither id nor class.
std::string NamePart(const dom::Node* node) {
    std::string s = Utf16ToUtf8(node->NodeName());
    s += '/';
    if (node->IsElement()) s += Utf16ToUtf8(node->Id());
    s += '/';
    if (node->IsElement()) s += Utf16ToUtf8(node->ClassName());
    s += '/';
    return s;
}

// Text gives "sameId/sameClass/visible/all", the four counts that end every step.
struct Counts {
    int sameId = 0, sameClass = 0, visible = 0, all = 0;
    std::string Text() const { return text::Format("%d/%d/%d/%d", sameId, sameClass, visible, all); }
};

// Counts one visible element that precedes the target.
void CountVisible(Counts& c, const dom::Node* target, const dom::Node* other) {
    ++c.visible;
    // sameId and sameClass only count when the target's own id or class is non-empty, so two
    // elements without an id never match.
    if (target->IsElement() && other->IsElement()) {
        if (!target->Id().empty() && target->Id() == other->Id()) ++c.sameId;
        if (!target->ClassName().empty() && target->ClassName() == other->ClassName()) ++c.sameClass;
    }
}

// A packet value with ";" or a zero byte would end its field early in the plain form, so
// such a value travels with its length (which every reader of the packet understands).
void AddPlain(KStrPacker& packer, const std::string& name, const std::string& value) {
    if (value.find(';') != std::string::npos || value.find('\0') != std::string::npos)
        packer.AddBytes(name.c_str(), value);
    else
        packer.AddField(name.c_str(), value.c_str(), 0, 1);
}

}  // namespace

// Example: an LI of class item after siblings LI of class item (visible), LI (hidden) and LI of
// class other (visible) gives "LI//item/0/1/2/3"; all counts every same-name sibling, the other
// counts only visible ones. Names are compared exactly here.
std::string StepDescriptor(const KLinkFinder& finder, const dom::Node* node) {
    std::string s = NamePart(node);
    Counts c;
    for (const dom::Node* sib = node->PreviousSibling(); sib; sib = sib->PreviousSibling()) {
        if (sib->NodeName() != node->NodeName()) continue;
        if (finder.Visible(sib)) CountVisible(c, node, sib);
        ++c.all;
    }
    return s + c.Text();
}

PathContent BuildPathContent(const KLinkFinder& finder, int method, const dom::Node* firstLink,
                             const dom::Node* container) {
    std::vector<std::string> kept;  // bottom up
    bool bodySeen = false, baseMark = false;
    const dom::Node* top = nullptr;
    // The container method starts from the container, every other method from the first link; the
    // walk runs to the root, and the last node seen becomes top.
    for (const dom::Node* n = method == kContainerMethod ? container : firstLink; n; n = n->Parent()) {
        top = n;
        std::string d = StepDescriptor(finder, n);
        // Everything up to and including BODY is kept. Only above BODY is a BASE ancestor dropped,
        // together with its wrappers up to HTML or #document, and that HTML or #document is kept.
        if (!bodySeen) {
            bodySeen = StartsNoCase(d, "BODY");
        } else if (baseMark) {
            // An unclosed BASE may wrap the body; its wrappers do not enter the path.
            if (!StartsNoCase(d, "HTML") && !StartsNoCase(d, "#document")) continue;
            baseMark = false;
        } else if (StartsNoCase(d, "BASE")) {
            baseMark = true;
            continue;
        }
        kept.push_back(std::move(d));
    }
    PathContent out;
    // kept is bottom up, so it is read backwards: the text runs from the root down, and every
    // step, the last one too, ends with a comma.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        out.text += *it;
        out.text += ',';
    }
    // document is set only when the topmost node reached is named #document.
    if (top && top->NodeName() == u"#document") out.document = &top->OwnerDocument();
    return out;
}

int TagOrderDescriptor(const KLinkFinder& finder, const dom::Node* scope, const dom::Node* target,
                       TagOrderVariant variant, std::string* descriptor, TagOrderStats* stats) {
    // The statuses are checked in order: no scope, a missing or non-element target, a scope that
    // is neither a document nor an element, then a target without a unique number.
    if (!scope) return kTagOrderNoDocument;
    if (!target || !target->IsElement()) return kTagOrderNoElement;
    if (scope->Type() != dom::NodeType::Document && !scope->IsElement()) return kTagOrderNoElement;
    const std::optional<int32_t> targetNumber = target->UniqueNumber();
    if (!targetNumber) return kTagOrderNoTargetNumber;

    // Every element of the target's tag within scope, in ElementsByTagName order. Identity is
    // decided by UniqueNumber, and any element without one ends the call with kTagOrderNoNumber.
    const auto collection = scope->Type() == dom::NodeType::Document
                                ? scope->OwnerDocument().ElementsByTagName(target->NodeName())
                                : scope->ElementsByTagName(target->NodeName());
    TagOrderStats st;
    Counts c;
    bool targetSeen = false;
    int elementsSeen = 0;
    for (const dom::Node* e : collection) {
        const std::optional<int32_t> number = e->UniqueNumber();
        if (!number) return kTagOrderNoNumber;
        const bool isTarget = *number == *targetNumber;
        // StopAtTarget stops at the target, so its counts and largestHeight cover only the
        // elements before it. WholeScope walks every element, noting whether the target came first
        // and comparing its font size with the largest of the others.
        if (variant == TagOrderVariant::StopAtTarget) {
            if (isTarget) break;
        } else {
            const int size = dom::FontSizeValue(e->ComputedFontSize());
            if (isTarget) {
                if (elementsSeen == 0) st.targetFirst = true;
                st.targetMet = true;
                st.targetFontSize = size;
                targetSeen = true;
            } else {
                st.largestOtherFontSize = std::max(st.largestOtherFontSize, size);
            }
            ++elementsSeen;
        }
        if (finder.Visible(e)) {
            // In WholeScope, targetSeen freezes the counts at the target, so both variants count
            // the same elements before it.
            if (!targetSeen) CountVisible(c, target, e);
            if (variant == TagOrderVariant::StopAtTarget && e->OffsetHeight() > 0)
                st.largestHeight = std::max(st.largestHeight, e->OffsetHeight());
        }
        if (!targetSeen) ++c.all;
    }
    // Same layout as a step descriptor, but counted over same-tag elements in the scope instead of
    // over siblings.
    if (descriptor) *descriptor = NamePart(target) + c.Text();
    if (stats) *stats = st;
    return kTagOrderOk;
}

ContainerSize ContainerIsBig(const KLinkFinder& finder, const dom::Node* documentNode, const dom::Node* container) {
    ContainerSize out;
    std::string ti;
    TagOrderStats stats;
    if (!documentNode || !container ||
        TagOrderDescriptor(finder, documentNode, container, TagOrderVariant::StopAtTarget, &ti, &stats) != kTagOrderOk)
        return out;
    out.ti = std::move(ti);
    const int32_t h = container->OffsetHeight();
    // The product is taken in 64 bits so a large height cannot overflow. Example: height 400 with
    // the tallest earlier visible element at 120 gives 360 < 400 and big 1; at 150 it gives 450
    // and big 0.
    out.big = h > 0 && 3LL * stats.largestHeight < h ? 1 : 0;
    return out;
}

int LinkFlags(const KLinkFinder& finder, const dom::Node* container, const dom::Node* link, std::string* li,
              int* flags) {
    *flags = 0;
    li->clear();
    const std::optional<int32_t> containerNumber = container ? container->UniqueNumber() : std::nullopt;
    if (!containerNumber) return kLinkFlagsNoNumber;
    const dom::Node* item = nullptr;
    // Climbs from the link to the container by unique number, and item ends as the container's
    // child on that chain. Reaching the root first, or meeting any node without a number, gives
    // kLinkFlagsNoNumber; a link that is itself the container leaves item null.
    for (const dom::Node* n = link; ; n = n->Parent()) {
        if (!n) return kLinkFlagsNoNumber;
        const std::optional<int32_t> number = n->UniqueNumber();
        if (!number) return kLinkFlagsNoNumber;
        if (*number == *containerNumber) break;
        item = n;
    }
    if (!item || !item->IsElement()) return kLinkFlagsItemNotElement;
    const std::optional<Rect> ir = OffsetRect(item, container), lr = OffsetRect(link, container);
    if (!ir || !lr) return kLinkFlagsNoRect;
    // li and flags stay cleared unless every check below succeeds.
    int bits = 0;
    const int32_t dx = lr->x - ir->x, dy = lr->y - ir->y;
    // Example: item at (10, 20) and link at (13, 28), both relative to the container, give dx 3
    // and dy 8, inside -4..4 and -5..9.
    if (dx >= -4 && dx <= 4 && dy >= -5 && dy <= 9) bits |= kFlagNearItemCorner;
    std::string descriptor;
    TagOrderStats stats;
    // With the item as scope: FirstOfTag is set when the link is the first element of its tag in
    // the item, and LargestFont when its font size is strictly above every other's.
    if (TagOrderDescriptor(finder, item, link, TagOrderVariant::WholeScope, &descriptor, &stats) != kTagOrderOk)
        return kLinkFlagsNoTagOrder;
    if (stats.targetFirst) bits |= kFlagFirstOfTag;
    if (stats.targetFontSize > stats.largestOtherFontSize) bits |= kFlagLargestFont;
    *li = std::move(descriptor);
    *flags = bits;
    return kLinkFlagsOk;
}

std::string WatchDescription::PathPacket() const {
    KStrPacker packer;
    for (const auto& [name, value] : pathFields) {
        // PathContent always travels with its length, whatever it holds.
        if (name == "PathContent") packer.AddBytes(name.c_str(), value);
        else AddPlain(packer, name, value);
    }
    return packer.TakeText();
}

std::string WatchDescription::AdditionPacket() const {
    KStrPacker packer;
    for (const auto& [name, value] : additionFields) {
        // Title0, Title1 and Title2 are all written under the single name Title through
        // AddSameField.
        if (name.starts_with("Title") && name.size() == 6)
            packer.AddSameField("Title", value.c_str(), static_cast<int>(value.size()));
        else AddPlain(packer, name, value);
    }
    return packer.TakeText();
}

const std::string* WatchDescription::Find(std::string_view name) const {
    // Path fields are searched before addition fields, and the first match wins.
    for (const auto* fields : {&pathFields, &additionFields})
        for (const auto& [n, v] : *fields)
            if (n == name) return &v;
    return nullptr;
}

WatchGroup DescribeWatch(const KLinkFinder& finder, const dom::Document& document, const WatchRequest& request) {
    WatchGroup out;
    finder.FindGroup(request.link, out.links, FindMode::Collect, request.method, &out.container, &out.level);
    // With no group, status stays kDescribeNoGroup and any partial result of FindGroup is dropped.
    if (out.links.empty() || !out.container) {
        out.links.clear();
        out.level = -1;
        out.container = nullptr;
        return out;
    }
    const PathContent path = BuildPathContent(finder, request.method, out.links.front().node.get(), out.container);
    // The same fallback as the watch message's IndexURL0, so that the two never disagree.
    out.indexUrl = Utf16ToUtf8(path.document ? path.document->Url() : document.Url());
    if (out.indexUrl.empty()) out.indexUrl = request.pageUrl;
    std::string indexUrl = out.indexUrl;
    // formBodyFor, when set, replaces formBody and is never called for an empty index URL.
    const std::string formBody = request.formBodyFor
                                     ? (out.indexUrl.empty() ? std::string() : request.formBodyFor(out.indexUrl))
                                     : request.formBody;
    // Only the IndexURL field carries the form body after kFormBodySeparator; out.indexUrl keeps
    // the bare URL.
    if (!formBody.empty()) {
        indexUrl += kFormBodySeparator;
        indexUrl += formBody;
    }
    WatchDescription& d = out.description;
    d.pathFields.emplace_back("IndexURL", std::move(indexUrl));
    d.pathFields.emplace_back("iMethod", std::to_string(request.method));
    d.pathFields.emplace_back("PathContent", path.text);
    if (out.level >= 0) d.pathFields.emplace_back("cp", std::to_string(out.level));
    if (request.noTitleDup > 0) d.pathFields.emplace_back("noTitleDup", std::to_string(request.noTitleDup));

    const size_t n = out.links.size();
    // Samples the first, middle and last link; n is at least 1 here. Example: n 5 gives 0, 2, 4,
    // and n 1 gives 0 three times.
    const size_t samples[3] = {0, n / 2, n - 1};
    std::string li[3];
    int fl[3] = {0, 0, 0};
    int liStatus[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        const dom::Node* link = out.links[samples[k]].node.get();
        std::u16string title;
        pagetext::getText(title, link, 0);
        // One sample without text drops the whole description and returns kDescribeEmptyTitle,
        // while links, container and level stay filled.
        if (title.empty()) {
            out.status = kDescribeEmptyTitle;
            d = WatchDescription{};
            return out;
        }
        d.additionFields.emplace_back("Title" + std::to_string(k), Utf16ToUtf8(title));
        liStatus[k] = LinkFlags(finder, out.container, link, &li[k], &fl[k]);
    }
    d.additionFields.emplace_back("cc", std::to_string(n));
    // Without a document for the path, ContainerIsBig gets a null scope and returns no ti and big
    // 0.
    const ContainerSize size =
        ContainerIsBig(finder, path.document ? path.document->Root() : nullptr, out.container);
    if (size.ti) d.additionFields.emplace_back("ti", *size.ti);
    d.additionFields.emplace_back("big", std::to_string(size.big));
    // li is written only when all three samples succeeded and produced the same non-empty
    // descriptor.
    const bool liAgree = liStatus[0] == 0 && liStatus[1] == 0 && liStatus[2] == 0 && !li[0].empty() &&
                         li[0] == li[1] && li[1] == li[2];
    if (liAgree) d.additionFields.emplace_back("li", li[0]);
    // A failed sample leaves 0 in fl, so fl is written only when all three carry the same non-zero
    // bits.
    if (fl[0] == fl[1] && fl[1] == fl[2] && fl[0] != 0) d.additionFields.emplace_back("fl", std::to_string(fl[0]));
    out.status = kDescribeOk;
    return out;
}

const dom::Node* LinkByIndex(const dom::Document& document, long long index) {
    const auto links = document.ElementsByTagName(u"A");
    // Negative and out-of-range indexes give null; the negative test comes first, so the unsigned
    // cast cannot wrap.
    if (index < 0 || static_cast<unsigned long long>(index) >= links.size()) return nullptr;
    return links[static_cast<size_t>(index)];
}

// The first link in document order whose Href equals href exactly, or null.
const dom::Node* LinkByHref(const dom::Document& document, std::u16string_view href) {
    for (const dom::Node* link : document.ElementsByTagName(u"A"))
        if (link->Href() == href) return link;
    return nullptr;
}

std::unordered_map<const dom::Node*, long long> LinkIndexMap(const dom::Document& document) {
    std::unordered_map<const dom::Node*, long long> map;
    long long i = 0;
    // Indexes match LinkByIndex: 0-based, in ElementsByTagName order.
    for (const dom::Node* link : document.ElementsByTagName(u"A")) map.emplace(link, i++);
    return map;
}

}  // namespace lintara::analysis
