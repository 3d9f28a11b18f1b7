/*
 * Evaluates stored finder paths against a document: EvaluatePath follows a finder's steps from the
 * root to one node and collects the link group around it, EvaluatePathSet concatenates each path's
 * group and records the range each path fills, and ParsePathContent turns a path's comma-separated
 * text into steps.
 */
#include "common/analysis/PathEvaluation.h"

#include "common/text/TextUtil.h"
#include "common/text/Utf.h"

namespace lintara::analysis {

int EvaluatePath(const KLinkFinder& path, const dom::Node* root, std::optional<NodeList>* list) {
    NodeList result;
    // Only the item method is evaluated; any other method yields an empty list that still counts
    // as success.
    if (path.method != kItemMethod) {
        *list = std::move(result);
        return kEvalOk;
    }
    const dom::Node* n = root ? path.FollowSteps(root, path.steps) : nullptr;
    if (!n) {
        list->reset();
        return kEvalFailed;
    }
    KFoundLinkList found;
    // The return value is ignored: when no group exists the collected list stays empty and
    // evaluation still succeeds.
    path.FindGroup(n, found, FindMode::Collect, kItemMethod);
    for (KFoundLink& f : found) result.Append(std::move(f.node));
    *list = std::move(result);
    return kEvalOk;
}

int EvaluatePathSet(const KPathSet& set, const dom::Node* root, std::optional<NodeList>* list,
                    std::vector<EvaluationRange>* ranges) {
    NodeList combined;
    std::vector<EvaluationRange> out;
    out.reserve(set.paths.size());
    int32_t position = 0, ordinal = 0;
    for (const auto& [number, path] : set.paths) {
        std::optional<NodeList> one;
        // One failing path fails the whole set and clears both outputs.
        if (EvaluatePath(path, root, &one) != kEvalOk) {
            list->reset();
            if (ranges) ranges->clear();
            return kEvalFailed;
        }
        // Each node is tagged with its path's ordinal, counted from 0 in set order.
        for (const NodeList::Entry& e : one->Entries()) combined.Append(e.node, ordinal);
        ++ordinal;
        const auto count = static_cast<int32_t>(one->Size());
        // Groups of 3 then 2 nodes give ranges at position 0 with count 3, then position 3 with
        // count 2.
        out.push_back(EvaluationRange{number, position, count});
        position += count;
    }
    *list = std::move(combined);
    if (ranges) *ranges = std::move(out);
    return kEvalOk;
}

namespace {

// True when segment (one step without its comma) ends in four "/"-separated decimal counts
// and has a name before them.
bool EndsWithCounts(std::string_view segment, int* visible) {
    size_t end = segment.size();
    int counts[4] = {0, 0, 0, 0};
    // Counts are read right to left: "A/x/y/1/2/3/4" fills counts with 1, 2, 3, 4, and counts[2],
    // here 3, becomes the step's index.
    for (int k = 3; k >= 0; --k) {
        size_t slash = segment.rfind('/', end == 0 ? 0 : end - 1);
        if (slash == std::string_view::npos || end == 0) return false;
        std::string_view digits = segment.substr(slash + 1, end - slash - 1);
        // At most nine digits, so the value fits an int.
        if (!text::IsAllDigits(digits) || digits.size() > 9) return false;
        counts[k] = static_cast<int>(text::AtoiPrefix(digits));
        end = slash;
    }
    // name "/" id "/" class must stand before the counts.
    size_t classSlash = segment.rfind('/', end == 0 ? 0 : end - 1);
    if (end == 0 || classSlash == std::string_view::npos) return false;
    size_t idSlash = segment.find('/');
    if (idSlash >= classSlash || idSlash == 0) return false;
    *visible = counts[2];
    return true;
}

}  // namespace

std::optional<std::vector<KPathStep>> ParsePathContent(std::string_view pathContent) {
    std::vector<KPathStep> steps;
    size_t start = 0;
    for (size_t comma = pathContent.find(','); comma != std::string_view::npos;
         comma = pathContent.find(',', comma + 1)) {
        std::string_view segment = pathContent.substr(start, comma - start);
        int visible = 0;
        // A segment that does not parse is no step: start stays put, so the next segment reaches
        // back across this comma.
        if (!EndsWithCounts(segment, &visible)) continue;  // a comma inside an id or class
        steps.push_back(KPathStep{text::Utf8ToUtf16(segment.substr(0, segment.find('/'))), visible});
        start = comma + 1;
    }
    // The text must end with the comma after the last step; trailing text, or no step at all,
    // fails.
    if (steps.empty() || start != pathContent.size()) return std::nullopt;
    return steps;
}

}  // namespace lintara::analysis
