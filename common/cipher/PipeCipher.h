#pragma once
// The pipe cipher that protects a watch's path and addition packets on their way from the
// extension to the service: a 14-round Feistel network over 8-byte blocks with four 128-entry
// substitution tables, keyed by a short key text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lintara::cipher {

struct CipherState {
    std::array<uint32_t, 14> P{};
    std::array<std::array<uint32_t, 128>, 4> S{};
};

// The key text in force: $LINTARA_CIPHER_KEY when set and non-empty, else the default.
std::string KeyText();

// Prepares the state from the key text (read-only afterwards, so it may be shared by threads).
void CipherKeySetup(CipherState& state, std::string_view keyText);
CipherState MakeCipherState();  // with KeyText()

void EncipherBlock(const CipherState& state, uint32_t& left, uint32_t& right);
void DecipherBlock(const CipherState& state, uint32_t& left, uint32_t& right);

// A buffer of 8 * ((length + 15) / 8) bytes: marker and length, the plaintext, zero padding,
// every block enciphered on its own.
std::string EncipherPacket(const CipherState& state, std::string_view plain);

// The inverse: nothing when the size is not a positive multiple of 8, the marker does not
// match, or the declared length does not fit the buffer.
std::optional<std::string> DecipherPacket(const CipherState& state, std::string_view enciphered);

}  // namespace lintara::cipher
