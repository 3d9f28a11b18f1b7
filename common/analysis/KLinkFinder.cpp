#include "common/analysis/KLinkFinder.h"

#include <algorithm>
#include <cstdlib>

#include "common/analysis/ScanCache.h"
#include "common/pagetext/PageText.h"

namespace lintara::analysis {
namespace {

constexpr int kItemThreshold = 3;
constexpr int kContainerThreshold = 5;
// Left edges of parallel items lie within this many pixels of each other.
constexpr int32_t kMaxLeftDistance = 8;
constexpr int32_t kInitialSmallestBottom = 1000;

}  // namespace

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

int KLinkFinder::SiblingIndex(const dom::Node* node) const {
    int count = 0;
    for (const dom::Node* s = node->PreviousSibling(); s; s = s->PreviousSibling())
        if (dom::SameName(s->NodeName(), node->NodeName()) && Visible(s)) ++count;
    return count;
}

namespace {

// Follows steps from node: the first step names node itself or a later sibling, each further
// step a child of the node found before, counted among the (visible) children of its name.
template <class Path>
const dom::Node* Follow(const KLinkFinder& finder, const dom::Node* node, const Path& path) {
    const dom::Node* n = node;
    for (size_t k = 0; k < path.size(); ++k) {
        const auto& step = path[k];
        const dom::Node* found = nullptr;
        int seen = 0;
        for (const dom::Node* x = n; x; x = x->NextSibling()) {
            if (!dom::SameName(x->NodeName(), step.name) || !finder.Visible(x)) continue;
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

}  // namespace

const dom::Node* KLinkFinder::FollowSteps(const dom::Node* node, std::span<const KPathStep> path) const {
    return Follow(*this, node, path);
}

int32_t OffsetLeftSum(const dom::Node* e, int n) {
    int32_t sum = 0;
    for (int k = 0; e && k < n && e->IsElement(); ++k) {
        sum += e->OffsetLeft();
        e = e->OffsetParent();
    }
    return sum;
}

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
        if (!parent || (stopAt && parent->UniqueNumber() == stopAt)) break;
        cur = parent;
    }
    return Rect{x, y, x + width, y + height};
}

bool KLinkFinder::FindGroup(const dom::Node* start, KFoundLinkList& result, FindMode mode, int groupMethod,
                            const dom::Node** container, int* level) const {
    Scratch scratch;
    return FindGroupWith(start, result, mode, groupMethod, container, level, scratch, nullptr);
}

int KLinkFinder::MatchItemLevel(Search& search, const dom::Node* s, const dom::Node* p, int L) const {
    Scratch& scratch = search.scratch;
    ScanCache* cache = search.cache;
    std::vector<PathStepView>& path = scratch.path;
    const PathView forward(path);
    // A level with fewer siblings of s's name than a group needs cannot find one, and what it
    // collected would be dropped: it need not follow the path at all. Pages that put hundreds
    // of scripts and styles beside their content (breitbart.html's BODY holds 331 children)
    // would otherwise make every link without a group scan them again on each level above, and
    // count its own position among them. The scan keeps the children of a name for parents
    // with many children.
    std::span<const dom::Node* const> siblings = p->ChildNodes();
    const bool byName = cache && !visibilityCheck && siblings.size() > ScanCache::kManyChildren;
    if (byName) siblings = cache->Named(p, s->NodeName());
    int sameName = 0;
    if (byName) {
        sameName = static_cast<int>(siblings.size());
    } else {
        for (const dom::Node* f : siblings)
            if (dom::SameName(f->NodeName(), s->NodeName()) && ++sameName >= search.threshold) break;
    }
    if (sameName < search.threshold) return 0;
    // The front step is the sibling itself (index 0); the steps below lead by their own
    // positions.
    for (size_t k = 0; k + 1 < path.size(); ++k) {
        if (scratch.indexed[k]) continue;
        path[k].index = cache && !visibilityCheck ? cache->IndexAmongNamed(scratch.stepNodes[k])
                                                  : SiblingIndex(scratch.stepNodes[k]);
        scratch.indexed[k] = 1;
    }
    const int32_t c = OffsetLeftSum(search.start, L);
    const ScanCache::Level* cached = cache && !textRequired && !visibilityCheck ? cache->Get(p, L, forward) : nullptr;
    if (cached) return MatchCachedLevel(search, *cached, c);

    std::vector<const dom::Node*>& candidates = scratch.candidates;
    std::vector<std::u16string>& texts = scratch.texts;
    candidates.clear();
    texts.clear();
    int matches = 0;
    for (const dom::Node* f : siblings) {
        if (!byName && !dom::SameName(f->NodeName(), s->NodeName())) continue;
        // A hidden sibling would lead on to the next visible one, which is a candidate of its
        // own: counting it twice would invent a group.
        if (!Visible(f)) continue;
        const dom::Node* r = byName || (cache && !visibilityCheck) ? cache->Follow(f, forward) : Follow(*this, f, forward);
        if (!r) continue;
        if (std::abs(OffsetLeftSum(r, L) - c) > kMaxLeftDistance) continue;
        std::u16string text;
        if (textRequired) {
            text = TextOf(r);
            if (text.empty()) continue;
        }
        ++matches;
        if (search.collect) {
            candidates.push_back(r);
            texts.push_back(std::move(text));
        } else if (matches >= search.threshold) {
            return matches;  // a test needs no more
        }
    }
    // Only the level that finds the group hands out counted references.
    if (search.collect && matches >= search.threshold)
        for (size_t i = 0; i < candidates.size(); ++i)
            search.result.push_back(KFoundLink{search.document.Share(candidates[i]), std::move(texts[i])});
    return matches;
}

int KLinkFinder::MatchCachedLevel(Search& search, const ScanCache::Level& targets, int32_t c) const {
    const auto [from, to] = targets.Near(c, kMaxLeftDistance);
    const int matches = static_cast<int>(to - from);
    if (search.collect && matches >= search.threshold) {
        std::vector<ScanCache::Target>& order = search.scratch.order;
        order.assign(targets.byOffset.begin() + static_cast<ptrdiff_t>(from),
                     targets.byOffset.begin() + static_cast<ptrdiff_t>(to));
        std::sort(order.begin(), order.end(),  // back into sibling order
                  [](const auto& a, const auto& b) { return a.position < b.position; });
        for (const auto& t : order) search.result.push_back(KFoundLink{search.document.Share(t.node), std::u16string()});
    }
    return matches;
}

int KLinkFinder::MatchContainerLevel(Search& search, const dom::Node* p, int32_t* smallestBottom,
                                     bool* oneLine) const {
    int matches = 0;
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
        *smallestBottom = std::min(*smallestBottom, r.bottom);
        ++matches;
        if (search.collect)
            search.result.push_back(KFoundLink{search.document.Share(a), std::move(text)});
        else if (matches >= search.threshold)
            return matches;  // a test needs no more
    }
    *oneLine = largestTop < *smallestBottom;
    return matches;
}

bool KLinkFinder::FindGroupWith(const dom::Node* start, KFoundLinkList& result, FindMode mode, int groupMethod,
                                const dom::Node** container, int* level, Scratch& scratch,
                                ScanCache* cache) const {
    result.clear();
    if (!start) return true;
    Search search{start, start->OwnerDocument(), mode == FindMode::Collect,
                  groupMethod == kContainerMethod ? kContainerThreshold : kItemThreshold, scratch, cache, result};
    int32_t smallestBottom = kInitialSmallestBottom;  // carried from level to level
    // The path from the start up to the current level, deepest step first (read front first
    // through PathView). Names are views of the nodes' own names. A step's sibling index is
    // worked out only when a level actually follows the path, and then once (stepNodes and
    // indexed, in the same order, keep what that needs).
    scratch.path.clear();
    scratch.stepNodes.clear();
    scratch.indexed.clear();
    int L = 0;
    for (const dom::Node* s = start; s; s = s->Parent()) {
        scratch.path.push_back(PathStepView{s->NodeName(), 0});
        scratch.stepNodes.push_back(s);
        scratch.indexed.push_back(0);
        const dom::Node* p = s->Parent();
        ++L;
        int matches = 0;
        bool oneLine = false;
        if (p && groupMethod != kContainerMethod)
            matches = MatchItemLevel(search, s, p, L);
        else if (p && p->IsElement())
            matches = MatchContainerLevel(search, p, &smallestBottom, &oneLine);
        // A test stops at the first level that has enough.
        if (!search.collect && matches >= search.threshold) return false;
        if (p && matches >= search.threshold && !oneLine) {
            if (container) *container = p;
            if (level) *level = L;
            return false;
        }
        if ((search.collect && matches > 0) || oneLine) result.clear();
    }
    return true;
}

int KLinkFinder::FindAllGroups(const dom::Document* document, KFoundLinkList& result) {
    if (!document) return kScanNoDocument;
    // Every link once, in ascending unique number; a flat list keeps the bookkeeping of a
    // page with thousands of links to a sort and binary searches.
    struct Link {
        int32_t number;
        const dom::Node* node;
        bool done;
        bool grouped;
    };
    std::vector<Link> links;
    for (const dom::Node* link : document->ElementsByTagName(u"A")) {
        const std::optional<int32_t> number = link->UniqueNumber();
        if (!number) return kScanNoNumber;
        links.push_back(Link{*number, link, false, false});
    }
    std::stable_sort(links.begin(), links.end(), [](const Link& a, const Link& b) { return a.number < b.number; });
    auto byNumber = [&links](int32_t number) -> Link* {
        auto it = std::lower_bound(links.begin(), links.end(), number,
                                   [](const Link& l, int32_t n) { return l.number < n; });
        return it != links.end() && it->number == number ? &*it : nullptr;
    };
    // The scan neither extracts text nor tests visibility: both are slow on large pages.
    // A copy with both switched off leaves this finder's settings untouched.
    KLinkFinder scan = *this;
    scan.textRequired = 0;
    scan.visibilityCheck = 0;
    std::vector<std::pair<int32_t, const dom::Node*>> others;  // grouped, yet not a listed link
    KFoundLinkList group;
    ScanCache cache(links.size());
    Scratch scratch;
    for (Link& link : links) {
        if (link.done) continue;
        link.done = true;
        scan.FindGroupWith(link.node, group, FindMode::Collect, kItemMethod, nullptr, nullptr, scratch, &cache);
        for (const KFoundLink& found : group) {
            const int32_t number = found.node->UniqueNumber().value_or(0);
            if (Link* l = byNumber(number)) {
                l->done = true;
                l->grouped = true;
            } else {
                others.emplace_back(number, found.node.get());
            }
        }
    }
    std::vector<std::pair<int32_t, const dom::Node*>> grouped;
    for (const Link& link : links)
        if (link.grouped) grouped.emplace_back(link.number, link.node);
    if (!others.empty()) {
        grouped.insert(grouped.end(), others.begin(), others.end());
        std::stable_sort(grouped.begin(), grouped.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        grouped.erase(std::unique(grouped.begin(), grouped.end(),
                                  [](const auto& a, const auto& b) { return a.first == b.first; }),
                      grouped.end());
    }
    result.reserve(result.size() + grouped.size());
    for (const auto& [number, node] : grouped) result.push_back(KFoundLink{document->Share(node), {}});
    return kScanOk;
}

}  // namespace lintara::analysis
