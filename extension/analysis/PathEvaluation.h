#pragma once
// Evaluation of stored watch paths on a loaded page: follow a step list from the document
// root to a link and collect that link's group again.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extension/analysis/KLinkFinder.h"
#include "extension/analysis/KYNodesList.h"
#include "platform/com/ComBase.h"

namespace lintara::analysis {

inline constexpr int kEvalOk = 0;
inline constexpr int kEvalFailed = 1;

// The stored paths of one page, in map order (which fixes the ordinals), and the page's URL.
struct KPathSet {
    std::map<int64_t, KLinkFinder> paths;
    std::string url;
};

struct EvaluationRange {
    int64_t pathNumber = 0;
    int32_t first = 0;
    int32_t count = 0;
};

// Status 0 with a list (empty for container-method paths or when no group shows there any
// more); 1 when the steps lead nowhere (list then null).
int EvaluatePath(const KLinkFinder& path, const dom::Node* root, com::ComPtr<KYNodesList>* list);

// All-or-nothing: status 1 and nothing when one path fails.
int EvaluatePathSet(const KPathSet& set, const dom::Node* root, com::ComPtr<KYNodesList>* list,
                    std::vector<EvaluationRange>* ranges);

// Splits a PathContent text into its steps: the node name is a step's first field and the
// index its visible count (the sixth). Ids and class names may themselves hold "/" or ",",
// so a step ends only where four counts and a comma end it. None for a malformed text.
std::optional<std::vector<KPathStep>> ParsePathContent(std::string_view pathContent);

}  // namespace lintara::analysis
