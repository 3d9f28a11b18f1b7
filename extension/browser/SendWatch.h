#pragma once
// SendWatch: what happens when the user confirms a group of links. The page analysis describes
// the group; this composes the watch message and hands it to a hand-off thread.

#include <functional>
#include <memory>
#include <string>

#include "common/cipher/PipeCipher.h"
#include "common/packets/KStrPacker.h"

namespace lintara::browser {

// The analysis's result for the confirmed group.
struct DescribedWatch {
    std::string documentUrl;     // URL of the document that holds the links; "" when unknown
    std::string pathPacket;      // IndexURL (with the recorded form body), iMethod, PathContent, cp, noTitleDup
    std::string additionPacket;  // Title0..Title2, cc, ti, big, li, fl
};

struct SendWatchRequest {
    std::string pageUrl;  // taken when the menu entry was chosen; empty once the interaction closed
    std::u16string name;  // from the dialog
    size_t foundLinks = 0;
    // Describes the found group with the owner's method and no-repeated-titles choice: 0, or
    // kSendEmptyTitle when a sample link has no text.
    std::function<int(DescribedWatch& out)> describe;
};

using HandoffStarter = std::function<void(std::unique_ptr<KStrPacker> message)>;

// 0 when the message went to the starter; 3 without page URL, 4 without found links, 5 when a
// sample link has no text. Nothing is sent on a non-zero result.
int SendWatch(const SendWatchRequest& request, const cipher::CipherState& cipherState,
              const HandoffStarter& startHandoff);

}  // namespace lintara::browser
