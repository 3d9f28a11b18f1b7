/*
 * Checks the packet cipher on whole buffers and single blocks. An enciphered buffer is an 8-byte
 * lead block plus the data rounded up to 8-byte blocks. Decipher restores the data exactly and
 * refuses a wrong key or a cut, empty or altered buffer. The key text is read from an environment
 * setting, with a built-in default. Each test keys its own state through Keyed before any call,
 * since every cipher call takes that keyed state.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/cipher/CipherConstants.h"
#include "common/cipher/PipeCipher.h"

using namespace lintara::cipher;

namespace {
// Each call builds and keys a new state, so a test can hold states under two different keys side
// by side.
CipherState Keyed(const char* key) {
    CipherState s;
    CipherKeySetup(s, key);
    return s;
}
}  // namespace

TEST(PipeCipher, BufferSizesFollowTheBlockRule) {
    CipherState s = Keyed(kDefaultKeyText);
    // The size is 8 plus the data rounded up to a multiple of 8: 9 bytes round up to 16, giving
    // 24, and 0 bytes give the 8-byte lead block alone.
    const std::pair<size_t, size_t> cases[] = {{0, 8}, {1, 16}, {8, 16}, {9, 24}, {16, 24}, {17, 32}};
    for (auto [plain, enciphered] : cases)
        EXPECT_EQ(EncipherPacket(s, std::string(plain, 'x')).size(), enciphered) << plain;
}

TEST(PipeCipher, DecipherInvertsEncipherForAnyBytes) {
    CipherState s = Keyed(kDefaultKeyText);
    // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
    std::mt19937 rng(7);
    for (size_t len : {0u, 1u, 7u, 8u, 9u, 255u, 4096u}) {
        std::string plain(len, '\0');
        for (char& c : plain) c = static_cast<char>(rng());
        std::string enc = EncipherPacket(s, plain);
        if (len > 0) {
            // The data blocks start after the 8-byte lead block, so this compares the enciphered
            // bytes at the plaintext's own length.
            EXPECT_NE(enc.substr(8, len), plain);
        }
        auto back = DecipherPacket(s, enc);
        ASSERT_TRUE(back.has_value()) << len;
        EXPECT_EQ(*back, plain);
    }
}

TEST(PipeCipher, BlocksAreEncipheredIndependently) {
    CipherState s = Keyed(kDefaultKeyText);
    // Two equal plaintext blocks give two equal cipher blocks (no chaining between blocks).
    std::string enc = EncipherPacket(s, std::string(16, 'A'));
    EXPECT_EQ(enc.substr(8, 8), enc.substr(16, 8));
    // The block functions work in place on two 32-bit halves, so a round trip must restore both.
    uint32_t l = 0x01234567, r = 0x89ABCDEF;
    EncipherBlock(s, l, r);
    DecipherBlock(s, l, r);
    EXPECT_EQ(l, 0x01234567u);
    EXPECT_EQ(r, 0x89ABCDEFu);
}

TEST(PipeCipher, WrongKeyOrDamagedBufferIsRejected) {
    std::string enc = EncipherPacket(Keyed(kDefaultKeyText), "IndexURL:x;");
    EXPECT_FALSE(DecipherPacket(Keyed("another-key-txt"), enc).has_value());
    // Dropping one byte leaves a size that is no longer a whole number of blocks.
    EXPECT_FALSE(DecipherPacket(Keyed(kDefaultKeyText), enc.substr(0, enc.size() - 1)).has_value());
    EXPECT_FALSE(DecipherPacket(Keyed(kDefaultKeyText), "").has_value());
    std::string damaged = enc;
    // Flipping one bit of the lead block alone is enough for a refusal.
    damaged[0] ^= 1;
    EXPECT_FALSE(DecipherPacket(Keyed(kDefaultKeyText), damaged).has_value());
}

TEST(PipeCipher, KeyTextComesFromTheSettingWithTheBuiltInDefault) {
    // The variable is cleared first so a value from the outer environment cannot hide the default.
    unsetenv(kKeyEnvVar);
    EXPECT_EQ(KeyText(), kDefaultKeyText);
    setenv(kKeyEnvVar, "my-own-key-text", 1);
    EXPECT_EQ(KeyText(), "my-own-key-text");
    // Clears the variable again so no later test sees this key text.
    unsetenv(kKeyEnvVar);
}
