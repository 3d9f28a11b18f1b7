/*
 * Packs one watch into a KStrPacker: the name, the display URL, an empty shortcut, the enciphered
 * addition and path packets, a path count of one and the index URL, in that order.
 */
#include "extension/browser/WatchMessage.h"

#include "common/text/Utf.h"

namespace lintara::browser {
std::unique_ptr<KStrPacker> ComposeWatchMessage(const WatchMessageParts& parts,
                                                const cipher::CipherState& cipherState) {
    auto packer = std::make_unique<KStrPacker>();
    auto addBytes = [&](const char* base, std::string_view bytes) {
        // The bytes are copied into a std::string, and the explicit size is passed along, so zero
        // bytes inside the data are kept.
        packer->AddSameField(base, std::string(bytes).c_str(), static_cast<int>(bytes.size()));
    };
    // The name travels as UTF-16LE with its terminating zero character.
    std::string name = text::Utf16ToLeBytes(parts.name);
    // Two zero bytes form one UTF-16 zero unit. The name "ab" becomes 4 bytes plus 2, giving 6.
    name.append(2, '\0');
    addBytes("Name", name);
    // The page address with one terminating zero byte.
    std::string display = parts.displayUrl;
    display.push_back('\0');
    addBytes("DisplayURL", display);
    addBytes("ShortCut", "");
    addBytes("addition", cipher::EncipherPacket(cipherState, parts.additionPacket));
    packer->AddField("PathCount", "1", 0, 1);
    addBytes("path", cipher::EncipherPacket(cipherState, parts.pathPacket));
    // Unlike DisplayURL, the index URL is added without a terminating zero byte.
    addBytes("IndexURL", parts.indexUrl);
    return packer;
}

}  // namespace lintara::browser
