/*
 * Checks the request, lets the page analysis describe the group and hands the composed watch
 * message to the starter. The checks run in order, so an empty page URL reports kSendNoPageUrl
 * even when no links were found.
 */
#include "extension/browser/SendWatch.h"

#include "extension/browser/NuboConstants.h"
#include "extension/browser/WatchMessage.h"

namespace lintara::browser {

int SendWatch(const SendWatchRequest& request, const cipher::CipherState& cipherState,
              const HandoffStarter& startHandoff) {
    if (request.pageUrl.empty()) return kSendNoPageUrl;
    if (request.foundLinks == 0) return kSendNoLinks;

    DescribedWatch described;
    // A request without a describe callback is reported as having no links.
    if (!request.describe) return kSendNoLinks;
    // Any non-zero result from describe is reported as kSendEmptyTitle.
    if (int rc = request.describe(described); rc != 0) return kSendEmptyTitle;

    WatchMessageParts parts;
    parts.name = request.name;
    parts.displayUrl = request.pageUrl;
    // When the analysis does not know the document URL, the page URL serves as the index URL.
    parts.indexUrl = described.documentUrl.empty() ? request.pageUrl : described.documentUrl;
    parts.pathPacket = std::move(described.pathPacket);
    parts.additionPacket = std::move(described.additionPacket);
    startHandoff(ComposeWatchMessage(parts, cipherState));
    return kSendOk;
}

}  // namespace lintara::browser
