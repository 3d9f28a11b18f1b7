/*
 * Pins PathHash to fixed values for known byte strings, including bytes above 0x7F, which count as
 * negative. It also checks that the raw-buffer form with length 0 stops at the first zero byte,
 * while a string_view keeps embedded zeros.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "common/packets/PathHash.h"

using lintara::PathHash;

TEST(PathHash, KnownValues) {
    const std::pair<std::string, uint64_t> cases[] = {
        {"", 0},
        {"abc", 0x001998F21E7896E3ull},
        {"a", 0x0000006100000061ull},
        {"ab", 54999203510271ull},
        {"PathContent", 4004027432297746809ull},
        // Bytes above 0x7F count as negative.
        {"\x80", 0x7FFFFF807FFFFF80ull},
        {"\xFF\x80x", 9223226830335260808ull},
    };
    // The input is streamed on failure so the failing case is visible.
    for (const auto& [bytes, hash] : cases) EXPECT_EQ(PathHash(bytes), hash) << bytes;
}

TEST(PathHash, RawBufferOfLengthZeroStopsAtTheFirstZeroByte) {
    // Length 0 turns the buffer into a zero-terminated string, so "def" is never hashed.
    EXPECT_EQ(PathHash("abc\0def", 0), PathHash("abc"));
    EXPECT_NE(PathHash(std::string_view("abc\0def", 7)), PathHash("abc"));
    // A null buffer with length 0 hashes to 0, the same as the empty string.
    EXPECT_EQ(PathHash(nullptr, 0), 0u);
}
