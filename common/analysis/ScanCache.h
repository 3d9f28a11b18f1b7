#pragma once
// What the whole-page scan learns about one level of the link-group search, kept for the
// rest of the scan. With neither text nor visibility tested, which siblings of a level lead
// somewhere along a path, and how far left, does not depend on the link that asks; the links
// of one list ask the same question again and again (a tag cloud of 2,000 links asks it once
// per column), so each answer is worked out once and kept sorted by offset.
//
// Valid for one document while it lives; the scan owns one cache per run.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/dom/Node.h"

namespace lintara::analysis {

// A path step whose name is a view of a node's own name.
struct PathStepView {
    std::u16string_view name;
    int index = 0;
};

// A path kept deepest step first (a search adds a step per level at the end), read front
// step first: path[0] is the step at the current level.
class PathView {
public:
    explicit PathView(std::span<const PathStepView> deepestFirst) : steps_(deepestFirst) {}
    size_t size() const { return steps_.size(); }
    bool empty() const { return steps_.empty(); }
    const PathStepView& operator[](size_t k) const { return steps_[steps_.size() - 1 - k]; }

private:
    std::span<const PathStepView> steps_;
};

class ScanCache {
public:
    // links: how many links the scan will ask about. The tables take their size at once, so
    // the scan does not make large allocations among its many small ones.
    explicit ScanCache(size_t links) {
        named_.reserve(4 * links + 16);
        levels_.reserve(links + 16);
    }

    struct Target {
        int64_t offset = 0;       // left offset summed over the level
        uint32_t position = 0;    // among the level's targets, in sibling order
        const dom::Node* node = nullptr;
    };
    struct Level {
        const dom::Node* parent = nullptr;
        int level = 0;
        std::vector<PathStepView> steps;  // front first
        std::vector<Target> byOffset;  // sorted by offset, then position
        // The targets whose offset lies within distance of c, as a range of byOffset.
        std::pair<size_t, size_t> Near(int64_t c, int64_t distance) const;
    };

    // The level of parent at which path (front step first, its index 0) is followed from
    // every child of the front step's name. Null the first time a level is asked: most
    // levels are asked once (a link's own position is part of the path), and keeping those
    // would cost more than it saves; the caller then works the level out itself.
    const Level* Get(const dom::Node* parent, int level, PathView path);

    // The children of parent named name, in order; kept for parents with many children (a
    // BODY holding hundreds of scripts beside a few DIVs), which every link on its way up
    // would otherwise scan again.
    std::span<const dom::Node* const> Named(const dom::Node* parent, std::u16string_view name);
    static constexpr size_t kManyChildren = 32;
    // Position of node among its siblings of its name (every sibling counts).
    int IndexAmongNamed(const dom::Node* node);
    // Follows path from f (front step f itself): each further step is the child of that name
    // and position. Null where the path leads nowhere.
    const dom::Node* Follow(const dom::Node* f, PathView path);
    // Parents with this many children or fewer are scanned rather than looked up.
    static constexpr size_t kFewChildren = 8;

private:
    struct NamedChildren {
        const dom::Node* parent;
        std::u16string_view name;
        std::vector<const dom::Node*> nodes;
    };
    std::unordered_map<uint64_t, std::vector<NamedChildren>> named_;
    std::unordered_map<uint64_t, std::vector<Level>> levels_;
    // Hashes of levels asked once, in a table that a later hash may take over: a level that
    // loses its place is merely worked out again, never answered wrongly.
    // Held inline: a large allocation per scan would make the allocator sort out all the
    // small blocks freed before it.
    std::array<uint64_t, 1024> askedOnce_{};
};

}  // namespace lintara::analysis
