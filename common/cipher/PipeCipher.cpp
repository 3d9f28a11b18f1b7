/*
 * Enciphers and deciphers packets with a keyed 64-bit block cipher whose subkeys P and tables S
 * live in a CipherState. CipherKeySetup must run before any block call: it fills P and S from two
 * generator sequences and mixes the key text into P. It then replaces P and S pairwise with
 * successive encipherments of a zero block, chained through the state being built. EncipherPacket
 * frames the plain text behind the marker and its length and enciphers every 8-byte block;
 * DecipherPacket reverses this and checks the frame.
 */
#include "common/cipher/PipeCipher.h"

#include <cstdlib>

#include "common/cipher/CipherConstants.h"

namespace lintara::cipher {
namespace {

// Each lookup takes 7 bits of one byte of x, so only entries 0 to 127 of each of the four tables
// are used.
uint32_t F(const CipherState& s, uint32_t x) {
    return ((s.S[1][(x >> 16) & 127] + s.S[0][(x >> 24) & 127]) ^ s.S[2][(x >> 8) & 127]) +
           s.S[3][x & 127];
}

// Words are read and written little-endian, so the buffers come out the same whatever the host's
// byte order.
uint32_t LoadLe(const char* p) {
    auto b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void StoreLe(char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string KeyText() {
    const char* fromEnv = std::getenv(kKeyEnvVar);
    // An empty variable counts as unset.
    if (fromEnv && *fromEnv) return fromEnv;
    return kDefaultKeyText;
}

void CipherKeySetup(CipherState& state, std::string_view keyText) {
    uint32_t x = kSubkeySeed;
    for (uint32_t& p : state.P) {
        p = x;
        x = x * (x + kSubkeyStep);
    }
    x = kTableSeed;
    for (auto& table : state.S)
        for (uint32_t& entry : table) {
            entry = x;
            x = x * (x + kTableStep);
        }

    if (!keyText.empty()) {
        size_t j = 0;
        for (uint32_t& p : state.P) {
            uint32_t word = 0;
            // Key bytes enter each word most significant first, and j runs on across words, so a
            // key whose length is not a multiple of 4 wraps mid-word. An empty key leaves P as
            // generated.
            for (int k = 0; k < 4; ++k, ++j)
                word = word << 8 | static_cast<unsigned char>(keyText[j % keyText.size()]);
            p ^= word;
        }
    }

    uint32_t left = 0, right = 0;
    // Each call enciphers the previous output with the state already updated by the earlier pairs,
    // so both sides must replace entries in exactly this order.
    auto next = [&](uint32_t& a, uint32_t& b) {
        EncipherBlock(state, left, right);
        a = left;
        b = right;
    };
    for (size_t i = 0; i < state.P.size(); i += 2) next(state.P[i], state.P[i + 1]);
    for (auto& table : state.S)
        for (size_t i = 0; i < table.size(); i += 2) next(table[i], table[i + 1]);
}

CipherState MakeCipherState() {
    CipherState state;
    CipherKeySetup(state, KeyText());
    return state;
}

void EncipherBlock(const CipherState& s, uint32_t& left, uint32_t& right) {
    uint32_t L = left ^ s.P[0];
    uint32_t R = right;
    // Rounds 1 to 13 alternate: odd rounds change R from L, even rounds change L from R, each with
    // subkey P[i].
    for (int i = 1; i <= 13; ++i) {
        if (i % 2 == 1)
            R ^= F(s, L) ^ s.P[i];
        else
            L ^= F(s, R) ^ s.P[i];
    }
    // The halves leave swapped.
    left = R;
    right = L;
}

void DecipherBlock(const CipherState& s, uint32_t& left, uint32_t& right) {
    // Undo the swap, then the rounds in reverse order.
    uint32_t R = left;
    uint32_t L = right;
    // Each round changes only one half, using the other, unchanged half, so applying it again
    // undoes it.
    for (int i = 13; i >= 1; --i) {
        if (i % 2 == 1)
            R ^= F(s, L) ^ s.P[i];
        else
            L ^= F(s, R) ^ s.P[i];
    }
    left = L ^ s.P[0];
    right = R;
}

std::string EncipherPacket(const CipherState& state, std::string_view plain) {
    // Room for the 8-byte header plus the text, rounded up to whole blocks. Example: 5 bytes give
    // 2 blocks of 16 bytes, 3 of them zero padding, and an empty text gives one block holding only
    // the header.
    size_t blocks = (plain.size() + 15) / 8;
    std::string buffer(blocks * 8, '\0');
    StoreLe(buffer.data(), kMarker);
    StoreLe(buffer.data() + 4, static_cast<uint32_t>(plain.size()));
    buffer.replace(8, plain.size(), plain);
    // Each block is enciphered on its own, without chaining to the blocks before it.
    for (size_t off = 0; off < buffer.size(); off += 8) {
        uint32_t l = LoadLe(buffer.data() + off), r = LoadLe(buffer.data() + off + 4);
        EncipherBlock(state, l, r);
        StoreLe(buffer.data() + off, l);
        StoreLe(buffer.data() + off + 4, r);
    }
    return buffer;
}

std::optional<std::string> DecipherPacket(const CipherState& state, std::string_view enciphered) {
    // A size of 0 or one that is not a multiple of 8 cannot be a packet.
    if (enciphered.empty() || enciphered.size() % 8 != 0) return std::nullopt;
    std::string buffer(enciphered);
    for (size_t off = 0; off < buffer.size(); off += 8) {
        uint32_t l = LoadLe(buffer.data() + off), r = LoadLe(buffer.data() + off + 4);
        DecipherBlock(state, l, r);
        StoreLe(buffer.data() + off, l);
        StoreLe(buffer.data() + off + 4, r);
    }
    if (LoadLe(buffer.data()) != kMarker) return std::nullopt;
    uint32_t length = LoadLe(buffer.data() + 4);
    // buffer holds at least 8 bytes here, so the subtraction cannot wrap; a length beyond the
    // deciphered bytes is rejected.
    if (length > buffer.size() - 8) return std::nullopt;
    return buffer.substr(8, length);
}

}  // namespace lintara::cipher
