#pragma once
// The pipe cipher's constants. The extension enciphers the watch's path and addition packets
// with them and the service deciphers with the same values, so both sides include this one
// header; changing any value breaks every watch already stored by a service.

#include <cstdint>

namespace lintara::cipher {

// Two pseudo-random sequences x(k+1) = x(k) * (x(k) + c): the first fills the subkeys, the
// second the substitution tables.
inline constexpr uint32_t kSubkeySeed = 0x6A09E667u;
inline constexpr uint32_t kSubkeyStep = 0x3C6EF372u;
inline constexpr uint32_t kTableSeed = 0xBB67AE85u;
inline constexpr uint32_t kTableStep = 0xA54FF53Au;

// First word of every enciphered buffer; the service checks it after deciphering.
inline constexpr uint32_t kMarker = 0x4C4E5441u;

// The key text's default. The key is a setting: LINTARA_CIPHER_KEY overrides it on both
// sides (the extension host and kserver), so a deployment can choose its own.
inline constexpr char kDefaultKeyText[] = "Lintara-Nubo-K1";
static_assert(sizeof(kDefaultKeyText) - 1 == 15, "the key text is 15 characters");
inline constexpr char kKeyEnvVar[] = "LINTARA_CIPHER_KEY";

}  // namespace lintara::cipher
