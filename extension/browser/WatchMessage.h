#pragma once
// The watch message that the extension hands to the client: the path packet and the addition
// packet that the page analysis wrote for the watch, both enciphered, wrapped with the name and
// the addresses into one key-value packet.

#include <memory>
#include <string>
#include <string_view>

#include "common/cipher/PipeCipher.h"
#include "common/packets/KStrPacker.h"

namespace lintara::browser {

struct WatchMessageParts {
    std::u16string name;
    std::string displayUrl;  // the page URL, UTF-8
    std::string indexUrl;    // the document's URL, UTF-8
    std::string pathPacket;      // plain packet text, enciphered here
    std::string additionPacket;  // likewise
};

// Name0, DisplayURL0, ShortCut0, addition0, PathCount, path0, IndexURL0.
std::unique_ptr<KStrPacker> ComposeWatchMessage(const WatchMessageParts& parts,
                                                const cipher::CipherState& cipherState);

}  // namespace lintara::browser
