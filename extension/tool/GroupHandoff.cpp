/*
 * Turns a described group into a SendWatch request and sends it with a freshly made cipher state.
 * The caller's startHandoff gets the composed message, and SendWatch's result code is returned
 * unchanged.
 */
#include "extension/tool/GroupHandoff.h"

#include "common/cipher/PipeCipher.h"
#include "extension/browser/NuboConstants.h"

namespace lintara::nubo {

int SendDescribedGroup(const analysis::WatchGroup& group, const std::string& pageUrl, const std::u16string& name,
                       const browser::HandoffStarter& startHandoff) {
    browser::SendWatchRequest send;
    send.pageUrl = pageUrl;
    send.name = name;
    send.foundLinks = group.links.size();
    // The lambda holds group by reference, so it must not outlive this call. A group whose
    // description failed answers kSendEmptyTitle and fills nothing.
    send.describe = [&group](browser::DescribedWatch& out) {
        if (group.status != analysis::kDescribeOk) return int(browser::kSendEmptyTitle);
        out.documentUrl = group.indexUrl;
        out.pathPacket = group.description.PathPacket();
        out.additionPacket = group.description.AdditionPacket();
        return 0;
    };
    const cipher::CipherState cipherState = cipher::MakeCipherState();
    return browser::SendWatch(send, cipherState, startHandoff);
}

}  // namespace lintara::nubo
