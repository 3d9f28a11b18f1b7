/*
 * Finds groups of parallel links in a parsed page. FindGroup climbs from a start node toward the
 * document. At each level it extends a path of (node name, visible index) steps that leads from
 * the current ancestor down to the start, replays that path from every same-named sibling, and
 * counts replays that land at about the same left offset. With the container method it counts
 * instead the visible links under the parent and rejects links that all sit on one line.
 * FindAllGroups runs FindGroup in collect mode from each link, in unique-number order, on a copy
 * that skips text and visibility checks.
 */
#include "extension/analysis/KLinkFinder.h"

#include <cstdlib>
#include <map>

#include "common/pagetext/PageText.h"

namespace lintara::analysis {
namespace {

// A level makes a group at 3 matching items, or at 5 links under one parent with the container
// method.
constexpr int kItemThreshold = 3;
constexpr int kContainerThreshold = 5;
// Left edges of parallel items lie within this many pixels of each other.
constexpr int32_t kMaxLeftDistance = 8;
// Starting value of the running minimum of link bottoms; only bottoms below it lower the minimum.
constexpr int32_t kInitialSmallestBottom = 1000;

}  // namespace

// With checks off every node counts as visible, and the document node always does.
bool KLinkFinder::Visible(const dom::Node* node) const {
    if (!visibilityCheck) return true;
    if (node->Type() == dom::NodeType::Document) return true;
    return pagetext::NodeVisible(node) != 0;
}

std::u16string KLinkFinder::TextOf(const dom::Node* node) const {
    std::u16string text;
    pagetext::getText(text, node, 0);
    return text;
}

// Counts earlier same-named visible siblings, which is the index FollowSteps uses; the third
// visible LI gets 2.
int KLinkFinder::SiblingIndex(const dom::Node* node) const {
    int count = 0;
    for (const dom::Node* s = node->PreviousSibling(); s; s = s->PreviousSibling())
        if (s->NodeName() == node->NodeName() && Visible(s)) ++count;
    return count;
}

// Each step picks, from n and the siblings after it, the index-th visible node with the step's
// name. It then descends to that node's first child for the next step. The node the last step
// picks is returned. Null comes back when a step finds nothing, when a node picked before the last
// step has no child, or when the path is empty.
const dom::Node* KLinkFinder::FollowSteps(const dom::Node* node, std::span<const KPathStep> path) const {
    const dom::Node* n = node;
    for (size_t k = 0; k < path.size(); ++k) {
        const KPathStep& step = path[k];
        const dom::Node* found = nullptr;
        int seen = 0;
        for (const dom::Node* x = n; x; x = x->NextSibling()) {
            if (x->NodeName() != step.name || !Visible(x)) continue;
            if (seen == step.index) { found = x; break; }
            ++seen;
        }
        if (!found) return nullptr;
        if (k + 1 == path.size()) return found;
        n = found->FirstChild();
        if (!n) return nullptr;
    }
    return nullptr;
}

// Walks at most n elements up the offset-parent chain. For n = 2, an offsetLeft of 10 under a
// parent with 40 gives 50.
int32_t OffsetLeftSum(const dom::Node* e, int n) {
    int32_t sum = 0;
    for (int k = 0; e && k < n && e->IsElement(); ++k) {
        sum += e->OffsetLeft();
        e = e->OffsetParent();
    }
    return sum;
}

// Adds e's offsets and those of its offset parents, so x and y are relative to the container.
// Width and height are e's own.
std::optional<Rect> OffsetRect(const dom::Node* e, const dom::Node* container) {
    if (!e || !e->IsElement()) return std::nullopt;
    // Identity by unique number; a container without one lets the sum run to the top.
    const std::optional<int32_t> stopAt = container ? container->UniqueNumber() : std::nullopt;
    const int32_t width = e->OffsetWidth(), height = e->OffsetHeight();
    int32_t x = 0, y = 0;
    for (const dom::Node* cur = e; cur;) {
        x += cur->OffsetLeft();
        y += cur->OffsetTop();
        const dom::Node* parent = cur->OffsetParent();
        // The container's own offsets are never added: the walk stops before it.
        if (!parent || (stopAt && parent->UniqueNumber() == stopAt)) break;
        cur = parent;
    }
    return Rect{x, y, x + width, y + height};
}

// Returns false once a level reaches the threshold, and true after climbing past the top without a
// group. In collect mode, result then holds the links of the level that made the group, and
// container and level are set when given. In check mode the return comes as soon as a level
// reaches the threshold, with nothing written out.
bool KLinkFinder::FindGroup(const dom::Node* start, KFoundLinkList& result, FindMode mode, int groupMethod,
                            const dom::Node** container, int* level) const {
    result.clear();
    if (!start) return true;
    const bool collect = mode == FindMode::Collect;
    const int threshold = groupMethod == kContainerMethod ? kContainerThreshold : kItemThreshold;
    int32_t smallestBottom = kInitialSmallestBottom;  // carried from level to level
    std::vector<KPathStep> path;
    const dom::Node* s = start;
    int L = 0;
    const dom::Document& document = start->OwnerDocument();

    while (s) {
        // Each level adds the current node's step at the front with index 0, so that when a
        // sibling f is replayed the first step matches f itself.
        path.insert(path.begin(), KPathStep{std::u16string(s->NodeName()), 0});
        const int ownIndex = SiblingIndex(s);
        const dom::Node* p = s->Parent();
        ++L;
        int matches = 0;
        bool oneLine = false;
        if (p && groupMethod != kContainerMethod) {
            // The start's left offset summed over L offset parents; a replayed target counts only
            // when it lies within kMaxLeftDistance of this sum.
            const int32_t c = OffsetLeftSum(start, L);
            // s is among these children, so the start's own replay is always one of the matches.
            for (const dom::Node* f : p->ChildNodes()) {
                if (f->NodeName() != s->NodeName()) continue;
                // A hidden sibling would lead on to the next visible one, which is a
                // candidate of its own: counting it twice would invent a group.
                if (!Visible(f)) continue;
                const dom::Node* r = FollowSteps(f, path);
                if (!r) continue;
                if (std::abs(OffsetLeftSum(r, L) - c) > kMaxLeftDistance) continue;
                std::u16string text;
                if (textRequired) {
                    text = TextOf(r);
                    if (text.empty()) continue;
                }
                ++matches;
                if (collect) result.push_back(KFoundLink{document.Share(r), std::move(text)});
                else if (matches >= threshold) return false;
            }
        } else if (p && p->IsElement()) {
            int32_t largestTop = 0;
            for (const dom::Node* a : p->ElementsByTagName(u"A")) {
                if (!Visible(a)) continue;
                std::u16string text;
                if (textRequired) {
                    text = TextOf(a);
                    if (text.empty()) continue;
                }
                const Rect r = OffsetRect(a, p).value_or(Rect{});
                largestTop = std::max(largestTop, r.y);
                smallestBottom = std::min(smallestBottom, r.bottom);
                ++matches;
                if (collect) result.push_back(KFoundLink{document.Share(a), std::move(text)});
                else if (matches >= threshold) return false;
            }
            // All links overlap vertically when the lowest top lies above the highest bottom. For
            // example, tops 0, 0, 2 and bottoms 20, 20, 22 give 2 < 20, and such a single row is
            // not taken as a group.
            oneLine = largestTop < smallestBottom;
        }
        if (p && matches >= threshold && !oneLine) {
            if (container) *container = p;
            if (level) *level = L;
            return false;
        }
        // A level that falls short drops its collected links before the climb goes on, so result
        // only ever holds the links of the level that made the group.
        if ((collect && matches > 0) || oneLine) result.clear();
        // From here on, the step points at s's own position among its siblings, so replays from
        // the ancestor's siblings at the next level reach the matching position in each.
        path.front().index = ownIndex;
        s = p;
    }
    return true;
}

// Returns kScanNoDocument, or kScanNoNumber as soon as a link has no unique number. Otherwise
// kScanOk, with the grouped links appended in number order and with empty texts.
int KLinkFinder::FindAllGroups(const dom::Document* document, KFoundLinkList& result) {
    if (!document) return kScanNoDocument;
    // Ordered by unique number, so each scan starts from the lowest-numbered link not yet grouped.
    std::map<int32_t, const dom::Node*> pending;
    for (const dom::Node* link : document->ElementsByTagName(u"A")) {
        const std::optional<int32_t> number = link->UniqueNumber();
        if (!number) return kScanNoNumber;
        pending.emplace(*number, link);
    }
    // The scan neither extracts text nor tests visibility: both are slow on large pages.
    // A copy with both switched off leaves this finder's settings untouched.
    KLinkFinder scan = *this;
    scan.textRequired = 0;
    scan.visibilityCheck = 0;
    std::map<int32_t, const dom::Node*> grouped;
    KFoundLinkList group;
    while (!pending.empty()) {
        const dom::Node* link = pending.begin()->second;
        pending.erase(pending.begin());
        scan.FindGroup(link, group, FindMode::Collect, kItemMethod);
        for (const KFoundLink& found : group) {
            const int32_t number = found.node->UniqueNumber().value_or(0);
            // Links taken into a group never start a scan of their own, and a start that yields no
            // group drops out alone. Each number is recorded in grouped only once.
            pending.erase(number);
            grouped.emplace(number, found.node.get());
        }
    }
    for (const auto& [number, node] : grouped) result.push_back(KFoundLink{document->Share(node), {}});
    return kScanOk;
}

}  // namespace lintara::analysis
