#pragma once
// The link-group finder: from one link the user points at, decides whether a group of
// parallel links exists around it, which links belong to it, which element contains the
// group and how many levels the link lies below that container; and scans a whole page for
// every link that belongs to some group.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/analysis/ScanCache.h"
#include "common/dom/Node.h"

namespace lintara::analysis {

inline constexpr int kItemMethod = 1;
inline constexpr int kContainerMethod = 3;

// Status codes of FindAllGroups.
inline constexpr int kScanOk = 0;
inline constexpr int kScanNoDocument = 1;
inline constexpr int kScanNoNumber = 8;

struct KFoundLink {
    dom::NodeRef node;     // the list holds one reference per entry
    std::u16string text;   // filled only when text is required
};
using KFoundLinkList = std::vector<KFoundLink>;

struct KPathStep {
    std::u16string name;
    int index = 0;  // position among the visible previous siblings of the same name
};

struct Rect {
    int32_t x = 0, y = 0, right = 0, bottom = 0;
};

enum class FindMode { Collect, Test };

class KLinkFinder {
public:
    // A candidate link whose text is empty is ignored.
    int textRequired = 1;
    // Only visible nodes count and match; when clear every node counts as visible.
    int visibilityCheck = 1;

    // The stored path that path evaluation follows; the finder's own operations ignore it.
    std::vector<KPathStep> steps;
    int method = kItemMethod;
    int64_t pathNumber = 0;

    // Collect mode: fills result with the group's links (empty when none) and sets container
    // and level when a group was found. Test mode: leaves result empty. Returns false when a
    // group exists, true when none does (in both modes).
    bool FindGroup(const dom::Node* start, KFoundLinkList& result, FindMode mode, int method,
                   const dom::Node** container = nullptr, int* level = nullptr) const;

    // Every link that belongs to some group, each once, in ascending unique number.
    int FindAllGroups(const dom::Document* document, KFoundLinkList& result);

    int SiblingIndex(const dom::Node* node) const;
    const dom::Node* FollowSteps(const dom::Node* node, std::span<const KPathStep> steps) const;

    // The finder's visibility test: the page's own when the check is on, else always true.
    // The document node counts as visible, so that paths from the root can be followed.
    bool Visible(const dom::Node* node) const;
    // The link's visible text when text is required (empty otherwise).
    std::u16string TextOf(const dom::Node* node) const;

private:
    // Buffers one search reuses from the last, so a page scan does not allocate per link.
    struct Scratch {
        std::vector<PathStepView> path;
        std::vector<const dom::Node*> stepNodes;
        std::vector<char> indexed;
        std::vector<const dom::Node*> candidates;
        std::vector<std::u16string> texts;
        std::vector<ScanCache::Target> order;
    };
    // With a cache (the page scan, which tests neither text nor visibility) each level's
    // answer is looked up instead of worked out again.
    bool FindGroupWith(const dom::Node* start, KFoundLinkList& result, FindMode mode, int method,
                       const dom::Node** container, int* level, Scratch& scratch, ScanCache* cache) const;
    // One search's settings and buffers, for the level it looks at.
    struct Search {
        const dom::Node* start;
        const dom::Document& document;
        bool collect;
        int threshold;
        Scratch& scratch;
        ScanCache* cache;
        KFoundLinkList& result;
    };
    // The matches at the parent p of s, L levels above the start: by the item method, the
    // siblings of s's name whose path leads to a link in line with the start (a collect that
    // finds enough appends them to the result); a test stops counting at the threshold.
    int MatchItemLevel(Search& search, const dom::Node* s, const dom::Node* p, int L) const;
    int MatchCachedLevel(Search& search, const ScanCache::Level& targets, int32_t c) const;
    // By the container method, the visible links with text inside p; oneLine when they all
    // lie in one line (smallestBottom is carried from level to level).
    int MatchContainerLevel(Search& search, const dom::Node* p, int32_t* smallestBottom, bool* oneLine) const;
};

// Sum of offsetLeft over e and its first n - 1 offset parents; 0 for a non-element.
int32_t OffsetLeftSum(const dom::Node* e, int n);
// e's rectangle relative to container (whose own offsets are not added); none when e is
// not an element.
std::optional<Rect> OffsetRect(const dom::Node* e, const dom::Node* container);

}  // namespace lintara::analysis
