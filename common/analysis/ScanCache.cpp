/*
 * Caches, for one scan, the children of a parent that share a name and the targets a path reaches
 * from the children of a level, and uses them to follow paths and to place nodes among their
 * same-name siblings. Named and Get key their tables by a 64-bit hash and keep a bucket per hash,
 * so a collision only costs a full-key compare. Parents with at most kFewChildren children are
 * scanned directly and never enter the tables. Get builds a level only when its hash is already
 * waiting in askedOnce_; a first request only leaves the hash there.
 */
#include "common/analysis/ScanCache.h"

#include <algorithm>

#include "common/analysis/KLinkFinder.h"

namespace lintara::analysis {
namespace {

// One xor-then-multiply round; the product wraps modulo 2^64.
uint64_t Mix(uint64_t h, uint64_t v) { return (h ^ v) * 1099511628211ull; }

uint64_t HashOf(const dom::Node* parent, int level, PathView path) {
    uint64_t h = Mix(1469598103934665603ull, reinterpret_cast<uintptr_t>(parent));
    h = Mix(h, static_cast<uint64_t>(level));
    for (size_t k = 0; k < path.size(); ++k) {
        const PathStepView& step = path[k];
        for (char16_t c : step.name) h = Mix(h, c);
        // The index is widened without sign extension and tagged with bit 32, so it can never
        // equal a UTF-16 character, and the boundary between one step's name and the next stays
        // visible in the hash input.
        h = Mix(h, static_cast<uint64_t>(static_cast<uint32_t>(step.index)) | 0x100000000ull);
    }
    return h;
}

// a holds a Level's stored steps and b the caller's path; both are compared front step first.
bool SameSteps(std::span<const PathStepView> a, PathView b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].index != b[i].index || !dom::SameName(a[i].name, b[i].name)) return false;
    return true;
}

}  // namespace

std::span<const dom::Node* const> ScanCache::Named(const dom::Node* parent, std::u16string_view name) {
    uint64_t hash = Mix(1469598103934665603ull, reinterpret_cast<uintptr_t>(parent));
    for (char16_t c : name) hash = Mix(hash, c);
    // Parents and names whose hashes collide share this bucket; the loop below tells them apart by
    // the full key.
    std::vector<NamedChildren>& bucket = named_[hash];
    for (const NamedChildren& n : bucket)
        if (n.parent == parent && dom::SameName(n.name, name)) return n.nodes;
    NamedChildren& n = bucket.emplace_back(NamedChildren{parent, name, {}});
    for (const dom::Node* c : parent->ChildNodes())
        if (dom::SameName(c->NodeName(), name)) n.nodes.push_back(c);
    return n.nodes;
}

// Example: siblings DIV, P, DIV, then node DIV give 2; every earlier same-name sibling counts,
// visible or not.
int ScanCache::IndexAmongNamed(const dom::Node* node) {
    const dom::Node* parent = node->Parent();
    int count = 0;
    if (!parent || parent->ChildNodes().size() <= kFewChildren) {
        for (const dom::Node* s = node->PreviousSibling(); s; s = s->PreviousSibling())
            if (dom::SameName(s->NodeName(), node->NodeName())) ++count;
        return count;
    }
    for (const dom::Node* s : Named(parent, node->NodeName())) {
        if (s == node) break;
        ++count;
    }
    return count;
}

const dom::Node* ScanCache::Follow(const dom::Node* f, PathView path) {
    // The front step is f itself, so only its name is checked, never its index.
    if (path.empty() || !dom::SameName(f->NodeName(), path[0].name)) return nullptr;
    const dom::Node* found = f;
    for (size_t k = 1; k < path.size(); ++k) {
        const PathStepView& step = path[k];
        const dom::Node* next = nullptr;
        if (found->ChildNodes().size() <= kFewChildren) {
            int seen = 0;
            for (const dom::Node* x = found->FirstChild(); x; x = x->NextSibling()) {
                if (!dom::SameName(x->NodeName(), step.name)) continue;
                // step.index is 0-based among the same-name children; a negative index never
                // matches here, just as the bounds check below rejects it.
                if (seen++ == step.index) {
                    next = x;
                    break;
                }
            }
        } else {
            const auto named = Named(found, step.name);
            if (step.index >= 0 && static_cast<size_t>(step.index) < named.size())
                next = named[static_cast<size_t>(step.index)];
        }
        if (!next) return nullptr;
        found = next;
    }
    return found;
}

// Half-open range [first, last) of the targets with c - distance <= offset <= c + distance.
// Example: offsets 10, 20, 30, 40 with c 25 and distance 5 give {1, 3}, the targets at 20 and 30.
std::pair<size_t, size_t> ScanCache::Level::Near(int64_t c, int64_t distance) const {
    auto first = std::partition_point(byOffset.begin(), byOffset.end(),
                                      [&](const Target& t) { return t.offset < c - distance; });
    auto last = std::partition_point(first, byOffset.end(), [&](const Target& t) { return t.offset <= c + distance; });
    return {static_cast<size_t>(first - byOffset.begin()), static_cast<size_t>(last - byOffset.begin())};
}

const ScanCache::Level* ScanCache::Get(const dom::Node* parent, int level, PathView path) {
    const uint64_t hash = HashOf(parent, level, path);
    // A hash seen before only suggests the level was asked before; the full key decides.
    uint64_t& slot = askedOnce_[hash % askedOnce_.size()];
    // An empty slot or a different hash counts as a first request: the slot now remembers this
    // hash, and the caller works the level out itself.
    if (slot != hash) {
        slot = hash;
        return nullptr;
    }
    std::vector<Level>& bucket = levels_[hash];
    for (const Level& l : bucket)
        if (l.parent == parent && l.level == level && SameSteps(l.steps, path)) return &l;
    Level& l = bucket.emplace_back();
    l.parent = parent;
    l.level = level;
    l.steps.reserve(path.size());
    for (size_t k = 0; k < path.size(); ++k) l.steps.push_back(path[k]);
    // position numbers only the children whose path leads somewhere, in sibling order.
    uint32_t position = 0;
    for (const dom::Node* f : parent->ChildNodes()) {
        // path must hold at least its front step. This name test skips the Follow call for
        // children that cannot start the path.
        if (!dom::SameName(f->NodeName(), path[0].name)) continue;
        const dom::Node* r = Follow(f, path);
        if (!r) continue;
        l.byOffset.push_back(Target{OffsetLeftSum(r, level), position++, r});
    }
    // Ties in offset are broken by position, so equal offsets keep sibling order.
    std::sort(l.byOffset.begin(), l.byOffset.end(), [](const Target& a, const Target& b) {
        return a.offset != b.offset ? a.offset < b.offset : a.position < b.position;
    });
    return &l;
}

}  // namespace lintara::analysis
