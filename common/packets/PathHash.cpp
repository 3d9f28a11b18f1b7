/*
 * Forms the 64-bit path hash from two 32-bit running hashes over the same bytes, each masked to 31
 * bits so that neither word is negative when read as signed.
 */
#include "common/packets/PathHash.h"

#include <cstring>

namespace lintara {

uint64_t PathHash(std::string_view bytes) {
    uint32_t ap = 0, g = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Sign-extended, as the hash has always been taken over signed characters.
        auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(bytes[i])));
        // Even and odd positions mix differently, and the odd step inverts its mix, so swapping
        // two bytes changes the result.
        if (i % 2 == 0)
            ap ^= (ap << 7) ^ c ^ (ap >> 3);
        else
            ap ^= ~((ap << 11) ^ c ^ (ap >> 5));
        g = g * 131u + c;
    }
    return (uint64_t(g & 0x7FFFFFFFu) << 32) | (ap & 0x7FFFFFFFu);
}

uint64_t PathHash(const char* bytes, size_t length) {
    // A null buffer hashes to 0, and an empty view also gives 0 because both words start at 0.
    if (!bytes) return 0;
    if (length == 0) length = std::strlen(bytes);
    return PathHash(std::string_view(bytes, length));
}

}  // namespace lintara
