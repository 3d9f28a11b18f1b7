#include "client/shell/PathHash.h"

#include <cstring>

namespace lintara::shell {

uint64_t PathHash(const char* bytes, size_t length) {
    if (!bytes) return 0;
    if (length == 0) length = std::strlen(bytes);
    uint32_t ap = 0, g = 0;
    for (size_t i = 0; i < length; ++i) {
        // Sign-extended, as the hash has always been taken over signed characters.
        uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(bytes[i])));
        if (i % 2 == 0)
            ap ^= (ap << 7) ^ c ^ (ap >> 3);
        else
            ap ^= ~((ap << 11) ^ c ^ (ap >> 5));
        g = g * 131 + c;
    }
    return uint64_t(g & 0x7FFFFFFFu) << 32 | (ap & 0x7FFFFFFFu);
}

}  // namespace lintara::shell
