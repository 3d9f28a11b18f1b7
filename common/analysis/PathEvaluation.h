#pragma once
// Evaluation of stored watch paths on a loaded page: follow a step list from the document
// root to a link and collect that link's group again.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/analysis/KLinkFinder.h"
#include "common/dom/Node.h"

namespace lintara::analysis {

inline constexpr int kEvalOk = 0;
inline constexpr int kEvalFailed = 1;

// The stored paths of one page, in map order (which fixes the ordinals), and the page's URL.
struct KPathSet {
    std::map<int64_t, KLinkFinder> paths;
    std::string url;
};

// The links that stored paths find again: one counted node reference per entry, so the nodes
// stay valid while the list lives, each with the ordinal of the path that found it within its
// path set. The extension hands such a list to a host as its element collection (KYNodesList).
class NodeList {
public:
    struct Entry {
        dom::NodeRef node;
        int32_t ordinal = 0;  // position of the producing path within its path set
    };

    void Append(dom::NodeRef node, int32_t ordinal = 0) { entries_.push_back(Entry{std::move(node), ordinal}); }
    size_t Size() const { return entries_.size(); }
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

struct EvaluationRange {
    int64_t pathNumber = 0;
    int32_t first = 0;
    int32_t count = 0;
};

// Status 0 with a list (empty for container-method paths or when no group shows there any
// more); 1 when the steps lead nowhere (list then none).
int EvaluatePath(const KLinkFinder& path, const dom::Node* root, std::optional<NodeList>* list);

// All-or-nothing: status 1 and nothing when one path fails.
int EvaluatePathSet(const KPathSet& set, const dom::Node* root, std::optional<NodeList>* list,
                    std::vector<EvaluationRange>* ranges);

// Splits a PathContent text into its steps: the node name is a step's first field and the
// index its visible count (the sixth). Ids and class names may themselves hold "/" or ",",
// so a step ends only where four counts and a comma end it. None for a malformed text.
std::optional<std::vector<KPathStep>> ParsePathContent(std::string_view pathContent);

}  // namespace lintara::analysis
