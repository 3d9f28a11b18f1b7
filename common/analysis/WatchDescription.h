#pragma once
// The watch description: a found group described for storage and later evaluation (the
// path from the document root, the method, the group's level and auxiliary features), and
// the two packets that carry it to the client.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/analysis/KLinkFinder.h"

namespace lintara::analysis {

// Between the page URL and a recorded form body in "IndexURL".
inline constexpr std::string_view kFormBodySeparator = "\x7E\x21\x60\x2A";

// Status codes of TagOrderDescriptor.
inline constexpr int kTagOrderOk = 0;
inline constexpr int kTagOrderNoDocument = 1;
inline constexpr int kTagOrderNoElement = 2;
inline constexpr int kTagOrderNoNumber = 8;
inline constexpr int kTagOrderNoTargetNumber = 9;

// Status codes of LinkFlags.
inline constexpr int kLinkFlagsOk = 0;
inline constexpr int kLinkFlagsNoTagOrder = 2;
inline constexpr int kLinkFlagsNoNumber = 3;
inline constexpr int kLinkFlagsItemNotElement = 4;
inline constexpr int kLinkFlagsNoRect = 5;

// Bits of the link flags.
inline constexpr int kFlagFirstOfTag = 1;
inline constexpr int kFlagNearItemCorner = 2;
inline constexpr int kFlagLargestFont = 4;

// Status codes of DescribeWatch.
inline constexpr int kDescribeOk = 0;
inline constexpr int kDescribeNoGroup = 1;
inline constexpr int kDescribeEmptyTitle = 2;   // a sample link has no text: nothing is sent

enum class TagOrderVariant { StopAtTarget, WholeScope };

struct TagOrderStats {
    int32_t largestHeight = 0;   // stop-at-target: greatest offsetHeight of visible elements
    bool targetFirst = false;    // whole-scope: the target is the first element of its tag
    bool targetMet = false;
    int targetFontSize = 0;
    int largestOtherFontSize = 0;
};

std::string StepDescriptor(const KLinkFinder& finder, const dom::Node* node);

struct PathContent {
    std::string text;
    const dom::Document* document = nullptr;  // set when the walk ended at the document node
};
PathContent BuildPathContent(const KLinkFinder& finder, int method, const dom::Node* firstLink,
                             const dom::Node* container);

// scope is either a document node or an element.
int TagOrderDescriptor(const KLinkFinder& finder, const dom::Node* scope, const dom::Node* target,
                       TagOrderVariant variant, std::string* descriptor, TagOrderStats* stats);

struct ContainerSize {
    std::optional<std::string> ti;
    int big = 0;
};
ContainerSize ContainerIsBig(const KLinkFinder& finder, const dom::Node* documentNode, const dom::Node* container);

int LinkFlags(const KLinkFinder& finder, const dom::Node* container, const dom::Node* link, std::string* li,
              int* flags);

// The watch description's fields in the order they are written; absent fields left out.
struct WatchDescription {
    std::vector<std::pair<std::string, std::string>> pathFields;      // IndexURL, iMethod, PathContent, cp, noTitleDup
    std::vector<std::pair<std::string, std::string>> additionFields;  // Title0..2, cc, ti, big, li, fl

    std::string PathPacket() const;
    std::string AdditionPacket() const;
    const std::string* Find(std::string_view name) const;
};

struct WatchRequest {
    const dom::Node* link = nullptr;  // the link the user pointed at
    int method = kItemMethod;
    int noTitleDup = 0;
    std::string formBody;             // recorded for the index URL, or empty
    // The page the user chose the group in: the index URL when the links' document gives none.
    std::string pageUrl;
    // When set, looks the form body up for the index URL (an empty index URL has none) and
    // takes the place of formBody.
    std::function<std::string(const std::string& indexUrl)> formBodyFor;
};

struct WatchGroup {
    int status = kDescribeNoGroup;
    KFoundLinkList links;                 // the group's links (empty when none)
    const dom::Node* container = nullptr;
    int level = -1;
    WatchDescription description;         // filled on kDescribeOk
    std::string indexUrl;                 // the links' document URL, else the page URL; no form body
};

// Finds the group around the request's link with the finder and, when there is one,
// describes it. This is all that composing a watch message needs from a loaded page.
WatchGroup DescribeWatch(const KLinkFinder& finder, const dom::Document& document, const WatchRequest& request);

// The N-th link element of the document (0-based, document order), or the first whose
// resolved href equals href.
const dom::Node* LinkByIndex(const dom::Document& document, long long index);
const dom::Node* LinkByHref(const dom::Document& document, std::u16string_view href);
// Position of every link among the document's link elements.
std::unordered_map<const dom::Node*, long long> LinkIndexMap(const dom::Document& document);

}  // namespace lintara::analysis
