/*
 * Implements the watch and quit commands. RunWatch loads the page, selects the link and describes
 * its group with the link finder. It then sends the group through SendDescribedGroup, with
 * RunHandoff as the starter, and maps each failure to an exit code. RunQuit asks a running client
 * to end through SendQuit and tells a missing client apart from a failed write.
 */
#include "extension/tool/HandoffCommands.h"

#include <cstdio>
#include <string>

#include "common/analysis/KLinkFinder.h"
#include "common/analysis/WatchDescription.h"
#include "common/text/Utf.h"
#include "extension/browser/Handoff.h"
#include "extension/browser/NuboConstants.h"
#include "extension/browser/SendWatch.h"
#include "extension/tool/GroupHandoff.h"

namespace lintara::nubo {

int RunWatch(const CommandLine& line) {
    // Exactly one of --link or --href must be given before the page is loaded at all.
    if (!HasOneLinkOption(line)) return kExitUsage;
    LoadedPage page;
    if (int rc = LoadPage(line, &page)) return rc;
    const dom::Node* link = nullptr;
    if (int rc = SelectLink(line, *page.document, &link)) return rc;

    analysis::KLinkFinder finder;
    analysis::WatchRequest request;
    request.link = link;
    request.method = line.Has("--all") ? 3 : 1;  // "表中所有链接" switches to the container method
    request.noTitleDup = line.Has("--no-dup") ? 1 : 0;
    request.pageUrl = text::Utf16ToUtf8(page.document->Url());
    const analysis::WatchGroup group = analysis::DescribeWatch(finder, *page.document, request);
    // An empty group stops here, before anything is composed or handed off.
    if (group.links.empty()) {
        Fail("the link belongs to no group");
        return kExitNotFound;
    }

    const std::string pageUrl = text::Utf16ToUtf8(page.document->Url());
    // The dialog proposes the page title as the name.
    const std::u16string name = line.Value("--name") ? text::Utf8ToUtf16(*line.Value("--name"))
                                                     : std::u16string(page.document->Title());
    // handoff stays 0 unless the starter runs. Since kSendOk means the message reached the
    // starter, a nonzero value after kSendOk is RunHandoff's own failure code.
    int handoff = 0;
    int rc = SendDescribedGroup(group, pageUrl, name, [&](std::unique_ptr<KStrPacker> message) {
        handoff = browser::RunHandoff(std::move(message));
    });
    switch (rc) {
        case browser::kSendOk: break;
        case browser::kSendNoPageUrl:
            Fail("the page has no address");
            return kExitNoPage;
        case browser::kSendEmptyTitle:
            Fail("a sample link of the group has no text; nothing was sent");
            return kExitNotFound;
        // Any code besides the three named ones is reported as the link belonging to no group.
        default:
            Fail("the link belongs to no group");
            return kExitNotFound;
    }
    // Only the code is printed; the reason was shown by the hand-off step itself.
    if (handoff != 0) {
        Fail("the watch could not be handed to the client (code " + std::to_string(handoff) + ")");
        return kExitHandoffFailed;
    }
    std::printf("handed to the client: %s (%zu links)\n", text::Utf16ToUtf8(name).c_str(), group.links.size());
    return kExitDone;
}

int RunQuit(const CommandLine& line) {
    if (!line.positional.empty()) {
        Fail("quit takes no arguments");
        return kExitUsage;
    }
    int rc = browser::SendQuit();
    // A client that is not running counts as success, since there is nothing to end; the note is
    // still reported through Fail.
    if (rc == browser::kClientNotRunning) {
        Fail("the client is not running");
        return kExitDone;
    }
    if (rc != 0) {
        Fail("the quit request could not be written (code " + std::to_string(rc) + ")");
        return kExitHandoffFailed;
    }
    return kExitDone;
}

}  // namespace lintara::nubo
