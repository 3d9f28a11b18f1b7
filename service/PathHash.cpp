/*
 * Folds each byte, sign-extended to 32 bits, into two hashes at once: a shift-and-xor one whose
 * step differs on even and odd positions, and a 131-multiplier one.
 */
#include "service/PathHash.h"

namespace lintara::service {

uint64_t PathHash(std::string_view bytes) {
    uint32_t ap = 0, g = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(bytes[i])));
        if (i % 2 == 0)
            ap ^= (ap << 7) ^ c ^ (ap >> 3);
        else
            ap ^= ~((ap << 11) ^ c ^ (ap >> 5));
        g = g * 131u + c;
    }
    return (uint64_t(g & 0x7FFFFFFFu) << 32) | (ap & 0x7FFFFFFFu);
}

}  // namespace lintara::service
